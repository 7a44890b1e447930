/* The byte buffer: widths against big-endian bytes worked out by hand,
 * growth, fixed and wrapped storage, the read and write positions, texts,
 * search and files. */
#include <gtest/gtest.h>

#include "Libs/Communication/Buffer.h"
#include "Libs/Communication/ComID.h"
#include "Libs/Communication/ComValue.h"

#include "ComValueTestHelpers.h"
#include "TestSupport.h"

#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

/* A wrapped buffer over a poisoned area, so stray writes show. */
struct Wrapped {
    // The buffer points into this member, so a copied Wrapped would still refer to the storage of
    // the original.
    uint8_t storage[64];
    Buffer buffer;
    // The whole area is filled with 0xEE whatever the capacity. With a capacity of 16, storage[16]
    // is therefore the first byte that must still hold the marker after a refused write.
    explicit Wrapped(uint32_t capacity = sizeof(storage))
    {
        memset(storage, 0xEE, sizeof(storage));
        EXPECT_EQ(Buffer_Set(&buffer, storage, capacity), 0);
    }
    // Sets up the storage first and then appends the bytes as content, leaving the read position
    // at the start. The string may hold NUL bytes, since its size is passed along, but it must fit
    // the capacity.
    Wrapped(const std::string &bytes, uint32_t capacity) : Wrapped(capacity)
    {
        EXPECT_EQ(Buffer_AddBuffer(&buffer, bytes.data(), (uint32_t)bytes.size()), 0);
    }
    // Shows the content from its first byte up to the length, wherever the read position stands.
    std::string Content() const { return Hex(buffer.data, buffer.length); }
};

/* An allocated buffer released at the end of the test. */
struct Owned {
    Buffer buffer;
    // With autoExpand 0 the buffer keeps its size and refuses what does not fit; with 1 it grows.
    Owned(uint32_t size, uint8_t autoExpand) { EXPECT_EQ(Buffer_Allocate(&buffer, size, autoExpand), 0); }
    // Running in the destructor, the release also happens when a failed ASSERT leaves the test
    // early.
    ~Owned() { Buffer_Free(&buffer); }
    std::string Content() const { return Hex(buffer.data, buffer.length); }
};

// The relations that must hold between the fields after any operation: the content fits the
// capacity, the write pointer is at the end of the content, and unread is the distance from the
// read pointer to that end. With six bytes of content and two read, unread is 4. An operation that
// moves one pointer must adjust the counts with it.
void ExpectInvariants(const Buffer &b)
{
    EXPECT_LE(b.length, b.capacity);
    EXPECT_EQ(b.writePtr, b.data + b.length);
    EXPECT_EQ(b.unread, (uint32_t)(b.data + b.length - b.readPtr));
}

} // namespace

TEST(Buffer, EveryAppendWidthWritesItsBigEndianBytes)
{
    struct AddCase {
        const char *label;
        // Wrapping the calls in functions gives appends with different argument types one
        // signature, so a single loop can run them.
        std::function<int(Buffer *)> add;
        const char *hex;
    };
    // The float 21.5 is 1.34375 * 2^4, so its exponent field is 127 + 4 = 131 and the bytes are 41
    // ac 00 00. A string is stored with its NUL, which makes the empty string one byte long. A
    // Bool is stored as 01 only for the value 1.
    const AddCase cases[] = {
        {"UInt8", [](Buffer *b) { return Buffer_AddUInt8(b, 0xAB); }, "ab"},
        {"UChar", [](Buffer *b) { return Buffer_AddUChar(b, 0x7F); }, "7f"},
        {"Int8", [](Buffer *b) { return Buffer_AddInt8(b, -2); }, "fe"},
        {"Char", [](Buffer *b) { return Buffer_AddChar(b, 'A'); }, "41"},
        {"Bool 1", [](Buffer *b) { return Buffer_AddBool(b, 1); }, "01"},
        {"Bool 2 is not true", [](Buffer *b) { return Buffer_AddBool(b, 2); }, "00"},
        {"UInt16", [](Buffer *b) { return Buffer_AddUInt16(b, 0x1234); }, "1234"},
        {"Int16", [](Buffer *b) { return Buffer_AddInt16(b, -2); }, "fffe"},
        {"UInt32", [](Buffer *b) { return Buffer_AddUInt32(b, 0x01020304); }, "01020304"},
        {"Int32", [](Buffer *b) { return Buffer_AddInt32(b, -16); }, "fffffff0"},
        {"UInt64", [](Buffer *b) { return Buffer_AddUInt64(b, 0x0102030405060708ULL); }, "0102030405060708"},
        {"Int64", [](Buffer *b) { return Buffer_AddInt64(b, -2); }, "fffffffffffffffe"},
        {"Float", [](Buffer *b) { return Buffer_AddFloat(b, 21.5f); }, "41ac0000"},
        {"Double", [](Buffer *b) { return Buffer_AddDouble(b, -2.5); }, "c004000000000000"},
        {"String", [](Buffer *b) { return Buffer_AddString(b, "ab"); }, "616200"},
        {"String_Debug", [](Buffer *b) { return Buffer_AddString_Debug(b, "", "caller"); }, "00"},
        {"Buffer", [](Buffer *b) { return Buffer_AddBuffer(b, "\x00\x01", 2); }, "0001"},
        {"Buffer_Debug", [](Buffer *b) { return Buffer_AddBuffer_Debug(b, "z", 1, "caller"); }, "7a"},
    };
    for (const AddCase &c : cases) {
        SCOPED_TRACE(c.label);
        Wrapped w;
        // The byte in front makes the append start at offset 1, so a write at the start of the
        // storage, or one that depends on alignment, would be noticed.
        ASSERT_EQ(Buffer_AddUInt8(&w.buffer, 0x99), 0);
        ASSERT_EQ(c.add(&w.buffer), 0);
        EXPECT_EQ(w.Content(), std::string("99") + c.hex);
        // Appending must not move the read position, so the leading byte and the new ones are all
        // still unread.
        EXPECT_EQ(w.buffer.unread, w.buffer.length);
        ExpectInvariants(w.buffer);
    }
}

