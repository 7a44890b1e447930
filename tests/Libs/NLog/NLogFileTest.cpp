/*
 * Tests the log sink that writes N_cur.log and rotates it to N_prev.log: when lines leave its
 * buffer, when the file is synced, how text is escaped and cut, and what happens to lines that
 * cannot be written. Errors go to the file at once, while lower levels wait in memory for an
 * error, thirty seconds, a full buffer or NLog_FlushAll. The fixture moves into a temporary
 * directory, sets the time by hand and replaces fsync through g_NLog_File_Sync. The sink's state
 * is global, so a test that needs a clean start calls NLog_Sink_File_Initialize again.
 */
#include "NLogTestSupport.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

static const char kTag[] = "Service";
// In milliseconds; the tests give their times as offsets from it.
static const uint64_t kStart = 5000000ULL;

// g_NLog_File_Sync is a plain function pointer with no context argument, so the count has to live
// outside the fixture. SetUp resets it.
static int s_Syncs;
static int CountSync(int fd)
{
    (void)fd;
    s_Syncs++;
    return 0;
}

/* The file sink in a folder of its own, with syncs counted instead of done. */
struct NLogFile : NLogFixture {
    void SetUp() override
    {
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        previousDirectory = cwd;
        // The sink's file names are relative, so the directory must change before anything is
        // logged.
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        NLogFixture::SetUp();
        s_Syncs = 0;
        g_NLog_File_Sync = CountSync;
        NLog_Sink_File_Initialize(NLOG_LEVEL_INF);
    }
    void TearDown() override
    {
        // The logger stops while the counting function is still installed, so a sync made on the
        // way out does not reach the disk.
        NLogFixture::TearDown();
        g_NLog_File_Sync = fsync;
        // Leaves the temporary directory before the fixture's destructor disposes of dir.
        ASSERT_EQ(chdir(previousDirectory.c_str()), 0);
    }

    // Read from disk on each call, so lines still waiting in the sink's buffer do not show.
    std::string Current() const { return ReadWholeFile(dir.File("N_cur.log")); }
    std::string Previous() const { return ReadWholeFile(dir.File("N_prev.log")); }
    bool Exists(const char *name) const
    {
        struct stat st;
        return stat(dir.File(name).c_str(), &st) == 0;
    }
    void At(uint64_t monotonic) { clock.SetMono(monotonic); }
    // The line as the sink should write it, without the line ending that callers add. The printed
    // time does not follow At(): lines logged at kStart and ten seconds later both match it.
    static std::string Formatted(int32_t level, const char *message)
    {
        NLogEntry e = MakeEntry(level, kTag, message, 0);
        char buffer[NLOG_LINE_SIZE];
        NLog_FormatLine(&e, buffer, sizeof(buffer));
        return buffer;
    }

    TempDir dir;
    std::string previousDirectory;
};

TEST_F(NLogFile, ErrorLineIsWrittenAtOnceWithItsSourceAndSynced)
{
    At(kStart);
    // File and line number end up in parentheses after the message. The other tests pass a null
    // file, which leaves that part out.
    NLog_Write(NLOG_LEVEL_ERR, kTag, "src/Libs/Services/Services.cpp", 462, "Service %s stopped", "\"hue\"");
    EXPECT_EQ(Current(),
              "{2024-01-02 03:04:05.678}{ERR}{Service} Service \"hue\" stopped (src/Libs/Services/Services.cpp:462)\n");
    EXPECT_EQ(s_Syncs, 1);
}

