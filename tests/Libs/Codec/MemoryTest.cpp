/*
 * Fixes the byte layouts written and parsed by the memory helpers, and the edge behaviour of the
 * search and bit helpers. The integer codecs run from one table, where each row pairs a value with
 * its exact bytes and with a writer and a parser wrapped to a common signature. Names ending in LE
 * put the low byte first, the others the high byte first. Buffers are pre-filled or checked one
 * byte further on, so a write beyond the stated width shows up.
 */
#include "Libs/Codec/BitHelper.h"
#include "Libs/Codec/Memory.h"

#include <gtest/gtest.h>

#include <string.h>
#include <vector>

typedef std::vector<uint8_t> Bytes;

/* One row per codec: what it writes for a value, and that parsing those
 * bytes gives the value back. */
struct IntegerCase {
    const char *name;
    // Wide enough for every row; the wrappers narrow it to the codec's own type and widen the
    // parsed result again.
    int64_t value;
    Bytes bytes;
    int (*write)(int64_t value, uint8_t *out);
    int (*parse)(const uint8_t *in, int64_t *value);
};

// Expands to two lambdas separated by a comma, which fill the write and parse fields of a row.
// They capture nothing, so they convert to plain function pointers. T decides how the value widens
// on the way back: FF FE parsed as int16_t becomes -2, while as uint16_t it would become 65534 and
// fail the comparison.
#define CODEC(T, W, P)                                                                   \
    [](int64_t v, uint8_t *out) { T x = (T)v; return W(&x, out); },                     \
    [](const uint8_t *in, int64_t *v) { T x; int n = P(in, &x); *v = (int64_t)x; return n; }

// To add a codec, use a value whose bytes differ from each other, since a row such as Int32 -1
// reads the same in either byte order.
static const IntegerCase kIntegerCases[] = {
    {"UInt16", 0x1234, {0x12, 0x34}, CODEC(uint16_t, Memory_UInt16ToBuffer, Memory_ParseUInt16)},
    {"Int16 -2", -2, {0xFF, 0xFE}, CODEC(int16_t, Memory_Int16ToBuffer, Memory_ParseInt16)},
    {"UInt16LE", 0x0201, {0x01, 0x02}, CODEC(uint16_t, Memory_UInt16ToBufferLE, Memory_ParseUInt16LE)},
    {"Int16LE", -32768, {0x00, 0x80}, CODEC(int16_t, Memory_Int16ToBufferLE, Memory_ParseInt16LE)},
    {"UInt32", 0x12345678, {0x12, 0x34, 0x56, 0x78}, CODEC(uint32_t, Memory_UInt32ToBuffer, Memory_ParseUInt32)},
    {"Int32 -1", -1, {0xFF, 0xFF, 0xFF, 0xFF}, CODEC(int32_t, Memory_Int32ToBuffer, Memory_ParseInt32)},
    {"UInt32LE", 0x12345678, {0x78, 0x56, 0x34, 0x12}, CODEC(uint32_t, Memory_UInt32ToBufferLE, Memory_ParseUInt32LE)},
    {"Int32LE", -2, {0xFE, 0xFF, 0xFF, 0xFF}, CODEC(int32_t, Memory_Int32ToBufferLE, Memory_ParseInt32LE)},
    {"UInt64", 0x0102030405060708, {1, 2, 3, 4, 5, 6, 7, 8}, CODEC(uint64_t, Memory_UInt64ToBuffer, Memory_ParseUInt64)},
    {"Int64 min", INT64_MIN, {0x80, 0, 0, 0, 0, 0, 0, 0}, CODEC(int64_t, Memory_Int64ToBuffer, Memory_ParseInt64)},
    {"UInt64LE", 0x0102030405060708, {8, 7, 6, 5, 4, 3, 2, 1}, CODEC(uint64_t, Memory_UInt64ToBufferLE, Memory_ParseUInt64LE)},
    {"Int64LE", -3, {0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, CODEC(int64_t, Memory_Int64ToBufferLE, Memory_ParseInt64LE)},
};

TEST(Memory, IntegerCodecsWriteTheirByteOrderAndParseBack)
{
    for (const IntegerCase &c : kIntegerCases) {
        SCOPED_TRACE(c.name);
        uint8_t out[16];
        // The widest codec writes 8 bytes, so in a 16-byte buffer the byte just after the value
        // always exists and should still be 0xAA.
        memset(out, 0xAA, sizeof(out));
        ASSERT_EQ(c.write(c.value, out), (int)c.bytes.size());
        EXPECT_EQ(Bytes(out, out + c.bytes.size()), c.bytes);
        EXPECT_EQ(out[c.bytes.size()], 0xAA) << "wrote past its width";
        int64_t back = 0;
        EXPECT_EQ(c.parse(c.bytes.data(), &back), (int)c.bytes.size());
        EXPECT_EQ(back, c.value);
    }
}

TEST(Memory, SignedAndUnsignedOfOneWidthShareTheirBytes)
{
    uint8_t a[8], b[8];
    // -2 and 0xFFFE are the same 16 bits, so both writers must give FF FE.
    int16_t s16 = -2;
    uint16_t u16 = 0xFFFE;
    Memory_Int16ToBuffer(&s16, a);
    Memory_UInt16ToBuffer(&u16, b);
    EXPECT_EQ(0, memcmp(a, b, 2));
    int64_t s64 = -1;
    uint64_t u64 = UINT64_MAX;
    Memory_Int64ToBufferLE(&s64, a);
    Memory_UInt64ToBufferLE(&u64, b);
    EXPECT_EQ(0, memcmp(a, b, 8));

    const uint8_t ff = 0xFF;
    int8_t s8;
    uint8_t u8;
    // One byte 0xFF reads as -1 when signed and as 255 when unsigned.
    EXPECT_EQ(Memory_ParseInt8(&ff, &s8), 1);
    EXPECT_EQ(Memory_ParseUInt8(&ff, &u8), 1);
    EXPECT_EQ(s8, -1);
    EXPECT_EQ(u8, 0xFF);
    // The one-byte writers take the value itself, where the wider ones take a pointer to it.
    EXPECT_EQ(Memory_Int8ToBuffer(-1, a), 1);
    EXPECT_EQ(a[0], 0xFF);
    EXPECT_EQ(Memory_UInt8ToBuffer(0x7F, a), 1);
    EXPECT_EQ(a[0], 0x7F);
}

TEST(Memory, UInt24WritesTheLowThreeBytes)
{
    // The top byte 0x12 does not fit in 24 bits and is dropped, leaving 34 56 78 or, low byte
    // first, 78 56 34. The fourth byte of out must keep its filler.
    uint32_t value = 0x12345678;
    uint8_t out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(Memory_UInt24ToBuffer(&value, out), 3);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x34, 0x56, 0x78, 0xAA}));
    memset(out, 0xAA, sizeof(out));
    EXPECT_EQ(Memory_UInt24ToBufferLE(&value, out), 3);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x78, 0x56, 0x34, 0xAA}));
}