TEST(Buffer, EveryReadWidthTakesBigEndianBytesAndReportsShortReads)
{
    struct ReadCase {
        const char *label;
        const char *hex;
        std::function<int(Buffer *, std::string *)> read;   /* result; what was read, as text */
        std::string expected;
    };
    // Each row reads into a fresh variable and turns it into text, so one string can hold any
    // type. The Bool rows start from 9, a value no correct read leaves behind, so an output that
    // was never written fails the comparison. The floating-point rows format both sides with
    // std::to_string, and their values are exact in binary.
    const ReadCase cases[] = {
        {"UInt8", "ab", [](Buffer *b, std::string *o) { uint8_t v = 0; int r = Buffer_ReadUInt8(b, &v); *o = std::to_string(v); return r; }, "171"},
        {"Int8", "fe", [](Buffer *b, std::string *o) { int8_t v = 0; int r = Buffer_ReadInt8(b, &v); *o = std::to_string(v); return r; }, "-2"},
        {"UInt16", "1234", [](Buffer *b, std::string *o) { uint16_t v = 0; int r = Buffer_ReadUInt16(b, &v); *o = std::to_string(v); return r; }, "4660"},
        {"Int16", "fffe", [](Buffer *b, std::string *o) { int16_t v = 0; int r = Buffer_ReadInt16(b, &v); *o = std::to_string(v); return r; }, "-2"},
        {"UInt32", "01020304", [](Buffer *b, std::string *o) { uint32_t v = 0; int r = Buffer_ReadUInt32(b, &v); *o = std::to_string(v); return r; }, "16909060"},
        {"Int32", "fffffff0", [](Buffer *b, std::string *o) { int32_t v = 0; int r = Buffer_ReadInt32(b, &v); *o = std::to_string(v); return r; }, "-16"},
        {"UInt64", "0102030405060708", [](Buffer *b, std::string *o) { uint64_t v = 0; int r = Buffer_ReadUInt64(b, &v); *o = std::to_string(v); return r; }, "72623859790382856"},
        {"Int64", "fffffffffffffffe", [](Buffer *b, std::string *o) { int64_t v = 0; int r = Buffer_ReadInt64(b, &v); *o = std::to_string(v); return r; }, "-2"},
        {"Bool 1", "01", [](Buffer *b, std::string *o) { uint8_t v = 9; int r = Buffer_ReadBool(b, &v); *o = std::to_string(v); return r; }, "1"},
        {"Bool 2 is false", "02", [](Buffer *b, std::string *o) { uint8_t v = 9; int r = Buffer_ReadBool(b, &v); *o = std::to_string(v); return r; }, "0"},
        {"Float", "41ac0000", [](Buffer *b, std::string *o) { float v = 0; int r = Buffer_ReadFloat(b, &v); *o = std::to_string(v); return r; }, std::to_string(21.5f)},
        {"Double", "c004000000000000", [](Buffer *b, std::string *o) { double v = 0; int r = Buffer_ReadDouble(b, &v); *o = std::to_string(v); return r; }, std::to_string(-2.5)},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.label);
        std::string bytes = Unhex(c.hex);
        // The extra "Z" behind the value shows a read that takes too much: exactly one byte must
        // be left.
        Wrapped w(bytes + "Z", 64);
        std::string got;
        ASSERT_EQ(c.read(&w.buffer, &got), 0);
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(w.buffer.unread, 1u) << "consumed exactly the width";
        ExpectInvariants(w.buffer);

        /* One byte short: 1, nothing consumed. */
        Wrapped shortOne(bytes.substr(0, bytes.size() - 1), 64);
        // For the one-byte types the shortened content is empty, so those rows check reading from
        // a buffer without any bytes. What the read leaves in the text is not compared here.
        EXPECT_EQ(c.read(&shortOne.buffer, &got), 1);
        EXPECT_EQ(shortOne.buffer.unread, (uint32_t)bytes.size() - 1);
    }

    /* A short UInt16 leaves its one byte for the next reader. */
    Wrapped one(Unhex("7a"), 64);
    uint16_t u16;
    uint8_t u8 = 0;
    // The result 1 means too few bytes, and the position must not move, so the single byte can
    // still be read by a narrower call.
    EXPECT_EQ(Buffer_ReadUInt16(&one.buffer, &u16), 1);
    EXPECT_EQ(Buffer_ReadUInt8(&one.buffer, &u8), 0);
    EXPECT_EQ(u8, 0x7a);
}

TEST(Buffer, LittleEndianFlagTurnsTheIntegerAndFloatReadsButNotTheDouble)
{
    // The integers and the float are laid out with their lowest byte first, so 0x1234 is 34 12.
    // The double stays in big-endian order because its read does not follow the flag.
    Wrapped w(Unhex("3412" "04030201" "0807060504030201" "0000ac41" "c004000000000000"), 64);
    EXPECT_EQ(w.buffer.littleEndian, 0u) << "off from the start";
    // Set after the bytes were appended as a raw block, so only the reads can be affected by it.
    w.buffer.littleEndian = 1;
    uint16_t u16;
    uint32_t u32;
    uint64_t u64;
    float f;
    double d;
    // The reads must follow the layout order, and ASSERT stops at the first failure because every
    // later value would be taken from the wrong place.
    ASSERT_EQ(Buffer_ReadUInt16(&w.buffer, &u16), 0);
    ASSERT_EQ(Buffer_ReadUInt32(&w.buffer, &u32), 0);
    ASSERT_EQ(Buffer_ReadUInt64(&w.buffer, &u64), 0);
    ASSERT_EQ(Buffer_ReadFloat(&w.buffer, &f), 0);
    ASSERT_EQ(Buffer_ReadDouble(&w.buffer, &d), 0);
    EXPECT_EQ(u16, 0x1234);
    EXPECT_EQ(u32, 0x01020304u);
    EXPECT_EQ(u64, 0x0102030405060708ULL);
    EXPECT_EQ(f, 21.5f);
    EXPECT_EQ(d, -2.5);
}

TEST(Buffer, OffsetWritesPlaceBigEndianBytesAndLeaveThePositions)
{
    // Offset writes return the number of bytes written, where appends return 0. The result column
    // therefore also gives the width that the loop compares and uses to find an offset that does
    // not fit.
    struct WriteCase {
        const char *label;
        std::function<int(Buffer *, uint32_t)> write;
        int result;
        const char *hex;
    };
    const WriteCase cases[] = {
        {"Char", [](Buffer *b, uint32_t o) { return Buffer_WriteChar(b, o, 'A'); }, 1, "41"},
        {"UChar", [](Buffer *b, uint32_t o) { return Buffer_WriteUChar(b, o, 0xAB); }, 1, "ab"},
        {"UInt8", [](Buffer *b, uint32_t o) { return Buffer_WriteUInt8(b, o, 0xCD); }, 1, "cd"},
        {"Int8", [](Buffer *b, uint32_t o) { return Buffer_WriteInt8(b, o, -1); }, 1, "ff"},
        {"Bool 1", [](Buffer *b, uint32_t o) { return Buffer_WriteBool(b, o, 1); }, 1, "01"},
        {"Bool 7", [](Buffer *b, uint32_t o) { return Buffer_WriteBool(b, o, 7); }, 1, "00"},
        {"UInt16", [](Buffer *b, uint32_t o) { return Buffer_WriteUInt16(b, o, 0x1234); }, 2, "1234"},
        {"Int16", [](Buffer *b, uint32_t o) { return Buffer_WriteInt16(b, o, -2); }, 2, "fffe"},
        {"UInt32", [](Buffer *b, uint32_t o) { return Buffer_WriteUInt32(b, o, 0xDEADBEEF); }, 4, "deadbeef"},
        {"Int32", [](Buffer *b, uint32_t o) { return Buffer_WriteInt32(b, o, -2); }, 4, "fffffffe"},
        {"UInt64", [](Buffer *b, uint32_t o) { return Buffer_WriteUInt64(b, o, 0x0102030405060708ULL); }, 8, "0102030405060708"},
        {"Int64", [](Buffer *b, uint32_t o) { return Buffer_WriteInt64(b, o, -2); }, 8, "fffffffffffffffe"},
        {"Float", [](Buffer *b, uint32_t o) { return Buffer_WriteFloat(b, o, 1.0f); }, 4, "3f800000"},
        {"Double", [](Buffer *b, uint32_t o) { return Buffer_WriteDouble(b, o, -2.5); }, 8, "c004000000000000"},
        {"String", [](Buffer *b, uint32_t o) { return Buffer_WriteString(b, o, "hi"); }, 3, "686900"},
        {"Buffer", [](Buffer *b, uint32_t o) { return Buffer_WriteBuffer(b, o, "\x01\x02\x03", 3); }, 3, "010203"},
    };
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(c.label);
        // Sixteen zero bytes fill the buffer completely, so the write at offset 4 replaces content
        // and has no reason to change the length.
        Wrapped w(std::string(16, '\0'), 16);
        // Moves the read position to 3, so a write that disturbs it would change the 13 unread
        // bytes.
        Buffer_ForwardRead(&w.buffer, 3);
        ASSERT_EQ(c.write(&w.buffer, 4), c.result);
        EXPECT_EQ(Hex(w.storage + 4, (size_t)c.result), c.hex);
        EXPECT_EQ(w.storage[3], 0) << "before the offset";
        EXPECT_EQ(w.buffer.length, 16u);
        EXPECT_EQ(w.buffer.unread, 13u);

        /* Not fitting a fixed buffer: -1, nothing written. */
        EXPECT_EQ(c.write(&w.buffer, 16 - (uint32_t)c.result + 1), -1);
        // The refused write started one byte beyond the last offset that fits: a UInt32 at 13
        // would need 17 of 16 bytes. This marker is the byte it would have hit.
        EXPECT_EQ(w.storage[16], 0xEE);
    }

    /* An empty allocated buffer takes the bytes but gains no content. */
    Owned empty(8, 0);
    EXPECT_EQ(Buffer_WriteUInt16(&empty.buffer, 0, 0xBEEF), 2);
    // Bytes written by offset are not content until the length covers them. Buffer_ForwardWrite is
    // the call that declares them.
    EXPECT_EQ(empty.buffer.length, 0u);
    EXPECT_EQ(Hex(empty.buffer.data, 2), "beef");
}