TEST_F(NLogFile, WarningWaitsThirtySecondsForTheWorkCheck)
{
    At(kStart);
    NLog_Write(NLOG_LEVEL_WRN, kTag, nullptr, 0, "first");
    // The thirty seconds run from the first waiting line. This later one does not extend them, and
    // both are written at kStart + 30000.
    At(kStart + 10000);
    NLog_Write(NLOG_LEVEL_WRN, kTag, nullptr, 0, "second");
    NLog_Sink_File_Work(kStart + 29999);
    EXPECT_FALSE(Exists("N_cur.log"));

    NLog_Sink_File_Work(kStart + 30000);
    EXPECT_EQ(Current(), Formatted(NLOG_LEVEL_WRN, "first") + "\n" + Formatted(NLOG_LEVEL_WRN, "second") + "\n");
    // Writing warnings to the file does not sync it.
    EXPECT_EQ(s_Syncs, 0);

    /* the next buffered line starts its own 30 s */
    At(kStart + 40000);
    NLog_Write(NLOG_LEVEL_WRN, kTag, nullptr, 0, "third");
    NLog_Sink_File_Work(kStart + 69999);
    EXPECT_EQ(Current().find("third"), std::string::npos);
    NLog_Sink_File_Work(kStart + 70000);
    EXPECT_NE(Current().find("third"), std::string::npos);
}

TEST_F(NLogFile, WarningReachesTheFileAtLineAfterThirtySecondsErrorOrFlushAll)
{
    // Three events that empty the buffer. The lambdas capture nothing, so they convert to function
    // pointers, and the clock comes in as an argument.
    const struct {
        const char *name;
        void (*trigger)(TestClock &clock);
    } triggers[] = {
        {"a later line", [](TestClock &c) { c.SetMono(kStart + 30000); NLog_Write(NLOG_LEVEL_INF, kTag, nullptr, 0, "later"); }},
        {"an error", [](TestClock &c) { c.SetMono(kStart + 1); NLog_Write(NLOG_LEVEL_ERR, kTag, nullptr, 0, "error"); }},
        {"NLog_FlushAll", [](TestClock &) { NLog_FlushAll(); }},
    };
    for (const auto &t : triggers) {
        // A fresh sink and no file for each trigger, so lines of the previous round cannot satisfy
        // the checks.
        NLog_Sink_File_Initialize(NLOG_LEVEL_INF);
        remove("N_cur.log");
        At(kStart);
        NLog_Write(NLOG_LEVEL_WRN, kTag, nullptr, 0, "waiting");
        At(kStart + 29999);
        // One millisecond short of the limit, this line only joins the buffer.
        NLog_Write(NLOG_LEVEL_INF, kTag, nullptr, 0, "not yet");
        EXPECT_FALSE(Exists("N_cur.log")) << t.name;
        t.trigger(clock);
        // Position 0 shows that the waiting line comes before the one that pushed it out.
        EXPECT_EQ(Current().find(Formatted(NLOG_LEVEL_WRN, "waiting") + "\n"), 0u) << t.name;
    }
}

TEST_F(NLogFile, BufferFullFlushesEarly)
{
    At(kStart);
    std::string chunk(900, 'b');
    for (int i = 0; i < 8; i++)
        NLog_Write(NLOG_LEVEL_WRN, kTag, nullptr, 0, "%d %s", i, chunk.c_str());
    EXPECT_FALSE(Exists("N_cur.log"));
    /* eight lines of ~944 bytes are in the 8192-byte buffer; the ninth does not fit */
    NLog_Write(NLOG_LEVEL_WRN, kTag, nullptr, 0, "8 %s", chunk.c_str());
    // A line takes 40 bytes of prefix, 902 of message and a line ending, 943 in all. Eight make
    // 7544 and a ninth would make 8487, so the eight are written and the ninth waits alone in the
    // emptied buffer.
    std::string written = Current();
    EXPECT_NE(written.find("7 bbb"), std::string::npos);
    EXPECT_EQ(written.find("8 bbb"), std::string::npos);
    NLog_FlushAll();
    EXPECT_NE(Current().find("8 bbb"), std::string::npos);
    EXPECT_EQ(NLog_Sink_File_DroppedCount(), 0u);
}

