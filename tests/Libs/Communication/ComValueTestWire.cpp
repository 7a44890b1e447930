/* The wire form of ComValue as peers see it: bytes written by
 * Buffer_AddComValue and read by Buffer_ReadComValue, checked against
 * bytes worked out by hand. */
#include "Libs/Communication/Buffer.h"
#include "Libs/Communication/ComValue.h"

#include "ComValueTestHelpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Wire {
    uint8_t storage[400];
    Buffer buffer;
    Wire()
    {
        memset(storage, 0xEE, sizeof(storage));
        Buffer_Set(&buffer, storage, sizeof(storage));
    }
    explicit Wire(const std::string &bytes) : Wire()
    {
        Buffer_AddBuffer(&buffer, bytes.data(), (uint32_t)bytes.size());
    }
    std::string Content() const { return Hex(storage, buffer.length); }
};

struct WireCase {
    const char *label;
    ComValue value;
    std::string wire;      /* hex, type byte first */
    uint8_t lengthRead;    /* byte length after reading back */
};

std::vector<WireCase> WireCases()
{
    std::string chars127(127, 'k');
    return {
        {"none", OfType(NONE), "00", 0},
        {"ui8", Num<uint8_t>(UI8, 0xAB), "01ab", 1},
        {"ui16", Num<uint16_t>(UI16, 0x1234), "021234", 2},
        {"ui32", Num<uint32_t>(UI32, 0x01020304), "0301020304", 4},
        {"ui64", Num<uint64_t>(UI64, 0x0102030405060708ULL), "040102030405060708", 8},
        {"i8", Num<int8_t>(I8, -2), "05fe", 1},
        {"i16", Num<int16_t>(I16, -2), "06fffe", 2},
        {"i32", Num<int32_t>(I32, -2), "07fffffffe", 4},
        {"i64", Num<int64_t>(I64, -2), "08fffffffffffffffe", 8},
        {"bool true", Bool(1), "0901", 0},
        {"bool false", Bool(0), "0900", 0},
        {"float 1.0", Num<float>(FLOAT, 1.0f), "0a3f800000", 4},
        {"float 21.5", Num<float>(FLOAT, 21.5f), "0a41ac0000", 4},
        {"double -2.5", Num<double>(DOUBLE, -2.5), "0bc004000000000000", 8},
        {"string", Str("Core"), "0c436f726500", 5},
        {"string empty", Str(""), "0c00", 1},
        {"string of 127", Str(chars127), "0c" + Hex((const uint8_t *)chars127.data(), 127) + "00", 128},
        {"buffer", Bytes(BUFFER, Unhex("aabbcc")), "0d03aabbcc", 3},
        {"buffer empty", Bytes(BUFFER, ""), "0d00", 0},
        {"uuid", Bytes(UUID, kUuidBytes), "0e0123456789abcdeffedcba9876543210", 16},
        {"e48id", Bytes(E48ID, Unhex("001122334455")), "0f001122334455", 6},
        {"mac", Bytes(MAC, Unhex("a1b2c3d4e5f6")), "10a1b2c3d4e5f6", 6},
    };
}

} // namespace

TEST(ComValueWire, EveryTypeWritesItsHandComputedBytes)
{
    for (WireCase &c : WireCases()) {
        SCOPED_TRACE(c.label);
        Wire w;
        ASSERT_EQ(Buffer_AddComValue(&w.buffer, &c.value), 0);
        EXPECT_EQ(w.Content(), c.wire);
    }
}

TEST(ComValueWire, EveryTypeReadsBackWithItsByteLength)
{
    for (WireCase &c : WireCases()) {
        SCOPED_TRACE(c.label);
        Wire w(Unhex(c.wire) + "Z");
        ComValue v;
        memset(&v, 0x77, sizeof(v));
        ASSERT_EQ(Buffer_ReadComValue(&w.buffer, &v), 0);
        EXPECT_EQ(v.type, c.value.type);
        EXPECT_EQ(v.length, c.lengthRead);
        EXPECT_EQ(ComValue_Compare(&v, &c.value), 0);
        EXPECT_STREQ(std::string(ComValue_ToString(&v)).c_str(), ComValue_ToString(&c.value));
        EXPECT_EQ(w.buffer.unread, 1u) << "consumed exactly the value";
    }
}

TEST(ComValueWire, WireEdges)
{
    /* A STRING of 128 characters goes out as 127 and a NUL. */
    std::string chars128(128, 's');
    ComValue s = Str(chars128);
    Wire w;
    ASSERT_EQ(Buffer_AddComValue(&w.buffer, &s), 0);
    EXPECT_EQ(w.buffer.length, 1u + 127 + 1);
    ComValue back;
    ASSERT_EQ(Buffer_ReadComValue(&w.buffer, &back), 0);
    EXPECT_EQ(std::string((const char *)back.value), std::string(127, 's'));
    EXPECT_EQ(back.length, 128);

    /* IP carries no address bytes: it comes back as 0.0.0.0. */
    ComValue ip = Bytes(IP, Unhex("c0a8010a"));
    Wire wi;
    ASSERT_EQ(Buffer_AddComValue(&wi.buffer, &ip), 0);
    EXPECT_EQ(wi.Content(), "11");
    ASSERT_EQ(Buffer_ReadComValue(&wi.buffer, &back), 0);
    EXPECT_STREQ(ComValue_ToString(&back), "IP(0.0.0.0)");
    EXPECT_EQ(back.length, 4);

    /* A non-zero BOOL byte from a peer reads as true. */
    Wire wb(Unhex("0905"));
    ASSERT_EQ(Buffer_ReadComValue(&wb.buffer, &back), 0);
    EXPECT_EQ(back.value[0], 1);

    /* Only the byte 1 is true: any other stored byte goes out as false. */
    ComValue odd = Bool(2);
    Wire wo;
    ASSERT_EQ(Buffer_AddComValue(&wo.buffer, &odd), 0);
    EXPECT_EQ(wo.Content(), "0900");

    /* The largest BUFFER the area holds. */
    std::string data129(129, '\x42');
    Wire wl(Unhex("0d81") + data129);
    ASSERT_EQ(Buffer_ReadComValue(&wl.buffer, &back), 0);
    EXPECT_EQ(back.length, 129);
    EXPECT_EQ(std::string((const char *)back.value, 129), data129);
}

