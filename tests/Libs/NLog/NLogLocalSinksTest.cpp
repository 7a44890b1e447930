/*
 * Exercises the console sink and the in-memory ring sink, each on the fresh logger that the
 * fixture starts for a test. Entries reach a sink in two ways: NLog_Write formats a line and
 * passes it down the chain, while a direct call to the sink's Write hands over a ready line
 * without a tag. Console output is read back through a file put in place of standard output, and
 * ring contents are read by dumping them into a capture sink.
 */
#include "NLogTestSupport.h"

static const char kTag[] = "Bridge";

using NLogStdout = NLogFixture;

TEST_F(NLogStdout, PrintsFormattedAndRawLinesEachEndedByCrLf)
{
    TempDir dir;
    NLog_Sink_Stdout_Initialize(NLOG_LEVEL_WRN);
    StdoutCapture capture(dir.File("out.txt"));
    NLog_Write(NLOG_LEVEL_INF, kTag, "s.cpp", 1, "below the sink's minimum");
    NLog_Write(NLOG_LEVEL_WRN, kTag, "s.cpp", 2, "first");
    NLogEntry raw = MakeEntry(NLOG_LEVEL_WRN, nullptr, "ready line\r\n", 0);
    // An entry without a tag is printed as it stands, with no time, level or source around it. A
    // line end it already has is not doubled, and a bare line gets one.
    NLog_Sink_Stdout_Write(&g_NLog_Sink_Stdout, &raw);
    NLogEntry rawBare = MakeEntry(NLOG_LEVEL_WRN, nullptr, "bare line", 0);
    NLog_Sink_Stdout_Write(&g_NLog_Sink_Stdout, &rawBare);
    EXPECT_EQ(capture.Finish(),
              "{2024-01-02 03:04:05.678}{WRN}{Bridge} first (s.cpp:2)\r\n"
              "ready line\r\n"
              "bare line\r\n");
}

/* Text from outside (a method name, a peer's id) must not be able to start a
 * line of its own on the console or in the file. */
struct EscapeCase {
    const char *message;
    const char *printed;
};

// One line end at the very end of the message is removed, and whatever control characters remain
// are escaped: "two\n\n" loses its last LF and shows the other as \n. LF has the short form, other
// control bytes become \x and two lowercase hex digits. Backslashes and UTF-8 bytes pass
// unchanged.
static const EscapeCase kEscapeCases[] = {
    {"plain text", "plain text"},
    {"a\nb", "a\\nb"},
    {"x\n{2024-01-02 03:04:05.678}{ERR}{Auth} forged", "x\\n{2024-01-02 03:04:05.678}{ERR}{Auth} forged"},
    {"cr\rreturn", "cr\\x0dreturn"},
    {"tab\there", "tab\\x09here"},
    {"esc\x1b[2Jclear", "esc\\x1b[2Jclear"},
    {"del\x7f!", "del\\x7f!"},
    {"\x01\x1f", "\\x01\\x1f"},
    {"utf8 \xc3\xa4 kept", "utf8 \xc3\xa4 kept"},
    {"back\\slash", "back\\slash"},
    {"ends with lf\n", "ends with lf"},
    {"ends with crlf\r\n", "ends with crlf"},
    {"two\n\n", "two\\n"},
};

TEST_F(NLogStdout, EscapesControlCharactersInTheLine)
{
    TempDir dir;
    NLog_Sink_Stdout_Initialize(0);
    for (const EscapeCase &c : kEscapeCases) {
        // A new capture each round truncates the file, so a case sees only its own output. Finish
        // restores the real standard output before the comparison, so a failure report is not
        // swallowed by the file.
        StdoutCapture capture(dir.File("out.txt"));
        NLogEntry raw = MakeEntry(NLOG_LEVEL_ERR, nullptr, c.message, 0);
        NLog_Sink_Stdout_Write(&g_NLog_Sink_Stdout, &raw);
        EXPECT_EQ(capture.Finish(), std::string(c.printed) + "\r\n") << c.message;
    }
    /* the same through the formatted path: tag and source are escaped too */
    StdoutCapture capture(dir.File("out.txt"));
    NLog_Write(NLOG_LEVEL_ERR, "Tag\n", "f\x01.cpp", 5, "m\ne");
    EXPECT_EQ(capture.Finish(), "{2024-01-02 03:04:05.678}{ERR}{Tag\\n} m\\ne (f\\x01.cpp:5)\r\n");
}

/* The ring and what it replays */
struct NLogRamRing : NLogFixture {
    void SetUp() override
    {
        // The base has to run first: its shutdown clears the chain, which would unhook a ring
        // initialized earlier.
        NLogFixture::SetUp();
        NLog_Sink_RamRing_Initialize(0);
    }
    /* a raw line of exactly `length` bytes ending in its number */
    static std::string Line(int number, size_t length)
    {
        std::string text = "#" + std::to_string(number);
        // The length must be at least that of the number text, or the unsigned subtraction wraps.
        // Line(7, 5) gives "...#7".
        return std::string(length - text.size(), '.') + text;
    }
    static void Store(const std::string &line, int32_t level = NLOG_LEVEL_WRN)
    {
        NLogEntry e = MakeEntry(level, nullptr, line.c_str(), 0);
        e.messageLength = (uint16_t)line.size();
        NLog_Sink_RamRing_Write(&g_NLog_Sink_RamRing, &e);
    }
    // Replayed entries must carry no tag, because the line already holds its prefix and a tag
    // would make a sink format it a second time.
    static std::vector<std::string> Replay(int32_t minimum = 0)
    {
        CaptureSink target;
        NLog_Sink_RamRing_Dump(&target, minimum);
        std::vector<std::string> lines;
        for (const CapturedEntry &e : target.entries) {
            EXPECT_FALSE(e.hasTag);
            EXPECT_EQ(e.messageLength, e.message.size());
            lines.push_back(e.message);
        }
        return lines;
    }
};

