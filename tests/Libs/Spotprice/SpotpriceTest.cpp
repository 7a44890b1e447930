/* The price source without the network: answers handed over as the HTTP
 * client hands them, the series on the card, the figures of the windows
 * against sqlite3 over the same fixture rows, and instants against
 * python3's datetime and zoneinfo. */
#include "SpotpriceTestSupport.h"

#include "Libs/FileEEPROM/FileEEPROM.h"
#include "Libs/TimeSeries/TimeSeriesMeta.h"
#include "Libs/WAllocator/WAllocator.h"

#include <math.h>

// Two routes to the same instant are compared: the parser under test and Python's datetime. The
// inputs cover colon, bare and hour-only offsets, "Z", a fraction of a second, a trailing word
// after a space, and local times without an offset.
TEST(SpotpriceTimeStart, TextIsPlacedByItsOffsetOrReadAsLocalTime)
{
    // The POSIX rule counts its sign westward, so "CET-1" is one hour ahead of UTC. Summer time
    // runs from the last Sunday of March to the last Sunday of October at 03:00. tzset must follow
    // setenv for the C library to take the rule over.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    g_VaruRori.timeZoneApplied = 1;
    const char *texts[] = {"2025-10-26T02:15:00+02:00", "2025-10-26T02:15:00+01:00", "2025-10-26T00:15:00Z",
                           "2025-03-30T01:45:00+01:00", "2025-03-30T03:00:00+02:00", "2025-01-15T10:00:00.000+01:00",
                           "2025-06-01T08:30:00-0430",  "2025-06-01T08:30:00+05",    "2025-06-01T12:00:00",
                           "2025-06-01T12:00:00 local", "2025-12-31T23:45:00"};
    // The loop is built as Python source with the texts as a quoted list, and prints one epoch
    // second per text. It uses datetime and Z without defining them, so the Python helper has to
    // supply both.
    std::string script = "for t in [";
    for (const char *t : texts)
        script += "'" + std::string(t) + "',";
    /* Texts without an offset are Stockholm time; fromisoformat reads the
     * others (it takes "+05" and "-0430" as well). */
    script += "]:\n    s = t.split(' ')[0]\n    d = datetime.datetime.fromisoformat(s)\n"
              "    d = d if d.tzinfo else d.replace(tzinfo=Z)\n    print(int(d.timestamp()))\n";
    std::vector<std::string> oracle = Python(script);
    // Results are paired with texts by index, so a failed or short run must stop the test here. An
    // empty result would otherwise let the loop below pass without comparing anything.
    ASSERT_EQ(oracle.size(), sizeof(texts) / sizeof(texts[0]));
    // These two literals check the oracle itself on the hour that occurs twice. 02:15+02:00 is
    // 00:15 UTC and 02:15+01:00 is 01:15 UTC, so the same wall time lies 3600 seconds apart.
    EXPECT_EQ(oracle[0], "1761437700");
    EXPECT_EQ(oracle[1], "1761441300");
    for (size_t i = 0; i < oracle.size(); i++) {
        SCOPED_TRACE(texts[i]);
        uint64_t ms = 0;
        ASSERT_EQ(Spotprice_ParseTimeStart(texts[i], &ms), 0);
        EXPECT_EQ(ms, strtoull(oracle[i].c_str(), nullptr, 10) * 1000ULL);
    }
    // A space instead of the "T" and a time without seconds are both refused, although a space
    // after a complete time was accepted above.
    for (const char *bad : {"", "garbage", "2025-10-26 02:15:00", "2025-10-26T02:15"}) {
        // The 7 is a marker: a refused text must leave the caller's value as it was, not zero it.
        uint64_t ms = 7;
        EXPECT_EQ(Spotprice_ParseTimeStart(bad, &ms), -1) << bad;
        EXPECT_EQ(ms, 7u);
    }
    EXPECT_EQ(Spotprice_ParseTimeStart(nullptr, nullptr), -1);
    g_VaruRori.timeZoneApplied = 0;
}

