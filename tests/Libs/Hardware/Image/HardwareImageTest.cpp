/* The board's store on the card as the hardware service opens it: what a
 * save leaves on the card, which copy a start takes when the card holds
 * damaged or half-written files, that nothing damaged is written over, and
 * a card that refuses writes. */
#include "LogCapture.h"
#include "TestSupport.h"

#include "Libs/File/File.h"
#include "Libs/Hardware/HardwareService.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const uint32_t IMAGE = HARDWARESERVICE_EEPROM_SIZE;
// The size of a complete file on the card, image plus trailer: 32780 bytes, as the message for the
// file cut short below has it.
const uint32_t GENERATION = IMAGE + HARDWAREIMAGE_TRAILER_SIZE;
const char *FILE_NAME = "/PIO/1.pio";

/* The store of the working folder, opened the way the service opens it. */
struct BoardStore {
    // The layers from the bottom up: the file on the card, the blocks in it and the file system on
    // those blocks. They are opened together and disposed of from the top down.
    HardwareImage image;
    HardwareMemory memory;
    HWFS fs;
    bool open = false;

    ~BoardStore() { Close(); }
    bool Open()
    {
        open = HardwareService_OpenStore(&image, &memory, &fs, "hardware.dat") == 0;
        return open;
    }
    void Close()
    {
        // Makes a second Close harmless, since the destructor calls it again after an explicit
        // one.
        if (!open)
            return;
        HWFS_Dispose(&fs);
        HardwareMemory_Dispose(&memory);
        HardwareImage_Dispose(&image);
        open = false;
    }
    bool Save(const std::string &content)
    {
        int handle = HWFS_Open(&fs, FILE_NAME, "w");
        if (handle < 0)
            return false;
        int written = HWFS_Write(&fs, handle, content.data(), (uint32_t)content.size());
        // The close stands first in the condition so that it runs even after a failed write. It
        // releases the handle, and it is also the step that brings the save to the card, so its
        // result counts as much as that of the write.
        return HWFS_Close(&fs, handle) == 0 && written == 0;
    }
    std::string Read()
    {
        int handle = HWFS_Open(&fs, FILE_NAME, "r");
        if (handle < 0)
            return "<none>";
        std::string content(HWFS_GetSize(&fs, handle), '\0');
        // HWFS_Read returns the number of bytes read, whereas HWFS_Write returns 0 for success. An
        // empty file skips the read and compares 0 with 0.
        int32_t got = content.empty() ? 0 : HWFS_Read(&fs, handle, &content[0], (uint32_t)content.size());
        HWFS_Close(&fs, handle);
        return got == (int32_t)content.size() ? content : "<unreadable>";
    }
};

/* What a fresh start reads from the working folder. */
std::string ReadBack(uint8_t *source = nullptr)
{
    // A second store on the same folder sees what is on the card and nothing that another open
    // store still holds in memory. Opening is not passive, though: it may set damaged files aside
    // or format.
    BoardStore store;
    if (!store.Open())
        return "<not opened>";
    if (source)
        *source = store.image.source;
    return store.Read();
}

off_t SizeOf(const std::string &path)
{
    struct stat status;
    // -1 stands for a missing file, which keeps it apart from an empty one of size 0.
    return stat(path.c_str(), &status) == 0 ? status.st_size : -1;
}

void FlipByte(const std::string &path, size_t offset)
{
    std::string bytes = ReadWholeFile(path);
    // ASSERT_LT returns from this function only; the calling test runs on, marked as failed.
    ASSERT_LT(offset, bytes.size());
    bytes[offset] ^= 0x20;
    WriteWholeFile(path, bytes);
}

/* The first image byte the two saves left different: a byte of the file's
 * data block, not of the trailer or the table. */
size_t FirstDataDifference(const std::string &a, const std::string &b)
{
    size_t offset = 0;
    // Both strings must hold at least IMAGE bytes. If the images are equal the result is IMAGE,
    // which callers have to rule out before using it as an offset.
    while (offset < IMAGE && a[offset] == b[offset])
        offset++;
    return offset;
}

struct BoardImage : ::testing::Test {
    // Declared first, so the temporary folder is entered before a test opens the relative path
    // "hardware.dat".
    InTempDir here;
    LogCapture log;