TEST_F(NLogRamRing, FullOfHundredByteLinesDropsOldestOneByOne)
{
    /* 99 records of 103 bytes fill 10197 of the 10240 bytes */
    for (int i = 0; i < 99; i++)
        Store(Line(i, 100));
    EXPECT_EQ(NLog_Sink_RamRing_Count(), 99);
    EXPECT_EQ(NLog_Sink_RamRing_DroppedCount(), 0u);

    for (int i = 99; i < 400; i++) {
        Store(Line(i, 100));
        EXPECT_EQ(NLog_Sink_RamRing_Count(), 99);
        EXPECT_EQ(NLog_Sink_RamRing_DroppedCount(), (uint32_t)(i - 98));
    }
    /* the records now wrap around the buffer's end several times over */
    std::vector<std::string> lines = Replay();
    ASSERT_EQ(lines.size(), 99u);
    for (int i = 0; i < 99; i++)
        EXPECT_EQ(lines[i], Line(301 + i, 100));
}

TEST_F(NLogRamRing, KeepsFormattedLinesOfTheChainWithTheirLevels)
{
    NLog_Write(NLOG_LEVEL_WRN, kTag, "r.cpp", 3, "warn %d", 1);
    NLog_Write(NLOG_LEVEL_ERR, kTag, "r.cpp", 4, "error\n%d", 2);
    NLog_Write(NLOG_LEVEL_FTL, kTag, nullptr, 5, "fatal");
    // The ring keeps the line feed as it came; escaping is done by the console sink when it
    // prints.
    EXPECT_EQ(Replay(), (std::vector<std::string>{
                            "{2024-01-02 03:04:05.678}{WRN}{Bridge} warn 1 (r.cpp:3)",
                            "{2024-01-02 03:04:05.678}{ERR}{Bridge} error\n2 (r.cpp:4)",
                            "{2024-01-02 03:04:05.678}{FTL}{Bridge} fatal",
                        }));
    EXPECT_EQ(Replay(NLOG_LEVEL_ERR).size(), 2u);
    // OFF is 6, above FTL at 5, so no stored line passes this minimum.
    EXPECT_EQ(Replay(NLOG_LEVEL_OFF).size(), 0u);

    CaptureSink target;
    NLog_Sink_RamRing_Dump(&target, 0);
    ASSERT_EQ(target.entries.size(), 3u);
    EXPECT_EQ(target.entries[1].level, NLOG_LEVEL_ERR);
}

TEST_F(NLogRamRing, LineTooLongForTheRingIsDroppedAndReplayIsCut)
{
    // A record takes 3 bytes besides its text, so 10238 needs 10241 of 10240 bytes and is refused,
    // while 10237 fits exactly.
    Store(Line(1, 10238));
    EXPECT_EQ(NLog_Sink_RamRing_Count(), 0);
    EXPECT_EQ(NLog_Sink_RamRing_DroppedCount(), 1u);

    /* the largest record empties the ring; a replay hands on 1151 bytes of it */
    Store(Line(2, 100));
    Store(Line(3, 10237));
    EXPECT_EQ(NLog_Sink_RamRing_Count(), 1);
    EXPECT_EQ(NLog_Sink_RamRing_DroppedCount(), 2u);
    std::vector<std::string> lines = Replay();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], Line(3, 10237).substr(0, 1151));

    Store(Line(4, 50));
    EXPECT_EQ(Replay(), (std::vector<std::string>{Line(4, 50)}));
}

TEST_F(NLogRamRing, ReplayIntoTheConsoleAndNotIntoItself)
{
    TempDir dir;
    Store("one");
    Store("two", NLOG_LEVEL_ERR);
    // The ring is its own target here; the count staying at 2 shows that nothing was appended
    // while reading.
    NLog_Sink_RamRing_Dump(&g_NLog_Sink_RamRing, 0);
    EXPECT_EQ(NLog_Sink_RamRing_Count(), 2);
    NLog_Sink_RamRing_Dump(nullptr, 0);

    StdoutCapture capture(dir.File("out.txt"));
    NLog_Sink_RamRing_Dump(&g_NLog_Sink_Stdout, NLOG_LEVEL_ERR);
    EXPECT_EQ(capture.Finish(), "two\r\n");
}

TEST_F(NLogRamRing, InitializeEmptiesTheRing)
{
    Store("one");
    Store(Line(1, 10238));
    NLog_Sink_RamRing_Initialize(NLOG_LEVEL_ERR);
    EXPECT_EQ(NLog_Sink_RamRing_Count(), 0);
    EXPECT_EQ(NLog_Sink_RamRing_DroppedCount(), 0u);
    EXPECT_EQ(g_NLog_Sink_RamRing.minLevel, NLOG_LEVEL_ERR);
    // The replay asks for minimum 0, so an empty result means the lines are gone and not just
    // filtered by the new level.
    EXPECT_TRUE(Replay().empty());
}