// Adds two helpers to the shared fixture: one lays down a series in a chosen shape, the other
// builds one element of a price answer.
struct SpotpriceTest : SpotpriceFixture {
    /* A ring series made before the source opens it, starting early enough
     * for a whole month of prices. */
    void PrepareSeries(uint64_t startMs, uint64_t interval = SPOTPRICE_INTERVAL_MS, uint64_t ring = SPOTPRICE_RING_SLOTS)
    {
        // A ring of 0 skips SetCircular and leaves the series linear. The hold taken here is
        // released at the end so that the source can acquire the series itself. A failing ASSERT
        // leaves this helper but not the test that called it.
        TimeSeries *series = nullptr;
        ASSERT_EQ(TimeSeriesRegistry_Acquire(SPOTPRICE_SERIES_UUID, 1, &series), 1);
        ASSERT_EQ(TimeSeries_Create(series, startMs, interval, FLOAT), 0);
        if (ring) {
            ASSERT_EQ(TimeSeries_SetCircular(series, ring, startMs), 0);
        }
        ASSERT_EQ(TimeSeriesRegistry_Release(SPOTPRICE_SERIES_UUID, 1), 0);
    }
    // Both arguments go into the JSON as they stand, so the caller brings the quotes for a string.
    // That is how a price of the wrong type is made: Row("\"1.0\"", ...) gives a string where a
    // number belongs.
    std::string Row(const std::string &price, const std::string &time)
    {
        return "{\"SEK_per_kWh\": " + price + ", \"time_start\": " + time + ", \"time_end\": \"x\"}";
    }
};

// The cases run against one source and one series, so prices stored by earlier cases are still
// there for later ones. The check after the loop depends on that.
TEST_F(SpotpriceTest, AnswerElementsAreStoredSkippedOrLogged)
{
    clock.SetWall(LocalMs("2025-10-26 17:00"));
    ASSERT_EQ(Spotprice_InitializeGlobal(&subscriber), 0);
    ASSERT_NE(g_Spotprice->series, nullptr);
    uint64_t seriesStart = g_Spotprice->series->start;
    ASSERT_EQ(seriesStart, LocalMs("2025-10-25 02:00"));    /* 00:00 UTC of yesterday */

    // One answer body with what it must leave behind: a value in the series, a log line, both or
    // neither.
    struct Case {
        const char *name;
        std::string body;
        std::string at;          /* local time to look at, "" none */
        double expected;         /* öre there, -1 none */
        int32_t level;           /* a line expected, 0 none */
        std::string message;
    };
    // Prices arrive in SEK and are stored in öre, so 1.2345 becomes 123.45. A price of the wrong
    // type, or a time outside the accepted range, is skipped without a log line. A time that
    // cannot be read, or a body that is not JSON, gives an error line.
    std::vector<Case> cases = {
        {"stored at its own time", "[" + Row("1.2345", "\"2025-10-26T23:45:00+01:00\"") + "]", "2025-10-26 23:45",
         123.45, 0, ""},
        {"another day than asked for", "[" + Row("0.5", "\"2025-10-27T10:00:00+01:00\"") + "]", "2025-10-27 10:00",
         50.0, 0, ""},
        {"an integer price", "[" + Row("2", "\"2025-10-26T18:00:00+01:00\"") + "]", "2025-10-26 18:00", 200.0, 0, ""},
        {"a price that is not a number", "[" + Row("\"1.0\"", "\"2025-10-26T19:00:00+01:00\"") + "]",
         "2025-10-26 19:00", -1, 0, ""},
        {"a time that does not parse", "[" + Row("1.0", "\"26/10/2025 20:00\"") + "]", "", -1, NLOG_LEVEL_ERR,
         "Failed to parse time \"26/10/2025 20:00\""},
        {"a time that is missing", "[{\"SEK_per_kWh\": 1.0}]", "", -1, NLOG_LEVEL_ERR, "Failed to parse time \"\""},
        {"before the series start", "[" + Row("1.0", "\"2025-10-24T12:00:00+02:00\"") + "]", "2025-10-24 12:00", -1,
         0, ""},
        {"more than three days ahead", "[" + Row("9.0", "\"2025-11-05T10:00:00+01:00\"") + "]", "2025-11-05 10:00",
         -1, 0, ""},
        {"an answer that is not JSON", "<html>", "", -1, NLOG_LEVEL_ERR,
         "Spotprice_Callback: Failed to parse JSON response."},
    };
    // The log is emptied before each delivery, so a line left by one case cannot satisfy or spoil
    // the next. Cases that expect no line require the log to be completely empty.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.lines.clear();
        Deliver(c.body);
        if (!c.at.empty()) {
            EXPECT_NEAR(Stored(LocalMs(c.at)), c.expected, 1e-3);
        }
        if (c.level)
            EXPECT_TRUE(Logged(c.level, c.message)) << log.Texts().size();
        else
            EXPECT_TRUE(log.lines.empty()) << log.Texts()[0];
    }
    /* The far-future price did not move the ring past what it holds. */
    EXPECT_NEAR(Stored(LocalMs("2025-10-26 23:45")), 123.45, 1e-3);
    // A failed request is told by the event, not by the body: the error code handed over must
    // appear in the line.
    log.lines.clear();
    Deliver("", SimpleHTTPClient_Event_Error, 500);
    EXPECT_TRUE(Logged(NLOG_LEVEL_ERR, "Spotprice_Callback: Error fetching spotprice! Errorcode: 500"));
}