TEST(Buffer, GrowingBufferGrowsByTheLargerOfTheNeedAndTheStep)
{
    /* Eleven single bytes into ten: one growth of the 64-byte step. */
    Owned small(10, 1);
    EXPECT_EQ(small.buffer.owned, 1);
    EXPECT_EQ(small.buffer.expandSize, BUFFER_EXPAND_SIZE);
    for (int i = 0; i < 11; i++)
        ASSERT_EQ(Buffer_AddUInt8(&small.buffer, (uint8_t)i), 0);
    // The step is added to the old capacity, 10 + 64 = 74; the size is not doubled.
    EXPECT_EQ(small.buffer.capacity, 74u);
    EXPECT_EQ(small.buffer.length, 11u);
    EXPECT_EQ(small.Content(), "000102030405060708090a");

    /* An append larger than the step grows by the whole item, not the
     * shortfall. */
    Owned big(10, 1);
    ASSERT_EQ(Buffer_AddBuffer(&big.buffer, "0123456789", 10), 0);
    std::string hundred(100, 'x');
    ASSERT_EQ(Buffer_AddBuffer(&big.buffer, hundred.data(), 100), 0);
    // Here the buffer was full, so item and shortfall are both 100 and either rule would give 110.
    // The next case, with five bytes free, tells them apart: the shortfall would lead to 105.
    EXPECT_EQ(big.buffer.capacity, 110u);
    EXPECT_EQ(big.buffer.length, 110u);
    Owned half(10, 1);
    ASSERT_EQ(Buffer_AddBuffer(&half.buffer, "01234", 5), 0);
    ASSERT_EQ(Buffer_AddBuffer(&half.buffer, hundred.data(), 100), 0);
    EXPECT_EQ(half.buffer.capacity, 110u) << "grown by the item (100), not the shortfall (95)";

    /* Growth keeps content and read offset. */
    Owned kept(4, 1);
    // The four bytes fill the buffer, so the next append has to grow it. Growing may move the
    // memory, and then the read pointer must be set to the same offset in the new block. Offset 2
    // of six bytes leaves 4 unread.
    Buffer_AddUInt32(&kept.buffer, 0xA1B2C3D4);
    Buffer_ForwardRead(&kept.buffer, 2);
    ASSERT_EQ(Buffer_AddUInt16(&kept.buffer, 0xE5F6), 0);
    EXPECT_EQ(Buffer_GetReadAddress(&kept.buffer), 2u);
    EXPECT_EQ(kept.buffer.unread, 4u);
    EXPECT_EQ(kept.Content(), "a1b2c3d4e5f6");
    ExpectInvariants(kept.buffer);

    /* Offset writes and ExpandTo pass the shortfall, still at least the step. */
    Owned offset(10, 1);
    // One byte at offset 200 needs 201 bytes. The shortfall of 191 is above the step of 64, so the
    // capacity becomes exactly 201.
    EXPECT_EQ(Buffer_WriteUInt8(&offset.buffer, 200, 1), 1);
    EXPECT_EQ(offset.buffer.capacity, 201u);
    // Offset 202 needs 203 bytes, only 2 more than there are, so the step decides: 201 + 64 = 265.
    EXPECT_EQ(Buffer_WriteUInt8(&offset.buffer, 202, 1), 1);
    EXPECT_EQ(offset.buffer.capacity, 265u);
    EXPECT_EQ(offset.buffer.length, 0u);
    // A target below the present capacity succeeds without doing anything; the buffer is not
    // shrunk.
    EXPECT_EQ(Buffer_ExpandTo(&offset.buffer, 100), 0);
    EXPECT_EQ(offset.buffer.capacity, 265u);
    // The shortfall of 135 is larger than the step, so the capacity lands exactly on the target.
    EXPECT_EQ(Buffer_ExpandTo(&offset.buffer, 400), 0);
    EXPECT_EQ(offset.buffer.capacity, 400u);

    /* The step can be changed; an explicit Expand works without auto-expand. */
    Owned stepped(10, 0);
    Buffer_SetExandSize(&stepped.buffer, 8);
    // Asking for 1 byte still adds the whole step of 8, giving 18.
    EXPECT_EQ(Buffer_Expand(&stepped.buffer, 1), 0);
    EXPECT_EQ(stepped.buffer.capacity, 18u);
}

TEST(Buffer, FixedBuffersRefuseWhatDoesNotFitAndKeepTheirContent)
{
    Owned fixed(10, 0);
    for (int i = 0; i < 10; i++)
        ASSERT_EQ(Buffer_AddUInt8(&fixed.buffer, 0x30 + i), 0);
    std::string before = fixed.Content();
    // Each of these needs at least one byte in a buffer with none free. The empty string belongs
    // here as well, because its NUL takes a byte.
    const std::vector<std::pair<const char *, std::function<int(Buffer *)>>> refusals = {
        {"UInt8", [](Buffer *b) { return Buffer_AddUInt8(b, 1); }},
        {"UInt16", [](Buffer *b) { return Buffer_AddUInt16(b, 1); }},
        {"UInt32", [](Buffer *b) { return Buffer_AddUInt32(b, 1); }},
        {"UInt64", [](Buffer *b) { return Buffer_AddUInt64(b, 1); }},
        {"Double", [](Buffer *b) { return Buffer_AddDouble(b, 1); }},
        {"Buffer", [](Buffer *b) { return Buffer_AddBuffer(b, "ab", 2); }},
        {"String", [](Buffer *b) { return Buffer_AddString(b, ""); }},
        {"PushDataForward", [](Buffer *b) { return Buffer_PushDataForward(b, 1); }},
    };
    for (const auto &r : refusals) {
        SCOPED_TRACE(r.first);
        EXPECT_EQ(r.second(&fixed.buffer), -1);
        // A refusal is complete: neither a part of the item nor a larger capacity may be left
        // behind.
        EXPECT_EQ(fixed.Content(), before);
        EXPECT_EQ(fixed.buffer.capacity, 10u);
    }
    // With a size of 0 the source is not needed, so a null pointer is accepted, even on a full
    // buffer.
    EXPECT_EQ(Buffer_AddBuffer(&fixed.buffer, NULL, 0), 0) << "nothing to add always fits";

    /* A fit that leaves the buffer exactly full. */
    Owned exact(4, 0);
    // The limit is inclusive: four bytes into a capacity of 4 succeed, and only the fifth byte is
    // refused.
    EXPECT_EQ(Buffer_AddUInt32(&exact.buffer, 7), 0);
    EXPECT_EQ(Buffer_AddUInt8(&exact.buffer, 7), -1);
}

