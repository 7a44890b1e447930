/*
 * Tests the file library on real files in a data folder: whole-file and typed reads and writes,
 * MD5 digests, copying, renaming, setting damaged files aside and pacing retries. Most tests
 * prepare files with helpers outside the library, call one File_ function and check its code, the
 * bytes on disk and sometimes the log. Digests are compared with those of openssl, so the library
 * is not measured against itself. The copy tests swap g_File_Sync for a counter that can fail, and
 * the platform path tests map absolute paths into a sandbox folder.
 */
#include "Libs/File/File.h"
#include "Libs/Folder/Folder.h"
#include "Libs/WAllocator/WAllocator.h"

#include "../Folder/FsFixture.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <math.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

static std::string Hex(const uint8_t *bytes, size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < count; i++) {
        // High half first, so 0xA5 becomes "a5".
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

/* MD5 from outside this code base. */
static std::string OpensslMd5(const std::string &path)
{
    int status = -1;
    std::string out = RunCommand("openssl md5 -r '" + path + "'", &status);
    EXPECT_EQ(status, 0);
    // With -r openssl prints the digest first and the name after it, so the first 32 characters
    // are the 16 bytes in hex.
    return out.substr(0, 32);
}

// A xorshift generator with a fixed start value: the bytes are the same on every run, yet varied
// enough that a lost or swapped block changes the digest. The start must not be 0, since shifts
// and XORs would keep it at 0 for good.
static std::string PatternBytes(size_t count)
{
    std::string bytes(count, 0);
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < count; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = (char)(x & 0xFF);
    }
    return bytes;
}

/* ---- open, size, whole-file reads ---------------------------------------- */

struct FileWhole : InDataFolder {};

TEST_F(FileWhole, OpenGetSizeAndReadAllStartAtTheBeginning)
{
    WriteWholeFile("ten", "0123456789");
    FILE *file = nullptr;
    ASSERT_EQ(File_Open(&file, "ten", "rb"), 0);
    // File_GetSize gives 10 from any position and leaves the handle at 0, so a caller that needs
    // its old position has to save it.
    ASSERT_EQ(File_SetPosition(file, 7), 0);
    EXPECT_EQ(File_GetSize(file), 10);
    EXPECT_EQ(ftell(file), 0);

    char buffer[16] = {0};
    ASSERT_EQ(File_SetPosition(file, 4), 0);
    // Read from the start and not from position 4, which would give "4567". The last argument caps
    // the count, and the result is the number of bytes read.
    EXPECT_EQ(File_ReadAll(file, buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(File_ReadAll(file, buffer, sizeof(buffer)), 10);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    // A null buffer gives 1, not a negative code.
    EXPECT_EQ(File_ReadAll(file, nullptr, 10), 1);

    /* at the end a read yields nothing and marks errno */
    ASSERT_EQ(File_SetPosition(file, 10), 0);
    // Cleared first, so that the value found afterwards must come from File_Read.
    errno = 0;
    EXPECT_EQ(File_Read(file, buffer, 4), 0u);
    EXPECT_EQ(errno, -7);
    File_Close(file);

    WriteWholeFile("empty", "");
    ASSERT_EQ(File_Open(&file, "empty", "rb"), 0);
    EXPECT_EQ(File_ReadAll(file, buffer, sizeof(buffer)), 0);
    File_Close(file);

    // Any non-null value will do: the check below then proves that a failed open stores null.
    file = (FILE *)&file;
    EXPECT_EQ(File_Open(&file, "missing", "rb"), -1);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(File_Open(&file, nullptr, "rb"), -1);
    EXPECT_EQ(File_Open(&file, "../ten", "rb"), -1);
}

// A file above the maximum is refused whole, not cut short: ten bytes pass with a limit of 10 and
// give null with 9. An empty file gives null as well, so null does not always mean that the file
// is missing.
TEST_F(FileWhole, ReadAllToHeapStaysWithinItsMaximum)
{
    WriteWholeFile("ten", "0123456789");
    WriteWholeFile("empty", "");
    struct Case {
        const char *path;
        size_t maximum;
        bool read;
    } cases[] = {
        {"ten", 10, true},
        {"ten", SIZE_MAX, true},
        {"ten", 9, false},
        {"ten", 0, false},
        {"empty", 100, false},
        {"missing", 100, false},
        {nullptr, 100, false},
    };
    for (const Case &c : cases) {
        // A value no case expects, so a 0 shows that failure resets the size.
        size_t size = 12345;
        void *data = File_ReadAllToHeap(c.path, c.maximum, &size);
        SCOPED_TRACE(std::string(c.path ? c.path : "(null)") + " max " + std::to_string(c.maximum));
        if (!c.read) {
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(size, 0u);
            continue;
        }
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(size, 10u);
        EXPECT_EQ(std::string((char *)data, size), "0123456789");
        // The buffer belongs to the caller and goes back through WAllocator_Free.
        WAllocator_Free(data);
    }
}

TEST_F(FileWhole, TextReadsAndWrites)
{
    // The last argument chooses between replacing (0) and appending (1).
    EXPECT_EQ(File_WriteStringToPath("note.txt", "first", 0), 0);
    EXPECT_EQ(File_WriteStringToPath("note.txt", " second", 1), 0);
    EXPECT_EQ(ReadWholeFile("note.txt"), "first second");
    EXPECT_EQ(File_WriteStringToPath("note.txt", "replaced", 0), 0);

    char *text = File_ReadPathToString("note.txt");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "replaced");
    WAllocator_Free(text);
    text = File_LoadString("note.txt");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "replaced");
    WAllocator_Free(text);

    WriteWholeFile("empty", "");
    // Unlike File_ReadAllToHeap, this gives an empty string for an empty file, so a caller can
    // tell it from a missing one, which gives null.
    text = File_LoadString("empty");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    WAllocator_Free(text);

    EXPECT_EQ(File_WriteStringToPath("no/such/folder/x", "x", 0), -1);
}