TEST_F(NLogFile, EscapesControlCharactersSoNoLineCanBeForged)
{
    At(kStart);
    // The message tries to start a second entry of its own. Its line feed has to come out as a
    // backslash and an n, the carriage return and escape character as \x0d and \x1b, leaving one
    // line in the file.
    NLog_Write(NLOG_LEVEL_ERR, kTag, nullptr, 0, "method %s refused",
               "x\n{2024-01-02 03:04:05.678}{ERR}{Auth} owner key replaced\r\x1b[1m");
    EXPECT_EQ(Current(), Formatted(NLOG_LEVEL_ERR,
                                   "method x\\n{2024-01-02 03:04:05.678}{ERR}{Auth} owner key replaced"
                                   "\\x0d\\x1b[1m refused") + "\n");

    /* a raw line keeps its own line ending once, not twice */
    NLogEntry raw = MakeEntry(NLOG_LEVEL_ERR, nullptr, "raw\x7f line\n", kStart);
    // Handed straight to the sink, without NLog_Write. An entry with a null tag is written without
    // the usual prefix.
    NLog_Sink_File_Write(&g_NLog_Sink_File, &raw);
    std::string written = Current();
    EXPECT_EQ(written.substr(written.find("raw")), "raw\\x7f line\n");
}

TEST_F(NLogFile, RawLineIsCutAt8191Bytes)
{
    std::string huge(9000, 'h');
    NLogEntry raw = MakeEntry(NLOG_LEVEL_ERR, nullptr, huge.c_str(), kStart);
    NLog_Sink_File_Write(&g_NLog_Sink_File, &raw);
    // With its line ending the cut line is 8192 bytes, just the size of the buffer.
    EXPECT_EQ(Current(), std::string(8191, 'h') + "\n");

    /* an escape is never split at the cut */
    std::string tail(8189, 't');
    // Escaped, each of these bytes takes four characters. 8189 + 4 = 8193 exceeds 8191, so the
    // first is left out whole, and the second with it.
    tail += "\x01\x01";
    NLogEntry escaped = MakeEntry(NLOG_LEVEL_ERR, nullptr, tail.c_str(), kStart);
    remove("N_cur.log");
    // With the old file removed and the sink started anew, Current() holds only the escaped line.
    NLog_Sink_File_Initialize(NLOG_LEVEL_INF);
    NLog_Sink_File_Write(&g_NLog_Sink_File, &escaped);
    EXPECT_EQ(Current(), std::string(8189, 't') + "\n");
}

TEST_F(NLogFile, ErrorStormSyncsAtMostOnceASecond)
{
    // The second is counted from the last sync, not from the last error. The sync at 6500 holds
    // back the error at 7499, and 7500 is the first moment a new one may run; it covers the held
    // line as well.
    const struct {
        const char *what;
        // Milliseconds after kStart.
        uint64_t at;
        bool error;  /* an ERR line, else a Work check */
        int syncs;   /* total after the step */
    } steps[] = {
        {"first error syncs", 0, true, 1},
        {"error 500 ms later waits", 500, true, 1},
        {"error 999 ms later waits", 999, true, 1},
        {"work before the second is up", 999, false, 1},
        {"work once the second is up does the held sync", 1000, false, 2},
        {"work with nothing held does nothing", 5000, false, 2},
        {"error 1500 ms after the last sync", 6500, true, 3},
        {"error 999 ms after that waits", 7499, true, 3},
        {"error at 1000 ms syncs", 7500, true, 4},
    };
    size_t lines = 0;
    for (const auto &s : steps) {
        if (s.error) {
            At(kStart + s.at);
            NLog_Write(NLOG_LEVEL_ERR, kTag, nullptr, 0, "%s", s.what);
            lines++;
            /* every error line is in the file at once, synced or not */
            EXPECT_NE(Current().find(s.what), std::string::npos) << s.what;
        } else {
            NLog_Sink_File_Work(kStart + s.at);
        }
        EXPECT_EQ(s_Syncs, s.syncs) << s.what;
    }

    /* a thousand errors in one second: all written, two syncs */
    s_Syncs = 0;
    // The first error syncs at 100000 and the other 999 fall within the same second, so they share
    // one held sync that comes due at 101000.
    for (int i = 0; i < 1000; i++) {
        At(kStart + 100000 + (uint64_t)i);
        NLog_Write(NLOG_LEVEL_ERR, kTag, nullptr, 0, "storm %d", i);
    }
    EXPECT_EQ(s_Syncs, 1);
    NLog_Sink_File_Work(kStart + 100999);
    EXPECT_EQ(s_Syncs, 1);
    NLog_Sink_File_Work(kStart + 101000);
    EXPECT_EQ(s_Syncs, 2);
    EXPECT_NE(Current().find("storm 999"), std::string::npos);
}