    /* Two saves: the file holds "second settings", its ".bak" "first settings". */
    void SaveTwice()
    {
        // The store is closed when this function returns, so the tests start from files that no
        // store has open.
        BoardStore store;
        ASSERT_TRUE(store.Open());
        ASSERT_TRUE(store.Save("first settings"));
        ASSERT_TRUE(store.Save("second settings"));
    }
};

TEST_F(BoardImage, EachSaveIsOneWholeGenerationWithThePreviousKeptBeside)
{
    SaveTwice();
    EXPECT_EQ(GENERATION, SizeOf("hardware.dat"));
    EXPECT_EQ(GENERATION, SizeOf("hardware.dat.bak"));
    // The temporary file must not outlast a completed save.
    EXPECT_EQ(-1, SizeOf("hardware.dat.tmp"));
    uint8_t source = 0;
    EXPECT_EQ("second settings", ReadBack(&source));
    EXPECT_EQ(HARDWAREIMAGE_CURRENT, source);
    EXPECT_FALSE(log.Contains("set aside"));

    /* the backup alone is the save before */
    unlink("hardware.dat");
    // With the current file gone, the start falls back to the backup, and source tells which copy
    // was used.
    EXPECT_EQ("first settings", ReadBack(&source));
    EXPECT_EQ(HARDWAREIMAGE_BACKUP, source);
}

TEST_F(BoardImage, ASaveReachesTheCardAtItsCloseAndNotBefore)
{
    BoardStore store;
    ASSERT_TRUE(store.Open());
    ASSERT_TRUE(store.Save("old"));
    // Opening with "w" empties the file in the running store, while the card must still hold
    // "old".
    int handle = HWFS_Open(&store.fs, FILE_NAME, "w");
    ASSERT_GE(handle, 0);
    std::string longer(100, 'n');
    // The 100 bytes go in as 56 and 44, with a look at the card between the two writes while the
    // handle is open.
    ASSERT_EQ(0, HWFS_Write(&store.fs, handle, longer.data(), 56));
    EXPECT_EQ("old", ReadBack()) << "a file emptied and half rewritten must not be on the card";
    ASSERT_EQ(0, HWFS_Write(&store.fs, handle, longer.data() + 56, 44));
    ASSERT_EQ(0, HWFS_Close(&store.fs, handle));
    EXPECT_EQ(longer, ReadBack());
}

TEST_F(BoardImage, SavesMadeWhileHeldReachTheCardTogetherAtTheLastRelease)
{
    BoardStore store;
    ASSERT_TRUE(store.Open());
    ASSERT_TRUE(store.Save("before"));
    // Kept to count commits: three saves under the hold may raise the sequence by one only.
    uint32_t sequence = store.image.sequence;
    HardwareMemory_Hold(&store.memory);
    // Holds nest. After two of them the first release leaves one outstanding, and only the second
    // release writes to the card.
    HardwareMemory_Hold(&store.memory);
    ASSERT_TRUE(store.Save("one"));
    ASSERT_TRUE(store.Save("two"));
    EXPECT_EQ(0, HardwareMemory_Release(&store.memory));
    EXPECT_EQ("before", ReadBack()) << "an inner release commits nothing";
    ASSERT_TRUE(store.Save("three"));
    EXPECT_EQ(0, HardwareMemory_Release(&store.memory));
    EXPECT_EQ("three", ReadBack());
    EXPECT_EQ(sequence + 1, store.image.sequence) << "one generation for the burst";
    EXPECT_EQ(0, HardwareMemory_Release(&store.memory)) << "a release without a hold does nothing";
    EXPECT_EQ(sequence + 1, store.image.sequence);
}