TEST_F(FileWhole, OnlyReadPathToStringLogsAMissingFile)
{
    // The quiet call has to come first: the log must still be empty after it, before the second
    // function adds its line.
    EXPECT_EQ(File_LoadString("missing.json"), nullptr);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(File_ReadPathToString("missing.json"), nullptr);
    EXPECT_TRUE(log.Contains(NLOG_LEVEL_ERR, "File", "Failed to open file: \"missing.json\""));
}

TEST_F(FileWhole, WriteAllStringsAndTheirTerminators)
{
    FILE *file = nullptr;
    ASSERT_EQ(File_Open(&file, "s.bin", "wb"), 0);
    // The terminator is written and counted, so "abc" gives 4, while File_WriteAll writes just the
    // 3 bytes it is told to.
    EXPECT_EQ(File_WriteString(file, "abc"), 4);
    EXPECT_EQ(File_WriteAll(file, "xyz", 3), 3);
    EXPECT_EQ(File_WriteAll(file, "", 0), 0);
    File_Close(file);
    // The length is spelled out because a string built from the literal alone would end at the
    // zero after "abc".
    EXPECT_EQ(ReadWholeFile("s.bin"), std::string("abc\0xyz", 7));

    char buffer[8];
    ASSERT_EQ(File_Open(&file, "s.bin", "rb"), 0);
    // A terminator is added after the bytes read, so the buffer needs one byte more than the
    // count: at most 7 for these 8.
    EXPECT_EQ(File_ReadString(file, buffer, 2), 2);
    EXPECT_STREQ(buffer, "ab");
    // Seven bytes are asked for and five are left: c, the stored zero, x, y and z. A zero inside
    // the data does not end the read, so the returned count, not strlen, tells how much arrived.
    EXPECT_EQ(File_ReadString(file, buffer, 7), 5);
    EXPECT_EQ(std::string(buffer, 6), std::string("c\0xyz\0", 6));
    // At the end of the file the result is -1 and the buffer holds an empty string, not the text
    // of the previous read.
    EXPECT_EQ(File_ReadString(file, buffer, 7), -1);
    EXPECT_STREQ(buffer, "");
    /* a handle opened for reading takes no writes */
    EXPECT_EQ(File_WriteAll(file, "q", 1), -1);
    EXPECT_EQ(File_WriteUInt8(file, 1), -1);
    File_Close(file);
}