TEST_F(NLogFile, FlushAllDoesAHeldSync)
{
    At(kStart);
    NLog_Write(NLOG_LEVEL_ERR, kTag, nullptr, 0, "one");
    At(kStart + 10);
    NLog_Write(NLOG_LEVEL_ERR, kTag, nullptr, 0, "two");
    EXPECT_EQ(s_Syncs, 1);
    // The second error is only ten milliseconds old, so its sync is held. FlushAll does it without
    // waiting and clears the hold, which is why the next call adds none.
    NLog_FlushAll();
    EXPECT_EQ(s_Syncs, 2);
    NLog_FlushAll();
    EXPECT_EQ(s_Syncs, 2);
}

TEST_F(NLogFile, LogCallFromInsideTheSinkIsIgnored)
{
    /* a sink ahead of the file sink sees both lines in the order they were made */
    NLog_Shutdown();
    NLog_Initialize();
    // Sinks are served in the order they are added, so this one has to be chained before the file
    // sink is initialized.
    CaptureSink &before = Chained("before", 0);
    NLog_Sink_File_Initialize(NLOG_LEVEL_INF);
    // A lambda without captures can reach only static variables. Being static it would keep its
    // old count if the test ran again, hence the reset.
    static int inner;
    inner = 0;
    // Logs an error from within the file sink's own work. If the sink accepted it, that error
    // would call for a sync of its own in turn.
    g_NLog_File_Sync = [](int) {
        inner++;
        NLog_Write(NLOG_LEVEL_ERR, kTag, nullptr, 0, "from inside the sync");
        return 0;
    };
    At(kStart);
    NLog_Write(NLOG_LEVEL_ERR, kTag, nullptr, 0, "outer");
    EXPECT_EQ(inner, 1);
    EXPECT_EQ(Current(), Formatted(NLOG_LEVEL_ERR, "outer") + "\n");
    /* the inner line went everywhere else */
    ASSERT_EQ(before.entries.size(), 2u);
    EXPECT_EQ(before.entries[0].message, "outer");
    EXPECT_EQ(before.entries[1].message, "from inside the sync");
    /* and the sink is usable afterwards */
    At(kStart + 5000);
    // Five seconds on, the limit of one sync a second no longer holds this one back, so inner
    // reaches 2.
    NLog_Write(NLOG_LEVEL_ERR, kTag, nullptr, 0, "next");
    EXPECT_EQ(inner, 2);
    EXPECT_EQ(Current(), Formatted(NLOG_LEVEL_ERR, "outer") + "\n" + Formatted(NLOG_LEVEL_ERR, "next") + "\n");
}

TEST_F(NLogFile, RotatesPastOneMebibyteReplacingTheOlderPrevious)
{
    WriteWholeFile(dir.File("N_prev.log"), "the oldest log\n");
    WriteWholeFile(dir.File("N_cur.log"), std::string(1048000, 'c') + "\n");
    At(kStart);
    NLog_Write(NLOG_LEVEL_ERR, kTag, nullptr, 0, "%s", std::string(500, 'x').c_str());
    /* 1048001 + 541 bytes: still at most 1048575, no rotation */
    EXPECT_TRUE(Exists("N_cur.log"));
    EXPECT_EQ(Previous(), "the oldest log\n");

    // This line has 71 bytes and brings the file from 1048542 to 1048613. The size is checked
    // after writing, so the line that passes the limit still lands in the old file, and N_cur.log
    // stays absent until the next write.
    NLog_Write(NLOG_LEVEL_ERR, kTag, nullptr, 0, "the line that passes the limit");
    EXPECT_FALSE(Exists("N_cur.log"));
    std::string previous = Previous();
    EXPECT_GT(previous.size(), 1048575u);
    EXPECT_EQ(previous.substr(previous.size() - 31), "the line that passes the limit\n");

    // Opens a new file, which holds this line alone.
    NLog_Write(NLOG_LEVEL_ERR, kTag, nullptr, 0, "fresh file");
    EXPECT_EQ(Current(), Formatted(NLOG_LEVEL_ERR, "fresh file") + "\n");
    EXPECT_EQ(NLog_Sink_File_DroppedCount(), 0u);
}

