/*
 * Checks the Folder functions on a real file system: path mapping first, then create, list,
 * remove, copy and move, and last the counter for file access in guarded steps. Mapping is shared
 * state: Folder_GetFullPath answers from g_FolderBuffer, and an absolute path gets a prefix while
 * a SandboxRoot exists. The mapping tests drop VEXA_ROOT or set up a SandboxRoot first, so that
 * the expected text is known. The fixtures build on InDataFolder, whose folder is where relative
 * names land.
 */
#include "Libs/File/File.h"
#include "Libs/Folder/Folder.h"
#include "Libs/WAllocator/WAllocator.h"

#include "FsFixture.h"

#include <fcntl.h>
#include <map>
#include <set>
#include <string.h>

/* ---- Folder_GetFullPath -------------------------------------------------- */

TEST(FolderGetFullPath, CollapsesSlashRunsAndKeepsRelativePathsRelative)
{
    // Without VEXA_ROOT an absolute path keeps its own root, so the table can hold the mapped text
    // literally; a trailing slash is kept, and "./" is not resolved.
    unsetenv("VEXA_ROOT");
    struct Case {
        const char *path;
        const char *mapped;
    } cases[] = {
        {"apps//demo///config.json", "apps/demo/config.json"},
        {"a///b//c", "a/b/c"},
        {"config.json", "config.json"},
        {"virtual/", "virtual/"},
        {"", ""},
        {"//etc//vexa///certs", "/etc/vexa/certs"},
        {"/etc//wrap.key", "/etc/wrap.key"},
        /* names that merely contain dots stay */
        {"a..b/..c/d..", "a..b/..c/d.."},
        {"./x", "./x"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(Folder_GetFullPath(c.path), c.mapped) << c.path;
}

TEST(FolderGetFullPath, MapsAbsolutePathsUnderTheSandboxOnce)
{
    SandboxRoot sandbox;
    EXPECT_EQ(std::string(Folder_GetFullPath("/etc//vexa/certs")), sandbox.Path("/etc/vexa/certs"));
    EXPECT_STREQ(Folder_GetFullPath("alarms//a.alarm"), "alarms/a.alarm");
    /* the buffer itself counts as mapped: it is not prefixed a second time */
    Folder_GetFullPath("/etc/vexa");
    // g_FolderBuffer already holds the prefixed path here. A caller may thus pass the result of
    // one mapping on to a function that maps again.
    EXPECT_EQ(std::string(Folder_GetFullPath(g_FolderBuffer)), sandbox.Path("/etc/vexa"));
}

TEST(FolderGetFullPath, RefusesParentStepsAndPathsThatDoNotFit)
{
    unsetenv("VEXA_ROOT");
    // Any ".." step is refused, even in "a/../b", which would stay inside: the steps are not
    // resolved. In "a//..//b" it is found in spite of the doubled slashes.
    const char *refused[] = {"..", "../x", "a/../b", "a/..", "certs/../../etc/shadow", "/etc/vexa/../passwd", "a//..//b"};
    for (const char *path : refused) {
        // Fills the buffer first, so an empty answer is the result of this refusal and not left
        // over from the row before.
        Folder_GetFullPath("something");
        EXPECT_STREQ(Folder_GetFullPath(path), "") << path;
    }

    // One byte is needed for the terminator, so the longest path that fits has FOLDER_BUFFER_SIZE
    // - 1 characters.
    std::string longest(FOLDER_BUFFER_SIZE - 1, 'a');
    EXPECT_EQ(std::string(Folder_GetFullPath(longest.c_str())), longest);
    std::string tooLong(FOLDER_BUFFER_SIZE, 'a');
    EXPECT_STREQ(Folder_GetFullPath(tooLong.c_str()), "");
    /* the limit applies to the collapsed text */
    std::string slashes = "a" + std::string(2000, '/') + "b";
    EXPECT_STREQ(Folder_GetFullPath(slashes.c_str()), "a/b");
}

TEST(FolderGetFullPath, NullKeepsTheBufferAndRemoveDoubleSlashesWorksInPlace)
{
    unsetenv("VEXA_ROOT");
    Folder_GetFullPath("kept/path");
    EXPECT_STREQ(Folder_GetFullPath(nullptr), "kept/path");
    strcpy(g_FolderBuffer, "//a//b///c/");
    Folder_RemoveDoubleSlashes();
    EXPECT_STREQ(g_FolderBuffer, "/a/b/c/");
}

// A name is refused when it is null, empty, exactly "." or "..", or holds a slash. Dots elsewhere
// are fine, so "..hidden" passes: it cannot step out of a folder it is appended to.
TEST(FolderIsSafeName, AcceptsOnlyPlainNames)
{
    struct Case {
        const char *name;
        int safe;
    } cases[] = {
        {"config.json", 1}, {"x.alarm", 1}, {"..hidden", 1}, {"a..b", 1}, {".profile", 1},
        {"", 0}, {".", 0}, {"..", 0}, {"a/b", 0}, {"/etc", 0}, {"../x", 0}, {nullptr, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Folder_IsSafeName(c.name), c.safe) << (c.name ? c.name : "(null)");
}

/* ---- Folder_Create ------------------------------------------------------- */

struct FolderCreate : InDataFolder {};

// The result tells 0, something was made, from 1, the whole path was there. "one" exists
// beforehand, so the first call must carry on past a level it finds.
TEST_F(FolderCreate, MakesMissingLevelsThenReportsTheFolderAsThere)
{
    MakeFolder("one");
    EXPECT_EQ(Folder_Create("one/two/three"), 0);
    EXPECT_TRUE(IsFolder("one/two/three"));
    EXPECT_EQ(Folder_Create("one/two/three"), 1);
    EXPECT_EQ(Folder_Create("one//two"), 1);
    EXPECT_EQ(Folder_Create("flat"), 0);
}

TEST_F(FolderCreate, UsesTheCallersPermissionForEveryLevelItMakes)
{
    // The mode asked for passes through the process umask. Fixing it at 022 makes the default come
    // out as 0755 on every machine, while 0700 loses nothing. It is restored before the first
    // ASSERT, which could leave the test early.
    mode_t previous = umask(022);
    EXPECT_EQ(Folder_Create("identity/certs", 0700), 0);
    EXPECT_EQ(Folder_Create("shared"), 0);
    umask(previous);
    struct stat status;
    ASSERT_EQ(stat("identity", &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    ASSERT_EQ(stat("identity/certs", &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    ASSERT_EQ(stat("shared", &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0755u);
}

TEST_F(FolderCreate, CreatesPlatformFoldersUnderTheSandbox)
{
    SandboxRoot sandbox;
    EXPECT_EQ(Folder_Create("/etc/vexa/certs", 0700), 0);
    EXPECT_TRUE(IsFolder(sandbox.Path("/etc/vexa/certs")));
    EXPECT_EQ(Folder_Create("/etc/vexa/certs"), 1);
}

TEST_F(FolderCreate, FailsForBadPathsAndForAFileInTheWay)
{
    std::string tooLong(FOLDER_BUFFER_SIZE, 'd');
    EXPECT_EQ(Folder_Create(nullptr), -1);
    EXPECT_EQ(Folder_Create(""), -1);
    EXPECT_EQ(Folder_Create(tooLong.c_str()), -1);

    WriteWholeFile("plain", "x");
    EXPECT_EQ(Folder_Create("plain"), -1);
    EXPECT_EQ(Folder_Create("plain/sub"), -1);
    EXPECT_TRUE(log.Contains(NLOG_LEVEL_ERR, "Folder", "mkdir(plain"));

    MakeFolder("inside");
    // From "inside", the refused "../escaped" would land in the test's own folder, where the check
    // after the return can see it.
    ASSERT_EQ(chdir("inside"), 0);
    EXPECT_EQ(Folder_Create("../escaped"), -1);
    ASSERT_EQ(chdir(".."), 0);
    EXPECT_FALSE(Exists("escaped"));
}

TEST_F(FolderCreate, RecursiveMakesEveryPrefixAndReportsFailure)
{
    EXPECT_EQ(Folder_CreateRecursive("r1/r2/r3", 0750), 0);
    EXPECT_TRUE(IsFolder("r1/r2/r3"));
    // Unlike Folder_Create, which gives 1 here, the recursive form gives 0 for a folder that is
    // already there.
    EXPECT_EQ(Folder_CreateRecursive("r1/r2/r3"), 0);
    EXPECT_EQ(Folder_CreateRecursive(""), -1);
    EXPECT_EQ(Folder_CreateRecursive("a/../b"), -1);
    WriteWholeFile("blocker", "x");
    EXPECT_EQ(Folder_CreateRecursive("blocker/inner"), -1);
}

TEST_F(FolderCreate, ExistsAndIsEmpty)
{
    MakeFolder("empty");
    MakeFolder("full");
    WriteWholeFile("full/f", "1");
    WriteWholeFile("file", "1");
    EXPECT_EQ(Folder_Exists("empty"), 1);
    EXPECT_EQ(Folder_Exists("file"), 0);
    EXPECT_EQ(Folder_Exists("missing"), 0);
    EXPECT_EQ(Folder_isEmpty("empty"), 1);
    EXPECT_EQ(Folder_isEmpty("full"), 0);
    // A missing folder counts as empty; a caller that must tell the two apart needs Folder_Exists
    // as well.
    EXPECT_EQ(Folder_isEmpty("missing"), 1);
}

/* ---- listings ------------------------------------------------------------ */

struct FolderListing : InDataFolder {
    /* name -> extension, and whether it is a folder */
    std::map<std::string, std::pair<std::string, int>> List(const char *path)
    {
        std::map<std::string, std::pair<std::string, int>> seen;
        FolderIterator iterator;
        EXPECT_EQ(Folder_Open(&iterator, path), 0);
        FolderItem item;
        // An entry whose ReadItem fails is left out, but Folder_Next still runs for it; without
        // that the loop would stay on the same entry. The map makes the order of the directory
        // irrelevant.
        while (Folder_HasNext(&iterator)) {
            if (Folder_ReadItem(&iterator, &item) == 0) {
                EXPECT_EQ(std::string(item.path), std::string(path) + "/" + item.name);
                EXPECT_EQ(item.directory, (uint8_t)item.isDirectory);
                EXPECT_STREQ(item.fileName, item.name);
                seen[item.name] = {item.extension, item.isDirectory};
            }
            Folder_Next(&iterator);
        }
        EXPECT_EQ(Folder_Next(&iterator), -1);
        Folder_Close(&iterator);
        return seen;
    }
};

TEST_F(FolderListing, YieldsEveryEntryWithNameExtensionAndKind)
{
    MakeFolder("alarms");
    WriteWholeFile("alarms/x.alarm", "{}");
    WriteWholeFile("alarms/noext", "");
    WriteWholeFile("alarms/two.dots.json", "");
    MakeFolder("alarms/sub");
    auto seen = List("alarms");
    // Four entries made above plus "." and "..", which the listing does not hide, so callers that
    // walk a tree must skip them.
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen["x.alarm"], std::make_pair(std::string("alarm"), 0));
    EXPECT_EQ(seen["noext"], std::make_pair(std::string(""), 0));
    EXPECT_EQ(seen["two.dots.json"].first, "json");
    EXPECT_EQ(seen["sub"].second, 1);
    EXPECT_EQ(seen["."].second, 1);
    EXPECT_EQ(seen[".."].second, 1);
}

TEST_F(FolderListing, ItemPathsStayInTheCallersTermsUnderTheSandbox)
{
    SandboxRoot sandbox;
    ASSERT_EQ(Folder_Create("/etc/vexa/certs"), 0);
    WriteWholeFile(sandbox.Path("/etc/vexa/certs/a.public"), "KEY");
    FolderIterator iterator;
    ASSERT_EQ(Folder_Open(&iterator, "/etc/vexa/certs"), 0);
    int files = 0;
    FolderItem item;
    for (; Folder_HasNext(&iterator); Folder_Next(&iterator)) {
        if (Folder_ReadItem(&iterator, &item) != 0 || !item.isFile)
            continue;
        files++;
        EXPECT_STREQ(item.path, "/etc/vexa/certs/a.public");
        EXPECT_STREQ(item.relativePath, "etc/vexa/certs/a.public");
        /* the file functions map the item's path once */
        size_t size = 0;
        void *data = File_ReadAllToHeap(item.path, 100, &size);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::string((char *)data, size), "KEY");
        WAllocator_Free(data);
    }
    Folder_Close(&iterator);
    EXPECT_EQ(files, 1);
}

TEST_F(FolderListing, StatusFollowsLinksAndADanglingLinkIsSkipped)
{
    MakeFolder("list");
    WriteWholeFile("target", "t");
    ASSERT_EQ(symlink("../target", "list/link"), 0);
    ASSERT_EQ(symlink("../nowhere", "list/dangling"), 0);
    auto seen = List("list");
    EXPECT_EQ(seen.count("link"), 1u);
    EXPECT_EQ(seen.count("dangling"), 0u);
}

TEST_F(FolderListing, OpenRefusesEmptyMissingAndOverlongPaths)
{
    FolderIterator iterator;
    EXPECT_EQ(Folder_Open(&iterator, ""), -1);
    // A failed open must leave the iterator in a state the other calls can take: no next item, -1
    // from ReadItem and Next, and a Close that simply returns.
    EXPECT_EQ(Folder_HasNext(&iterator), 0);
    EXPECT_EQ(Folder_Open(&iterator, "missing"), -1);
    std::string overlong(FOLDER_PATH_SIZE, 'p');
    EXPECT_EQ(Folder_Open(&iterator, overlong.c_str()), -1);
    FolderItem item;
    EXPECT_EQ(Folder_ReadItem(&iterator, &item), -1);
    EXPECT_EQ(Folder_Next(&iterator), -1);
    Folder_Close(&iterator);
    Folder_Close(nullptr);
}

/* ---- removal ------------------------------------------------------------- */

struct FolderRemove : InDataFolder {
    // Puts a file on each of three levels. A folder can be removed only once it is empty, so the
    // removal has to work from the deepest level up.
    void BuildTree(const std::string &root)
    {
        MakeFolder(root);
        MakeFolder(root + "/a");
        MakeFolder(root + "/a/b");
        WriteWholeFile(root + "/top.txt", "1");
        WriteWholeFile(root + "/a/mid.txt", "2");
        WriteWholeFile(root + "/a/b/deep.txt", "3");
    }
};

TEST_F(FolderRemove, RemoveAllEmptiesTheTreeButKeepsTheFolder)
{
    BuildTree("tree");
    EXPECT_EQ(Folder_RemoveAll("tree"), 0);
    EXPECT_TRUE(IsFolder("tree"));
    EXPECT_EQ(Folder_isEmpty("tree"), 1);
    EXPECT_EQ(Folder_RemoveAll("missing"), 0);
}

TEST_F(FolderRemove, RemoveTakesTheFolderToo)
{
    BuildTree("tree");
    EXPECT_EQ(Folder_Remove("tree"), 0);
    EXPECT_FALSE(Exists("tree"));
    EXPECT_EQ(Folder_Remove("missing"), -2);
}

TEST_F(FolderRemove, EmptyPathOpensNoListing)
{
    WriteWholeFile("config.json", "{}");
    EXPECT_EQ(Folder_RemoveAll(""), 0);
    EXPECT_EQ(Folder_RemoveAll(nullptr), 0);
    EXPECT_TRUE(Exists("config.json"));
    FolderIterator iterator;
    EXPECT_EQ(Folder_Open(&iterator, ""), -1);
}

TEST_F(FolderRemove, LinksAreRemovedAsLinksAndTheirTargetsSurvive)
{
    /* outside the tree: a folder with a file and a lone file */
    MakeFolder("outside");
    WriteWholeFile("outside/precious", "keep");
    WriteWholeFile("lonely", "keep too");
    BuildTree("tree");
    // One link to a folder, one to a file, one to nothing. Following the first would delete
    // "precious"; failing to remove the last would leave "tree" non-empty, and Folder_Remove could
    // not finish.
    ASSERT_EQ(symlink(Here("outside").c_str(), "tree/a/to-folder"), 0);
    ASSERT_EQ(symlink("../lonely", "tree/to-file"), 0);
    ASSERT_EQ(symlink("gone", "tree/dangling"), 0);

    EXPECT_EQ(Folder_Remove("tree"), 0);
    EXPECT_FALSE(Exists("tree"));
    EXPECT_EQ(ReadWholeFile("outside/precious"), "keep");
    EXPECT_EQ(ReadWholeFile("lonely"), "keep too");
}

TEST_F(FolderRemove, ALinkGivenAsTheFolderIsNotDescended)
{
    MakeFolder("outside");
    WriteWholeFile("outside/precious", "keep");
    ASSERT_EQ(symlink("outside", "alias"), 0);
    EXPECT_EQ(Folder_RemoveAll("alias"), 0);
    // A link is not taken as a folder: emptying it does nothing and gives 0, removing it gives the
    // same -2 as a missing folder.
    EXPECT_EQ(Folder_Remove("alias"), -2);
    EXPECT_EQ(ReadWholeFile("outside/precious"), "keep");
}

TEST_F(FolderRemove, RefusesTheRootTheDataFolderAndWhatHoldsIt)
{
    /* the data folder is a level below the temporary folder, so that its
     * parent is one the test owns */
    MakeFolder("data");
    ASSERT_EQ(chdir("data"), 0);
    WriteWholeFile("config.json", "{}");
    WriteWholeFile(Here("sibling"), "s");
    std::string data = Here("data");
    // Among these are the current folder and the folder above it under several spellings, so a
    // comparison of the text alone would miss some. The rows need only fail; the calls after the
    // loop pin down -3.
    const std::string refused[] = {".", "./", ".//", data, data + "/", dir.path, "data/..", "../data"};
    for (const std::string &path : refused) {
        EXPECT_NE(Folder_RemoveAll(path.c_str()), 0) << path;
        EXPECT_NE(Folder_Remove(path.c_str()), 0) << path;
    }
    EXPECT_EQ(Folder_RemoveAll("."), -3);
    EXPECT_EQ(Folder_Remove(data.c_str()), -3);
    EXPECT_EQ(Folder_Remove(""), -3);
    EXPECT_TRUE(Exists("config.json"));
    EXPECT_TRUE(Exists(Here("sibling")));

    /* "/" is tried only where it maps into a sandbox */
    SandboxRoot sandbox;
    // The sandbox begins only now, because it would map the absolute paths in the table above
    // under its own root, where they name other folders.
    WriteWholeFile(sandbox.Path("/marker"), "m");
    EXPECT_EQ(Folder_RemoveAll("/"), -3);
    EXPECT_EQ(Folder_Remove("//"), -3);
    EXPECT_TRUE(Exists(sandbox.Path("/marker")));
}

TEST_F(FolderRemove, AFailureEndsTheWalkAndIsLogged)
{
    /* four levels of 255-character names: the deepest path no longer fits
     * the mapping buffer, so it can be neither listed nor removed */
    MakeFolder("deep");
    std::string name(255, 'n');
    // Enters each new level instead of naming it from the top: 4 + 4 * 256 = 1028 characters make
    // up the deepest path.
    ASSERT_EQ(chdir("deep"), 0);
    for (int level = 0; level < 4; level++) {
        MakeFolder(name);
        ASSERT_EQ(chdir(name.c_str()), 0);
    }
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    EXPECT_EQ(Folder_RemoveAll("deep"), -1);
    EXPECT_TRUE(log.Contains(NLOG_LEVEL_ERR, "Folder", "Folder_RemoveAll returned errorcode: -1"));
    EXPECT_EQ(Folder_Remove("deep"), -1);
    EXPECT_TRUE(IsFolder("deep"));
}

/* ---- copy and move ------------------------------------------------------- */

struct FolderCopy : InDataFolder {};

TEST_F(FolderCopy, CopiesTheTreeFileByFile)
{
    MakeFolder("src");
    MakeFolder("src/sub");
    MakeFolder("src/sub/subsub");
    WriteWholeFile("src/a.txt", "alpha");
    // The length is given because the data begins with a zero byte, at which a plain C string
    // would end. \10 and \11 are octal, 8 and 9.
    WriteWholeFile("src/sub/b.bin", std::string("\0\1\2\3\4\5\6\7\10\11", 10));
    WriteWholeFile("src/sub/subsub/empty", "");
    EXPECT_EQ(Folder_Copy("src", "dst/"), 0);
    EXPECT_EQ(ReadWholeFile("dst/a.txt"), "alpha");
    EXPECT_EQ(ReadWholeFile("dst/sub/b.bin"), ReadWholeFile("src/sub/b.bin"));
    EXPECT_TRUE(Exists("dst/sub/subsub/empty"));
    EXPECT_EQ(ReadWholeFile("src/a.txt"), "alpha");
}

TEST_F(FolderCopy, AnExistingDestinationSubfolderStopsTheCopy)
{
    MakeFolder("src");
    MakeFolder("src/sub");
    WriteWholeFile("src/sub/f", "1");
    MakeFolder("dst");
    MakeFolder("dst/sub");
    EXPECT_EQ(Folder_Copy("src", "dst"), -1);
}

TEST_F(FolderCopy, LinksAreNotFollowedIntoTheCopy)
{
    MakeFolder("outside");
    WriteWholeFile("outside/secret", "s");
    WriteWholeFile("lonely", "l");
    MakeFolder("src");
    WriteWholeFile("src/plain", "p");
    ASSERT_EQ(symlink(Here("outside").c_str(), "src/to-folder"), 0);
    ASSERT_EQ(symlink(Here("lonely").c_str(), "src/to-file"), 0);
    // Skipping the links does not count as failure: 0 does not promise that every entry of the
    // source was copied.
    EXPECT_EQ(Folder_Copy("src", "dst"), 0);
    EXPECT_EQ(ReadWholeFile("dst/plain"), "p");
    EXPECT_FALSE(Exists("dst/to-folder"));
    EXPECT_FALSE(Exists("dst/to-file"));
}

TEST_F(FolderCopy, WorksOnPlatformPathsUnderTheSandbox)
{
    SandboxRoot sandbox;
    ASSERT_EQ(Folder_Create("/etc/vexa/certs"), 0);
    WriteWholeFile(sandbox.Path("/etc/vexa/certs/k.public"), "K");
    EXPECT_EQ(Folder_Copy("/etc/vexa/certs", "/etc/vexa/backup"), 0);
    EXPECT_EQ(ReadWholeFile(sandbox.Path("/etc/vexa/backup/k.public")), "K");
    // Both arguments are mapped, although there is just one g_FolderBuffer for the result; the
    // first must survive the mapping of the second.
    EXPECT_EQ(Folder_Move("/etc/vexa/backup", "/etc/vexa/moved"), 0);
    EXPECT_TRUE(IsFolder(sandbox.Path("/etc/vexa/moved")));
    EXPECT_EQ(Folder_Rename("/etc/vexa/missing", "/etc/vexa/other"), -1);
}

/* ---- the alternate-stack guard ------------------------------------------- */

TEST_F(FolderCreate, FileAccessInsideAGuardedStepIsCounted)
{
    int32_t before = g_WStackRun_HostViolations;
    Folder_Create("unguarded");
    EXPECT_EQ(g_WStackRun_HostViolations, before);

    // Raising the depth by hand stands in for running inside a guarded step; with the depth at its
    // former value the call above was not counted.
    g_WStackRun_HostDepth++;
    Folder_Create("guarded");
    FILE *file = nullptr;
    File_Open(&file, "guarded/f", "w");
    File_Close(file);
    File_Rename("guarded/f", "guarded/g");
    File_Remove("guarded/g");
    g_WStackRun_HostDepth--;
    // Five calls ran with the depth raised, File_Close among them, but just four are expected to
    // count.
    EXPECT_EQ(g_WStackRun_HostViolations, before + 4);
}