// The same day files go to the source through Deliver and to sqlite3 as rows, and the figures of
// each window are then compared.
TEST_F(SpotpriceTest, WindowFiguresMatchSqliteOverTheSameRows)
{
    struct Case {
        const char *now;
        const char *today, *tomorrow, *hour, *dayAfterTomorrow, *monthStart;
    };
    // The first moment is the last evening of a month, so the forward window runs into November.
    // The second is the day summer time ends: its "today" spans 25 hours, which is 100 quarters
    // instead of 96.
    const Case cases[] = {
        {"2025-10-31 23:50", "2025-10-31 00:00", "2025-11-01 00:00", "2025-10-31 23:00", "2025-11-02 00:00",
         "2025-10-01 00:00"},
        {"2025-10-26 12:20", "2025-10-26 00:00", "2025-10-27 00:00", "2025-10-26 12:00", "2025-10-28 00:00",
         "2025-10-01 00:00"},
    };
    // The list runs two days into November, so that on 31 October the forward window is filled up
    // to its end and there are also prices beyond it that must not be counted.
    std::vector<std::string> days, files;
    for (int d = 1; d <= 31; d++) {
        char text[16];
        snprintf(text, sizeof(text), "2025-10-%02d", d);
        days.push_back(text);
    }
    days.push_back("2025-11-01");
    days.push_back("2025-11-02");
    WriteDays(3, days);
    for (const std::string &d : days)
        files.push_back(DayFile(3, d));
    /* A month of prices is stored here: what is on the card after a crash
     * is not the question, so the syncs are left out. */
    struct NoSync {
        // The member initializer saves the old hook before the constructor body replaces it. The
        // destructor puts it back on every way out of the test, including the early return of a
        // failing ASSERT.
        int (*saved)(int) = g_FileEEPROM_Sync;
        NoSync() { g_FileEEPROM_Sync = [](int) { return 0; }; }
        ~NoSync() { g_FileEEPROM_Sync = saved; }
    } noSync;

    for (const Case &c : cases) {
        SCOPED_TRACE(c.now);
        // The registry is emptied before the directory goes, so that no open series outlives its
        // files and each case starts from nothing.
        TimeSeriesRegistry_Dispose();
        RunCommand("rm -rf TS");
        // A series made by the source itself would start at 00:00 UTC of yesterday and refuse most
        // of the month. This one starts before 1 October, and 6144 quarters are 64 days, so it
        // reaches to 23 November.
        PrepareSeries(LocalMs("2025-09-20 00:00"));
        // The extra 123456 ms put the clock inside a quarter: 23:50 becomes 23:52:03.456, and five
        // hours earlier is 18:52:03.456. The first update then computes the month up to that
        // earlier time.
        clock.SetWall(LocalMs(c.now) + 123456 - 5 * 3600000);
        ASSERT_EQ(Spotprice_InitializeGlobal(&subscriber), 0);
        for (const std::string &f : files)
            Deliver(ReadWholeFile(f));
        /* Five hours of minutes later, the month goes on from the last walk. */
        Spotprice_Update(g_Spotprice);
        clock.SetWall(LocalMs(c.now) + 123456);
        Spotprice_Update(g_Spotprice);

        struct Window {
            const char *name;
            const SpotpriceSpanStats *stats;
            uint64_t from, to;
        };
        // "Forward" begins at the start of the current local hour, so it includes quarters already
        // past. "Month" ends at the clock, not at the end of the month. Local times are converted
        // one by one, because days here can be 23 or 25 hours long.
        const Window windows[] = {
            {"today", &g_Spotprice->today, LocalMs(c.today), LocalMs(c.tomorrow)},
            {"forward", &g_Spotprice->forward, LocalMs(c.hour), LocalMs(c.dayAfterTomorrow)},
            {"month", &g_Spotprice->month, LocalMs(c.monthStart), clock.wall},
        };
        for (const Window &w : windows) {
            SCOPED_TRACE(w.name);
            SqlWindow sql = SqliteWindow(files, w.from, w.to);
            // Without rows there is no minimum, maximum or mean to compare, so an empty window
            // ends the test.
            ASSERT_GT(sql.count, 0);
            EXPECT_EQ(w.stats->count, (uint32_t)sql.count);
            EXPECT_NEAR(w.stats->minimum.price, sql.minimum, 1e-3);
            EXPECT_NEAR(w.stats->maximum.price, sql.maximum, 1e-3);
            EXPECT_NEAR(w.stats->mean, sql.mean, 1e-3);
            // The midrange is the middle between the extremes, not the mean: a minimum of 10 and a
            // maximum of 50 give 30 however the other prices lie.
            EXPECT_NEAR(w.stats->midrange, (sql.maximum - sql.minimum) / 2 + sql.minimum, 1e-3);
            /* Prices repeat (the lowest more than once in each window): the
             * first quarter with the extreme is named. */
            EXPECT_GT(sql.minimumTies, 1) << "the fixture lost its repeated minimum";
            EXPECT_EQ(w.stats->minimum.time.epoch, sql.minimumMs);
            EXPECT_EQ(w.stats->maximum.time.epoch, sql.maximumMs);
        }
        EXPECT_NEAR(g_Spotprice->current, Stored(clock.wall), 1e-6);
        // Rounding down to 900000 ms gives the quarter the clock is in, 23:45 for 23:52:03.456.
        // That window holds a single price, so its minimum is the current price.
        SqlWindow quarter = SqliteWindow(files, clock.wall - clock.wall % 900000, clock.wall - clock.wall % 900000 + 900000);
        EXPECT_NEAR(g_Spotprice->current, quarter.minimum, 1e-3);

        /* A price stored for a past quarter of the month counts at once. */
        Deliver("[" + Row("0.001", "\"2025-10-03T10:00:00+02:00\"") + "]");
        Spotprice_Update(g_Spotprice);
        // 0.001 SEK is 0.1 öre, below the lowest price so far. The quarter was already counted by
        // the earlier updates, so a month total that only moved forward would miss the change.
        EXPECT_NEAR(g_Spotprice->month.minimum.price, 0.1, 1e-5);
        EXPECT_EQ(g_Spotprice->month.minimum.time.epoch, LocalMs("2025-10-03 10:00"));
        /* A clock set back is walked anew. */
        clock.SetWall(LocalMs("2025-10-02 00:10"));
        Spotprice_Update(g_Spotprice);
        // The files still hold the old price for 3 October, but this window ends on 2 October at
        // 00:10, so the rows and the series agree again.
        SqlWindow early = SqliteWindow(files, LocalMs("2025-10-01 00:00"), clock.wall);
        EXPECT_EQ(g_Spotprice->month.count, (uint32_t)early.count);
        EXPECT_NEAR(g_Spotprice->month.mean, early.mean, 1e-3);
        // Dropping the sole subscriber ends the source, and the next case gets a new one with no
        // figures carried over.
        Spotprice_DisposeGlobal(&subscriber);
    }
}