/* An error whose sync was held back must not leave for "N_prev.log"
 * unsynced when its own flush rotates the file. */
TEST_F(NLogFile, HeldBackErrorIsSyncedBeforeItsFileIsRotatedAway)
{
    static std::vector<size_t> syncedSizes;
    syncedSizes.clear();
    g_NLog_File_Sync = [](int fd) {
        struct stat st;
        // The size at the moment of the sync tells which lines it covered.
        syncedSizes.push_back(fstat(fd, &st) == 0 ? (size_t)st.st_size : 0);
        return 0;
    };
    WriteWholeFile(dir.File("N_cur.log"), std::string(1048000, 'c') + "\n");
    At(kStart);
    // Brings the file to 1048056 bytes, still under the limit, and uses up the sync for this
    // second.
    NLog_Write(NLOG_LEVEL_ERR, kTag, nullptr, 0, "synced at once");
    ASSERT_EQ(syncedSizes.size(), 1u);

    At(kStart + 10);
    // Ten milliseconds later the sync would be held, but these 641 bytes also take the file to
    // 1048697 and force a rotation.
    NLog_Write(NLOG_LEVEL_ERR, kTag, nullptr, 0, "%s", std::string(600, 'x').c_str());
    EXPECT_FALSE(Exists("N_cur.log"));
    size_t rotated = Previous().size();
    ASSERT_GT(rotated, 1048575u);
    /* the rotated file was put on the medium whole, before it was closed */
    ASSERT_EQ(syncedSizes.size(), 2u);
    // Equal sizes mean that the sync came after the last byte was written.
    EXPECT_EQ(syncedSizes[1], rotated);

    /* nothing is left held back: the next second brings no sync of its own */
    NLog_Sink_File_Work(kStart + 5000);
    EXPECT_EQ(syncedSizes.size(), 2u);
}

TEST_F(NLogFile, FileAlreadyTooLargeWhenOpenedIsRotatedFirst)
{
    // One byte over the largest size allowed. Here the check comes before the write, so the old
    // file moves away unchanged and the new line starts a fresh one.
    WriteWholeFile(dir.File("N_cur.log"), std::string(1048576, 'o'));
    At(kStart);
    NLog_Write(NLOG_LEVEL_ERR, kTag, nullptr, 0, "after the old run");
    EXPECT_EQ(Previous().size(), 1048576u);
    EXPECT_EQ(Current(), Formatted(NLOG_LEVEL_ERR, "after the old run") + "\n");
}

TEST_F(NLogFile, RotationThatCannotRenameTruncatesOnlyFromTwoMebibytes)
{
    /* a non-empty folder named N_prev.log can be neither replaced nor removed */
    ASSERT_EQ(mkdir(dir.File("N_prev.log").c_str(), 0700), 0);
    WriteWholeFile(dir.File("N_prev.log/keep"), "x");

    WriteWholeFile(dir.File("N_cur.log"), std::string(1048576, 'o'));
    At(kStart);
    // At one mebibyte the rename fails and the sink goes on appending: a file over its limit is
    // preferred to lost lines.
    NLog_Write(NLOG_LEVEL_ERR, kTag, nullptr, 0, "kept in the big file");
    std::string current = Current();
    EXPECT_EQ(current.size(), 1048576u + Formatted(NLOG_LEVEL_ERR, "kept in the big file").size() + 1);
    EXPECT_EQ(NLog_Sink_File_DroppedCount(), 0u);

    // From two mebibytes on, the file is emptied instead. Its whole content counts as dropped, and
    // the notice on the first line gives that number.
    WriteWholeFile(dir.File("N_cur.log"), std::string(2097152, 'o'));
    NLog_Sink_File_Initialize(NLOG_LEVEL_INF);
    NLog_Write(NLOG_LEVEL_ERR, kTag, nullptr, 0, "after truncation");
    EXPECT_EQ(NLog_Sink_File_DroppedCount(), 2097152u);
    EXPECT_EQ(Current(), "--- NLog: ~2097152 bytes of buffered log lines lost here ---\n" +
                             Formatted(NLOG_LEVEL_ERR, "after truncation") + "\n");
}