TEST(Memory, FloatsTravelAsIeeeBitPatterns)
{
    uint8_t out[8];
    float one = 1.0f;
    EXPECT_EQ(Memory_Float32ToBuffer(&one, out), 4);
    // 1.0f has the bit pattern 0x3F800000, written high byte first.
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x3F, 0x80, 0x00, 0x00}));
    double d = 1.0;
    EXPECT_EQ(Memory_Double64ToBuffer(&d, out), 8);
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));

    const uint8_t le[4] = {0x00, 0x00, 0x80, 0x3F};
    float f = 0;
    EXPECT_EQ(Memory_ParseRealFloat32LE(le, &f), 4);
    EXPECT_EQ(f, 1.0f);

    const uint8_t be[4] = {0xC0, 0x49, 0x0F, 0xDB};     /* -pi */
    EXPECT_EQ(Memory_ParseFloat32(be, &f), 4);
    EXPECT_FLOAT_EQ(f, -3.14159265f);

    double pi = 3.141592653589793;
    double back = 0;
    Memory_Double64ToBuffer(&pi, out);
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18}));
    EXPECT_EQ(Memory_ParseDouble64(out, &back), 8);
    // An exact comparison is right here, because the same 64 bits travel out and back with no
    // rounding.
    EXPECT_EQ(back, pi);
}