/* What a start makes of what a power cut or a failing card left. */
TEST_F(BoardImage, AStartTakesTheNewestWholeCopyAndSetsTheDamagedAside)
{
    struct Case {
        const char *name;
        std::function<void()> damage;
        std::string expected;
        uint8_t source;
        bool currentAside, backupAside;
        const char *why;
    };
    // The offset comes from comparing the two files, so both must exist when this runs. It is
    // looked up anew on each call, also when the first file has already been flipped.
    auto flipData = [](const char *path) {
        size_t offset = FirstDataDifference(ReadWholeFile("hardware.dat"), ReadWholeFile("hardware.dat.bak"));
        ASSERT_LT(offset, IMAGE);
        FlipByte(path, offset);
    };
    // IMAGE - 30 lies in the last block, which the saved file does not use, so that case shows the
    // check covering the whole image and not just used blocks. IMAGE + 7 lies behind the image, in
    // the trailer. The damaged backup must be noticed even though the current file is good and is
    // the one taken.
    const Case cases[] = {
        {"a byte flipped in the file's data block", [&] { flipData("hardware.dat"); }, "first settings",
         HARDWAREIMAGE_BACKUP, true, false, "the board image fails its check"},
        {"a byte flipped in a free block", [] { FlipByte("hardware.dat", IMAGE - 30); }, "first settings",
         HARDWAREIMAGE_BACKUP, true, false, "fails its check"},
        {"the sequence number altered", [] { FlipByte("hardware.dat", IMAGE + 7); }, "first settings",
         HARDWAREIMAGE_BACKUP, true, false, "fails its check"},
        {"the file cut short", [] { ASSERT_EQ(0, truncate("hardware.dat", 20000)); }, "first settings",
         HARDWAREIMAGE_BACKUP, true, false, "the board image is 20000 bytes, not 32780"},
        {"the file gone", [] { unlink("hardware.dat"); }, "first settings", HARDWAREIMAGE_BACKUP, false, false,
         nullptr},
        {"the backup damaged", [&] { flipData("hardware.dat.bak"); }, "second settings", HARDWAREIMAGE_CURRENT, false,
         true, "fails its check"},
        {"a half-written temporary file", [] { WriteWholeFile("hardware.dat.tmp", std::string(9000, 'x')); },
         "second settings", HARDWAREIMAGE_CURRENT, false, false, nullptr},
        {"both damaged", [&] { flipData("hardware.dat"); flipData("hardware.dat.bak"); }, "<none>",
         HARDWAREIMAGE_BLANK, true, true, "fails its check"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own empty folder and log, so set-aside files and errors of one case
        // cannot count in the next.
        InTempDir folder;
        LogCapture caseLog;
        SaveTwice();
        c.damage();
        // Read before the store is opened, because opening moves damaged files away. For the
        // missing file the value is not used, as currentAside is false there.
        std::string damagedCurrent = ReadWholeFile("hardware.dat"), damagedBackup = ReadWholeFile("hardware.dat.bak");
        uint8_t source = 0xff;
        EXPECT_EQ(c.expected, ReadBack(&source));
        EXPECT_EQ(c.source, source);
        EXPECT_EQ(c.currentAside, SizeOf("hardware.dat.corrupt") >= 0);
        EXPECT_EQ(c.backupAside, SizeOf("hardware.dat.bak.corrupt") >= 0);
        if (c.currentAside) {
            EXPECT_EQ(damagedCurrent, ReadWholeFile("hardware.dat.corrupt")) << "kept as it was found";
        }
        if (c.backupAside) {
            EXPECT_EQ(damagedBackup, ReadWholeFile("hardware.dat.bak.corrupt"));
        }
        int errors = 0;
        for (const LoggedLine &l : caseLog.lines)
            errors += l.level == NLOG_LEVEL_ERR;
        // One error line for each file set aside: two when both are damaged, none when the file is
        // simply gone.
        EXPECT_EQ((int)c.currentAside + (int)c.backupAside, errors);
        if (c.why) {
            EXPECT_TRUE(caseLog.Contains(c.why));
        }
        /* the store goes on from the copy it took */
        BoardStore store;
        ASSERT_TRUE(store.Open());
        ASSERT_TRUE(store.Save("third settings"));
        store.Close();
        EXPECT_EQ("third settings", ReadBack());
    }
}

TEST_F(BoardImage, AnImageWithoutTrailerIsTakenAndAStartThatMustFormatItKeepsItAside)
{
    SaveTwice();
    // Cutting at IMAGE drops the trailer and leaves a bare image with nothing to check it against,
    // which is why source is HARDWAREIMAGE_UNCHECKED below.
    std::string plain = ReadWholeFile("hardware.dat").substr(0, IMAGE);
    unlink("hardware.dat.bak");
    WriteWholeFile("hardware.dat", plain);
    uint8_t source = 0;
    EXPECT_EQ("second settings", ReadBack(&source));
    EXPECT_EQ(HARDWAREIMAGE_UNCHECKED, source);
    {
        BoardStore store;
        ASSERT_TRUE(store.Open());
        ASSERT_TRUE(store.Save("third settings"));
    }
    EXPECT_EQ(GENERATION, SizeOf("hardware.dat"));
    // Equal bytes also show that opening the bare image did not rewrite it; the trailer came with
    // the first save.
    EXPECT_EQ(plain, ReadWholeFile("hardware.dat.bak")) << "the image as it was is the backup";

    /* a start block the file system cannot use: it formats, but only after
     * the image it could not read is set aside */
    unlink("hardware.dat.bak");
    std::string broken = plain;
    // Byte 5 belongs to block 0. Without a trailer the image is accepted as it is, so the flipped
    // bit is noticed only by the file system on top.
    broken[5] ^= 0x01;
    WriteWholeFile("hardware.dat", broken);
    EXPECT_EQ("<none>", ReadBack(&source));
    EXPECT_EQ(broken, ReadWholeFile("hardware.dat.corrupt"));
    EXPECT_TRUE(log.Contains("the board file system cannot be used as it is ("));
    // No save was made since the broken image was put there, so opening alone has formatted the
    // store and written it out.
    EXPECT_EQ(GENERATION, SizeOf("hardware.dat")) << "the fresh store is on the card";
}

int s_Syncs = 0;
// Stands in for fsync: it counts the attempts and sets EROFS, which gives the "Read-only file
// system" text in the expected log line.
int RefuseSync(int)
{
    s_Syncs++;
    errno = EROFS;
    return -1;
}

TEST_F(BoardImage, ACardThatRefusesWritesIsReportedOnceAndRetriedWithBackOff)
{
    BoardStore store;
    ASSERT_TRUE(store.Open());
    ASSERT_TRUE(store.Save("kept"));
    // A global hook, so it has to be put back. Only EXPECT checks stand between here and the line
    // that restores fsync, so a failure cannot leave the test early with the hook in place.
    g_File_Sync = RefuseSync;
    s_Syncs = 0;
    EXPECT_FALSE(store.Save("while refused"));
    EXPECT_FALSE(store.Save("still refused"));
    // Each refused save tries once at once, without waiting for the back-off, but the error is
    // logged for the first only.
    EXPECT_EQ(2, s_Syncs);
    EXPECT_EQ(1, log.Count(NLOG_LEVEL_ERR, "File",
                           "hardware.dat cannot be written (Read-only file system); kept in memory and written when "
                           "the card takes it"));
    EXPECT_EQ("still refused", store.Read()) << "the running store keeps the new settings";

    struct Step {
        uint64_t now;
        int syncs;  /* attempts made so far */
    };
    /* Both saves failed before any pass (clock 0), the second doubling the
     * first second's wait; from then on each failure doubles it again. */
    const Step steps[] = {{1999, 2}, {10000, 3}, {13999, 3}, {14000, 4}, {21999, 4}, {22000, 5}};
    for (const Step &s : steps) {
        HardwareImage_Work(&store.image, s.now);
        EXPECT_EQ(s.syncs, s_Syncs) << "at " << s.now;
    }
    g_File_Sync = fsync;
    // A working sync alone changes nothing on the card; the data waits for the next due pass, so
    // 37999 still leaves "kept" and 38000 writes.
    EXPECT_EQ("kept", ReadBack());
    HardwareImage_Work(&store.image, 37999);
    EXPECT_EQ("kept", ReadBack());
    HardwareImage_Work(&store.image, 38000);
    EXPECT_EQ("still refused", ReadBack());
    EXPECT_TRUE(log.Has("File: hardware.dat written again: the card takes writes"));
    // A pass long after the recovery must find no failure left to retry.
    HardwareImage_Work(&store.image, 1000000);
    EXPECT_EQ(0, store.image.retry.failing);
}

}  // namespace