// An empty window keeps its starting values: the extremes at plus and minus 9999999, a midrange of
// 0 and a mean that is NaN. Whoever shows the figures has to look at count, valid or isnan first.
TEST_F(SpotpriceTest, AWindowWithoutPricesIsNoFigure)
{
    clock.SetWall(LocalMs("2025-10-20 09:10"));
    ASSERT_EQ(Spotprice_InitializeGlobal(&subscriber), 0);
    Deliver("[" + Row("0.42", "\"2025-10-19T10:00:00+02:00\"") + "]");   /* yesterday only */
    Spotprice_Update(g_Spotprice);
    for (const SpotpriceSpanStats *s : {&g_Spotprice->today, &g_Spotprice->forward}) {
        EXPECT_EQ(s->count, 0u);
        EXPECT_EQ(s->minimum.price, 9999999.0f);
        EXPECT_EQ(s->maximum.price, -9999999.0f);
        EXPECT_EQ(s->midrange, 0.0f);
        EXPECT_TRUE(isnan(s->mean));
        EXPECT_EQ(s->minimum.valid, 0);
    }
    // Yesterday, 19 October, lies in the same month, so its one price counts here while today and
    // forward stay empty.
    EXPECT_EQ(g_Spotprice->month.count, 1u);
    EXPECT_EQ(g_Spotprice->current, 0.0f);   /* the slot of now is empty: unchanged */
    DateTimeMS from, to;
    DateTimeMS_SetEpoch(&from, LocalMs("2025-10-20 00:00"));
    DateTimeMS_SetEpoch(&to, LocalMs("2025-10-21 00:00"));
    SpotpriceSpanStats stats{};
    // The direct call reports an empty window and a missing end alike with -1. Moving the start
    // back one day takes in the price of 19 October, and the call succeeds with 42 öre.
    EXPECT_EQ(SpotpriceServer_GetSpanStats(g_Spotprice, &from, &to, &stats), -1);
    EXPECT_EQ(SpotpriceServer_GetSpanStats(g_Spotprice, &from, nullptr, &stats), -1);
    DateTimeMS_SetEpoch(&from, LocalMs("2025-10-19 00:00"));
    ASSERT_EQ(SpotpriceServer_GetSpanStats(g_Spotprice, &from, &to, &stats), 0);
    EXPECT_NEAR(stats.minimum.price, 42.0, 1e-4);
    EXPECT_EQ(stats.minimum.time.epoch, LocalMs("2025-10-19 10:00"));
}