TEST_F(NLogFile, LinesLostWhileTheFileCannotOpenAreReportedOnce)
{
    // A directory of that name makes the open fail whatever rights the test runs with.
    ASSERT_EQ(mkdir(dir.File("N_cur.log").c_str(), 0700), 0);
    At(kStart);
    NLog_Write(NLOG_LEVEL_ERR, kTag, nullptr, 0, "kept for later");
    /* the failed open keeps the lines buffered */
    EXPECT_EQ(NLog_Sink_File_DroppedCount(), 0u);

    std::string chunk(1000, 'd');
    size_t buffered = Formatted(NLOG_LEVEL_ERR, "kept for later").size() + 1;
    for (int i = 0; i < 12; i++) {
        At(kStart + 1 + (uint64_t)i);
        NLog_Write(NLOG_LEVEL_WRN, kTag, nullptr, 0, "%s", chunk.c_str());
    }
    /* the buffer overflowed once: what it held was given up */
    size_t wrn = Formatted(NLOG_LEVEL_WRN, chunk.c_str()).size() + 1;
    // The error takes 55 bytes and each warning 1041. 55 + 7 * 1041 = 7342 fits into 8192 bytes
    // and an eighth warning would not, so eight lines are given up and the last five warnings stay
    // in the buffer.
    size_t lost = buffered + 7 * wrn;
    ASSERT_EQ(NLog_Sink_File_DroppedCount(), (uint32_t)lost);

    ASSERT_EQ(rmdir(dir.File("N_cur.log").c_str()), 0);
    At(kStart + 100);
    NLog_Write(NLOG_LEVEL_ERR, kTag, nullptr, 0, "back");
    std::string notice = "--- NLog: ~" + std::to_string(lost) + " bytes of buffered log lines lost here ---\n";
    // The notice comes first, standing where the lost lines would have been, followed by the five
    // warnings and the new error.
    std::string written = Current();
    EXPECT_EQ(written.find(notice), 0u);
    EXPECT_EQ(written.size(), notice.size() + 5 * wrn + Formatted(NLOG_LEVEL_ERR, "back").size() + 1);

    // Once the loss has been reported, later writes do not repeat it.
    NLog_Write(NLOG_LEVEL_ERR, kTag, nullptr, 0, "no second notice");
    EXPECT_EQ(Current().find("lost here", notice.size()), std::string::npos);
}

TEST_F(NLogFile, FailedWriteCountsTheBufferAsLostAndReopensLater)
{
    At(kStart);
    NLog_Write(NLOG_LEVEL_ERR, kTag, nullptr, 0, "before");
    size_t size = Current().size();

    /* a file size limit makes the next write fail (EFBIG) without a full disk */
    struct sigaction ignore = {}, previous;
    // By default SIGXFSZ ends the process; ignored, it lets write() return the error.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit limit = old;
    // The limit is the file's present size, so not one more byte fits. Only the soft limit is
    // lowered, which lets the test raise it again.
    limit.rlim_cur = size;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);

    At(kStart + 1);
    NLog_Write(NLOG_LEVEL_ERR, kTag, nullptr, 0, "lost to the limit");
    // Put back before the checks, so that nothing else the test writes runs into the limit.
    setrlimit(RLIMIT_FSIZE, &old);
    sigaction(SIGXFSZ, &previous, nullptr);

    size_t lost = Formatted(NLOG_LEVEL_ERR, "lost to the limit").size() + 1;
    EXPECT_EQ(NLog_Sink_File_DroppedCount(), (uint32_t)lost);
    // Nothing of the failed line reached the file, so the count above is the whole line with its
    // ending.
    EXPECT_EQ(Current().size(), size);

    At(kStart + 2);
    // The sink recovers by itself: the next error opens the file again and puts the notice ahead
    // of its own line.
    NLog_Write(NLOG_LEVEL_ERR, kTag, nullptr, 0, "after");
    EXPECT_EQ(Current().substr(size), "--- NLog: ~" + std::to_string(lost) +
                                          " bytes of buffered log lines lost here ---\n" +
                                          Formatted(NLOG_LEVEL_ERR, "after") + "\n");
}