TEST(Memory, ByteAreaHelpers)
{
    uint8_t area[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The helpers return the number of bytes handled, and the byte after the area must stay as it
    // was.
    EXPECT_EQ(Memory_Set(area, 0x5A, 3), 3u);
    EXPECT_EQ(Bytes(area, area + 4), (Bytes{0x5A, 0x5A, 0x5A, 4}));
    EXPECT_EQ(Memory_SetZero(area + 1, 2), 2u);
    EXPECT_EQ(Bytes(area, area + 4), (Bytes{0x5A, 0, 0, 4}));

    uint8_t copy[8] = {0};
    EXPECT_EQ(Memory_Copy(copy, area, 8), 8u);
    EXPECT_EQ(0, memcmp(copy, area, 8));

    const uint8_t src[6] = {10, 11, 12, 13, 14, 15};
    uint8_t dst[6] = {0};
    // Offsets and length are in bytes: 3 bytes from src[3] on, which are 13, 14 and 15, land at
    // dst[1] to dst[3], and the rest of dst stays 0.
    Memory_CopyS(dst, 1, src, 3, 3);
    EXPECT_EQ(Bytes(dst, dst + 6), (Bytes{0, 13, 14, 15, 0, 0}));
}

TEST(Memory, FindComparesAsUnsignedBytesAndNeverMatchesOutOfRange)
{
    const uint8_t area[5] = {0x00, 0x10, 0xFF, 0x10, 0x00};
    // 0x10 stands at index 1 and index 3; the first match is returned.
    EXPECT_EQ(Memory_Find(area, 0x10, 5), 1);
    EXPECT_EQ(Memory_Find(area, 0xFF, 5), 2);
    EXPECT_EQ(Memory_Find(area, 0x00, 5), 0);
    EXPECT_EQ(Memory_Find(area, 0x20, 5), -1);
    EXPECT_EQ(Memory_Find(area, 0xFF, 2), -1) << "only n bytes are searched";
    /* 256 and -1 would be 0x00 and 0xFF if cut to a byte. */
    EXPECT_EQ(Memory_Find(area, 256, 5), -1);
    // 0x1FF would match the 0xFF at index 2 if only its low byte were compared.
    EXPECT_EQ(Memory_Find(area, 0x1FF, 5), -1);
    EXPECT_EQ(Memory_Find(area, -1, 5), -1);
}

TEST(BitHelper, GetAndSetSingleBits)
{
    EXPECT_EQ(BitHelper_GetBit(0x80000001u, 0), 1);
    EXPECT_EQ(BitHelper_GetBit(0x80000001u, 31), 1);
    EXPECT_EQ(BitHelper_GetBit(0x80000001u, 30), 0);
    // Bit 32 does not exist in a 32-bit value and reads as 0. Shifting by 32 is undefined in C, so
    // the index has to be checked before any shift.
    EXPECT_EQ(BitHelper_GetBit(0xFFFFFFFFu, 32), 0);

    // Bit 0 is the lowest, so bit 3 gives 0x08 and adding bit 7 gives 0x88. Writing 2 to bit 3
    // then clears it and leaves 0x80.
    uint8_t byte = 0;
    BitHelper_SetBit(&byte, 3, 1);
    EXPECT_EQ(byte, 0x08);
    BitHelper_SetBit(&byte, 7, 1);
    EXPECT_EQ(byte, 0x88);
    BitHelper_SetBit(&byte, 3, 2);     /* only exactly 1 sets */
    EXPECT_EQ(byte, 0x80);
    // Indexes past bit 7 change nothing, whether the call sets or clears.
    BitHelper_SetBit(&byte, 8, 1);
    EXPECT_EQ(byte, 0x80);
    BitHelper_SetBit(&byte, 200, 0);
    EXPECT_EQ(byte, 0x80);

    uint16_t word = 0;
    BitHelper_SetBit16(&word, 9, 1);
    EXPECT_EQ(word, 0x0200);
    BitHelper_SetBit16(&word, 15, 1);
    EXPECT_EQ(word, 0x8200);
    BitHelper_SetBit16(&word, 9, 0);
    EXPECT_EQ(word, 0x8000);
    // Bit 16 lies outside the word, so the value stays 0x8000, and reading it below gives 0 even
    // from 0xFFFF.
    BitHelper_SetBit16(&word, 16, 1);
    EXPECT_EQ(word, 0x8000);
    EXPECT_EQ(BitHelper_GetBit16(0x8000, 15), 1);
    EXPECT_EQ(BitHelper_GetBit16(0xFFFF, 16), 0);

    const uint8_t bits[40] = {0xFF};
    // The array has 40 bytes, or 320 bits, so a length of 1000 would run past its end in either
    // unit without the cap.
    BitHelper_printfBits(bits, 1000);   /* capped, and writes nothing */
    EXPECT_EQ(isLittleEndian(), 0);
}