TEST_F(SpotpriceTest, BeforeTheClockIsSetNothingIsCreatedOrComputed)
{
    // This is a moment in July 2017, which the source takes for a clock that is not set.
    // Initialization still succeeds, but without a series, so users of the source must expect a
    // null one.
    clock.SetWall(1500000000000ULL);
    ASSERT_EQ(Spotprice_InitializeGlobal(&subscriber), 0);
    EXPECT_EQ(g_Spotprice->series, nullptr);
    EXPECT_EQ(ReadWholeFile(std::string("TS/") + SPOTPRICE_SERIES_UUID + ".ts"), "");
    Spotprice_Update(g_Spotprice);
    EXPECT_EQ(g_Spotprice->today.minimum.price, 9999999.0f);
    EXPECT_EQ(g_Spotprice->area, 0);
    /* The clock set: the next minute's update opens the series. */
    clock.SetWall(LocalMs("2025-10-20 09:10"));
    Spotprice_Update(g_Spotprice);
    ASSERT_NE(g_Spotprice->series, nullptr);
    EXPECT_EQ(g_Spotprice->series->ringSlots, SPOTPRICE_RING_SLOTS);
}

// A wrong interval gets a newly made series and result 0, a wrong ring is reshaped and gives 1.
// Both log a warning; a missing series is made without one.
TEST_F(SpotpriceTest, TheSeriesIsCheckedAndReshapedOnOpen)
{
    struct Case {
        const char *name;
        uint64_t interval, ring;      /* an existing series; interval 0: none */
        int result;
        const char *warning;          /* the start of the line, "" none */
    };
    const Case cases[] = {
        {"no series yet", 0, 0, 0, ""},
        {"a sound series", SPOTPRICE_INTERVAL_MS, SPOTPRICE_RING_SLOTS, 0, ""},
        {"another interval", 3600000, SPOTPRICE_RING_SLOTS, 0, "CDB interval mismatch. Expected 900000, got 3600000!"},
        {"a linear series", SPOTPRICE_INTERVAL_MS, 0, 1, "CDB ring mismatch. Expected 6144 intervals, got 0!"},
        {"another ring", SPOTPRICE_INTERVAL_MS, 96, 1, "CDB ring mismatch. Expected 6144 intervals, got 96!"},
    };
    uint64_t now = LocalMs("2025-10-20 09:10");
    clock.SetWall(now);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TimeSeriesRegistry_Dispose();
        RunCommand("rm -rf TS");
        if (c.interval)
            PrepareSeries(LocalMs("2025-10-01 00:00"), c.interval, c.ring);
        log.lines.clear();
        // A local source is enough, because the function works on the record it is given and not
        // on g_Spotprice.
        Spotprice source{};
        EXPECT_EQ(Spotprice_CreateDatabase(&source, now), c.result);
        ASSERT_NE(source.series, nullptr);
        EXPECT_EQ(source.series->interval, SPOTPRICE_INTERVAL_MS);
        EXPECT_EQ(source.series->ringSlots, SPOTPRICE_RING_SLOTS);
        EXPECT_EQ(source.series->type, FLOAT);
        bool warned = false;
        // rfind with position 0 tests whether the line starts with the text. An empty text would
        // match any line, so *c.warning is checked first.
        for (const LoggedLine &l : log.lines)
            warned |= l.level == NLOG_LEVEL_WRN && *c.warning && l.message.rfind(c.warning, 0) == 0;
        EXPECT_EQ(warned, *c.warning != 0);
        // The sound series is left out because it must keep its own start of 1 October.
        if (c.interval != SPOTPRICE_INTERVAL_MS || c.ring != SPOTPRICE_RING_SLOTS) {
            /* Made or reshaped here: a ring restarting at 00:00 UTC of yesterday. */
            EXPECT_EQ(source.series->start, LocalMs("2025-10-19 02:00"));
            // Both strings are handed over to the caller, who frees them through WAllocator.
            char *name = nullptr, *description = nullptr;
            ASSERT_EQ(TimeSeriesMeta_Get(SPOTPRICE_SERIES_UUID, &name, &description), 0);
            EXPECT_STREQ(name, "Spotpris");
            WAllocator_Free(name);
            WAllocator_Free(description);
        }
        // PrepareSeries sets no unit, so the unit is checked where the source made the series
        // itself, not where it reshaped an existing one.
        if (c.interval != SPOTPRICE_INTERVAL_MS) {
            EXPECT_STREQ(source.series->unit, "öre/kWh");
        }
        // The function leaves the series acquired. The hold is given back before the next case
        // empties the registry and deletes the files.
        TimeSeriesRegistry_Release(SPOTPRICE_SERIES_UUID, 1);
    }
    /* Without a valid clock a series is neither made nor reshaped. */
    TimeSeriesRegistry_Dispose();
    RunCommand("rm -rf TS");
    Spotprice source{};
    EXPECT_EQ(Spotprice_CreateDatabase(&source, 1500000000000ULL), -5);
    EXPECT_EQ(source.series, nullptr);
    // A refused open must not keep the writer's hold, or a later try with a valid clock could not
    // get the series.
    EXPECT_EQ(TimeSeriesRegistry_HasWriter(SPOTPRICE_SERIES_UUID), 0);
}