TEST_F(NLogFile, TheLostNoticeStartsALineOfItsOwnAfterATornLine)
{
    At(kStart);
    NLog_Write(NLOG_LEVEL_ERR, kTag, nullptr, 0, "before");
    size_t size = Current().size();

    /* Room for the first ten bytes of the next line only. */
    struct sigaction ignore = {}, previous;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit limit = old;
    // A write that crosses the limit is cut short: ten bytes go in and the rest fails.
    limit.rlim_cur = size + 10;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    At(kStart + 1);
    NLog_Write(NLOG_LEVEL_ERR, kTag, nullptr, 0, "torn by the limit");
    setrlimit(RLIMIT_FSIZE, &old);
    sigaction(SIGXFSZ, &previous, nullptr);
    // The ten bytes end inside the date, without a line ending.
    std::string torn = Formatted(NLOG_LEVEL_ERR, "torn by the limit").substr(0, 10);
    ASSERT_EQ(Current().substr(size), torn);

    At(kStart + 2);
    NLog_Write(NLOG_LEVEL_ERR, kTag, nullptr, 0, "after");
    std::string rest = Current().substr(size + torn.size());
    EXPECT_EQ(rest.substr(0, 5), "\n--- ") << "the torn line is ended first";
    // The number in the notice is left unchecked here; what matters is that the new line follows
    // it whole.
    EXPECT_NE(rest.find(" bytes of buffered log lines lost here ---\n" + Formatted(NLOG_LEVEL_ERR, "after") + "\n"),
              std::string::npos);
}

TEST_F(NLogFile, OnlyEntriesAtTheSinksMinimumReachIt)
{
    // Raises the sink's minimum. An accepted warning would have been pushed out ahead of the error
    // below, so its absence from the file means that it was refused.
    NLog_Sink_File_Initialize(NLOG_LEVEL_ERR);
    At(kStart);
    NLog_Write(NLOG_LEVEL_WRN, kTag, nullptr, 0, "below");
    NLog_Write(NLOG_LEVEL_ERR, kTag, nullptr, 0, "at");
    EXPECT_EQ(Current(), Formatted(NLOG_LEVEL_ERR, "at") + "\n");
}

/* A log file the card refuses is reported once to the other sinks, from
 * the work step (never from inside the logger's own write), however many
 * lines fail; the first open that takes again is reported once. */
TEST_F(NLogFile, AFileTheCardRefusesIsReportedOnceToTheOtherSinks)
{
    CaptureSink &other = Chained();
    ASSERT_EQ(mkdir(dir.File("N_cur.log").c_str(), 0700), 0);
    for (int i = 0; i < 20; i++) {
        At(kStart + 100 * (uint64_t)i);
        // Each error tries the open and fails, and the work step after it may report. Twenty
        // rounds show that one report is made and not twenty.
        NLog_Write(NLOG_LEVEL_ERR, kTag, nullptr, 0, "error %i", i);
        NLog_Sink_File_Work(kStart + 100 * (uint64_t)i + 50);
    }
    auto count = [&](const std::string &text) {
        int found = 0;
        // Each comparison adds 0 or 1, so an entry counts once however often it contains the text.
        for (const CapturedEntry &entry : other.entries)
            found += entry.message.find(text) != std::string::npos;
        return found;
    };
    EXPECT_EQ(count("N_cur.log cannot be written"), 1);
    ASSERT_EQ(rmdir(dir.File("N_cur.log").c_str()), 0);
    At(kStart + 5000);
    // The open succeeds within this write, but the report waits for the work step.
    NLog_Write(NLOG_LEVEL_ERR, kTag, nullptr, 0, "back");
    NLog_Sink_File_Work(kStart + 5001);
    // A second step with nothing new to tell must not repeat the message.
    NLog_Sink_File_Work(kStart + 5002);
    EXPECT_EQ(count("N_cur.log written again"), 1);
    EXPECT_NE(Current().find("back"), std::string::npos);
}