TEST(Buffer, WrappedMemoryNeverGrowsAndIsNeverFreed)
{
    Wrapped w(8);
    EXPECT_EQ(w.buffer.owned, 0);
    EXPECT_EQ(w.buffer.autoExpand, 0);
    EXPECT_EQ(w.buffer.expandSize, 0u);
    // The result -2 means the memory cannot be grown because the buffer does not own it. An append
    // that finds no room while autoExpand is off returns -1 instead.
    EXPECT_EQ(Buffer_Expand(&w.buffer, 10), -2);
    EXPECT_EQ(Buffer_ExpandTo(&w.buffer, 100), -2);
    /* Even with the flag forced on, growth of memory it does not own fails. */
    w.buffer.autoExpand = 1;
    // With the flag on, the append goes on to the growing step and passes its -2 back. The UInt8
    // append below reports -1 in the same situation, so callers should test for a non-zero result
    // rather than one particular code.
    EXPECT_EQ(Buffer_AddBuffer(&w.buffer, "0123456789", 10), -2);
    // Eight bytes fill the wrapped area exactly, which leaves no room for the single byte that
    // follows.
    EXPECT_EQ(Buffer_AddUInt64(&w.buffer, 1), 0);
    EXPECT_EQ(Buffer_AddUInt8(&w.buffer, 1), -1);
    w.buffer.autoExpand = 0;
    EXPECT_EQ(Buffer_AddBuffer(&w.buffer, "x", 1), -1);
    EXPECT_EQ(w.buffer.data, w.storage);
    EXPECT_EQ(w.buffer.capacity, 8u);

    /* Free only empties it (freeing stack memory would trip the sanitizer). */
    Buffer_Free(&w.buffer);
    EXPECT_EQ(w.buffer.length, 0u);
    EXPECT_EQ(w.buffer.unread, 0u);
    EXPECT_EQ(w.buffer.capacity, 0u);
    // This zero is the highest byte of the UInt64 value 1 appended above, which comes first in
    // big-endian order.
    EXPECT_EQ(w.storage[0], 0) << "memory left alone";

    Buffer none;
    EXPECT_EQ(Buffer_Set(&none, NULL, 4), -2);
}

TEST(Buffer, ABufferNeverSetUpRefusesAppendsAndHasNothingToRead)
{
    Buffer b;
    // All fields zero means no memory, no capacity and no automatic growth. The results below hold
    // for this state, not for a Buffer with indeterminate fields.
    memset(&b, 0, sizeof(b));
    uint8_t u8;
    uint32_t u32;
    ComValue v;
    EXPECT_EQ(Buffer_AddUInt8(&b, 1), -1);
    EXPECT_EQ(Buffer_AddBuffer(&b, "ab", 2), -1);
    EXPECT_EQ(Buffer_AddString(&b, "ab"), -1);
    // This call returns the number of bytes taken, so a buffer without room gives 0 and not a
    // negative code.
    EXPECT_EQ(Buffer_AddBufferFill(&b, "ab", 2), 0u);
    EXPECT_EQ(Buffer_Addsprintf(&b, "%d", 5), -2);
    EXPECT_EQ(Buffer_ReadUInt8(&b, &u8), 1);
    EXPECT_EQ(Buffer_ReadUInt32(&b, &u32), 1);
    EXPECT_EQ(Buffer_ReadComValue(&b, &v), -2);
    EXPECT_EQ(Buffer_WriteUInt8(&b, 0, 1), -1);
    EXPECT_EQ(Buffer_EndsWith(&b, "", 0), 1) << "n = 0 always ends it";
    uint8_t digest[16];
    // An empty content is a valid input for the hash, so the call succeeds even though there is no
    // memory behind it.
    EXPECT_EQ(Buffer_GetHash(&b, digest), 0);
    EXPECT_EQ(Hex(digest, 16), "d41d8cd98f00b204e9800998ecf8427e") << "MD5 of nothing (RFC 1321)";
}

/* Offsets and sizes may come from a peer: none of these may pass a check
 * by wrapping around 32 bits. */
TEST(Buffer, BoundsChecksDoNotWrapAround)
{
    Wrapped w(std::string(16, 'a'), 16);
    // Added in 32 bits, 0xFFFFFFF0 + 0x20 gives 0x10, which is 16 and would pass a plain
    // comparison with the capacity. In the same way 0xFFFFFFF8 + 8 gives 0 for the UInt64 and
    // 0xFFFFFFFF + 2 gives 1 for the UInt16. A check must therefore compare the size with the room
    // left after the offset.
    const uint32_t offsets[] = {0xFFFFFFFFu, 0xFFFFFFF8u, 0xFFFFFFF0u};
    for (uint32_t offset : offsets) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(Buffer_ValidateSize(&w.buffer, offset, 0x20), -1);
        EXPECT_EQ(Buffer_WriteBuffer(&w.buffer, offset, "0123456789abcdef0123456789abcdef", 0x20), -1);
        EXPECT_EQ(Buffer_WriteUInt64(&w.buffer, offset, 1), -1);
        EXPECT_EQ(Buffer_WriteUInt16(&w.buffer, offset, 1), -1);
    }
    // Here the size causes the wrap: 8 + 0xFFFFFFFF would come out as 7.
    EXPECT_EQ(Buffer_ValidateSize(&w.buffer, 8, 0xFFFFFFFFu), -1);
    EXPECT_EQ(w.storage[16], 0xEE);
    EXPECT_EQ(w.Content(), Hex((const uint8_t *)std::string(16, 'a').data(), 16));

    /* Declared or appended sizes that would wrap the length. The data are
     * never read, so a short source is enough. */
    Wrapped partly(std::string(8, 'b'), 16);
    // With a length of 8 the sum would wrap to 7, and for 0xFFFFFFF9 to 1, so the length would
    // shrink while the call reported success.
    EXPECT_EQ(Buffer_ForwardWrite(&partly.buffer, 0xFFFFFFFFu), -1);
    EXPECT_EQ(Buffer_ForwardWrite(&partly.buffer, 0xFFFFFFF9u), -1);
    // The sum 8 + 0xFFFFFFFC would wrap to 4. The refusal must come before any copying, since the
    // source holds only two bytes.
    EXPECT_EQ(Buffer_AddBuffer(&partly.buffer, "x", 0xFFFFFFFCu), -1);
    EXPECT_EQ(Buffer_PushDataForward(&partly.buffer, 0xFFFFFFFCu), -1);
    EXPECT_EQ(partly.buffer.length, 8u);
    // The exact remaining room is still accepted, so the stricter check does not cost the last
    // valid size.
    EXPECT_EQ(Buffer_ForwardWrite(&partly.buffer, 8), 0);
    EXPECT_EQ(partly.buffer.length, 16u);

    /* A growing buffer cannot grow past 32 bits of capacity. */
    Owned growing(16, 1);
    // 16 + 0xFFFFFFFF would wrap to 15, a smaller block than before.
    EXPECT_EQ(Buffer_Expand(&growing.buffer, 0xFFFFFFFFu), -1);
    // The end of this one-byte write is 0x100000000, which becomes 0 in 32 bits and would look as
    // if it fitted.
    EXPECT_EQ(Buffer_WriteUInt8(&growing.buffer, 0xFFFFFFFFu, 1), -1);
    EXPECT_EQ(Buffer_AddBuffer(&growing.buffer, "x", 0xFFFFFFF8u), -2);
    // After failed growth the old block and its capacity must remain as they were.
    EXPECT_EQ(growing.buffer.capacity, 16u);
}