TEST_F(SpotpriceTest, SlotsStartAtTheLocalHourAndSortByPriceOrTime)
{
    clock.SetWall(LocalMs("2025-10-20 09:10"));
    ASSERT_EQ(Spotprice_InitializeGlobal(&subscriber), 0);
    Deliver("[" + Row("0.30", "\"2025-10-20T10:00:00+02:00\"") + "," + Row("0.10", "\"2025-10-20T10:30:00+02:00\"") +
            "," + Row("0.20", "\"2025-10-20T10:45:00+02:00\"") + "]");
    DateTimeMS at;
    // 10:40:17 is rounded down to the local hour, so the five slots are 10:00, 10:15, 10:30, 10:45
    // and 11:00. The quarters 10:15 and 11:00 have no price.
    DateTimeMS_SetEpoch(&at, LocalMs("2025-10-20 10:40") + 17000);
    SpotpriceSlot slots[5];
    // Set beforehand to show that the call clears the flag and does not merely leave it alone.
    for (SpotpriceSlot &s : slots)
        s.selected = 1;
    ASSERT_EQ(SpotpriceServer_Getvalues(g_Spotprice, &at, slots, 5), 0);
    // A -1 marks a quarter without a price; such a slot still gets its time, but is invalid with
    // price 0.
    const double prices[] = {30, -1, 10, 20, -1};
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(slots[i].time.epoch, LocalMs("2025-10-20 10:00") + (uint64_t)i * 900000);
        EXPECT_EQ(slots[i].valid, prices[i] >= 0);
        EXPECT_NEAR(slots[i].price, prices[i] >= 0 ? prices[i] : 0.0, 1e-4);
        EXPECT_EQ(slots[i].selected, 0);
    }
    struct Case {
        uint8_t byTime, descending;
        int order[5];    /* original indexes; the two invalid ones may come in either order */
    };
    // By price, invalid slots come last in both directions: ascending gives 10, 20, 30 and then
    // the two empty ones, although their price of 0 is the lowest. By time they are ordered like
    // the others.
    const Case cases[] = {{0, 0, {2, 3, 0, -1, -1}}, {0, 1, {0, 3, 2, -1, -1}}, {1, 1, {4, 3, 2, 1, 0}},
                          {1, 0, {0, 1, 2, 3, 4}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (int)c.byTime << (int)c.descending);
        SpotpriceSlot sorted[5];
        // Sorting happens in place, so each case works on a copy and slots stays as the reference
        // for the original indexes.
        memcpy(sorted, slots, sizeof(sorted));
        SpotpriceServer_Sortvalues(sorted, 5, c.byTime, c.descending);
        for (int i = 0; i < 5; i++) {
            if (c.order[i] < 0)
                EXPECT_EQ(sorted[i].valid, 0);
            else
                EXPECT_EQ(sorted[i].time.epoch, slots[c.order[i]].time.epoch);
        }
    }
    Spotprice none{};
    // A source without a series gives -1 for the slots but -2 for a single value, where -1 means
    // that the quarter is empty. The output pointer may be null: 10:40:17 falls in the 10:30
    // quarter, which has a price, and 10:15 has none.
    EXPECT_EQ(SpotpriceServer_Getvalues(&none, &at, slots, 5), -1);
    EXPECT_EQ(SpotpriceServer_GetValue(&none, &at, nullptr), -2);
    EXPECT_EQ(SpotpriceServer_GetValue(g_Spotprice, &at, nullptr), 0);
    DateTimeMS_SetEpoch(&at, LocalMs("2025-10-20 10:15"));
    EXPECT_EQ(SpotpriceServer_GetValue(g_Spotprice, &at, nullptr), -1);
}

