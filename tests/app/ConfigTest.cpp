/* The device configuration document: loading with its fallbacks and
 * quarantine, the crash-safe write, the repairs and migrations, and the
 * setters that must leave the stored state alone when a write fails. */
#include "AppFixture.h"

#include "Libs/SystemTime/SystemTime.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <map>

namespace {

/* A complete document for kDeviceId that needs no repair, so loading it
 * rewrites nothing. */
std::string GoodConfig(const std::string &name, const std::string &network = "UUID(11111111-2222-4333-8444-555555555555)")
{
    // Name and network are pasted in unescaped, so they must hold no quote or backslash.
    return "{\"version\": 1, \"id\": \"a3d1e733-0000-0000-0000-021122334455\", \"network\": \"" + network +
           "\", \"name\": \"" + name +
           "\", \"location\": null, \"area\": 4, \"software\": {\"version\": 132389, \"channel\": \"stable\"}, "
           "\"log\": {\"level\": \"WRN\"}}";
}

// Ends inside a string, as a write cut halfway would leave it, so it cannot parse.
const char *kDamaged = "{\"version\": 1, \"name\": \"tru";

std::string NameIn(json_t *doc)
{
    const char *name = json_string_value(json_object_get(doc, "name"));
    return name ? name : "<none>";
}

std::string LevelIn(json_t *doc)
{
    json_t *log = json_object_get(doc, "log");
    const char *level = json_string_value(json_object_get(log, "level"));
    return level ? level : "<none>";
}

/* The files of the working directory with their contents. */
std::map<std::string, std::string> Snapshot(const std::string &dir)
{
    std::map<std::string, std::string> files;
    for (const char *name : {"config.json", "config.json.tmp", "config.json.bak", "config.json.corrupt"}) {
        std::string path = dir + "/" + name;
        struct stat status;
        // lstat sees a link itself. With stat, a link to itself would fail and be missing from the
        // snapshot as if it were not there.
        if (lstat(path.c_str(), &status) == 0)
            files[name] = S_ISLNK(status.st_mode) ? "<link>" : ReadWholeFile(path);
    }
    return files;
}

// Counted from 1: the counter is raised before it is compared, so a g_CrashAtSync of 1 ends the
// process in the first sync.
int g_SyncCalls;
int g_CrashAtSync;

/* Syncs for real, then ends the process at the chosen call, as a power cut
 * right after that point would. */
int CrashingSync(int fd)
{
    int result = fsync(fd);
    // _exit skips destructors and exit handlers, so the forked child neither tidies the card nor
    // removes the folder the parent still needs.
    if (++g_SyncCalls == g_CrashAtSync)
        _exit(0);
    return result;
}

// Takes the place of g_VaruRori_ConfigSync to play a medium that reports an I/O error, without
// syncing anything.
int FailingSync(int)
{
    errno = EIO;
    return -1;
}

}  // namespace

TEST_F(AppTest, ConfigNoFilesWritesDefaultsWithSoftwareAndLog)
{
    Boot();
    // The checks read the stored file and not the core's memory, so they also prove that the
    // defaults were written. The caller owns the loaded document, and strings taken from it last
    // only until json_decref.
    json_t *doc = Load("config.json");
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(json_integer_value(json_object_get(doc, "version")), 1);
    EXPECT_STREQ(json_string_value(json_object_get(doc, "id")), kDeviceId);
    EXPECT_EQ(NameIn(doc), "RZB01");
    EXPECT_TRUE(json_is_null(json_object_get(doc, "location")));
    EXPECT_EQ(json_integer_value(json_object_get(doc, "area")), 4);
    json_t *software = json_object_get(doc, "software");
    EXPECT_EQ(json_integer_value(json_object_get(software, "version")), 132389);
    EXPECT_STREQ(json_string_value(json_object_get(software, "channel")), "stable");
    EXPECT_EQ(LevelIn(doc), "WRN");

    /* The network id is a fresh uuid, and the core holds the same one. */
    const char *network = json_string_value(json_object_get(doc, "network"));
    ASSERT_NE(network, nullptr);
    EXPECT_EQ(g_VaruRori.networkId.type, UUID);
    EXPECT_STREQ(network, ComValue_ToString(&g_VaruRori.networkId));

    // A first start with no copy at all is not a recovery, so neither message may appear.
    EXPECT_FALSE(log.Contains("Recovered the config"));
    EXPECT_FALSE(log.Contains("damaged"));
    EXPECT_FALSE(Exists("config.json.tmp"));
    json_decref(doc);
}

