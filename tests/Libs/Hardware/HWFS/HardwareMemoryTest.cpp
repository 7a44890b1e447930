/*
 * Tests the block layer by running it over a byte array and comparing its checks with a second
 * implementation in Python. The array holds 512 blocks of 64 bytes: 62 bytes of magic, flags and
 * data, then a big-endian check. Tests write through the layer, then reach into the raw bytes to
 * inspect or damage them before reading back. Codes below zero name the fault found, and 0 from
 * the free-block search means that none is left.
 */
#include <gtest/gtest.h>

#include <functional>

#include "Libs/Checksum/crc16.h"
#include "Libs/Hardware/HWFS/HardwareMemory.h"
#include "MemoryStore.h"
#include "TestSupport.h"

namespace {

/* The check by python3-crcmod: the reflected CCITT register from the seed,
 * with crc16's own final step (seed AND the inverted register). */
uint16_t OracleCheck(const uint8_t *bytes, size_t length)
{
    TempDir dir;
    WriteWholeFile(dir.File("block"), std::string((const char *)bytes, length));
    // The last step keeps just the bits that are set in 1337 (0x0539), so a result such as 0x0409
    // is a subset of them.
    std::string script = "import crcmod, sys\n"
                         "f = crcmod.mkCrcFun(0x11021, initCrc=1337, rev=True, xorOut=0)\n"
                         "print(1337 & ~f(open(sys.argv[1], 'rb').read()) & 0xFFFF)\n";
    WriteWholeFile(dir.File("check.py"), script);
    int status = -1;
    std::string out = RunCommand("/usr/bin/python3 " + dir.File("check.py") + " " + dir.File("block"), &status);
    EXPECT_EQ(0, status);
    return (uint16_t)std::stoul(out);
}

struct Store {
    MemoryStore bytes;
    HardwareMemory memory;
    // The callbacks get the address of bytes as their context, so a Store has to stay where it was
    // built and must not be copied.
    Store() { bytes.Attach(&memory); }
};

}  // namespace

TEST(HardwareMemory, AZeroFilledFileFailsItsChecksButIsAllFree)
{
    Store s;
    const uint8_t zeros[62] = {};
    // The check of 62 zero bytes is 0x0409, while a zero-filled block stores 0, so reading one
    // gives -3.
    EXPECT_EQ(0x0409, crc16(1337, zeros, sizeof zeros));
    EXPECT_EQ(0x0409, OracleCheck(zeros, sizeof zeros));
    for (uint32_t block : {0u, 1u, 43u, 511u})
        EXPECT_EQ(-3, HardwareMemory_ReadBlock(&s.memory, block, nullptr)) << block;
    // Counting goes by the header flags and not by the check: all 512 blocks count as free
    // although none of them can be read.
    EXPECT_EQ(512u, HardwareMemory_CountFreeBlocks(&s.memory));
    EXPECT_EQ(1u, HardwareMemory_GetFreeBlock(&s.memory, 0));
}

TEST(HardwareMemory, FormatClearsEveryBlockInOrder)
{
    Store s;
    std::vector<uint32_t> seen;
    // The lambda captures nothing; the vector to fill reaches it through progressContext.
    s.memory.progress = [](void *context, uint32_t block, uint32_t count) {
        EXPECT_EQ(512u, count);
        ((std::vector<uint32_t> *)context)->push_back(block);
    };
    s.memory.progressContext = &seen;
    EXPECT_EQ(0, HardwareMemory_Format(&s.memory));
    ASSERT_EQ(512u, seen.size());
    // Progress is reported as the number of blocks done, from 1 to 512, not as a block index from
    // 0.
    EXPECT_EQ(1u, seen.front());
    EXPECT_EQ(512u, seen.back());
    // -7 rather than -3: after a format the check matches and the block is merely not in use.
    EXPECT_EQ(-7, HardwareMemory_ReadBlock(&s.memory, 7, nullptr));
    EXPECT_EQ(1u, HardwareMemory_GetFreeBlock(&s.memory, 0));
    /* A cleared block: magic, flags 0x40, zero data, and the check python computes. */
    uint8_t *b = s.bytes.Block(7);
    EXPECT_EQ('V', b[0]);
    EXPECT_EQ('C', b[1]);
    EXPECT_EQ(0x40, b[2]);
    EXPECT_EQ(OracleCheck(b, 62), (uint16_t)(b[62] << 8 | b[63]));
}