TEST_F(SpotpriceTest, LocalDaysHaveTheirRealNumberOfQuarters)
{
    const char *days[] = {"2025-03-30", "2025-10-26", "2025-06-01", "2026-03-29", "2026-10-25"};
    std::string script = "for t in [";
    for (const char *d : days)
        script += "'" + std::string(d) + "',";
    // The two midnights are turned into timestamps before subtracting. Python ignores the offsets
    // when it subtracts datetimes that share a time zone object, which would give 24 hours for
    // each day.
    script += "]:\n    d = datetime.date.fromisoformat(t)\n    n = d + datetime.timedelta(days=1)\n"
              "    a = datetime.datetime(d.year, d.month, d.day, tzinfo=Z).timestamp()\n"
              "    b = datetime.datetime(n.year, n.month, n.day, tzinfo=Z).timestamp()\n"
              "    print(int((b - a) // 900))\n";
    std::vector<std::string> oracle = Python(script);
    ASSERT_EQ(oracle.size(), 5u);
    for (int i = 0; i < 5; i++) {
        DateTimeMS at;
        // 22:30 lies after the clock change, so the length must come from the whole local day and
        // not from the offset in force at that moment.
        DateTimeMS_SetEpoch(&at, LocalMs(std::string(days[i]) + " 22:30"));
        EXPECT_EQ(SpotpriceServer_DayQuarters(&at), (uint32_t)atoi(oracle[i].c_str())) << days[i];
    }
    // The day summer time starts has 23 hours, 92 quarters, and the day it ends has 25 hours, 100
    // quarters. These literals check the oracle, not the code under test.
    EXPECT_EQ(oracle[0], "92");
    EXPECT_EQ(oracle[1], "100");
}

