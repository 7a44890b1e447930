/*
 * Runs the FileEEPROM functions against real files in the folder that InDataFolder supplies, and
 * compares return codes, the size field and the bytes on disk. Initializing gives 1 for a file
 * without content and 0 for one with content; later a negative code means refusal, and a read or
 * write otherwise gives its byte count. A test that moves its handle on to a second file disposes
 * it first.
 */
#include "Libs/FileEEPROM/FileEEPROM.h"

#include "../Folder/FsFixture.h"

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

struct FileEEPROMTest : InDataFolder {
    // Zeroed from the start because TearDown disposes it in every test, also in those that never
    // open it or have already disposed it.
    FileEEPROM eeprom{};
    void TearDown() override
    {
        FileEEPROM_Dispose(&eeprom);
        InDataFolder::TearDown();
    }
};

// Byte i is 'a' + i % 26, so the text depends only on position: Pattern(100) ends in 'v' (99 % 26
// = 21), and Pattern(12) equals the first 12 bytes of Pattern(64). The comparisons of partial
// reads rely on that.
static std::string Pattern(size_t n)
{
    std::string s(n, 0);
    for (size_t i = 0; i < n; i++)
        s[i] = (char)('a' + i % 26);
    return s;
}

TEST_F(FileEEPROMTest, OpenReportsNewEmptyAndFilledFiles)
{
    EXPECT_EQ(FileEEPROM_Initialize(&eeprom, "new.dat"), 1);
    EXPECT_TRUE(Exists("new.dat"));
    EXPECT_EQ(ReadWholeFile("new.dat"), "");
    FileEEPROM_Dispose(&eeprom);

    WriteWholeFile("empty.dat", "");
    EXPECT_EQ(FileEEPROM_Initialize(&eeprom, "empty.dat"), 1);
    FileEEPROM_Dispose(&eeprom);

    WriteWholeFile("full.dat", Pattern(100));
    EXPECT_EQ(FileEEPROM_Initialize(&eeprom, "full.dat"), 0);
    EXPECT_EQ(eeprom.size, 100u);
    EXPECT_EQ(FileEEPROM_Open(&eeprom), 0) << "already open";
    FileEEPROM_Close(&eeprom);
    EXPECT_EQ(FileEEPROM_Open(&eeprom), 0) << "opens again after a close";
}

TEST_F(FileEEPROMTest, OpenFailureIsLoggedAndLeavesNothing)
{
    // A marker that is never dereferenced: if a failed InitializePtr wrote to the caller's
    // pointer, even null, the comparison below would show it.
    FileEEPROM *ptr = (FileEEPROM *)0x1;
    EXPECT_EQ(FileEEPROM_InitializePtr("no/such/folder/x.dat", &ptr), -2);
    EXPECT_EQ(ptr, (FileEEPROM *)0x1);
    EXPECT_TRUE(log.Contains(NLOG_LEVEL_ERR, "FileEEPROM", "Failed to open no/such/folder/x.dat"));

    ASSERT_EQ(FileEEPROM_InitializePtr("ok.dat", &ptr), 1);
    FileEEPROM_DisposePtr(&ptr);
    EXPECT_EQ(ptr, nullptr);
    FileEEPROM_DisposePtr(&ptr);
}

TEST_F(FileEEPROMTest, EveryOperationOnAClosedFileGivesMinusOne)
{
    ASSERT_EQ(FileEEPROM_Initialize(&eeprom, "c.dat"), 1);
    FileEEPROM_Close(&eeprom);
    char buffer[4] = {1, 2, 3, 4};
    EXPECT_EQ(FileEEPROM_Read(&eeprom, 0, buffer, 4), -1);
    EXPECT_EQ(FileEEPROM_Write(&eeprom, 0, buffer, 4), -1);
    EXPECT_EQ(FileEEPROM_Format(&eeprom, 0, 4), -1);
    EXPECT_TRUE(log.Has("FileEEPROM: FileEEPROM_Write failed: File not opened!"));
    FileEEPROM_Flush(&eeprom);
    FileEEPROM_SetPosition(&eeprom, 3);
    EXPECT_EQ(FileEEPROM_GetDescriptor(&eeprom), -1);
}

