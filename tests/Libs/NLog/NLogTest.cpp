/*
 * Exercises the logger's core: its start and end, the level checks, the line format, and the path
 * from a macro or NLog_Write to the chained sinks. Levels are decided in separate places: the
 * macros apply the compile level and ask NLog_ShouldLog, NLog_Write applies just the minimum of
 * each sink, and the formatter takes the entry as given. Tests of shared logger state use the
 * fixture, or shut the logger down themselves, since the chain and the tag overrides are global.
 */
#include "NLogTestSupport.h"

#include <wchar.h>

// One array for the whole file, so each use passes the same address; tag overrides are looked up
// by pointer, not by text.
static const char kService[] = "Service";

using NLogCore = NLogFixture;

TEST_F(NLogCore, InitializeOnceThenReportsAlreadyInitialized)
{
    // The fixture has already initialized the logger, so this second call answers 1 instead of 0.
    EXPECT_EQ(NLog_Initialize(), 1);
    EXPECT_EQ(NLog_GetGlobalLevel(), 0);
    EXPECT_EQ(NLog_GetCompileLevel(), 3);
}

TEST_F(NLogCore, ShouldLogFollowsGlobalLevelAndTagOverrideByPointer)
{
    NLog_SetGlobalLevel(NLOG_LEVEL_WRN);
    EXPECT_EQ(NLog_ShouldLog(NLOG_LEVEL_INF, kService), 0);
    EXPECT_EQ(NLog_ShouldLog(NLOG_LEVEL_ERR, kService), 1);
    EXPECT_EQ(NLog_ShouldLog(NLOG_LEVEL_WRN, nullptr), 1);
    EXPECT_EQ(NLog_ShouldLog(NLOG_LEVEL_INF, nullptr), 0);

    NLog_SetTagLevel(kService, NLOG_LEVEL_ERR);
    EXPECT_EQ(NLog_ShouldLog(NLOG_LEVEL_WRN, kService), 0);
    EXPECT_EQ(NLog_ShouldLog(NLOG_LEVEL_ERR, kService), 1);

    /* the same text at another address is not the overridden tag */
    std::string copy = kService;
    // The copy has no override and falls back to the global WRN, while kService itself would need
    // ERR.
    EXPECT_EQ(NLog_ShouldLog(NLOG_LEVEL_WRN, copy.c_str()), 1);

    /* setting it by equal text moves the override to the new pointer */
    NLog_SetTagLevel(copy.c_str(), NLOG_LEVEL_FTL);
    EXPECT_EQ(NLog_ShouldLog(NLOG_LEVEL_ERR, copy.c_str()), 0);
    // With its override moved away, kService is back under the global level, and WRN passes again.
    EXPECT_EQ(NLog_ShouldLog(NLOG_LEVEL_WRN, kService), 1);
}

TEST_F(NLogCore, TagOverridesStopAtThirtyTwo)
{
    // Static because the override table refers to these addresses until TearDown shuts the logger
    // down, after this function has returned.
    static char tags[33][8];
    for (int i = 0; i < 33; i++) {
        snprintf(tags[i], sizeof(tags[i]), "T%d", i);
        NLog_SetTagLevel(tags[i], NLOG_LEVEL_OFF);
    }
    EXPECT_EQ(NLog_ShouldLog(NLOG_LEVEL_FTL, tags[31]), 0);
    // The 33rd override is ignored without a report, so this tag still follows the global level 0.
    EXPECT_EQ(NLog_ShouldLog(NLOG_LEVEL_FTL, tags[32]), 1);
    /* a full table still updates an existing entry */
    NLog_SetTagLevel(tags[0], NLOG_LEVEL_TRC);
    EXPECT_EQ(NLog_ShouldLog(NLOG_LEVEL_TRC, tags[0]), 1);
}

TEST_F(NLogCore, ShutdownClearsOverridesAndChain)
{
    // A local sink works here because the shutdown below takes it off the chain before it is
    // destroyed; other tests use Chained, whose sinks live as long as the fixture.
    CaptureSink sink;
    NLog_AddSink(&sink);
    NLog_SetTagLevel(kService, NLOG_LEVEL_OFF);
    NLog_Shutdown();
    NLog_Write(NLOG_LEVEL_ERR, kService, nullptr, 0, "after shutdown");
    EXPECT_TRUE(sink.entries.empty());
    ASSERT_EQ(NLog_Initialize(), 0);
    EXPECT_EQ(NLog_ShouldLog(NLOG_LEVEL_ERR, kService), 1);
    NLog_Write(NLOG_LEVEL_ERR, kService, nullptr, 0, "unchained");
    EXPECT_TRUE(sink.entries.empty());
    // Shutdown also resets the link inside the sink, so no stale pointer into the old chain
    // remains.
    EXPECT_EQ(sink.next, nullptr);
}

TEST(NLogUninitialized, WriteBeforeInitializeReachesNoSink)
{
    // There is no fixture here, so the test itself ends whatever logger an earlier test may have
    // left running.
    NLog_Shutdown();
    CaptureSink sink;
    NLog_AddSink(&sink);
    NLog_Write(NLOG_LEVEL_ERR, kService, nullptr, 0, "too early");
    EXPECT_TRUE(sink.entries.empty());
    // Clears the chain before the local sink goes out of scope.
    NLog_Shutdown();
}