TEST(Buffer, ReadPositionRules)
{
    Wrapped w(std::string("abcdef"), 16);
    uint8_t *start = w.buffer.data;

    /* SetReadPtr: inside the content or at its end; nothing changes on failure. */
    Buffer_ForwardRead(&w.buffer, 2);
    EXPECT_EQ(Buffer_SetReadPtr(&w.buffer, start - 1), -1);
    // Offset 7 lies inside the capacity of 16 but behind the six bytes of content. The length is
    // the limit, because the bytes after it hold nothing that was written.
    EXPECT_EQ(Buffer_SetReadPtr(&w.buffer, start + 7), -2);
    EXPECT_EQ(Buffer_GetReadAddress(&w.buffer), 2u);
    EXPECT_EQ(w.buffer.unread, 4u);
    // The end of the content is a valid position and means that everything has been read.
    EXPECT_EQ(Buffer_SetReadPtr(&w.buffer, start + 6), 0);
    EXPECT_EQ(w.buffer.unread, 0u);
    EXPECT_EQ(Buffer_SetReadPtr(&w.buffer, start + 1), 0);
    EXPECT_EQ(Buffer_GetReadPtr(&w.buffer), start + 1);
    EXPECT_EQ(w.buffer.unread, 5u);

    Wrapped empty(16);
    // An empty buffer has its own code, -3, for a pointer that is not its start. The start itself
    // is accepted, since it is also the end.
    EXPECT_EQ(Buffer_SetReadPtr(&empty.buffer, empty.buffer.data + 1), -3);
    EXPECT_EQ(Buffer_SetReadPtr(&empty.buffer, empty.buffer.data), 0);

    /* SetReadAddress: not past the length, else the unread count would wrap. */
    EXPECT_EQ(Buffer_SetReadAddress(&w.buffer, 7), -1);
    EXPECT_EQ(Buffer_SetReadAddress(&w.buffer, 0xFFFFFFFFu), -1);
    EXPECT_EQ(Buffer_GetReadAddress(&w.buffer), 1u);
    EXPECT_EQ(w.buffer.unread, 5u);
    EXPECT_EQ(Buffer_SetReadAddress(&w.buffer, 6), 0);
    EXPECT_EQ(w.buffer.unread, 0u);
    EXPECT_EQ(Buffer_SetReadAddress(&w.buffer, 3), 0);
    EXPECT_EQ(w.buffer.unread, 3u);

    /* Forward and reverse. */
    EXPECT_EQ(Buffer_ForwardRead(&w.buffer, 4), 1);
    EXPECT_EQ(w.buffer.unread, 3u);
    EXPECT_EQ(Buffer_ForwardRead(&w.buffer, 3), 0);
    EXPECT_EQ(w.buffer.unread, 0u);
    EXPECT_EQ(Buffer_ReverseRead(&w.buffer, 2), 0);
    EXPECT_EQ(Buffer_GetReadAddress(&w.buffer), 4u);
    // Going back is different: a distance larger than what was read stops at the start and still
    // returns 0.
    EXPECT_EQ(Buffer_ReverseRead(&w.buffer, 100), 0);
    EXPECT_EQ(Buffer_GetReadAddress(&w.buffer), 0u);
    EXPECT_EQ(w.buffer.unread, 6u);

    Buffer_ForwardRead(&w.buffer, 5);
    Buffer_ResetRead(&w.buffer);
    EXPECT_EQ(w.buffer.unread, 6u);
    EXPECT_EQ(Buffer_GetReadPtr(&w.buffer), start);
    ExpectInvariants(w.buffer);

    // Reset drops the content and both positions but keeps the memory, so the buffer can be filled
    // again without a new allocation.
    Buffer_Reset(&w.buffer);
    EXPECT_EQ(w.buffer.length, 0u);
    EXPECT_EQ(w.buffer.unread, 0u);
    EXPECT_EQ(w.buffer.capacity, 16u);
    ExpectInvariants(w.buffer);
}

TEST(Buffer, WritePositionRules)
{
    /* ForwardWrite declares bytes placed behind the content. */
    Wrapped w(8);
    // The bytes are put straight into the storage, past the buffer's knowledge. They become
    // content only when ForwardWrite raises the length, and unread rises by the same amount.
    memcpy(w.storage, "wxyz", 4);
    EXPECT_EQ(Buffer_ForwardWrite(&w.buffer, 9), -1);
    EXPECT_EQ(Buffer_ForwardWrite(&w.buffer, 4), 0);
    EXPECT_EQ(w.Content(), "7778797a");
    EXPECT_EQ(w.buffer.unread, 4u);
    EXPECT_EQ(Buffer_GetWriteAddress(&w.buffer), 4u);

    // Taking back more than the four bytes held is refused and changes nothing, where
    // Buffer_ReverseRead would stop at the start.
    EXPECT_EQ(Buffer_ReverseWrite(&w.buffer, 5), -1);
    EXPECT_EQ(Buffer_ReverseWrite(&w.buffer, 1), 0);
    EXPECT_EQ(w.Content(), "777879");
    EXPECT_EQ(w.buffer.unread, 3u);

    /* Taking back bytes already read leaves the read position at the end. */
    Buffer_ForwardRead(&w.buffer, 3);
    // The length falls from 3 to 1 while the read offset is 3. The offset has to be pulled back to
    // 1, or the unread count would be 1 - 3 and wrap around.
    EXPECT_EQ(Buffer_ReverseWrite(&w.buffer, 2), 0);
    EXPECT_EQ(w.buffer.unread, 0u);
    ExpectInvariants(w.buffer);

    /* PushDataForward inserts zero bytes before the content. */
    Owned pushed(4, 1);
    Buffer_AddBuffer(&pushed.buffer, "AB", 2);
    ASSERT_EQ(pushed.Content(), "4142");
    // The content moves up by two and fills the four bytes exactly, so no growth is needed here.
    // The read position stays at the start, which makes the inserted zeros unread too.
    EXPECT_EQ(Buffer_PushDataForward(&pushed.buffer, 2), 0);
    EXPECT_EQ(pushed.Content(), "00004142");
    EXPECT_EQ(pushed.buffer.length, 4u);
    EXPECT_EQ(pushed.buffer.unread, 4u);
    EXPECT_EQ(Buffer_GetReadAddress(&pushed.buffer), 0u);
    EXPECT_EQ(Buffer_PushDataForward(&pushed.buffer, 1), 0) << "grows when full";
    EXPECT_EQ(pushed.Content(), "0000004142");
    ExpectInvariants(pushed.buffer);
}

