/*
 * Exercises the reading, writing and generating of a 32-byte key that lives in one global file or,
 * failing that, in a file named after the device. Each test enters its own temporary root and
 * working folder, so the tests share no files. The result codes are the contract: a read gives 0
 * for a key, 1 for none and -2 for a file that cannot serve as one; a write gives 0 when stored, 1
 * when a key was already there and -1 when nothing could be stored.
 */
#include "Libs/Encryption/KeyFile.h"
#include "Libs/File/File.h"
#include "Libs/wrap_key/wrap_key.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

const char *const NAME = "3f2b8c1e-0000-4000-8000-00000000beef";

/* A sandboxed "/etc" and a working folder of its own, entered for the
 * test's lifetime: the device-specific file lands in the working folder. */
struct WrapKeyPlace {
    explicit WrapKeyPlace(bool withEtc = true)
    {
        if (withEtc)
            mkdir(root.Path("/etc").c_str(), 0755);
        getcwd(previous, sizeof(previous));
        EXPECT_EQ(0, chdir(work.path.c_str()));
    }
    // Runs before the members are destroyed, so the process has left the working folder by the
    // time TempDir goes.
    ~WrapKeyPlace() { EXPECT_EQ(0, chdir(previous)); }
    std::string Global() const { return root.Path("/etc/wrap.key"); }
    std::string Device(const char *name = NAME) const { return work.File(std::string(name) + ".key"); }
    SandboxRoot root;
    TempDir work;
    char previous[4096];
};

// Consecutive byte values from the seed: Key(7) runs from 7 to 38. Keys of different seeds differ
// in every position, so a mix of two keys cannot pass for either.
std::string Key(uint8_t seed)
{
    std::string key(32, 0);
    for (int i = 0; i < 32; i++)
        key[i] = (char)(seed + i);
    return key;
}

bool Exists(const std::string &path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

// A missing file gives 0, which fails a comparison with 0600 as a wrong mode would.
unsigned ModeOf(const std::string &path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? status.st_mode & 0777 : 0;
}

} // namespace

TEST(WrapKey, WrittenOnceToTheGlobalFileAndReadBack)
{
    WrapKeyPlace place;
    uint8_t out[32];
    EXPECT_EQ(1, wrap_key_read(NAME, out));
    ASSERT_EQ(0, wrap_key_write(NAME, (const uint8_t *)Key(1).data()));
    EXPECT_EQ(Key(1), ReadWholeFile(place.Global()));
    EXPECT_EQ(0600u, ModeOf(place.Global()));
    EXPECT_FALSE(Exists(place.Global() + ".tmp"));
    EXPECT_FALSE(Exists(place.Device()));
    ASSERT_EQ(0, wrap_key_read(NAME, out));
    EXPECT_EQ(Key(1), std::string((char *)out, 32));
}

TEST(WrapKey, ExistingGlobalKeyIsNeverOverwrittenAndServesEveryName)
{
    WrapKeyPlace place;
    WriteWholeFile(place.Global(), Key(7));
    EXPECT_EQ(1, wrap_key_write(NAME, (const uint8_t *)Key(9).data()));
    EXPECT_EQ(Key(7), ReadWholeFile(place.Global()));
    EXPECT_FALSE(Exists(place.Device()));
    uint8_t out[32];
    // The global file is found without a name, so even a null name reads the key.
    for (const char *name : {NAME, "another-name", (const char *)nullptr}) {
        ASSERT_EQ(0, wrap_key_read(name, out));
        EXPECT_EQ(Key(7), std::string((char *)out, 32));
    }
    /* The global file wins over a device file. */
    WriteWholeFile(place.Device(), Key(3));
    ASSERT_EQ(0, wrap_key_read(NAME, out));
    EXPECT_EQ(Key(7), std::string((char *)out, 32));
}

TEST(WrapKey, GenerateReadsAnExistingKeyInsteadOfMakingOne)
{
    WrapKeyPlace place;
    uint8_t first[32], second[32];
    // The result 1 means a fresh key that is not stored yet: the second call makes a different
    // one, and the caller has to write the key to keep it.
    EXPECT_EQ(1, wrap_key_generate(NAME, first));
    EXPECT_EQ(1, wrap_key_generate(NAME, second));
    EXPECT_NE(0, memcmp(first, second, 32));
    EXPECT_FALSE(Exists(place.Global()));
    ASSERT_EQ(0, wrap_key_write(NAME, first));
    EXPECT_EQ(0, wrap_key_generate(NAME, second));
    EXPECT_EQ(0, memcmp(first, second, 32));
}