TEST(NLogLevels, NamesAndParsing)
{
    const struct {
        int32_t level;
        const char *name;
    } names[] = {{0, "TRC"}, {1, "DBG"}, {2, "INF"}, {3, "WRN"}, {4, "ERR"}, {5, "FTL"}, {6, "OFF"},
                 {7, "???"}, {-1, "???"}, {1000, "???"}};
    for (const auto &c : names) {
        EXPECT_STREQ(NLog_LevelString(c.level), c.name) << c.level;
        // The value -99 is no level, so it shows whether the parser wrote its result. A refused
        // text must leave it untouched.
        int32_t parsed = -99;
        if (c.level >= 0 && c.level <= 6) {
            EXPECT_EQ(NLog_LevelFromString(c.name, &parsed), 0);
            EXPECT_EQ(parsed, c.level);
        }
    }
    const char *refused[] = {"wrn", "Err", "WRN ", " ERR", "", "???", "WARN"};
    for (const char *text : refused) {
        int32_t parsed = -99;
        EXPECT_EQ(NLog_LevelFromString(text, &parsed), -1) << text;
        EXPECT_EQ(parsed, -99);
    }
    int32_t parsed;
    EXPECT_EQ(NLog_LevelFromString(nullptr, &parsed), -1);
}

// The source is added from WRN upwards, and only when there is one, so the INF case drops
// "a.cpp:7". A missing tag prints as "-". An empty message leaves two spaces before the source,
// one from each side. Level 9 has no name but still counts as above WRN.
TEST(NLogFormat, LinesForLevelsTagsAndSources)
{
    const struct {
        int32_t level;
        const char *tag;
        const char *message;
        const char *source;
        uint16_t line;
        const char *expected;
    } cases[] = {
        {NLOG_LEVEL_ERR, "Service", "Service \"x\" stopped", "src/Libs/Services/Services.cpp", 462,
         "{2024-01-02 03:04:05.678}{ERR}{Service} Service \"x\" stopped (src/Libs/Services/Services.cpp:462)"},
        {NLOG_LEVEL_WRN, "Service", "no source", nullptr, 9, "{2024-01-02 03:04:05.678}{WRN}{Service} no source"},
        {NLOG_LEVEL_INF, "Service", "below WRN", "a.cpp", 7, "{2024-01-02 03:04:05.678}{INF}{Service} below WRN"},
        {NLOG_LEVEL_FTL, nullptr, "", "a.cpp", 1, "{2024-01-02 03:04:05.678}{FTL}{-}  (a.cpp:1)"},
        {9, "T", "odd level", "b.cpp", 65535, "{2024-01-02 03:04:05.678}{???}{T} odd level (b.cpp:65535)"},
    };
    for (const auto &c : cases) {
        NLogEntry e = MakeEntry(c.level, c.tag, c.message, 0, kExampleWallMs, c.source, c.line);
        char buffer[NLOG_LINE_SIZE];
        int length = NLog_FormatLine(&e, buffer, sizeof(buffer));
        EXPECT_STREQ(buffer, c.expected);
        EXPECT_EQ(length, (int)strlen(c.expected));
    }

    // Built with an empty text first because MakeEntry takes strlen of the message, which must not
    // be null.
    NLogEntry noMessage = MakeEntry(NLOG_LEVEL_WRN, "T", "", 0);
    noMessage.message = nullptr;
    char buffer[64];
    NLog_FormatLine(&noMessage, buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "{2024-01-02 03:04:05.678}{WRN}{T} ");
}

TEST(NLogFormat, CutsToTheBufferAndRefusesMissingArguments)
{
    NLogEntry e = MakeEntry(NLOG_LEVEL_ERR, "Service", "message", 0, kExampleWallMs, "long/source/path.cpp", 12);
    const std::string full = "{2024-01-02 03:04:05.678}{ERR}{Service} message (long/source/path.cpp:12)";
    // The prefix and message take 47 characters, so size 48 ends exactly after "message", 49 adds
    // the space and 50 the opening bracket. Size 1 leaves room for the terminator alone.
    for (size_t size : {1u, 2u, 10u, 47u, 48u, 49u, 50u, 60u}) {
        char buffer[128];
        // The filler makes a missing terminator show up as stray Z characters in the comparison.
        memset(buffer, 'Z', sizeof(buffer));
        int length = NLog_FormatLine(&e, buffer, size);
        std::string expected = full.substr(0, size - 1);
        EXPECT_EQ(std::string(buffer), expected) << size;
        // The result is the length actually stored, not the length the whole line would need as
        // with snprintf.
        EXPECT_EQ(length, (int)expected.size()) << size;
    }
    char buffer[8];
    EXPECT_EQ(NLog_FormatLine(nullptr, buffer, sizeof(buffer)), 0);
    EXPECT_EQ(NLog_FormatLine(&e, nullptr, 8), 0);
    EXPECT_EQ(NLog_FormatLine(&e, buffer, 0), 0);
}