/* Files that are only read must open read-only: a running program cannot be
 * opened for writing (ETXTBSY, root included), yet it can be read, hashed
 * and copied. */
TEST_F(FileWhole, ReadersOpenReadOnly)
{
    std::string program = RunningProgramFile();
    ASSERT_FALSE(program.empty());
    const char *self = program.c_str();
    // "r+" asks for write access without truncating. Where it succeeds, the readers below would
    // pass whatever mode they used and the test would prove nothing.
    FILE *probe = fopen(self, "r+");
    if (probe) {
        fclose(probe);
        GTEST_SKIP() << "this file system lets a running program be opened for writing";
    }
    struct stat status;
    ASSERT_EQ(stat(self, &status), 0);

    size_t size = 0;
    void *data = File_ReadAllToHeap(self, (size_t)status.st_size, &size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, (size_t)status.st_size);
    WAllocator_Free(data);
    char *text = File_LoadString(self);
    ASSERT_NE(text, nullptr);
    WAllocator_Free(text);
    uint8_t digest[16];
    EXPECT_EQ(File_Hash(nullptr, self, digest), 0);
    EXPECT_EQ(File_Copy(self, "copy-of-self"), 0);
    // Comparing the digest of the program with openssl's digest of the copy checks the hash and
    // the copy in one step.
    EXPECT_EQ(Hex(digest, 16), OpensslMd5(Here("copy-of-self")));
}

/* ---- typed values -------------------------------------------------------- */

struct FileTyped : InDataFolder {};

// The stored bytes are checked as well as the values read back, because a writer and a reader that
// both used the machine's own byte order would still agree with each other. The highest byte comes
// first, negative numbers are in two's complement (-2 as 16 bits is fffe) and floating-point
// values are their IEEE 754 bits (1.0f is 3f800000).
TEST_F(FileTyped, WritesBigEndianBytesThatReadBack)
{
    FILE *file = nullptr;
    ASSERT_EQ(File_Open(&file, "typed.bin", "wb"), 0);
    EXPECT_EQ(File_WriteUInt8(file, 0xA5), 1);
    EXPECT_EQ(File_WriteUInt16(file, 0x1234), 2);
    EXPECT_EQ(File_WriteUInt32(file, 0x12345678u), 4);
    EXPECT_EQ(File_WriteUInt64(file, 0x0102030405060708ull), 8);
    EXPECT_EQ(File_WriteInt8(file, -2), 1);
    EXPECT_EQ(File_WriteInt16(file, -2), 2);
    EXPECT_EQ(File_WriteInt32(file, -2), 4);
    EXPECT_EQ(File_WriteInt64(file, INT64_MIN), 8);
    EXPECT_EQ(File_WriteFloat(file, 1.0f), 4);
    EXPECT_EQ(File_WriteDouble(file, -1.5), 8);
    File_Close(file);

    // The ten values take 1+2+4+8+1+2+4+8+4+8 = 42 bytes, with no padding or type marks between
    // them.
    std::string bytes = ReadWholeFile("typed.bin");
    EXPECT_EQ(Hex((const uint8_t *)bytes.data(), bytes.size()),
              "a5"
              "1234"
              "12345678"
              "0102030405060708"
              "fe"
              "fffe"
              "fffffffe"
              "8000000000000000"
              "3f800000"
              "bff8000000000000");

    ASSERT_EQ(File_Open(&file, "typed.bin", "rb"), 0);
    uint8_t u8;
    uint16_t u16;
    uint32_t u32;
    uint64_t u64;
    int8_t i8;
    int16_t i16;
    int32_t i32;
    int64_t i64;
    float f;
    double d;
    // The reads must follow the order of the writes, since nothing in the file tells where a value
    // starts or what type it has.
    EXPECT_EQ(File_ReadUInt8(file, &u8), 1);
    EXPECT_EQ(File_ReadUInt16(file, &u16), 2);
    EXPECT_EQ(File_ReadUInt32(file, &u32), 4);
    EXPECT_EQ(File_ReadUInt64(file, &u64), 8);
    EXPECT_EQ(File_ReadInt8(file, &i8), 1);
    EXPECT_EQ(File_ReadInt16(file, &i16), 2);
    EXPECT_EQ(File_ReadInt32(file, &i32), 4);
    EXPECT_EQ(File_ReadInt64(file, &i64), 8);
    EXPECT_EQ(File_ReadFloat(file, &f), 4);
    EXPECT_EQ(File_ReadDouble(file, &d), 8);
    EXPECT_EQ(u8, 0xA5);
    EXPECT_EQ(u16, 0x1234);
    EXPECT_EQ(u32, 0x12345678u);
    EXPECT_EQ(u64, 0x0102030405060708ull);
    EXPECT_EQ(i8, -2);
    EXPECT_EQ(i16, -2);
    EXPECT_EQ(i32, -2);
    EXPECT_EQ(i64, INT64_MIN);
    EXPECT_EQ(f, 1.0f);
    EXPECT_EQ(d, -1.5);
    File_Close(file);
}