TEST(ComValueWire, ReadFailures)
{
    struct FailCase {
        const char *label;
        std::string wire;   /* hex */
        int result;
        uint32_t unreadAfter;
    };
    const FailCase cases[] = {
        {"nothing unread", "", -2, 0},
        {"type above 17", "12ab", -3, 1},
        {"ui32 cut short", "03010203", 1, 3},
        {"i64 cut short", "0801", 1, 1},
        {"double cut short", "0b00", 1, 1},
        {"bool without its byte", "09", -1, 0},
        {"string without NUL", "0c616263", -1, 0},
        {"buffer without count", "0d", -1, 0},
        {"buffer cut short", "0d05aabb", -1, 2},
        {"uuid cut short", "0e0102", -1, 2},
        {"mac cut short", "1001020304", -1, 4},
    };
    for (const FailCase &c : cases) {
        SCOPED_TRACE(c.label);
        Wire w(Unhex(c.wire));
        ComValue v;
        ComValue_SetUInt8(&v, 99);
        EXPECT_EQ(Buffer_ReadComValue(&w.buffer, &v), c.result);
        EXPECT_EQ(w.buffer.unread, c.unreadAfter);
        if (c.result == -2) {
            EXPECT_EQ(v.value[0], 99) << "value touched";
        }
        if (c.wire.size() >= 2 && Unhex(c.wire)[0] == '\x0c') {
            EXPECT_EQ(v.value[0], 0) << "partial text kept";
        }
    }
}

/* A count the value area cannot hold must not be kept: every later
 * reader (ToString, Compare, the writer) trusts the byte length. */
TEST(ComValueWire, BufferCountAbove129IsRefusedAndNotKept)
{
    const uint8_t counts[] = {130, 136, 200, 255};
    for (uint8_t count : counts) {
        SCOPED_TRACE((int)count);
        std::string wire = std::string("\x0d", 1) + (char)count + std::string(count, '\x33');
        Wire w(wire);
        ComValue v;
        EXPECT_EQ(Buffer_ReadComValue(&w.buffer, &v), 1);
        EXPECT_EQ(v.type, BUFFER);
        EXPECT_EQ(v.length, 0);
        EXPECT_EQ(v.value[0], 0);
        EXPECT_STREQ(ComValue_ToString(&v), "BUFFER()");
        EXPECT_EQ(w.buffer.unread, (uint32_t)count) << "no data taken";
    }
}

/* After 128 characters only a NUL may follow; any other byte means the
 * text is longer than the value holds (or the field is corrupt), and
 * swallowing it would shift every field behind it. */
TEST(ComValueWire, StringWithoutItsNulInRangeIsRefused)
{
    std::string chars128(128, 'n');
    Wire fits(std::string("\x0c", 1) + chars128 + std::string("\0", 1) + "Z");
    ComValue v;
    ASSERT_EQ(Buffer_ReadComValue(&fits.buffer, &v), 0);
    EXPECT_EQ(std::string((const char *)v.value), chars128);
    EXPECT_EQ(v.length, 129);
    EXPECT_EQ(fits.buffer.unread, 1u);

    Wire tooLong(std::string("\x0c", 1) + chars128 + "XYZ");
    EXPECT_EQ(Buffer_ReadComValue(&tooLong.buffer, &v), -1);
    EXPECT_EQ(v.type, STRING);
    EXPECT_EQ(v.value[0], 0) << "refused text kept";
    EXPECT_EQ(v.length, 0);
}

TEST(ComValueWire, WriteRefusalsLeaveTheBufferAsItWas)
{
    /* A BUFFER count beyond the area is never sent. */
    ComValue big = Bytes(BUFFER, "", 200);
    Wire w;
    EXPECT_EQ(Buffer_AddComValue(&w.buffer, &big), -1);
    EXPECT_EQ(w.buffer.length, 0u);

    /* No room for the type byte, or for the value after it. */
    uint8_t tiny[3];
    Buffer b;
    Buffer_Set(&b, tiny, sizeof(tiny));
    ComValue u32 = Num<uint32_t>(UI32, 1);
    EXPECT_NE(Buffer_AddComValue(&b, &u32), 0);
    EXPECT_EQ(b.length, 0u);
    ComValue u16 = Num<uint16_t>(UI16, 0x0102);
    EXPECT_EQ(Buffer_AddComValue(&b, &u16), 0);
    EXPECT_EQ(Hex(tiny, 3), "020102");
    EXPECT_EQ(Buffer_AddComValue(&b, &u16), -1);
    EXPECT_EQ(b.length, 3u);

    /* Types without a value, and codes above 17, are the type byte alone. */
    ComValue unknown = OfType(18);
    Wire wu;
    EXPECT_EQ(Buffer_AddComValue(&wu.buffer, &unknown), 0);
    EXPECT_EQ(wu.Content(), "12");
}