TEST(HardwareMemory, AWrittenBlockReadsBackAndEveryFaultHasItsCode)
{
    Store s;
    HardwareMemory_Format(&s.memory);
    uint8_t *data = HardwareMemory_GetWriteBuffer(&s.memory);
    for (uint32_t i = 0; i < HARDWARE_MEMORY_DATA_SIZE; i++)
        data[i] = (uint8_t)(i * 7);
    ASSERT_EQ(0, HardwareMemory_WriteBlock(&s.memory, 5));
    uint8_t *read = nullptr;
    ASSERT_EQ(0, HardwareMemory_ReadBlock(&s.memory, 5, &read));
    // Index 7 was filled with 7 * 7 = 49.
    EXPECT_EQ(49, read[7]);
    // 0x60 is the 0x40 of a cleared block plus 0x20 for in use.
    EXPECT_EQ(0x60, s.bytes.Block(5)[2]);
    EXPECT_EQ(OracleCheck(s.bytes.Block(5), 62), (uint16_t)(s.bytes.Block(5)[62] << 8 | s.bytes.Block(5)[63]));

    /* Each fault written with a matching check, so that the next check in
     * the order is the one that fails. */
    auto reseal = [&](uint32_t block) {
        uint8_t *b = s.bytes.Block(block);
        uint16_t check = crc16(1337, b, 62);
        b[62] = (uint8_t)(check >> 8);
        b[63] = (uint8_t)check;
    };
    // Each altered flags byte is one bit away from the written 0x60: 0x20 lacks the formatted bit,
    // 0x70 adds the bad bit and 0x40 lacks the in-use bit. The flipped data byte is not resealed,
    // because there the stale check is the fault under test.
    struct {
        const char *name;
        std::function<void(uint8_t *)> damage;
        bool reseal;
        int code;
    } cases[] = {
        {"a data byte flipped", [](uint8_t *b) { b[20] ^= 0x10; }, false, -3},
        {"wrong magic", [](uint8_t *b) { b[0] = 'X'; }, true, -5},
        {"not formatted", [](uint8_t *b) { b[2] = 0x20; }, true, -4},
        {"bad", [](uint8_t *b) { b[2] = 0x70; }, true, -8},
        {"not in use", [](uint8_t *b) { b[2] = 0x40; }, true, -7},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Writing block 9 anew in each round removes the damage of the round before.
        HardwareMemory_GetWriteBuffer(&s.memory)[0] = 1;
        ASSERT_EQ(0, HardwareMemory_WriteBlock(&s.memory, 9));
        c.damage(s.bytes.Block(9));
        if (c.reseal)
            reseal(9);
        EXPECT_EQ(c.code, HardwareMemory_ReadBlock(&s.memory, 9, nullptr));
    }
    // Blocks run from 0 to 511, so 512 is the first number out of range.
    EXPECT_EQ(-6, HardwareMemory_ReadBlock(&s.memory, 512, nullptr));
    s.bytes.failReads.insert(11);
    EXPECT_EQ(-1, HardwareMemory_ReadBlock(&s.memory, 11, nullptr));
    EXPECT_EQ(nullptr, HardwareMemory_ReadBlockHeader(&s.memory, 11));
    s.bytes.failWrites.insert(12);
    EXPECT_EQ(-2, HardwareMemory_WriteBlock(&s.memory, 12));
    EXPECT_EQ(-2, HardwareMemory_ClearBlock(&s.memory, 12));
    // The write callback reports success here, so -10 can only come from reading the block back
    // and comparing.
    s.bytes.corruptWrites.insert(13);
    EXPECT_EQ(-10, HardwareMemory_WriteBlock(&s.memory, 13));
}

TEST(HardwareMemory, TheFreeBlockSearchWrapsPastTheEndAndSkipsBlockZero)
{
    Store s;
    HardwareMemory_Format(&s.memory);
    for (uint32_t block = 1; block < 512; block++) {
        HardwareMemory_GetWriteBuffer(&s.memory);
        ASSERT_EQ(0, HardwareMemory_WriteBlock(&s.memory, block));
    }
    EXPECT_EQ(1u, HardwareMemory_CountFreeBlocks(&s.memory));   /* block 0 alone */
    // The counter is cleared so that it shows this search alone: 511 headers, one for each block
    // except 0.
    s.bytes.headerReads = 0;
    EXPECT_EQ(0u, HardwareMemory_GetFreeBlock(&s.memory, 0));
    EXPECT_EQ(511, s.bytes.headerReads);

    HardwareMemory_ClearBlock(&s.memory, 2);
    s.bytes.headerReads = 0;
    EXPECT_EQ(2u, HardwareMemory_GetFreeBlock(&s.memory, 511));
    EXPECT_EQ(3, s.bytes.headerReads);   /* 511, 1, 2 */
    // A start beyond the last block is accepted and still finds block 2.
    EXPECT_EQ(2u, HardwareMemory_GetFreeBlock(&s.memory, 600));

    /* A bad block is never handed out, an unreadable one is passed over. */
    s.bytes.Block(2)[2] = 0x50;
    // 0x50 is formatted and bad but not in use, so the bad bit alone keeps the block from being
    // handed out.
    EXPECT_EQ(0u, HardwareMemory_GetFreeBlock(&s.memory, 0));
    HardwareMemory_ClearBlock(&s.memory, 2);
    s.bytes.failReads.insert(2);
    EXPECT_EQ(0u, HardwareMemory_GetFreeBlock(&s.memory, 0));
}