TEST_F(FileTyped, TooFewBytesGiveMinusOne)
{
    struct Case {
        const char *name;
        // One byte less than the type needs, such as 3 for a 32-bit value. The result must be -1
        // and not the count of bytes that were there.
        size_t available;
        // Lambdas without captures convert to this plain pointer, which lets one table cover
        // readers with different value types.
        int (*read)(FILE *);
    } cases[] = {
        {"UInt16", 1, [](FILE *f) { uint16_t v; return File_ReadUInt16(f, &v); }},
        {"UInt32", 3, [](FILE *f) { uint32_t v; return File_ReadUInt32(f, &v); }},
        {"UInt64", 7, [](FILE *f) { uint64_t v; return File_ReadUInt64(f, &v); }},
        {"Int16", 1, [](FILE *f) { int16_t v; return File_ReadInt16(f, &v); }},
        {"Int32", 3, [](FILE *f) { int32_t v; return File_ReadInt32(f, &v); }},
        {"Int64", 7, [](FILE *f) { int64_t v; return File_ReadInt64(f, &v); }},
        {"Float", 3, [](FILE *f) { float v; return File_ReadFloat(f, &v); }},
        {"Double", 7, [](FILE *f) { double v; return File_ReadDouble(f, &v); }},
        {"UInt8", 0, [](FILE *f) { uint8_t v; return File_ReadUInt8(f, &v); }},
        {"Int8", 0, [](FILE *f) { int8_t v; return File_ReadInt8(f, &v); }},
    };
    for (const Case &c : cases) {
        WriteWholeFile("short.bin", std::string(c.available, '\x7f'));
        FILE *file = nullptr;
        ASSERT_EQ(File_Open(&file, "short.bin", "rb"), 0);
        EXPECT_EQ(c.read(file), -1) << c.name;
        File_Close(file);
    }
}

/* ---- digests ------------------------------------------------------------- */

struct FileHash : InDataFolder {};

// 20000 bytes make two full blocks of 8192 and a last one of 3616, so both full and partial reads
// feed the digest.
TEST_F(FileHash, MatchesOpensslByPathAndByHandle)
{
    /* crosses the 8192-byte read blocks */
    WriteWholeFile("data.bin", PatternBytes(20000));
    WriteWholeFile("empty", "");
    uint8_t digest[16];
    ASSERT_EQ(File_Hash(nullptr, "data.bin", digest), 0);
    EXPECT_EQ(Hex(digest, 16), OpensslMd5(Here("data.bin")));
    ASSERT_EQ(File_Hash(nullptr, "empty", digest), 0);
    // The well-known MD5 of no input at all.
    EXPECT_EQ(Hex(digest, 16), "d41d8cd98f00b204e9800998ecf8427e");

    FILE *file = nullptr;
    ASSERT_EQ(File_Open(&file, "data.bin", "rb"), 0);
    // Given a handle, the digest still covers the whole file from its start, and the position
    // comes back to 1234 afterwards. The path is not used.
    ASSERT_EQ(File_SetPosition(file, 1234), 0);
    ASSERT_EQ(File_Hash(file, "ignored-when-a-handle-is-given", digest), 0);
    EXPECT_EQ(Hex(digest, 16), OpensslMd5(Here("data.bin")));
    EXPECT_EQ(ftell(file), 1234);
    uint8_t next;
    // Hashing ran to the end of the file; this read shows that the handle was not left in the
    // end-of-file state.
    EXPECT_EQ(File_ReadUInt8(file, &next), 1);
    File_Close(file);
}