TEST(Buffer, CopyingOutAndFilling)
{
    Wrapped w(std::string("abcdef"), 16);
    char out[8] = {};
    // Peek copies the same bytes as a read but leaves the position, so the read that follows gets
    // them again.
    EXPECT_EQ(Buffer_ReadBuffer_Peek(&w.buffer, out, 4), 4u);
    EXPECT_EQ(w.buffer.unread, 6u);
    // The result is the number of bytes copied, not a status code, so a short read is recognised
    // by comparing it with the size asked for.
    EXPECT_EQ(Buffer_ReadBuffer(&w.buffer, out, 4), 4u);
    EXPECT_EQ(std::string(out, 4), "abcd");
    EXPECT_EQ(Buffer_ReadBuffer(&w.buffer, out, 8), 2u) << "only what is unread";
    EXPECT_EQ(std::string(out, 2), "ef");
    EXPECT_EQ(Buffer_ReadBuffer(&w.buffer, out, 8), 0u);
    EXPECT_EQ(Buffer_ReadBuffer_Peek(&w.buffer, out, 8), 0u);

    /* Fill takes what the free room takes and never grows. */
    Owned fill(4, 1);
    // Although automatic growth is on, only the four free bytes are used. The caller has to look
    // at the count and keep the remaining "56" itself.
    EXPECT_EQ(Buffer_AddBufferFill(&fill.buffer, "123456", 6), 4u);
    EXPECT_EQ(fill.Content(), "31323334");
    EXPECT_EQ(fill.buffer.capacity, 4u);
    EXPECT_EQ(Buffer_AddBufferFill(&fill.buffer, "7", 1), 0u);
}

TEST(Buffer, ReadingTexts)
{
    // One read of a NUL-terminated text, with the unread count expected afterwards.
    struct StringCase {
        const char *label;
        std::string content;
        int result;
        const char *text;        /* NULL: absent */
        uint32_t unreadAfter;
    };
    // In the first row "ab" and its NUL are consumed, 3 of 5 bytes, so 2 remain. Without a NUL the
    // call returns 1 and gives no text, yet the content is consumed all the same, so the read
    // cannot simply be repeated after more data arrives.
    const StringCase strings[] = {
        {"terminated", std::string("ab\0cd", 5), 0, "ab", 2},
        {"empty text", std::string("\0x", 2), 0, "", 1},
        {"no NUL", "ab", 1, NULL, 0},
        {"nothing", "", 1, NULL, 0},
    };
    for (const StringCase &c : strings) {
        SCOPED_TRACE(c.label);
        Wrapped w(c.content, 16);
        // Starting from a non-null pointer proves that the call itself stores the null when there
        // is no text.
        char *text = (char *)"unset";
        EXPECT_EQ(Buffer_ReadString(&w.buffer, &text), c.result);
        if (c.text) {
            EXPECT_STREQ(text, c.text);
            // The text is not copied. It is valid only while the buffer keeps this memory and
            // these bytes, so it must not be used after the buffer has grown, been freed or been
            // overwritten.
            EXPECT_EQ(text, (char *)w.storage) << "points into the content";
        } else {
            EXPECT_EQ(text, nullptr);
        }
        EXPECT_EQ(w.buffer.unread, c.unreadAfter);
    }

    // The size is that of the whole target area, terminator included, and rest is what must still
    // be unread afterwards.
    struct AreaCase {
        const char *label;
        std::string content;
        uint32_t size;
        int result;
        std::string text;
        std::string rest;
    };
    // A size of 4 leaves room for three characters. "abcdef" is therefore cut to "abc" with result
    // 1, and the next read can go on with "def". "abc" fits as text, but its NUL is not taken, so
    // the result is 1 again and a following read would start at that NUL. With a size of 1 only
    // the terminator is written and nothing is consumed.
    const AreaCase areas[] = {
        {"longer than the area", std::string("abcdef\0", 7), 4, 1, "abc", std::string("def\0", 4)},
        {"fits with its NUL", std::string("ab\0Z", 4), 4, 0, "ab", "Z"},
        {"NUL would need the last byte", std::string("abc\0", 4), 4, 1, "abc", std::string("\0", 1)},
        {"runs out without NUL", "ab", 8, 1, "ab", ""},
        {"room for the terminator only", "ab", 1, 1, "", "ab"},
    };
    for (const AreaCase &c : areas) {
        SCOPED_TRACE(c.label);
        Wrapped w(c.content, 16);
        char area[16];
        // The fill makes a missing terminator visible, because the comparison would then run on
        // into the X characters.
        memset(area, 'X', sizeof(area));
        EXPECT_EQ(Buffer_ReadStringBuffer(&w.buffer, area, c.size), c.result);
        EXPECT_EQ(std::string(area), c.text) << "always terminated";
        EXPECT_EQ(std::string((const char *)w.buffer.readPtr, w.buffer.unread), c.rest);
    }

    /* No room at all: nothing copied, nothing written. */
    Wrapped w(std::string("ab"), 16);
    char untouched = 'X';
    // With a size of 0 even the terminator has no place, so the target must not be touched.
    EXPECT_EQ(Buffer_ReadStringBuffer(&w.buffer, &untouched, 0), 1);
    EXPECT_EQ(untouched, 'X');
    EXPECT_EQ(w.buffer.unread, 2u);
}

TEST(Buffer, FindStringAndEndsWith)
{
    // One search. The offset counts from the read position, not from the start of the content.
    struct FindCase {
        const char *label;
        const char *content;
        const char *text;
        int offset;              /* -1: not found */
    };
    // In the last row the status line takes 15 + 2 characters and "A: b" four more, so the blank
    // line that ends the headers begins at 21.
    const FindCase cases[] = {
        {"tail", "abc", "bc", 1},
        {"whole", "abc", "abc", 0},
        {"longer than unread", "ab", "abc", -1},
        {"absent", "abcabc", "cb", -1},
        {"first of two", "xabab", "ab", 1},
        {"headers end", "HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody", "\r\n\r\n", 21},
    };
    for (const FindCase &c : cases) {
        SCOPED_TRACE(c.label);
        // The '#' is read before the search, so the read position is 1. A search that began at the
        // start of the content would return offsets that are wrong by one.
        Wrapped w(std::string("#") + c.content, 64);
        Buffer_ForwardRead(&w.buffer, 1);
        uint32_t unread = w.buffer.unread;
        uint8_t *found = Buffer_FindString(&w.buffer, c.text);
        if (c.offset < 0) {
            EXPECT_EQ(found, nullptr);
            EXPECT_EQ(w.buffer.unread, unread) << "nothing changes";
            EXPECT_EQ(Buffer_GetReadAddress(&w.buffer), 1u);
        } else {
            EXPECT_EQ(found, w.storage + 1 + c.offset);
            // A hit moves the read position to the first character of the match, not behind it, so
            // the caller still has to skip the text it searched for.
            EXPECT_EQ(Buffer_GetReadPtr(&w.buffer), found);
            EXPECT_EQ(w.buffer.unread, unread - (uint32_t)c.offset);
        }
    }

    Wrapped w(std::string("abcd"), 16);
    EXPECT_EQ(Buffer_EndsWith(&w.buffer, "cd", 2), 1);
    EXPECT_EQ(Buffer_EndsWith(&w.buffer, "abcd", 4), 1);
    EXPECT_EQ(Buffer_EndsWith(&w.buffer, "bc", 2), 0);
    // A text longer than the content cannot be its end, and the comparison must not start before
    // the first byte.
    EXPECT_EQ(Buffer_EndsWith(&w.buffer, "xabcd", 5), 0);
    Wrapped empty(16);
    EXPECT_EQ(Buffer_EndsWith(&empty.buffer, "", 0), 1);
    EXPECT_EQ(Buffer_EndsWith(&empty.buffer, "a", 1), 0);
}

