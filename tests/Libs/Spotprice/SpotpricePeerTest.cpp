/* The price source against the loopback stand-in of the price service over
 * TLS: what it asks for and when, what it keeps of the answers on both
 * daylight-saving days, and what a failed, hung or junk answer leaves. */
#include "SpotpriceTestSupport.h"

#include <algorithm>

// Joins the price source to a local peer that serves the files the tests write and records every
// path asked for. A test writes day files, sets the wall clock, calls StartSource, then takes
// turns until a stored price, a request or a log line appears. The clock is moved by hand, so due
// times can be checked exactly. A test that starts the source more than once must dispose it in
// between with the same subscriber pointer.
struct SpotpricePeerTest : SpotpriceFixture {
    WebPeer peer;

    void SetUp() override
    {
        SpotpriceFixture::SetUp();
        // Day files must land in the folder the peer serves; the length of this prefix is also
        // what the tests cut from a file's name to get its request path.
        fixtures = peer.Folder();
        ASSERT_TRUE(peer.Start(root.dir.path));
        Spotprice_SetHost(peer.Host().c_str());
    }

    /* Subscribes and lets the first runs of both tasks come, 10 s later. */
    void StartSource()
    {
        // A failed ASSERT here leaves only this helper, and the calling test goes on.
        ASSERT_EQ(Spotprice_InitializeGlobal(&subscriber), 0);
        Turn();
        clock.Advance(SPOTPRICE_FIRST_RUN_MS);
        Turn();
        Turn();
    }
    bool Asked(const std::string &path) { return Count(path) > 0; }
    // Matches whole paths and counts from the start of the peer, not from the last StartSource.
    int Count(const std::string &path)
    {
        const std::vector<std::string> &r = peer.Requests();
        return (int)std::count(r.begin(), r.end(), path);
    }
    bool HasLine(int32_t level, const std::string &message)
    {
        return Logged(level, message);
    }
};

TEST_F(SpotpricePeerTest, BothDaylightSavingDaysAreKeptQuarterByQuarter)
{
    struct Case {
        const char *now, *today, *tomorrow;
        uint32_t quarters;
    };
    // Spring's day has 23 hours, 23 * 4 = 92 quarters; autumn's has 25, 25 * 4 = 100.
    const Case cases[] = {{"2025-03-30 17:00", "2025-03-30", "2025-03-31", 92},
                          {"2025-10-26 17:00", "2025-10-26", "2025-10-27", 100}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.now);
        // Nothing kept from the previous case may satisfy this one, neither the registry nor the
        // files.
        TimeSeriesRegistry_Dispose();
        RunCommand("rm -rf TS");
        std::vector<PriceRow> rows = WriteDays(3, {c.today, c.tomorrow});
        clock.SetWall(LocalMs(c.now));
        StartSource();
        // Today and tomorrow are separate requests, so a price from each end of the rows is
        // awaited.
        ASSERT_TRUE(RunUntil([&] { return Stored(rows.back().ms) >= 0 && Stored(rows.front().ms) >= 0; }));
        std::string path = DayFile(3, c.today).substr(fixtures.size());
        EXPECT_TRUE(Asked(path)) << path;
        EXPECT_TRUE(Asked(DayFile(3, c.tomorrow).substr(fixtures.size())));
        // Prices are stored as a hundred times the row's sek: 0.5 reads back as 50.
        for (const PriceRow &r : rows)
            ASSERT_NEAR(Stored(r.ms), r.sek * 100.0, 1e-3) << r.ms;

        /* The day's slots from its local midnight, one per row. */
        DateTimeMS day;
        DateTimeMS_SetEpoch(&day, LocalMs(std::string(c.today) + " 00:00"));
        ASSERT_EQ(SpotpriceServer_DayQuarters(&day), c.quarters);
        std::vector<SpotpriceSlot> slots(c.quarters);
        ASSERT_EQ(SpotpriceServer_Getvalues(g_Spotprice, &day, slots.data(), c.quarters), 0);
        for (uint32_t i = 0; i < c.quarters; i++) {
            EXPECT_EQ(slots[i].time.epoch, rows[i].ms);
            EXPECT_TRUE(slots[i].valid);
        }
        /* After 16:15 the next fetch is tomorrow at 16:15. */
        EXPECT_EQ(g_Spotprice->pollTask->suspendUntilWall, LocalMs(std::string(c.tomorrow) + " 16:15"));
        if (c.quarters == 100) {
            /* The repeated hour: eight distinct quarters, both 02:15 among them. */
            EXPECT_EQ(rows[9].ms, 1761437700000ULL);
            // Row 13 is 3 h 15 min after midnight and row 9 is 2 h 15 min, 3600000 ms apart, yet
            // both read 02:15 because the clock went back an hour in between.
            EXPECT_EQ(rows[13].ms, 1761441300000ULL);
        }
        Spotprice_DisposeGlobal(&subscriber);
        WebPeer_EndRequests(&clock.mono);
    }
}