// Each stage has its own code: -1 without a handle or a name, -2 when the file does not open, -3
// when the handle cannot seek and -5 when reading fails.
TEST_F(FileHash, ReportsEachFailure)
{
    uint8_t digest[16];
    EXPECT_EQ(File_Hash(nullptr, nullptr, digest), -1);
    EXPECT_EQ(File_Hash(nullptr, "missing", digest), -2);
    /* a handle that cannot be read */
    FILE *file = nullptr;
    ASSERT_EQ(File_Open(&file, "write-only", "w"), 0);
    ASSERT_EQ(File_WriteAll(file, "abc", 3), 3);
    EXPECT_EQ(File_Hash(file, nullptr, digest), -5);
    File_Close(file);
    /* a pipe cannot seek to its start */
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FILE *pipeEnd = fdopen(fds[0], "r");
    ASSERT_NE(pipeEnd, nullptr);
    // The write end is still open and the pipe is empty, so a read here would wait forever. The
    // seek has to fail first.
    EXPECT_EQ(File_Hash(pipeEnd, nullptr, digest), -3);
    fclose(pipeEnd);
    // fclose has already closed fds[0] through the stream, which leaves this end to close.
    close(fds[1]);
}

TEST_F(FileHash, ValidateComparesWithHexInEitherCaseOrWithBytes)
{
    WriteWholeFile("data.bin", PatternBytes(777));
    std::string lower = OpensslMd5(Here("data.bin"));
    std::string upper = lower;
    for (char &c : upper)
        c = (char)toupper((unsigned char)c);
    uint8_t digest[16];
    ASSERT_EQ(File_Hash(nullptr, "data.bin", digest), 0);
    uint8_t wrong[16];
    memcpy(wrong, digest, 16);
    // One bit in the last byte differs, so a comparison that stopped before the 16th byte would
    // accept it.
    wrong[15] ^= 1;

    FILE *file = nullptr;
    ASSERT_EQ(File_Open(&file, "data.bin", "rb"), 0);
    // The same handle serves all these calls, so each one must hash from the start wherever the
    // last one left off.
    EXPECT_EQ(File_Validate(file, nullptr, upper.c_str()), 0);
    EXPECT_EQ(File_Validate(file, nullptr, lower.c_str()), 0);
    /* the text wins over the bytes when both are given */
    EXPECT_EQ(File_Validate(file, wrong, lower.c_str()), 0);
    EXPECT_EQ(File_Validate(file, digest, nullptr), 0);
    EXPECT_EQ(File_Validate(file, wrong, nullptr), 1);
    // 30 digits are 15 correct bytes; a matching prefix is still a mismatch.
    EXPECT_EQ(File_Validate(file, nullptr, lower.substr(0, 30).c_str()), 1);
    // These are 32 characters, the length of a real digest, so the length alone cannot rule the
    // text out.
    EXPECT_EQ(File_Validate(file, nullptr, "not hex at all, not hex at all.."), 1);
    // With nothing to compare against the answer is a mismatch, 1. A negative code is for a digest
    // that could not be computed, as below with neither handle nor path.
    EXPECT_EQ(File_Validate(file, nullptr, nullptr), 1);
    File_Close(file);
    EXPECT_EQ(File_Validate(nullptr, digest, nullptr), -1);
}