TEST(Buffer, FormattedAppend)
{
    /* Ten characters need eleven bytes of room: the NUL must fit too. */
    Wrapped ten(10);
    EXPECT_EQ(Buffer_Addsprintf(&ten.buffer, "%s", "0123456789"), -2);
    EXPECT_EQ(ten.buffer.length, 0u);
    Wrapped eleven(11);
    // The result is the number of characters without the NUL, and the length grows by the same
    // number.
    EXPECT_EQ(Buffer_Addsprintf(&eleven.buffer, "%s", "0123456789"), 10);
    EXPECT_EQ(eleven.buffer.length, 10u);
    EXPECT_EQ(eleven.buffer.unread, 10u);
    EXPECT_EQ(eleven.storage[10], 0) << "the NUL stays behind the content";

    /* The next append goes over the NUL. */
    Wrapped joined(32);
    EXPECT_EQ(Buffer_Addsprintf(&joined.buffer, "%s=%d", "a", 5), 3);
    // This text starts at offset 3, where the first one had its NUL. Had the NUL been counted as
    // content, the joined text would be broken in the middle.
    EXPECT_EQ(Buffer_Addsprintf(&joined.buffer, "&%u", 12u), 3);
    EXPECT_EQ(std::string((const char *)joined.storage, joined.buffer.length), "a=5&12");

    /* A growing buffer grows by the text and its NUL. */
    Owned growing(4, 1);
    std::string text(40, 'g');
    EXPECT_EQ(Buffer_Addsprintf(&growing.buffer, "%s", text.c_str()), 40);
    // 40 characters and the NUL ask for 41 bytes, which is below the step, so the capacity grows
    // by 64.
    EXPECT_EQ(growing.buffer.capacity, 4u + 64u);
    EXPECT_EQ(std::string((const char *)growing.buffer.data, growing.buffer.length), text);
    ExpectInvariants(growing.buffer);
}

TEST(Buffer, ComIdThroughTheBuffer)
{
    ComID id;
    // Clearing first gives the fields that are not set below a defined value, which the comparison
    // and the exact wire bytes depend on.
    ComID_Clear(&id);
    memcpy(id.prefix, "\xa3\xd1\xe7\x33", 4);
    id.index = 0x0102;
    id.kind = 1;
    id.valueType = UI16;
    id.flagSecond = 1;
    memcpy(id.address, "\x00\x11\x22\x33\x44\x55", 6);

    Wrapped w(32);
    ASSERT_EQ(Buffer_AddComID(&w.buffer, &id), 0);
    // Sixteen bytes: the four of the prefix, the index 0102 in big-endian order, one byte each for
    // kind and value type, two more, and the six of the address.
    EXPECT_EQ(w.Content(), "a3d1e733010201020002001122334455");
    ComID back;
    ComID_Clear(&back);
    ASSERT_EQ(Buffer_ReadComID(&w.buffer, &back), 0);
    // This comparison returns 1 for equal identifiers, while ComValue_Compare, used further down,
    // returns 0 for equal values.
    EXPECT_EQ(ComID_Compare(&id, &back), 1);

    Wrapped shortOne(Unhex("a3d1e7330102010200020011223344"), 32);
    EXPECT_EQ(Buffer_ReadComID(&shortOne.buffer, &back), -1);
    // One byte short of the sixteen, nothing is consumed, so the read can be tried again once the
    // rest is there.
    EXPECT_EQ(shortOne.buffer.unread, 15u);

    Wrapped refused(Unhex("a3d1e73301020a020002001122334455"), 32);
    EXPECT_EQ(Buffer_ReadComID(&refused.buffer, &back), -3) << "kind 10";

    Wrapped fixed(15);
    // The sixteen bytes go in as a whole or not at all: with room for 15 the length stays 0 and no
    // partial identifier is left.
    EXPECT_EQ(Buffer_AddComID(&fixed.buffer, &id), -1);
    EXPECT_EQ(fixed.buffer.length, 0u);
}

/* Every type written into one growing body and read back in order: the
 * values must not bleed into each other. */
TEST(Buffer, ComValuesOfEveryTypeFollowEachOtherInOneBody)
{
    // The order mixes widths and ends with a type that has no value bytes, so a value written or
    // read with the wrong width shifts all that follow.
    std::vector<ComValue> values = {
        OfType(NONE),
        Num<uint8_t>(UI8, 0xAB),
        Num<uint16_t>(UI16, 0xBEEF),
        Num<uint32_t>(UI32, 0xDEADBEEF),
        Num<uint64_t>(UI64, 0x0102030405060708ULL),
        Num<int8_t>(I8, -5),
        Num<int16_t>(I16, -300),
        Num<int32_t>(I32, -70000),
        Num<int64_t>(I64, -5000000000LL),
        Bool(1),
        Num<float>(FLOAT, 3.25f),
        Num<double>(DOUBLE, -1234.5678),
        Str("STRING(Core)"),
        Bytes(BUFFER, Unhex("00ff10")),
        Bytes(UUID, kUuidBytes),
        Bytes(E48ID, Unhex("001122334455")),
        Bytes(MAC, Unhex("a1b2c3d4e5f6")),
        OfType(IP),
    };
    // Starting at one byte forces the body to grow several times between the values.
    Owned body(1, 1);
    for (const ComValue &v : values)
        ASSERT_EQ(Buffer_AddComValue(&body.buffer, &v), 0);
    // Each value is one type byte plus its data. The string takes 1 + 12 + 1 with its NUL, BUFFER
    // takes 1 + 1 + 3 because of its count byte, and NONE and IP consist of the type byte alone.
    EXPECT_EQ(body.buffer.length, 1u + 2 + 3 + 5 + 9 + 2 + 3 + 5 + 9 + 2 + 5 + 9 + 14 + 5 + 17 + 7 + 7 + 1);
    for (const ComValue &v : values) {
        SCOPED_TRACE(ComValue_Type_ToString(v.type));
        ComValue back;
        ASSERT_EQ(Buffer_ReadComValue(&body.buffer, &back), 0);
        EXPECT_EQ(back.type, v.type);
        EXPECT_EQ(ComValue_Compare(&back, &v), 0);
    }
    ComValue after;
    // All bytes are used up, so not even a type byte is left, which is reported as -2.
    EXPECT_EQ(Buffer_ReadComValue(&body.buffer, &after), -2);
}