TEST_F(AppTest, ConfigDefaultsKeepTheirKeyOrder)
{
    Boot();
    json_t *doc = VaruRori_DefaultConfig();
    ASSERT_NE(doc, nullptr);
    std::vector<std::string> keys;
    const char *key;
    json_t *value;
    json_object_foreach(doc, key, value)
        keys.push_back(key);
    // Jansson iterates an object in insertion order, which makes the order checkable. "software"
    // and "log" are not among these keys: the start adds them, as the stored file of the previous
    // test shows.
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "id", "network", "name", "location", "area"}));
    json_decref(doc);
}

// A file named in neither `after` nor `absent` is not checked, so a case lists just the files that
// matter to it.
struct RecoveryCase {
    const char *title;
    std::map<std::string, std::string> before;       /* file name -> content */
    const char *expectedName;                        /* name of the document in use */
    const char *expectedPrimaryWas;                  /* "missing", "damaged" or NULL: no recovery */
    std::map<std::string, std::string> after;        /* files that must hold exactly this */
    std::vector<std::string> absent;                 /* files that must not exist */
};

TEST_F(AppTest, ConfigLoadFallsBackAndQuarantinesTheDamagedPrimary)
{
    // Each copy carries its own name, so the name of the loaded document tells which copy was
    // used.
    const std::string bak = GoodConfig("from-bak");
    const std::string tmp = GoodConfig("from-tmp");
    const std::string primary = GoodConfig("from-primary");
    const std::vector<RecoveryCase> cases = {
        {"damaged primary, good backup: the backup stays the backup",
         {{"config.json", kDamaged}, {"config.json.bak", bak}},
         "from-bak", "damaged",
         {{"config.json.corrupt", kDamaged}, {"config.json.bak", bak}},
         {"config.json.tmp"}},
        {"damaged primary, complete .tmp: .tmp wins over .bak",
         {{"config.json", kDamaged}, {"config.json.tmp", tmp}, {"config.json.bak", bak}},
         "from-tmp", "damaged",
         {{"config.json.corrupt", kDamaged}, {"config.json.bak", bak}},
         {"config.json.tmp"}},
        {"missing primary, complete .tmp",
         {{"config.json.tmp", tmp}},
         "from-tmp", "missing",
         {},
         {"config.json.tmp", "config.json.corrupt", "config.json.bak"}},
        {"missing primary, backup only",
         {{"config.json.bak", bak}},
         "from-bak", "missing",
         {{"config.json.bak", bak}},
         {"config.json.tmp", "config.json.corrupt"}},
        {"a top-level array is as damaged as a cut-off file",
         {{"config.json", "[1, 2]"}, {"config.json.bak", bak}},
         "from-bak", "damaged",
         {{"config.json.corrupt", "[1, 2]"}, {"config.json.bak", bak}},
         {}},
        {"an older quarantined copy is replaced",
         {{"config.json", kDamaged}, {"config.json.bak", bak}, {"config.json.corrupt", "older"}},
         "from-bak", "damaged",
         {{"config.json.corrupt", kDamaged}},
         {}},
        {"good primary: a leftover .tmp is removed and nothing else changes",
         {{"config.json", primary}, {"config.json.tmp", tmp}, {"config.json.bak", bak}},
         "from-primary", nullptr,
         {{"config.json", primary}, {"config.json.bak", bak}},
         {"config.json.tmp", "config.json.corrupt"}},
    };
    for (const RecoveryCase &c : cases) {
        SCOPED_TRACE(c.title);
        // Ends the core of the previous case before its files are swapped. Boot() would dispose of
        // it too, but only after the new files are in place.
        Shutdown();
        for (const char *name : {"config.json", "config.json.tmp", "config.json.bak", "config.json.corrupt"})
            unlink(Path(name).c_str());
        for (const auto &file : c.before)
            Write(file.first, file.second);

        // Boot() also clears the captured log, so a recovery message of an earlier case cannot
        // satisfy the checks below.
        Boot();
        EXPECT_EQ(NameIn(g_VaruRori.config), c.expectedName);
        // The recovered document must be in config.json as well as in memory, or the next start
        // would have to recover again.
        json_t *stored = Load("config.json");
        EXPECT_EQ(NameIn(stored), c.expectedName);
        json_decref(stored);
        if (c.expectedPrimaryWas) {
            EXPECT_TRUE(log.Contains(std::string("(primary was ") + c.expectedPrimaryWas + ")"));
        } else {
            EXPECT_FALSE(log.Contains("Recovered the config"));
        }
        for (const auto &file : c.after)
            EXPECT_EQ(Read(file.first), file.second) << file.first;
        for (const std::string &name : c.absent)
            EXPECT_FALSE(Exists(name)) << name;
    }
}