/* ---- copy, rename, remove ------------------------------------------------ */

struct FileCopy : InDataFolder {
    // The hook is a plain function pointer and cannot carry the fixture, so its state is static.
    // It outlives each test, which is why SetUp resets it.
    static int syncs;
    static int failSync;
    static int CountingSync(int)
    {
        syncs++;
        return failSync ? -1 : 0;
    }
    void SetUp() override
    {
        InDataFolder::SetUp();
        syncs = 0;
        failSync = 0;
        g_File_Sync = CountingSync;
    }
    void TearDown() override
    {
        // Without this the counting sync would stay in place for tests that use other fixtures.
        g_File_Sync = fsync;
        InDataFolder::TearDown();
    }
};
int FileCopy::syncs;
int FileCopy::failSync;

TEST_F(FileCopy, KeepsThePreviousDestinationBesideTheSyncedCopy)
{
    std::string image = PatternBytes(1001);
    WriteWholeFile("new.bin", image);
    WriteWholeFile("VexaController", "old program");
    EXPECT_EQ(File_Copy("new.bin", "VexaController"), 0);
    EXPECT_EQ(ReadWholeFile("VexaController"), image);
    EXPECT_EQ(ReadWholeFile("VexaController.tmp"), "old program");
    // Checked before the next copy, which would raise the count.
    EXPECT_EQ(syncs, 1);

    /* without a previous destination there is nothing to set aside */
    EXPECT_EQ(File_Copy("new.bin", "fresh.bin"), 0);
    EXPECT_EQ(ReadWholeFile("fresh.bin"), image);
    EXPECT_FALSE(Exists("fresh.bin.tmp"));
    EXPECT_TRUE(log.Contains(NLOG_LEVEL_ERR, "File", "Rename failed:"));

    WriteWholeFile("empty", "");
    // An empty source still has to create the destination.
    EXPECT_EQ(File_Copy("empty", "copy-of-empty"), 0);
    EXPECT_TRUE(Exists("copy-of-empty"));
    EXPECT_EQ(ReadWholeFile("copy-of-empty"), "");
}

// The sync comes after the contents are written, so at this point the new file already stands
// under the target's name. It has to go before the old one can return from "target.tmp"; the
// caller sees -3.
TEST_F(FileCopy, AFailedSyncPutsThePreviousDestinationBack)
{
    WriteWholeFile("new.bin", "new contents");
    WriteWholeFile("target", "previous");
    failSync = 1;
    EXPECT_EQ(File_Copy("new.bin", "target"), -3);
    EXPECT_EQ(ReadWholeFile("target"), "previous");
    EXPECT_FALSE(Exists("target.tmp"));
    EXPECT_TRUE(log.Contains(NLOG_LEVEL_ERR, "File",
                             "File_Copy failed, attempting to remove incomplete destination file: \"target\""));
}

// -1 stands for the source and -2 for the destination. In both cases the old destination ends up
// under its own name with no ".tmp" left over.
TEST_F(FileCopy, ASourceThatCannotBeOpenedTouchesNothing)
{
    WriteWholeFile("target", "previous");
    EXPECT_EQ(File_Copy("missing", "target"), -1);
    EXPECT_EQ(ReadWholeFile("target"), "previous");
    EXPECT_FALSE(Exists("target.tmp"));
}

TEST_F(FileCopy, AMissingDestinationFolderGivesMinusTwo)
{
    WriteWholeFile("new.bin", "x");
    // Copying does not create folders on the way.
    EXPECT_EQ(File_Copy("new.bin", "no-folder/target"), -2);
    EXPECT_FALSE(Exists("no-folder"));
}