TEST_F(NLogCore, WriteBuildsEntryAndCallsSinksInChainOrderByMinimumLevel)
{
    std::vector<std::string> order;
    // These references stay valid while more sinks are added, because a deque does not move its
    // elements when it grows at the end. The chain holds the same addresses.
    CaptureSink &all = Chained("all", 0);
    CaptureSink &errors = Chained("errors", NLOG_LEVEL_ERR);
    CaptureSink &info = Chained("info", NLOG_LEVEL_INF);
    all.order = errors.order = info.order = &order;
    NLog_AddSink(&all); /* already chained: no second call */

    clock.SetMono(123456789ULL);
    NLog_Write(NLOG_LEVEL_WRN, kService, "x.cpp", 42, "value %d of %s", 7, "eight");
    NLog_Write(NLOG_LEVEL_ERR, kService, "x.cpp", 43, "boom");

    // The first two names come from the WRN entry, which "errors" skips; the other three come from
    // the ERR entry. Sinks are called in the order they were added.
    EXPECT_EQ(order, (std::vector<std::string>{"all", "info", "all", "errors", "info"}));
    ASSERT_EQ(all.entries.size(), 2u);
    const CapturedEntry &e = all.entries[0];
    EXPECT_EQ(e.level, NLOG_LEVEL_WRN);
    EXPECT_EQ(e.tag, "Service");
    EXPECT_EQ(e.source, "x.cpp");
    EXPECT_EQ(e.line, 42);
    EXPECT_EQ(e.message, "value 7 of eight");
    EXPECT_EQ(e.messageLength, 16);
    EXPECT_EQ(e.monotonic, 123456789ULL);
    EXPECT_EQ(e.wall, kExampleWallMs);
}

TEST_F(NLogCore, WriteDoesNotConsultTheLevelsItself)
{
    CaptureSink &sink = Chained();
    NLog_SetGlobalLevel(NLOG_LEVEL_OFF);
    // The level check belongs to the caller, as in the macros. A direct call gets through even at
    // global OFF, as long as the sink's own minimum allows it.
    NLog_Write(NLOG_LEVEL_TRC, kService, nullptr, 0, "still written");
    ASSERT_EQ(sink.entries.size(), 1u);
}

TEST_F(NLogCore, MessageCutAt1023AndEncodingErrorGivesEmptyMessage)
{
    CaptureSink &sink = Chained();
    std::string big(5000, 'm');
    NLog_Write(NLOG_LEVEL_WRN, kService, nullptr, 0, "%s", big.c_str());
    ASSERT_EQ(sink.entries.size(), 1u);
    EXPECT_EQ(sink.entries[0].messageLength, 1023);
    EXPECT_EQ(sink.entries[0].message, big.substr(0, 1023));

    /* a lone surrogate has no multibyte form, so vsnprintf fails */
    const wchar_t bad[] = {(wchar_t)0xD800, 0};
    NLog_Write(NLOG_LEVEL_WRN, kService, nullptr, 0, "x%lsy", bad);
    ASSERT_EQ(sink.entries.size(), 2u);
    // The entry is still delivered after the failure, and the "x" formatted before the bad
    // argument must not remain in it.
    EXPECT_EQ(sink.entries[1].message, "");
    EXPECT_EQ(sink.entries[1].messageLength, 0);
}

TEST_F(NLogCore, MacrosDropLevelsBelowCompileLevelAndAskShouldLog)
{
    CaptureSink &sink = Chained();
    // The compile level is 3, so these three are dropped although the global level 0 would let
    // them through.
    NLOG_TRC(kService, "trace %d", 1);
    NLOG_DBG(kService, "debug");
    NLOG_INF(kService, "info");
    EXPECT_TRUE(sink.entries.empty());

    // Both statements must stay on one line, since __LINE__ has to match the line the macro
    // records.
    NLOG_WRN(kService, "warning %s", "w"); const int wrnLine = __LINE__;
    NLOG_ERR(kService, "error");
    NLOG_FTL(kService, "fatal");
    ASSERT_EQ(sink.entries.size(), 3u);
    EXPECT_EQ(sink.entries[0].message, "warning w");
    EXPECT_EQ(sink.entries[0].source, __FILE__);
    EXPECT_EQ(sink.entries[0].line, wrnLine);
    EXPECT_EQ(sink.entries[1].level, NLOG_LEVEL_ERR);
    EXPECT_EQ(sink.entries[2].level, NLOG_LEVEL_FTL);

    NLog_SetTagLevel(kService, NLOG_LEVEL_ERR);
    NLOG_WRN(kService, "suppressed by the override");
    EXPECT_EQ(sink.entries.size(), 3u);
    // The macro has to act as a single statement here, or the else would fail to compile or bind
    // to an if inside the macro. One more entry shows that just the first branch ran.
    if (true)
        NLOG_ERR(kService, "in an unbraced if");
    else
        NLOG_ERR(kService, "never");
    EXPECT_EQ(sink.entries.size(), 4u);
}