TEST(WrapKey, WrongSizeAndUnreadableFiles)
{
    WrapKeyPlace place;
    uint8_t out[32];
    // Only exactly 32 bytes count as a key. A wrong size gives -2 and not 1, so a damaged file is
    // not mistaken for a missing one, which would invite a new key.
    struct Case {
        size_t size;
        int result;
    } cases[] = {{31, -2}, {33, -2}, {0, -2}, {32, 0}};
    for (const Case &c : cases) {
        WriteWholeFile(place.Global(), std::string(c.size, 'k'));
        EXPECT_EQ(c.result, wrap_key_read(NAME, out)) << c.size;
    }
    /* A folder where the file should be cannot be opened as one. */
    unlink(place.Global().c_str());
    mkdir(place.Global().c_str(), 0700);
    EXPECT_EQ(-2, wrap_key_read(NAME, out));
}

TEST(WrapKey, FallsBackToADeviceFileInTheWorkingFolder)
{
    WrapKeyPlace place(false);     /* no "/etc": the global file cannot be made */
    ASSERT_EQ(0, wrap_key_write(NAME, (const uint8_t *)Key(5).data()));
    EXPECT_FALSE(Exists(place.Global()));
    EXPECT_EQ(Key(5), ReadWholeFile(place.Device()));
    EXPECT_EQ(0600u, ModeOf(place.Device()));
    uint8_t out[32];
    ASSERT_EQ(0, wrap_key_read(NAME, out));
    EXPECT_EQ(Key(5), std::string((char *)out, 32));
    // The device file carries the name, so another name finds no key, unlike with the global file.
    EXPECT_EQ(1, wrap_key_read("someone-else", out));
    /* The device file is kept as well: a key may be locked under it. */
    EXPECT_EQ(1, wrap_key_write(NAME, (const uint8_t *)Key(6).data()));
    EXPECT_EQ(Key(5), ReadWholeFile(place.Device()));
    // With no global file possible and no name to build a device file from, there is nowhere to
    // write.
    EXPECT_EQ(-1, wrap_key_write(nullptr, (const uint8_t *)Key(6).data()));
}

TEST(WrapKey, HalfWrittenTemporaryIsIgnored)
{
    WrapKeyPlace place;
    // Only 11 of the 32 bytes, as a cut-off write would leave them. The read must not look at it,
    // and the next write must replace it.
    WriteWholeFile(place.Global() + ".tmp", Key(2).substr(0, 11));
    uint8_t out[32];
    EXPECT_EQ(1, wrap_key_read(NAME, out));
    ASSERT_EQ(0, wrap_key_write(NAME, (const uint8_t *)Key(4).data()));
    EXPECT_EQ(Key(4), ReadWholeFile(place.Global()));
    EXPECT_FALSE(Exists(place.Global() + ".tmp"));
}

static int FailSync(int)
{
    return -1;
}

TEST(WrapKey, FailedWriteLeavesNoKeyBehind)
{
    WrapKeyPlace place;
    int (*saved)(int) = g_File_Sync;
    g_File_Sync = FailSync;
    /* Neither file can be completed. */
    EXPECT_EQ(-1, wrap_key_write(NAME, (const uint8_t *)Key(8).data()));
    // The hook is a global shared by all tests of the program, so it is put back before the
    // checks.
    g_File_Sync = saved;
    EXPECT_FALSE(Exists(place.Global()));
    EXPECT_FALSE(Exists(place.Device()));
    EXPECT_FALSE(Exists(place.Global() + ".tmp"));
    uint8_t out[32];
    EXPECT_EQ(1, wrap_key_read(NAME, out));
}

TEST(WrapKey, FileExistMapsPlatformPaths)
{
    WrapKeyPlace place;
    EXPECT_EQ(0, File_Exist("/etc/wrap.key"));
    WriteWholeFile(place.Global(), Key(1));
    EXPECT_EQ(1, File_Exist("/etc/wrap.key"));
    EXPECT_EQ(1, File_Exist("/etc"));
    EXPECT_EQ(0, File_Exist(""));
    EXPECT_EQ(0, File_Exist(nullptr));
}