TEST_F(FileCopy, ADestinationThatCannotBeOpenedIsBackUnderItsName)
{
    WriteWholeFile("new.bin", "x");
    WriteWholeFile("target", "previous");
    /* leave exactly one descriptor free: the source takes it and the
     * destination cannot be opened */
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit low = saved;
    // A small limit keeps the loop below short. Lowering the soft limit alone allows it to be
    // raised again afterwards.
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;)
        fillers.push_back(fd);
    ASSERT_FALSE(fillers.empty());
    // Closing the newest one leaves room for a single open.
    close(fillers.back());
    fillers.pop_back();

    int result = File_Copy("new.bin", "target");

    // The descriptors and the limit come back before the result is checked, because ReadWholeFile
    // needs a descriptor of its own.
    for (int fd : fillers)
        close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(result, -2);
    EXPECT_EQ(ReadWholeFile("target"), "previous");
    EXPECT_FALSE(Exists("target.tmp"));
}

TEST_F(FileCopy, PlatformPathsAreMappedOnce)
{
    SandboxRoot sandbox;
    ASSERT_EQ(Folder_Create("/tmp/ota"), 0);
    WriteWholeFile(sandbox.Path("/tmp/ota/software.bin"), "image");
    WriteWholeFile(sandbox.Path("/tmp/ota/installed"), "old");
    // The library gets the bare paths and maps them itself, while the test's own helpers need the
    // sandbox path. If the rename inside the copy mapped a path a second time, "installed.tmp"
    // would not turn up where it is looked for.
    EXPECT_EQ(File_Copy("/tmp/ota/software.bin", "/tmp/ota/installed"), 0);
    EXPECT_EQ(ReadWholeFile(sandbox.Path("/tmp/ota/installed")), "image");
    EXPECT_EQ(ReadWholeFile(sandbox.Path("/tmp/ota/installed.tmp")), "old");
}

struct FileNames : InDataFolder {};

TEST_F(FileNames, RenameMoveRemoveAndExecutable)
{
    WriteWholeFile("a", "A");
    EXPECT_EQ(File_Rename("a", "b"), 0);
    EXPECT_EQ(ReadWholeFile("b"), "A");
    EXPECT_EQ(File_Move("b", "c"), 0);
    EXPECT_FALSE(Exists("b"));

    EXPECT_EQ(File_Rename("missing", "d"), -1);
    EXPECT_TRUE(log.Contains(NLOG_LEVEL_ERR, "File", std::string("Rename failed: ") + strerror(ENOENT)));
    // A target that climbs out through ".." is refused, and the source keeps its name.
    EXPECT_EQ(File_Rename("c", "../outside"), -1);
    EXPECT_TRUE(Exists("c"));
    EXPECT_EQ(File_Rename(nullptr, "e"), -1);

    EXPECT_EQ(File_Executable("c"), 0);
    struct stat status;
    ASSERT_EQ(stat("c", &status), 0);
    // The permission bits must be exactly 0700, so group and others get nothing.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_EQ(File_Executable("missing"), -1);

    EXPECT_EQ(File_Remove("c"), 0);
    EXPECT_FALSE(Exists("c"));
    // Removing a file that is already gone counts as a failure.
    EXPECT_EQ(File_Remove("c"), -1);
    EXPECT_EQ(File_Remove(nullptr), -1);
}

TEST_F(FileNames, RenameOfPlatformPathsStaysInTheSandbox)
{
    SandboxRoot sandbox;
    ASSERT_EQ(Folder_Create("/etc/vexa"), 0);
    WriteWholeFile(sandbox.Path("/etc/vexa/owner.trust.tmp"), "T");
    EXPECT_EQ(File_Rename("/etc/vexa/owner.trust.tmp", "/etc/vexa/owner.trust"), 0);
    EXPECT_EQ(ReadWholeFile(sandbox.Path("/etc/vexa/owner.trust")), "T");
}

/* A damaged store goes to the first free ".corrupt" name; every earlier
 * copy stays, and nothing is deleted when the names run out. */