TEST_F(FileEEPROMTest, ReadsAreCutAtTheEndAndZeroTheRest)
{
    std::string data = Pattern(100);
    WriteWholeFile("r.dat", data);
    ASSERT_EQ(FileEEPROM_Initialize(&eeprom, "r.dat"), 0);
    struct Case {
        uint64_t offset;
        // Against 100 bytes: a read of 10 at 95 finds bytes 95 to 99, gives 5 and zeroes the other
        // 5. Starting exactly at 100 is already -2, and the buffer is zeroed even then. A zero
        // length gives 0.
        uint32_t length;
        int64_t result;
    } cases[] = {{0, 10, 10}, {95, 10, 5}, {99, 1, 1}, {100, 1, -2}, {5000, 3, -2}, {0, 0, 0}};
    for (const Case &c : cases) {
        char buffer[16];
        // A non-zero fill, so that zeros found later must have come from the read.
        memset(buffer, 0x55, sizeof(buffer));
        EXPECT_EQ(FileEEPROM_Read(&eeprom, c.offset, buffer, c.length), c.result) << c.offset;
        int64_t got = c.result > 0 ? c.result : 0;
        // substr throws when its start lies beyond the string, so offset 5000 is replaced by 0;
        // with got at 0 both sides are empty.
        EXPECT_EQ(std::string(buffer, got), data.substr(c.offset < 100 ? c.offset : 0, got));
        for (uint32_t i = got; i < c.length; i++)
            EXPECT_EQ(buffer[i], 0) << "byte " << i << " of a read at " << c.offset;
    }
}

TEST_F(FileEEPROMTest, AReadAtTheEndSucceedsOnceAnotherHandleExtendedTheFile)
{
    WriteWholeFile("g.dat", Pattern(100));
    ASSERT_EQ(FileEEPROM_Initialize(&eeprom, "g.dat"), 0);
    FileEEPROM other{};
    ASSERT_EQ(FileEEPROM_Initialize(&other, "g.dat"), 0);
    char buffer[4];
    // Both handles were opened at 100 bytes. Once other has written, a read that went by the size
    // known at opening would still give -2.
    EXPECT_EQ(FileEEPROM_Read(&eeprom, 100, buffer, 4), -2);
    ASSERT_EQ(FileEEPROM_Write(&other, 100, "WXYZ", 4), 4);
    EXPECT_EQ(FileEEPROM_Read(&eeprom, 100, buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "WXYZ");
    FileEEPROM_Dispose(&other);
}

TEST_F(FileEEPROMTest, WritesPastTheEndZeroFillTheGap)
{
    std::string data = Pattern(100);
    WriteWholeFile("w.dat", data);
    ASSERT_EQ(FileEEPROM_Initialize(&eeprom, "w.dat"), 0);
    EXPECT_EQ(FileEEPROM_Write(&eeprom, 200, "1234", 4), 4);
    EXPECT_EQ(eeprom.size, 204u);
    EXPECT_EQ(FileEEPROM_Write(&eeprom, 10, "ab", 2), 2) << "inside the file";
    EXPECT_EQ(eeprom.size, 204u);
    std::string expected = data;
    expected.replace(10, 2, "ab");
    expected += std::string(100, '\0') + "1234";
    EXPECT_EQ(ReadWholeFile("w.dat"), expected);

    /* no buffer: zeros over what was there */
    EXPECT_EQ(FileEEPROM_Write(&eeprom, 20, nullptr, 40), 40);
    expected.replace(20, 40, std::string(40, '\0'));
    EXPECT_EQ(ReadWholeFile("w.dat"), expected);
}

TEST_F(FileEEPROMTest, FormatZeroesTheRangeAndCutsTheFileAfterIt)
{
    // The rows cut a long file to 68 zeros, extend 50 bytes to 110 across a gap, leave an empty
    // file empty, and keep 64 of 300 bytes with 1000 zeros after them (size 1064).
    struct Case {
        size_t before;
        uint64_t offset, length;
    } cases[] = {{10000, 0, 68}, {50, 100, 10}, {0, 0, 0}, {300, 64, 1000}};
    for (const Case &c : cases) {
        std::string data = Pattern(c.before);
        WriteWholeFile("f.dat", data);
        ASSERT_EQ(FileEEPROM_Initialize(&eeprom, "f.dat"), c.before ? 0 : 1);
        EXPECT_EQ(FileEEPROM_Format(&eeprom, c.offset, c.length), 0);
        EXPECT_EQ(eeprom.size, c.offset + c.length);
        std::string expected = data.substr(0, std::min<size_t>(c.before, c.offset));
        expected.resize(c.offset + c.length, '\0');
        EXPECT_EQ(ReadWholeFile("f.dat"), expected) << c.before << " " << c.offset;
        FileEEPROM_Dispose(&eeprom);
    }
}

/* The offset of a long series passes 4 GiB: a 32-bit offset would wrap and
 * write over the first bytes of the file. The file is made sparse so the
 * test costs nothing on disk. */
TEST_F(FileEEPROMTest, OffsetsPast4GiBLandThereAndNeverWrapToTheStart)
{
    // Cut to 32 bits this is 40, which lies inside the 64 pattern bytes, so a wrapped read at far
    // would return letters instead of the eight zeros expected below.
    const uint64_t far = (1ULL << 32) + 40;
    int fd = open("big.dat", O_CREAT | O_RDWR, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, Pattern(64).data(), 64), 64);
    if (ftruncate(fd, (off_t)far) != 0) {
        close(fd);
        GTEST_SKIP() << "no sparse files of 4 GiB here";
    }
    close(fd);
    ASSERT_EQ(FileEEPROM_Initialize(&eeprom, "big.dat"), 0);
    EXPECT_EQ(eeprom.size, far);
    EXPECT_EQ(FileEEPROM_Write(&eeprom, far + 8, "HIGH", 4), 4);
    EXPECT_EQ(eeprom.size, far + 12);
    char buffer[12];
    EXPECT_EQ(FileEEPROM_Read(&eeprom, far, buffer, 12), 12);
    EXPECT_EQ(std::string(buffer, 12), std::string(8, '\0') + "HIGH");
    EXPECT_EQ(FileEEPROM_Read(&eeprom, 0, buffer, 12), 12);
    EXPECT_EQ(std::string(buffer, 12), Pattern(12)) << "the start of the file is untouched";
    // UINT64_MAX - 1 + 2 wraps to 0, so a plain check of the end against a limit would pass.
    EXPECT_EQ(FileEEPROM_Write(&eeprom, UINT64_MAX - 1, "xx", 2), -3) << "past the largest offset";
    EXPECT_EQ(FileEEPROM_Format(&eeprom, (uint64_t)INT64_MAX, 1), -2);
    FileEEPROM_Dispose(&eeprom);
    remove("big.dat");
}