TEST_F(AppTest, ConfigDamagedWithoutBackupIsQuarantinedAndRegeneratedWithNewNetwork)
{
    // With primary and backup both unusable there is nothing to recover, so defaults are made. The
    // damaged text is kept byte for byte in .corrupt.
    Write("config.json", kDamaged);
    Write("config.json.bak", "also damaged");
    Boot();
    EXPECT_EQ(Read("config.json.corrupt"), kDamaged);
    EXPECT_TRUE(log.Contains("Config damaged with no usable backup — preserved as \"config.json.corrupt\""));
    json_t *doc = Load("config.json");
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(NameIn(doc), "RZB01");
    EXPECT_STREQ(json_string_value(json_object_get(doc, "network")), ComValue_ToString(&g_VaruRori.networkId));
    json_decref(doc);

    /* Another damaged boot makes yet another network id. */
    std::string firstNetwork = ComValue_ToString(&g_VaruRori.networkId);
    Shutdown();
    Write("config.json", kDamaged);
    // This time there is no backup at all, so the regeneration is seen with a damaged backup and
    // with a missing one.
    unlink(Path("config.json.bak").c_str());
    Boot();
    EXPECT_NE(std::string(ComValue_ToString(&g_VaruRori.networkId)), firstNetwork);
}

// A file that exists but cannot be opened is neither absent nor damaged. Its content may still be
// good, so storing defaults or quarantining a file now could lose the real configuration. The core
// runs on defaults held in memory and leaves the card as it is.
TEST_F(AppTest, ConfigUnreadableCopyRunsOnRamDefaultsAndTouchesNothing)
{
    struct Case {
        const char *title;
        std::map<std::string, std::string> files;
        const char *loop;       /* the file that is made a link to itself */
    };
    const std::vector<Case> cases = {
        {"primary cannot be opened", {}, "config.json"},
        {"damaged primary, backup cannot be opened", {{"config.json", kDamaged}}, "config.json.bak"},
        {"missing primary, .tmp cannot be opened", {}, "config.json.tmp"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        Shutdown();
        // unlink removes a link itself and does not follow it, so the looping link of the previous
        // case goes too.
        for (const char *name : {"config.json", "config.json.tmp", "config.json.bak", "config.json.corrupt"})
            unlink(Path(name).c_str());
        for (const auto &file : c.files)
            Write(file.first, file.second);
        /* Opening a link to itself fails with ELOOP, also for root. */
        ASSERT_EQ(symlink(c.loop, Path(c.loop).c_str()), 0);
        // Taken after the link is in place and compared after the start. In the second case this
        // also shows that the damaged primary was not moved to .corrupt, since the unreadable
        // backup stops the load before anything is changed.
        auto before = Snapshot(work.path);

        Boot();
        EXPECT_TRUE(log.Contains("NOT treating it as absent"));
        EXPECT_TRUE(log.Contains("Config unreadable this boot — running on RAM defaults"));
        ASSERT_NE(g_VaruRori.config, nullptr);
        EXPECT_EQ(NameIn(g_VaruRori.config), "RZB01");
        EXPECT_EQ(Snapshot(work.path), before);
    }
}

// Four results keep the kinds apart: 0 for a parsed document that the caller must release, 1 for
// no file, -1 for a file that does not parse and -2 for one that cannot be opened. The fallback
// needs the difference between 1 and -2 to know whether it may write.
TEST_F(AppTest, ConfigLoadFileReportsEachKindOfFile)
{
    Boot();
    Write("good.json", GoodConfig("x"));
    Write("bad.json", kDamaged);
    ASSERT_EQ(symlink("loop.json", Path("loop.json").c_str()), 0);
    json_t *doc = nullptr;
    EXPECT_EQ(VaruRori_LoadConfigFile("good.json", &doc), 0);
    EXPECT_EQ(NameIn(doc), "x");
    json_decref(doc);
    // `doc` still points to the document released above, so the null checked next can only have
    // been set by this call.
    EXPECT_EQ(VaruRori_LoadConfigFile("none.json", &doc), 1);
    EXPECT_EQ(doc, nullptr);
    EXPECT_EQ(VaruRori_LoadConfigFile("bad.json", &doc), -1);
    EXPECT_TRUE(log.Contains("\"bad.json\" exists but does not parse"));
    EXPECT_EQ(VaruRori_LoadConfigFile("loop.json", &doc), -2);
}

TEST_F(AppTest, ConfigWriteFailureLeavesTheStoredPrimaryIntact)
{
    struct Case {
        const char *title;
        // A plain function pointer, so the lambdas capture nothing and get the test as an
        // argument.
        void (*arrange)(AppTest *test);
        const char *message;
    };
    // A folder standing where a file must go makes the open or the rename fail for root as well,
    // which permission bits would not. The three cases stop the write at three successive steps:
    // creating .tmp, syncing it, and renaming the primary to the backup.
    const std::vector<Case> cases = {
        {".tmp cannot be created",
         [](AppTest *t) { mkdir(t->Path("config.json.tmp").c_str(), 0700); },
         "Could not open \"config.json.tmp\" for writing"},
        {".tmp cannot be synced",
         [](AppTest *) { g_VaruRori_ConfigSync = FailingSync; },
         "fsync(\"config.json.tmp\") failed"},
        {"the primary cannot be demoted",
         [](AppTest *t) {
             mkdir(t->Path("config.json.bak").c_str(), 0700);
             t->Write("config.json.bak/keep", "x");
         },
         "Could not demote \"config.json\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        Shutdown();
        // Some cases leave folders behind, which unlink cannot remove. The wildcard stands outside
        // the quotes so that the shell expands it.
        RunCommand("rm -rf '" + work.path + "'/config.json*");
        Write("config.json", GoodConfig("stored"));
        Boot();
        // Read after the start and before the fault is arranged, so it is the document the failed
        // write has to spare.
        const std::string stored = Read("config.json");
        c.arrange(this);

        json_t *change = json_pack("{s:s}", "name", "changed");
        // The core only merges from `change`; the test keeps its reference and releases it.
        EXPECT_EQ(VaruRori_UpdateConfig(change), -2);
        json_decref(change);
        EXPECT_TRUE(log.Contains(c.message));
        EXPECT_EQ(Read("config.json"), stored);
        struct stat status;
        // Either no .tmp is left or it is the folder the case made. A leftover file would be taken
        // as the newest document if the primary went missing later.
        EXPECT_TRUE(lstat(Path("config.json.tmp").c_str(), &status) != 0 || S_ISDIR(status.st_mode));
        /* The new document stays in memory, as a write with a document says. */
        EXPECT_EQ(NameIn(g_VaruRori.config), "changed");
        // The real sync comes back before the next round, whose Shutdown() and Boot() must not run
        // into the arranged failure.
        g_VaruRori_ConfigSync = fsync;
        rmdir(Path("config.json.tmp").c_str());
    }
}

/* A write the card refused is tried again from the work step after a
 * back-off, without its failure lines again, until the card takes it. */
TEST_F(AppTest, ARefusedConfigWriteIsRetriedUntilTheCardTakesIt)
{
    Write("config.json", GoodConfig("stored"));
    Boot();
    ASSERT_EQ(mkdir(Path("config.json.tmp").c_str(), 0700), 0);
    // The work step gets the time as an argument, so the loops below pass through 40 s without
    // moving the test clock or waiting.
    uint64_t start = SystemMonotonicMS(nullptr);
    json_t *change = json_pack("{s:s}", "name", "changed");
    EXPECT_EQ(VaruRori_UpdateConfig(change), -2);
    json_decref(change);
    auto count = [&](const std::string &text) {
        int found = 0;
        // Each line adds 0 or 1, so this counts lines that hold the text and not the times it
        // occurs.
        for (const LoggedLine &line : log.lines)
            found += line.message.find(text) != std::string::npos;
        return found;
    };
    // The waits double: 1, 2, 4, 8 and 16 s put the retries at about 1, 3, 7, 15 and 31 s. Four of
    // them fall within these 20 s and fail, yet each message may appear just once, from the first
    // failure.
    for (uint64_t at = 0; at < 20000; at += 100)
        VaruRori_ConfigWork(start + at);
    EXPECT_EQ(count("Could not open \"config.json.tmp\" for writing"), 1);
    EXPECT_EQ(count("config.json cannot be written"), 1);
    EXPECT_EQ(NameIn(g_VaruRori.config), "changed");

    ASSERT_EQ(rmdir(Path("config.json.tmp").c_str()), 0);
    uint64_t at = 20000;
    // Stops as soon as the success is logged. The increment runs before the condition is checked
    // again, so a write that succeeds in the step at 31000 leaves `at` at 31100. The limit of
    // 40000 ends the loop if no retry comes.
    for (; at < 40000 && count("config.json written again") == 0; at += 100)
        VaruRori_ConfigWork(start + at);
    EXPECT_GT(at, 31000u) << "tried at about 1, 3, 7, 15 and then 31 s";
    json_t *stored = nullptr;
    ASSERT_EQ(VaruRori_LoadConfigFile("config.json", &stored), 0);
    EXPECT_EQ(NameIn(stored), "changed");
    json_decref(stored);
    EXPECT_EQ(count("config.json written again"), 1);
}

TEST_F(AppTest, ConfigCrashDuringWriteLeavesTheOldOrTheNewDocument)
{
    struct Case {
        const char *title;
        int crashAtSync;        /* 1: after .tmp is synced; 2: after the renames */
        const char *expected;
    };
    // With a cut at the first sync, .tmp is complete but the old primary is still in place and
    // wins. At the second sync both renames are done, so the new document is the primary.
    const std::vector<Case> cases = {
        {"cut after the .tmp write, before any rename", 1, "old"},
        {"cut after both renames", 2, "new"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        Shutdown();
        RunCommand("rm -rf '" + work.path + "'/config.json*");
        Write("config.json", GoodConfig("old"));

        // The write is cut in a child process, so the parent lives on to start the core from the
        // files the child left behind.
        pid_t pid = fork();
        if (pid == 0) {
            UseLoopbackRouter();
        VaruRori_Init(kMac, "VexaController");
            // The counter and the hook are set after the start, so only the syncs of the update
            // are counted.
            g_SyncCalls = 0;
            g_CrashAtSync = c.crashAtSync;
            g_VaruRori_ConfigSync = CrashingSync;
            json_t *change = json_pack("{s:s}", "name", "new");
            VaruRori_UpdateConfig(change);
            _exit(3);   /* the write was never cut */
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        // Status 0 comes from CrashingSync and 3 from a write that ran to its end, so a cut that
        // never happened cannot pass as a good result.
        ASSERT_EQ(WEXITSTATUS(status), 0);

        Boot();
        EXPECT_EQ(NameIn(g_VaruRori.config), c.expected);
        json_t *stored = Load("config.json");
        EXPECT_EQ(NameIn(stored), c.expected);
        json_decref(stored);
        EXPECT_FALSE(Exists("config.json.tmp"));
    }
}

TEST_F(AppTest, ConfigCutBetweenDemoteAndPromoteRecoversTheNewDocument)
{
    /* What the card holds when power goes after the old primary became the
     * backup and before the new copy was renamed into place. */
    Write("config.json.bak", GoodConfig("old"));
    // Both copies are complete and the primary is missing. Taking the backup here would silently
    // undo a change that had already reached the card.
    Write("config.json.tmp", GoodConfig("new"));
    Boot();
    EXPECT_EQ(NameIn(g_VaruRori.config), "new");
    EXPECT_TRUE(log.Contains("(primary was missing)"));
    // The backup is untouched because .tmp is renamed into the empty place of the primary, which
    // demotes nothing.
    EXPECT_EQ(Read("config.json.bak"), GoodConfig("old"));
    json_t *stored = Load("config.json");
    EXPECT_EQ(NameIn(stored), "new");
    json_decref(stored);
}

TEST_F(AppTest, ConfigRecoveredFromTmpIsPromotedByRenameSoAFailedRewriteLosesNothing)
{
    /* The recovered copy still needs a repair ("mail" goes), so a rewrite
     * follows the recovery; that rewrite fails. */
    std::string tmp = GoodConfig("from-tmp");
    // size() - 1 is the position of the closing brace, so the extra member goes in just before it
    // and the document still parses.
    tmp.insert(tmp.size() - 1, ", \"mail\": \"x@y.se\"");
    Write("config.json.tmp", tmp);
    Write("config.json.bak", GoodConfig("older"));
    pid_t pid = fork();
    if (pid == 0) {
        // Set before the start, because the write that has to fail is the repair made during
        // loading.
        g_VaruRori_ConfigSync = FailingSync;
        UseLoopbackRouter();
        VaruRori_Init(kMac, "VexaController");
        _exit(0);
    }
    int status = 0;
    // The child must be done with the files before the parent reads them.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(Read("config.json"), tmp) << "the complete copy took the primary's place as it was";
    EXPECT_EQ(Read("config.json.bak"), GoodConfig("older"));

    // The failing hook was set only in the child's memory, so this start syncs for real. It finds
    // a good primary, hence no recovery message.
    Boot();
    EXPECT_EQ(NameIn(g_VaruRori.config), "from-tmp") << "not the older backup";
    EXPECT_FALSE(log.Contains("Recovered the config"));
}

// Each case stores a document with one thing to put right or to keep, starts the core and checks
// the stored file, so a repair made only in memory would fail.
TEST_F(AppTest, ConfigRepairsAndMigrationsOnLoad)
{
    struct Case {
        const char *title;
        const char *document;
        const char *expectedLevel;          /* stored "log"/"level" */
        int32_t globalLevel;
        bool softwareIsDefault;
        const char *absentKey;              /* a key the repair removes, or NULL */
        const char *expectedWarning;        /* or NULL */
    };
    // Without its braces, so each case can add its own members and close the object itself.
    const std::string base = "\"version\": 1, \"id\": \"a3d1e733-0000-0000-0000-021122334455\", "
                             "\"network\": \"UUID(11111111-2222-4333-8444-555555555555)\", \"name\": \"n\"";
    // Version 7 is not the default 132389, so a software block that was kept can be told from one
    // that was replaced.
    const std::string software = ", \"software\": {\"version\": 7, \"channel\": \"beta\"}";
    const std::vector<std::pair<std::string, Case>> cases = {
        {"{" + base + software + ", \"log\": {\"level\": \"OFF\"}}",
         {"OFF is no configurable level", nullptr, "WRN", NLOG_LEVEL_WRN, false, nullptr, nullptr}},
        {"{" + base + software + ", \"log\": \"WRN\"}",
         {"log must be an object", nullptr, "WRN", NLOG_LEVEL_WRN, false, nullptr, nullptr}},
        {"{" + base + software + ", \"log\": {\"level\": \"INF\"}}",
         {"INF is kept but the level stays at the compile level", nullptr, "INF", NLOG_LEVEL_WRN, false, nullptr, nullptr}},
        {"{" + base + software + ", \"log\": {\"level\": \"ERR\"}}",
         {"ERR is applied", nullptr, "ERR", NLOG_LEVEL_ERR, false, nullptr, nullptr}},
        {"{" + base + ", \"firmware\": {\"version\": 3}, \"log\": {\"level\": \"WRN\"}}",
         {"firmware is replaced by the default software", nullptr, "WRN", NLOG_LEVEL_WRN, true, "firmware", nullptr}},
        {"{" + base + software + ", \"firmware\": 1, \"log\": {\"level\": \"WRN\"}}",
         {"firmware also replaces a stored software", nullptr, "WRN", NLOG_LEVEL_WRN, true, "firmware", nullptr}},
        {"{" + base + software + ", \"mail\": \"a@b\", \"log\": {\"level\": \"WRN\"}}",
         {"mail is removed", nullptr, "WRN", NLOG_LEVEL_WRN, false, "mail", nullptr}},
        {"{\"version\": 1, \"id\": \"other\", \"network\": \"UUID(11111111-2222-4333-8444-555555555555)\"" + software +
             ", \"log\": {\"level\": \"WRN\"}}",
         {"a foreign id is corrected", nullptr, "WRN", NLOG_LEVEL_WRN, false, nullptr,
          "Device ID in config.json does not match"}},
    };
    for (const auto &entry : cases) {
        const Case &c = entry.second;
        SCOPED_TRACE(c.title);
        Shutdown();
        RunCommand("rm -rf '" + work.path + "'/config.json*");
        Write("config.json", entry.first);
        Boot();
        json_t *stored = Load("config.json");
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(LevelIn(stored), c.expectedLevel);
        // The case with ERR is followed by cases that expect WRN, so a level must not carry over
        // from one start to the next.
        EXPECT_EQ(NLog_GetGlobalLevel(), c.globalLevel);
        EXPECT_STREQ(json_string_value(json_object_get(stored, "id")), kDeviceId);
        json_t *soft = json_object_get(stored, "software");
        // Only "firmware" makes the core put the default software in place, even over a stored
        // block; the other repairs must leave version 7 alone.
        EXPECT_EQ(json_integer_value(json_object_get(soft, "version")), c.softwareIsDefault ? 132389 : 7);
        if (c.absentKey) {
            EXPECT_EQ(json_object_get(stored, c.absentKey), nullptr);
        }
        if (c.expectedWarning) {
            EXPECT_TRUE(log.Contains(c.expectedWarning));
        }
        json_decref(stored);
    }
}

TEST_F(AppTest, ConfigIndexEntersTheDeviceId)
{
    // There is no "id" here, so the stored id has to be built from the MAC and the index: 5
    // becomes the second group, 0005, where an id without an index has 0000.
    Write("config.json", "{\"index\": 5, \"network\": \"UUID(11111111-2222-4333-8444-555555555555)\"}");
    Boot();
    EXPECT_EQ(g_VaruRori.deviceId.index, 5);
    json_t *stored = Load("config.json");
    EXPECT_STREQ(json_string_value(json_object_get(stored, "id")), "a3d1e733-0005-0000-0000-021122334455");
    json_decref(stored);
}

TEST_F(AppTest, ConfigInvalidNetworkIdIsReportedAndLeftWithoutUuid)
{
    // Three ways to be wrong: text that is no value, a valid value of another type, and JSON that
    // is no string. The quotes are part of the first two because the text is pasted in as raw
    // JSON.
    for (const char *network : {"\"nonsense\"", "\"UI8(5)\"", "17"}) {
        SCOPED_TRACE(network);
        Shutdown();
        Write("config.json", std::string("{\"network\": ") + network + "}");
        Boot();
        EXPECT_TRUE(log.Contains("Warning! Not a valid network id!"));
        // A document that parses but holds a bad network id does not get a fresh one, unlike a
        // regenerated configuration.
        EXPECT_NE(g_VaruRori.networkId.type, UUID);
    }
}

TEST_F(AppTest, ConfigSetLogLevelPersistsOrKeepsEverything)
{
    Write("config.json", GoodConfig("n"));
    Boot();
    // 2 and 6 lie outside the accepted range and give -1. The 5 used further down is accepted and
    // fails only at the write, with -2.
    EXPECT_EQ(VaruRori_SetLogLevel(2), -1);
    EXPECT_EQ(VaruRori_SetLogLevel(6), -1);

    EXPECT_EQ(VaruRori_SetLogLevel(4), 0);
    EXPECT_EQ(NLog_GetGlobalLevel(), NLOG_LEVEL_ERR);
    json_t *stored = Load("config.json");
    EXPECT_EQ(LevelIn(stored), "ERR");
    json_decref(stored);

    /* A medium that takes no writes. */
    const std::string before = Read("config.json");
    // A borrowed pointer, kept only for comparison: after the failed write the core must still
    // hold this very document, not a changed replacement.
    json_t *current = g_VaruRori.config;
    mkdir(Path("config.json.tmp").c_str(), 0700);
    // Unlike VaruRori_UpdateConfig, which keeps the new document in memory when the write fails,
    // this setter leaves the level, the document and the file as they were.
    EXPECT_EQ(VaruRori_SetLogLevel(5), -2);
    EXPECT_TRUE(log.Contains("Log level not persisted (-2) — keeping the current level"));
    EXPECT_EQ(NLog_GetGlobalLevel(), NLOG_LEVEL_ERR);
    EXPECT_EQ(g_VaruRori.config, current);
    EXPECT_EQ(LevelIn(g_VaruRori.config), "ERR");
    EXPECT_EQ(Read("config.json"), before);
    rmdir(Path("config.json.tmp").c_str());
}

TEST_F(AppTest, ConfigSetNetworkIdPersistsOrKeepsEverything)
{
    Write("config.json", GoodConfig("n"));
    Boot();
    struct uuid empty;
    uuid_Clear(&empty);
    // A null pointer and a cleared uuid are both refused with -1, so the device cannot end up with
    // an empty network id.
    EXPECT_EQ(VaruRori_SetNetworkId(nullptr), -1);
    EXPECT_EQ(VaruRori_SetNetworkId(&empty), -1);

    struct uuid id;
    uuid_Parse(&id, "99999999-8888-4777-8666-555555555555");
    EXPECT_EQ(VaruRori_SetNetworkId(&id), 0);
    EXPECT_STREQ(ComValue_ToString(&g_VaruRori.networkId), "UUID(99999999-8888-4777-8666-555555555555)");
    json_t *stored = Load("config.json");
    EXPECT_STREQ(json_string_value(json_object_get(stored, "network")), "UUID(99999999-8888-4777-8666-555555555555)");
    json_decref(stored);

    struct uuid other;
    uuid_Parse(&other, "12121212-3434-4565-8787-909090909090");
    // Blocks the next write as before, this time after one change has been stored, so the state to
    // keep is the first new id and not the one from the start.
    mkdir(Path("config.json.tmp").c_str(), 0700);
    EXPECT_EQ(VaruRori_SetNetworkId(&other), -2);
    EXPECT_TRUE(log.Contains("Network change not persisted (-2) — keeping the current network"));
    EXPECT_STREQ(ComValue_ToString(&g_VaruRori.networkId), "UUID(99999999-8888-4777-8666-555555555555)");
    // The id is held twice, in networkId and in the document. If a failed change reached only one
    // of them, a later write could store an id the core does not use.
    EXPECT_STREQ(json_string_value(json_object_get(g_VaruRori.config, "network")),
                 "UUID(99999999-8888-4777-8666-555555555555)");
    rmdir(Path("config.json.tmp").c_str());
}

TEST_F(AppTest, ConfigReadAndUpdateShareTheInMemoryDocument)
{
    Write("config.json", GoodConfig("n"));
    Boot();
    json_t *doc = nullptr;
    EXPECT_EQ(VaruRori_ReadConfig(&doc), 0);
    EXPECT_EQ(doc, g_VaruRori.config);
    // Drops the reference that VaruRori_ReadConfig handed out; the core's own reference keeps the
    // document alive. It is the same object, so a change made through it is a change to the core's
    // configuration.
    json_decref(doc);

    // Null is an error here, while for VaruRori_WriteConfig below it means storing the document
    // already in memory.
    EXPECT_EQ(VaruRori_UpdateConfig(nullptr), -1);
    json_t *change = json_pack("{s:{s:s}}", "software", "channel", "beta");
    EXPECT_EQ(VaruRori_UpdateConfig(change), 0);
    json_decref(change);
    json_t *stored = Load("config.json");
    json_t *software = json_object_get(stored, "software");
    /* A recursive merge: the version next to the changed channel stays. */
    EXPECT_STREQ(json_string_value(json_object_get(software, "channel")), "beta");
    EXPECT_EQ(json_integer_value(json_object_get(software, "version")), 132389);
    // The former primary became the backup by a rename, so it matches the original text byte for
    // byte, formatting included.
    EXPECT_EQ(Read("config.json.bak"), GoodConfig("n"));
    json_decref(stored);

    /* Another component changes the in-memory document and stores it. */
    json_object_set_new(g_VaruRori.config, "area", json_integer(3));
    EXPECT_EQ(VaruRori_WriteConfig(nullptr), 0);
    stored = Load("config.json");
    EXPECT_EQ(json_integer_value(json_object_get(stored, "area")), 3);
    json_decref(stored);
}

namespace {

// Shared by the runs below, so it is cleared before each of them.
std::vector<char> g_Synced;     /* 'f' a file, 'd' a folder, in call order */

int RecordingSync(int fd)
{
    struct stat status;
    // Anything that is not surely a folder is recorded as 'f', also when fstat fails.
    g_Synced.push_back(fstat(fd, &status) == 0 && S_ISDIR(status.st_mode) ? 'd' : 'f');
    return fsync(fd);
}

}  // namespace

// A rename is only sure to survive a power cut once the folder holding it is synced. The order
// counts too: .tmp has to be on the card before the rename makes it the primary, or the name could
// point to incomplete data.
TEST_F(AppTest, ConfigRenamesAreFollowedByASyncOfTheFolder)
{
    Write("config.json", kDamaged);
    Write("config.json.bak", GoodConfig("from-bak"));
    g_Synced.clear();
    // Installed before the start, because the quarantine and the rewrite both happen while
    // loading. TearDown() puts the real fsync back.
    g_VaruRori_ConfigSync = RecordingSync;
    /* The quarantine, then the rewrite: its .tmp and then the folder. */
    Boot();
    EXPECT_EQ(g_Synced, (std::vector<char>{'d', 'f', 'd'}));

    g_Synced.clear();
    EXPECT_EQ(VaruRori_WriteConfig(nullptr), 0);
    // An ordinary write needs one folder sync, made after both renames, so it covers the new
    // backup and the new primary together.
    EXPECT_EQ(g_Synced, (std::vector<char>{'f', 'd'}));
}
