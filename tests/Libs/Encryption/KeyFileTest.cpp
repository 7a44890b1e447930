/*
 * Drives KeyFile_Write against real files in a temporary folder, then reads back content, mode and
 * the ".tmp" name beside the target. Two scope guards change process-wide state, the umask and the
 * g_File_Sync hook, and put it back when their block ends.
 */
#include "Libs/Encryption/KeyFile.h"
#include "Libs/File/File.h"

#include "KeyOracle.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

unsigned ModeOf(const std::string &path)
{
    struct stat status;
    // A missing file yields 0, so a check for 0600 fails on it as well.
    if (stat(path.c_str(), &status) != 0)
        return 0;
    return status.st_mode & 0777;
}

bool Exists(const std::string &path)
{
    struct stat status;
    // lstat does not follow links, so a dangling link left at the name still counts as existing.
    return lstat(path.c_str(), &status) == 0;
}

int FailingSync(int)
{
    return -1;
}

// The destructor restores the hook even when an assertion leaves the block early, so later tests
// get the saved sync.
struct SyncFails {
    SyncFails() : saved(g_File_Sync) { g_File_Sync = FailingSync; }
    ~SyncFails() { g_File_Sync = saved; }
    int (*saved)(int);
};

struct Umask {
    explicit Umask(mode_t mask) : saved(umask(mask)) {}
    ~Umask() { umask(saved); }
    mode_t saved;
};

} // namespace

TEST(KeyFile, WritesOwnerOnlyAndLeavesNoTemporary)
{
    TempDir dir;
    // With a mask of 0 nothing strips permission bits, so 0600 has to come from KeyFile_Write.
    Umask open(0);
    std::string path = dir.File("key.private");
    ASSERT_EQ(0, KeyFile_Write(path.c_str(), "secret", 6, 0));
    EXPECT_EQ("secret", ReadWholeFile(path));
    EXPECT_EQ(0600u, ModeOf(path));
    EXPECT_FALSE(Exists(path + ".tmp"));

    /* Replacing an existing file of wider mode gives the new one 0600. */
    chmod(path.c_str(), 0644);
    ASSERT_EQ(0, KeyFile_Write(path.c_str(), "second", 6, 0));
    EXPECT_EQ("second", ReadWholeFile(path));
    EXPECT_EQ(0600u, ModeOf(path));
}

TEST(KeyFile, ExclusiveWriteNeverReplaces)
{
    TempDir dir;
    std::string path = dir.File("wrap.key");
    ASSERT_EQ(0, KeyFile_Write(path.c_str(), "first", 5, 1));
    EXPECT_EQ(1, KeyFile_Write(path.c_str(), "other", 5, 1));
    EXPECT_EQ("first", ReadWholeFile(path));
    EXPECT_FALSE(Exists(path + ".tmp"));
}

TEST(KeyFile, FailedSyncLeavesTheOldFile)
{
    TempDir dir;
    std::string path = dir.File("key.public");
    WriteWholeFile(path, "old record");
    {
        SyncFails fails;
        EXPECT_EQ(-4, KeyFile_Write(path.c_str(), "new record", 10, 0));
        // An exclusive write to a new name fails the same way and must leave no file there.
        EXPECT_EQ(-4, KeyFile_Write(dir.File("fresh.key").c_str(), "x", 1, 1));
    }
    EXPECT_EQ("old record", ReadWholeFile(path));
    EXPECT_FALSE(Exists(path + ".tmp"));
    EXPECT_FALSE(Exists(dir.File("fresh.key")));
}

TEST(KeyFile, StaleTemporaryFromAPowerCutIsReplaced)
{
    TempDir dir;
    std::string path = dir.File("key.private");
    WriteWholeFile(path, "intact");
    WriteWholeFile(path + ".tmp", "half-wr");
    // Writing into this leftover as it stands would carry mode 0666 over to the key.
    chmod((path + ".tmp").c_str(), 0666);
    ASSERT_EQ(0, KeyFile_Write(path.c_str(), "complete", 8, 0));
    EXPECT_EQ("complete", ReadWholeFile(path));
    EXPECT_EQ(0600u, ModeOf(path));
    EXPECT_FALSE(Exists(path + ".tmp"));
}

TEST(KeyFile, PlatformPathsLandUnderTheSandbox)
{
    SandboxRoot root;
    mkdir(root.Path("/etc").c_str(), 0700);
    ASSERT_EQ(0, KeyFile_Write("/etc/test.key", "k", 1, 1));
    EXPECT_EQ("k", ReadWholeFile(root.Path("/etc/test.key")));
    /* No folder to write in: the temporary file cannot be made. */
    EXPECT_EQ(-1, KeyFile_Write("/etc/missing/test.key", "k", 1, 0));
    EXPECT_EQ(-1, KeyFile_Write(nullptr, "k", 1, 0));
}