TEST(Buffer, LoadFromBufferReadsTheValuePartOfAKnownType)
{
    // Three values without type bytes: a UInt16, the text "ab" with its NUL, and a count of 5
    // followed by a single byte.
    Wrapped w(Unhex("1234" "616200" "05aa"), 16);
    ComValue v;
    ComValue_Clear(&v);
    // This call reads only the value part, so the caller must set the type beforehand. The type
    // decides how many bytes are taken.
    v.type = UI16;
    ASSERT_EQ(Buffer_LoadFromBuffer(&w.buffer, &v), 0);
    EXPECT_EQ(Get<uint16_t>(v), 0x1234);
    EXPECT_EQ(v.length, 2);
    v.type = STRING;
    ASSERT_EQ(Buffer_LoadFromBuffer(&w.buffer, &v), 0);
    EXPECT_STREQ((const char *)v.value, "ab");
    // The length of a string value includes its NUL.
    EXPECT_EQ(v.length, 3);
    v.type = 18;
    EXPECT_EQ(Buffer_LoadFromBuffer(&w.buffer, &v), -3);
    EXPECT_EQ(w.buffer.unread, 2u) << "nothing read for an unknown type";
    v.type = BUFFER;
    EXPECT_EQ(Buffer_LoadFromBuffer(&w.buffer, &v), -1) << "count 5, one byte left";
    EXPECT_EQ(v.length, 5) << "the count is the byte length even when its bytes are missing";
    EXPECT_EQ(w.buffer.unread, 1u) << "only the count is consumed";

    /* The same through the whole wire reader: the value is cleared first,
     * so the count covers zero bytes, never the bytes of an older value. */
    Wrapped cut(Unhex("0d03" "aabb"), 16);
    // The value holds three other bytes beforehand, so leftovers would show up as 112233 in the
    // check below.
    ComValue stale = Bytes(BUFFER, Unhex("112233"));
    EXPECT_EQ(Buffer_ReadComValue(&cut.buffer, &stale), -1);
    EXPECT_EQ(stale.type, BUFFER);
    EXPECT_EQ(stale.length, 3);
    EXPECT_EQ(Hex(stale.value, 3), "000000");
    // The type and count bytes are gone, while the two data bytes stay unread because the three
    // announced were not there.
    EXPECT_EQ(cut.buffer.unread, 2u);
}

/* A count above the value area must not stay in the value: a later
 * ToString or writer would walk past the 136-byte area. */
TEST(Buffer, BufferCountAboveTheValueAreaLeavesNothingToRunPast)
{
    // A BUFFER value with a count of 255 and all 255 bytes present, so the refusal comes from the
    // size of the value area and not from missing data. Two further bytes follow it.
    std::string wire = Unhex("0dff") + std::string(255, '\x44') + Unhex("0103");
    Owned body(1, 1);
    Buffer_AddBuffer(&body.buffer, wire.data(), (uint32_t)wire.size());
    ComValue v;
    // A count that is too large gives 1, while missing bytes give -1 as shown above, so a caller
    // must test for non-zero and not just for negative results.
    EXPECT_EQ(Buffer_ReadComValue(&body.buffer, &v), 1);
    EXPECT_EQ(v.length, 0);
    /* Writing the refused value back out sends an empty BUFFER, not 255
     * bytes from beyond the area. */
    Owned out(1, 1);
    ASSERT_EQ(Buffer_AddComValue(&out.buffer, &v), 0);
    EXPECT_EQ(out.Content(), "0d00");
    EXPECT_STREQ(ComValue_ToString(&v), "BUFFER()");
}

TEST(Buffer, HashIsTheMd5OfTheContent)
{
    Owned b(4, 1);
    Buffer_AddBuffer(&b.buffer, "abc", 3);
    // Leaves only "c" unread, so a hash over the unread part would give a different digest.
    Buffer_ForwardRead(&b.buffer, 2);
    uint8_t digest[16];
    ASSERT_EQ(Buffer_GetHash(&b.buffer, digest), 0);
    EXPECT_EQ(Hex(digest, 16), "900150983cd24fb0d6963f7d28e17f72") << "RFC 1321 \"abc\", read position ignored";
    Buffer_Print(&b.buffer);
}

TEST(Buffer, FilesRoundTripInChunks)
{
    TempDir dir;
    std::string payload;
    // The factor 7 is odd, so any 256 bytes in a row contain each byte value once, among them NUL
    // and line ends. A file path that treated the data as text would damage it.
    for (int i = 0; i < 1000; i++)
        payload += (char)(i * 7);
    Owned out(1, 1);
    Buffer_AddBuffer(&out.buffer, payload.data(), (uint32_t)payload.size());
    // Half the content is marked as read to show that writing the file starts at the first byte
    // and not at the read position.
    Buffer_ForwardRead(&out.buffer, 500);
    ASSERT_EQ(Buffer_WriteToFile(&out.buffer, dir.File("a.bin").c_str()), 0);
    EXPECT_EQ(ReadWholeFile(dir.File("a.bin")), payload) << "the whole content, whatever was read";

    /* Reading appends behind what the buffer holds. */
    Owned in(2, 1);
    // The two characters already in the buffer must survive in front of the data from the file,
    // through all the growth it causes.
    Buffer_AddBuffer(&in.buffer, "<>", 2);
    ASSERT_EQ(Buffer_ReadFromFile(&in.buffer, dir.File("a.bin").c_str()), 0);
    EXPECT_EQ(std::string((const char *)in.buffer.data, in.buffer.length), "<>" + payload);

    /* An empty file appends nothing. */
    WriteWholeFile(dir.File("empty"), "");
    Owned none(4, 1);
    EXPECT_EQ(Buffer_ReadFromFile(&none.buffer, dir.File("empty").c_str()), 0);
    EXPECT_EQ(none.buffer.length, 0u);
    Wrapped nothing(4);
    // Writing an empty buffer still creates the file, with no bytes in it.
    EXPECT_EQ(Buffer_WriteToFile(&nothing.buffer, dir.File("zero").c_str()), 0);
    EXPECT_EQ(ReadWholeFile(dir.File("zero")), "");

    /* A fixed buffer stops at the first chunk it cannot take; whole chunks
     * appended before stay. */
    Owned fixed(600, 0);
    EXPECT_EQ(Buffer_ReadFromFile(&fixed.buffer, dir.File("a.bin").c_str()), -3);
    // At 510 bytes only 90 are free and the next chunk needs more, so it is refused as a whole.
    // After -3 the buffer holds the beginning of the file, and a caller that wants all or nothing
    // has to drop it.
    EXPECT_EQ(fixed.buffer.length, 510u);
    EXPECT_EQ(std::string((const char *)fixed.buffer.data, 510), payload.substr(0, 510));
}

TEST(Buffer, FileOpenFailures)
{
    TempDir dir;
    Owned b(4, 1);
    EXPECT_EQ(Buffer_ReadFromFile(&b.buffer, dir.File("missing").c_str()), -1);
    // The parent folders do not exist and are not created by the call.
    EXPECT_EQ(Buffer_WriteToFile(&b.buffer, dir.File("no/such/folder").c_str()), -1);

    /* Read with "r+b": a file the process may not write is not read. */
    WriteWholeFile(dir.File("ro"), "data");
    chmod(dir.File("ro").c_str(), 0444);
    // Root may write to the file whatever its mode bits say, so the open would succeed and the
    // check makes sense only for other users.
    if (geteuid() != 0) {
        EXPECT_EQ(Buffer_ReadFromFile(&b.buffer, dir.File("ro").c_str()), -1);
        EXPECT_EQ(b.buffer.length, 0u);
    }
}