TEST_F(SpotpricePeerTest, FailedHungAndJunkAnswersStoreNothing)
{
    struct Case {
        const char *mode;
        uint64_t waitMs;          /* monotonic time let pass once asked */
        const char *message;
    };
    const Case cases[] = {
        {"fail", 0, "Spotprice_Callback: Error fetching spotprice! Errorcode: 500"},
        {"junk", 0, "Spotprice_Callback: Failed to parse JSON response."},
        {"hang", SPOTPRICE_FETCH_TIMEOUT_MS + 1000, "Spotprice_Callback: Error fetching spotprice! Errorcode: 1"},
    };
    WriteDays(3, {"2025-10-20"});
    clock.SetWall(LocalMs("2025-10-20 09:10"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        peer.SetMode(c.mode);
        // Earlier cases' log lines are dropped, and their requests are counted below, so only this
        // case's own can end the waits.
        log.lines.clear();
        size_t asked = peer.Requests().size();
        StartSource();
        ASSERT_TRUE(RunUntil([&] { return peer.Requests().size() > asked; }));
        if (c.waitMs) {
            // The condition never holds, so this only takes turns; the jump after it carries the
            // hung request past its time limit.
            RunUntil([] { return false; }, 300);
            clock.Advance(c.waitMs);
        }
        ASSERT_TRUE(RunUntil([&] { return HasLine(NLOG_LEVEL_ERR, c.message); }));
        // A valid file for this day exists, so -1 (nothing stored) is due to the peer's mode, not
        // to a missing price.
        EXPECT_EQ(Stored(LocalMs("2025-10-20 10:00")), -1.0);
        /* A failure waits for the next 16:15. */
        EXPECT_EQ(g_Spotprice->pollTask->suspendUntilWall, LocalMs("2025-10-20 16:15"));
        Spotprice_DisposeGlobal(&subscriber);
        // Time passes the fetch limit again after disposal, so that a request still open can end
        // before the next case.
        clock.Advance(SPOTPRICE_FETCH_TIMEOUT_MS + 1000);
        RunUntil([] { return false; }, 200);
    }
}

TEST_F(SpotpricePeerTest, FetchesAtQuarterPastFourAndOnAnAreaChange)
{
    WriteDays(3, {"2025-10-20", "2025-10-21"});
    WriteDays(1, {"2025-10-20"});
    clock.SetWall(LocalMs("2025-10-20 09:10"));
    StartSource();
    // 23:45 is the day's last quarter.
    ASSERT_TRUE(RunUntil([&] { return Stored(LocalMs("2025-10-20 23:45")) >= 0; }));
    EXPECT_TRUE(Asked("/api/v1/prices/2025/10-20_SE3.json"));
    EXPECT_FALSE(Asked("/api/v1/prices/2025/10-21_SE3.json"));     /* not yet published */
    EXPECT_EQ(g_Spotprice->pollTask->suspendUntilWall, LocalMs("2025-10-20 16:15"));
    EXPECT_EQ(g_Spotprice->area, 3);
    EXPECT_TRUE(HasLine(NLOG_LEVEL_WRN, "Spotprice: Change in area-code detected! Forcing a poll..."));

    /* Another area in config.json: the next minute's update fetches it. */
    SetArea(1);
    // The first fetch logged the same warning, which would otherwise pass for the new one.
    log.lines.clear();
    clock.Advance(61000);
    ASSERT_TRUE(RunUntil([&] { return g_Spotprice->area == 1; }));
    EXPECT_TRUE(HasLine(NLOG_LEVEL_WRN, "Spotprice: Change in area-code detected! Forcing a poll..."));
    ASSERT_TRUE(RunUntil([&] { return Asked("/api/v1/prices/2025/10-20_SE1.json"); }));

    /* 16:15: today and tomorrow again, then tomorrow at 16:15. */
    SetArea(3);
    // Tomorrow's SE3 path was shown above not to have been asked for, so its appearance proves a
    // new fetch.
    clock.SetWall(LocalMs("2025-10-20 16:15"));
    clock.Advance(61000);
    ASSERT_TRUE(RunUntil([&] { return Asked("/api/v1/prices/2025/10-21_SE3.json"); }));
    EXPECT_EQ(g_Spotprice->pollTask->suspendUntilWall, LocalMs("2025-10-21 16:15"));

    /* An area outside 1..4 is refused before anything is asked. */
    SetArea(7);
    log.lines.clear();
    size_t asked = peer.Requests(300).size();
    clock.Advance(61000);
    // The refusal must be logged before requests are compared; an equal count could otherwise just
    // mean that the update had not run yet.
    EXPECT_TRUE(RunUntil([&] { return HasLine(NLOG_LEVEL_ERR, "Spotprice: Invalid area (7)"); }));
    EXPECT_EQ(peer.Requests(300).size(), asked);
}

TEST_F(SpotpricePeerTest, NothingIsFetchedBeforeTheClockIsSet)
{
    // This is in July 2017, which the source has to treat as a clock not yet set.
    clock.SetWall(1500000000000ULL);
    StartSource();
    for (int i = 0; i < 50; i++)
        Turn();
    EXPECT_TRUE(peer.Requests(300).empty());
    EXPECT_EQ(g_Spotprice->series, nullptr);
    // The retry is due in 10 s of monotonic time, not at a wall time such as 16:15.
    EXPECT_EQ(g_Spotprice->pollTask->suspendUntilMono, clock.mono + 10000);
    // The minimum still holds its high starting value, so no price has lowered it.
    EXPECT_EQ(g_Spotprice->today.minimum.price, 9999999.0f);
}

TEST_F(SpotpricePeerTest, ARequestDoesNotOutliveItsSource)
{
    WriteDays(3, {"2025-10-20"});
    clock.SetWall(LocalMs("2025-10-20 09:10"));
    StartSource();
    /* Gone while its requests run; a new source takes its place. */
    Spotprice_DisposeGlobal(&subscriber);
    // Only the address matters: it tells this subscriber from the first.
    int other = 0;
    ASSERT_EQ(Spotprice_InitializeGlobal(&other), 0);
    // Without a request seen by the peer, the missing price below would prove nothing.
    ASSERT_TRUE(RunUntil([&] { return !peer.Requests().empty(); }));
    // More turns give a late answer time to arrive and be wrongly stored.
    RunUntil([] { return false; }, 1500);
    EXPECT_EQ(Stored(LocalMs("2025-10-20 10:00")), -1.0);
    Spotprice_DisposeGlobal(&other);
}