TEST_F(FileNames, SetAsideKeepsEveryEarlierCopy)
{
    // The first round takes ".corrupt", the second ".corrupt.1" and the third ".corrupt.2", so the
    // highest number is the newest copy.
    for (int round = 0; round < 3; round++) {
        WriteWholeFile("store.dat", "copy" + std::to_string(round));
        EXPECT_EQ(File_SetAside("store.dat", "its check fails"), 0);
        EXPECT_FALSE(Exists("store.dat"));
    }
    EXPECT_EQ(ReadWholeFile("store.dat.corrupt"), "copy0");
    EXPECT_EQ(ReadWholeFile("store.dat.corrupt.1"), "copy1");
    EXPECT_EQ(ReadWholeFile("store.dat.corrupt.2"), "copy2");
    EXPECT_TRUE(log.Contains(NLOG_LEVEL_ERR, "File", "store.dat: its check fails; set aside as store.dat.corrupt.2"));

    // 1 means there was nothing to set aside, which callers can tell from -1, where the file
    // exists but could not be moved.
    EXPECT_EQ(File_SetAside("store.dat", "gone"), 1);
    EXPECT_EQ(File_SetAside(nullptr, "none"), 1);

    WriteWholeFile("full.dat", "last");
    WriteWholeFile("full.dat.corrupt", "0");
    // Together with the plain ".corrupt" this uses up 100 names, the last being ".corrupt.99". The
    // call then gives -1 and leaves the file where it is.
    for (int copy = 1; copy < 100; copy++)
        WriteWholeFile("full.dat.corrupt." + std::to_string(copy), "x");
    EXPECT_EQ(File_SetAside("full.dat", "torn"), -1);
    EXPECT_EQ(ReadWholeFile("full.dat"), "last");
    EXPECT_EQ(ReadWholeFile("full.dat.corrupt"), "0");
}

/* A store the card refuses: one ERR line however often it fails, tries at
 * 1, 2, 4 ... s apart up to 5 min, one WRN line when it takes again, and
 * the next spell starts over at 1 s. */
TEST_F(FileNames, RetryReportsOnceAndBacksOff)
{
    struct Step {
        // Milliseconds. A failure at 3000 is the third in a row and waits 4 s, so the next try is
        // due at 7000. After 511000 doubling would give 512 s; the cap of 300 s makes it 811000,
        // then 1111000.
        uint64_t now;
        int due;        /* FileRetry_Due before the write */
        // Rows that are not due hold a 0 that is never used.
        int result;     /* the write's result when due */
    } steps[] = {
        {0, 1, -1},         {999, 0, 0},     {1000, 1, -1},  {2999, 0, 0},   {3000, 1, -1},
        {7000, 1, -1},      {15000, 1, -1},  {31000, 1, -1}, {63000, 1, -1}, {127000, 1, -1},
        {255000, 1, -1},    {511000, 1, -1}, {811000, 1, -1}, {1110999, 0, 0}, {1111000, 1, 0},
        {1111001, 1, -2},   {1112000, 0, 0},  {1112001, 1, 0},
    };
    // The zeroed state must be due at once, even at time 0.
    FileRetry retry = FileRetry();
    for (const Step &step : steps) {
        SCOPED_TRACE(step.now);
        // After the success at 1111000 a write is due just 1 ms later. It fails with -2, which
        // counts like -1, and the wait is 1 s again: not due at 1112000, due at 1112001.
        ASSERT_EQ(FileRetry_Due(&retry, step.now), step.due);
        if (step.due) {
            // The write's result is passed through, so a caller can return it directly. Reporting
            // happens after real attempts alone, as a skipped one has no result.
            EXPECT_EQ(FileRetry_Report(&retry, "store.dat", step.result, EROFS, step.now), step.result);
        }
    }
    int errors = 0, again = 0;
    for (const LoggedLine &line : log.lines) {
        // Each comparison adds 0 or 1. The steps hold twelve failed writes in two spells, eleven
        // and then one, so two ERR lines are expected.
        errors += line.level == NLOG_LEVEL_ERR && line.message.find("store.dat cannot be written") == 0;
        again += line.level == NLOG_LEVEL_WRN && line.message == "store.dat written again: the card takes writes";
    }
    EXPECT_EQ(errors, 2) << "one for each spell of failures";
    EXPECT_EQ(again, 2);
    EXPECT_TRUE(log.Contains(NLOG_LEVEL_ERR, "File", std::string("store.dat cannot be written (") + strerror(EROFS)));
}