// An answer carries the id of the source that asked, and is dropped unless that source is still
// the current one.
TEST_F(SpotpriceTest, AnAnswerForASourceThatIsGoneIsDropped)
{
    clock.SetWall(LocalMs("2025-10-20 09:10"));
    ASSERT_EQ(Spotprice_InitializeGlobal(&subscriber), 0);
    uint32_t first = g_Spotprice->id;
    // The address of this variable serves as a second subscriber. The source lives until its last
    // subscriber has gone, so the first dispose must leave it standing.
    int other = 0;
    ASSERT_EQ(Spotprice_InitializeGlobal(&other), 0);
    Spotprice_DisposeGlobal(&subscriber);
    ASSERT_NE(g_Spotprice, nullptr);           /* one subscriber left */
    Spotprice_DisposeGlobal(&other);
    EXPECT_EQ(g_Spotprice, nullptr);
    Deliver("[]", 0, 0, first);                /* no source: nothing to touch */
    ASSERT_EQ(Spotprice_InitializeGlobal(&subscriber), 0);
    // The new source must not reuse the old id, or a late answer meant for its predecessor would
    // be stored. The -1 below shows that the 50 öre were not written.
    ASSERT_NE(g_Spotprice->id, first);
    Deliver("[" + Row("0.5", "\"2025-10-20T10:00:00+02:00\"") + "]", 0, 0, first);
    EXPECT_EQ(Stored(LocalMs("2025-10-20 10:00")), -1.0);
    // A null subscriber is refused and not counted, and disposing null leaves the running source
    // alone.
    EXPECT_EQ(Spotprice_InitializeGlobal(nullptr), -1);
    Spotprice_DisposeGlobal(nullptr);
    EXPECT_NE(g_Spotprice, nullptr);
}