/* A far offset (a clock that jumped, a damaged header) must not turn into a
 * fill of everything before it: the gap reads as zeros but takes no room. */
TEST_F(FileEEPROMTest, AGapBeforeAFarWriteOrFormatReadsAsZerosAndTakesNoRoom)
{
    const uint64_t far = 256ULL << 20;
    struct Case {
        bool format;
    } cases[] = {{false}, {true}};
    for (const Case &c : cases) {
        WriteWholeFile("gap.dat", Pattern(100));
        ASSERT_EQ(FileEEPROM_Initialize(&eeprom, "gap.dat"), 0);
        if (c.format)
            ASSERT_EQ(FileEEPROM_Format(&eeprom, 50, far), 0);
        else
            ASSERT_EQ(FileEEPROM_Write(&eeprom, far, "END", 3), 3);
        struct stat status;
        ASSERT_EQ(stat("gap.dat", &status), 0);
        EXPECT_EQ((uint64_t)status.st_size, c.format ? far + 50 : far + 3);
        // st_size counts the hole, st_blocks only the 512-byte units allocated: about 256 MiB of
        // length must cost less than 1 MiB.
        EXPECT_LT((uint64_t)status.st_blocks * 512, 1ULL << 20) << "the gap was written out";
        char buffer[8];
        EXPECT_EQ(FileEEPROM_Read(&eeprom, far / 2, buffer, 8), 8);
        EXPECT_EQ(std::string(buffer, 8), std::string(8, '\0'));
        EXPECT_EQ(FileEEPROM_Read(&eeprom, 44, buffer, 8), 8);
        // Bytes 44 to 51: Format at 50 keeps "stuvwx" and zeroes two, while the far write leaves
        // all eight, "stuvwxyz".
        std::string kept = c.format ? Pattern(50).substr(44) + std::string(2, '\0') : Pattern(52).substr(44);
        EXPECT_EQ(std::string(buffer, 8), kept) << "what the file held before the gap";
        FileEEPROM_Dispose(&eeprom);
        remove("gap.dat");
    }
}
