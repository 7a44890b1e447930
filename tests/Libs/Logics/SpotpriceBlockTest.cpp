/* The spot-price blocks in a program, on prices from the fixture answers
 * in the source's series: their figures against sqlite3 over the same
 * rows, spans, the displacement's range, the selector's maps against a
 * python selection on both daylight-saving days, and windows without
 * prices. */
#include "LogicTestSupport.h"

#include "../Spotprice/SpotpriceTestSupport.h"

#include <algorithm>
#include <math.h>

using namespace logictest;

namespace {

// These numbers are the type argument of Block(); the id in front of them is the test's own
// choice, and outputs are later looked up by that id.
constexpr int SPOTPRICE = 1401, DISPLACEMENT = 1402, SELECTOR = 1403, DECIMAL_INPUT = 4;

// Fixture for tests that drive the blocks through process-wide state: the time zone, g_VaruRori
// and the source g_Spotprice. The usual order in a test is clock, PrepareSeries where older rows
// are needed, Load, delivery of prices, then Tick. Delivery comes after Load because the source
// exists only while a block subscribes to it.
struct SpotpriceBlockTest : LogicTest {
    std::string fixtures;

    void SetUp() override
    {
        LogicTest::SetUp();
        // POSIX counts the offset westwards, so CET-1 is one hour ahead of UTC. Summer time runs
        // from the last Sunday of March at 02:00 to the last Sunday of October at 03:00, which
        // gives 2025-03-30 23 hours and 2025-10-26 25 hours.
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
        g_VaruRori.timeZoneApplied = 1;
        // The area must be the same 3 that DeliverDays passes when it writes and names the answer
        // files.
        g_VaruRori.config = json_pack("{s:i}", "area", 3);
        fixtures = dir.dir.File("fixtures");
    }
    void TearDown() override
    {
        // The base goes first because several tests leave their program loaded; the source can be
        // gone, as the next line expects, only after those blocks are. The configuration is
        // released after that, so it outlives every subscriber.
        LogicTest::TearDown();
        EXPECT_EQ(g_Spotprice, nullptr);     /* the blocks were its only subscribers */
        // json_pack gave the fixture its own reference, which is given back here. The pointer and
        // the time zone are reset too, since both are global and would otherwise reach the next
        // test in the process.
        json_decref(g_VaruRori.config);
        g_VaruRori.config = nullptr;
        g_VaruRori.timeZoneApplied = 0;
        unsetenv("TZ");
        tzset();
    }

    /* A ring series that reaches back to startMs, made before the source
     * opens it (a new source starts its ring yesterday). */
    void PrepareSeries(uint64_t startMs)
    {
        // Acquire and Release are paired, so the helper keeps no hold on the series once it is
        // laid out. The ring's start is given both to Create and to SetCircular. A failing ASSERT
        // ends this helper and not the test that called it.
        TimeSeries *series = nullptr;
        ASSERT_EQ(TimeSeriesRegistry_Acquire(SPOTPRICE_SERIES_UUID, 1, &series), 1);
        ASSERT_EQ(TimeSeries_Create(series, startMs, SPOTPRICE_INTERVAL_MS, FLOAT), 0);
        ASSERT_EQ(TimeSeries_SetCircular(series, SPOTPRICE_RING_SLOTS, startMs), 0);
        ASSERT_EQ(TimeSeriesRegistry_Release(SPOTPRICE_SERIES_UUID, 1), 0);
    }
    /* The answers of these days handed to the source; their files. */
    std::vector<std::string> DeliverDays(const std::vector<std::string> &days)
    {
        // Needs a live g_Spotprice, so a program with a spot-price block must be loaded first. The
        // same files serve as the answers for the source and, through the returned paths, as the
        // rows sqlite3 computes the expected figures from.
        SpotpriceAnswers_Write(fixtures, 3, days);
        std::vector<std::string> files;
        for (const std::string &d : days) {
            files.push_back(SpotpriceAnswers_DayFile(fixtures, 3, d));
            SpotpriceAnswers_Deliver(ReadWholeFile(files.back()));
        }
        // One update after the last answer is enough for all days; Tick is still left to the
        // caller, as the blocks' outputs change there.
        Spotprice_Update(g_Spotprice);
        return files;
    }
    void DeliverRow(double sek, const std::string &timeStart)
    {
        // One row in the format of a day's answer. The price is in SEK per kWh while the blocks
        // show a hundredth of it as the unit: 0.42 comes out as 42. to_string writes six decimals,
        // so 0.0001 survives. No update is run here; callers that need one call Spotprice_Update
        // themselves.
        SpotpriceAnswers_Deliver("[{\"SEK_per_kWh\": " + std::to_string(sek) + ", \"time_start\": \"" + timeStart +
                                 "\"}]");
    }
    std::string Map(Logic *logic, uint32_t id, const char *name)
    {
        // A missing output or a null text reads "none", which keeps it apart from the empty map
        // that a selector shows before the clock is set.
        wString *map = (wString *)Output(logic, id, "STRING", name);
        return map && map->text ? map->text : "none";
    }
};

// A decimal block without inputs that stands in for a connected signal: DecWires ties its id to an
// input by name, and SetDec changes its value between ticks.
std::string DecimalInput(int id) { return Block(id, DECIMAL_INPUT, "{\"Scope\": 0}"); }

} // namespace

// Loads one block for each type, reads all of them after a single tick and compares them with
// figures computed from the same files outside the program.
TEST_F(SpotpriceBlockTest, EachTypeGivesItsWindowsFigureWithItsTime)
{
    // The month types need rows from 1 October, so the ring has to start before that day.
    PrepareSeries(LocalMs("2025-09-30 00:00"));
    // The time lies 10 minutes 30 seconds into an hour, so the start of the hour, the start of the
    // quarter and now are all told apart: the first two are 17:00, and TimeToPrice has to count
    // from 17:10:30.
    clock.SetWall(LocalMs("2025-10-20 17:10") + 30000);
    /* Days spread over the month, today and tomorrow. */
    std::vector<std::string> days = {"2025-10-01", "2025-10-09", "2025-10-19", "2025-10-20", "2025-10-21"};
    std::vector<std::string> blocks = {DecimalInput(50)};
    // 0 to 16 are the valid types; 20 stands for a setting out of range and must give an error.
    const int types[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 20};
    for (int t : types)
        blocks.push_back(Block(100 + t, SPOTPRICE, "{\"Type\": " + std::to_string(t) + "}"));
    // The setting 5 differs from the type 0 that bad input has to fall back to, so the last check
    // of this test can tell the fallback from the setting.
    blocks.push_back(Block(200, SPOTPRICE, "{\"Type\": 5}", DecWires({{"Type", 50}})));
    Logic *logic = Load(Program(blocks));
    ASSERT_NE(logic, nullptr);
    ASSERT_NE(g_Spotprice, nullptr);
    std::vector<std::string> files = DeliverDays(days);

    uint64_t now = clock.wall;
    SqlWindow today = SqliteWindow(files, LocalMs("2025-10-20 00:00"), LocalMs("2025-10-21 00:00"));
    // The forward window starts at the current hour and not at now, and it ends with tomorrow: 7 +
    // 24 hours, or 124 quarters.
    SqlWindow forward = SqliteWindow(files, LocalMs("2025-10-20 17:00"), LocalMs("2025-10-22 00:00"));
    // The month ends at now, so the quarter that began at 17:00 still counts and the later ones of
    // today do not.
    SqlWindow month = SqliteWindow(files, LocalMs("2025-10-01 00:00"), now);
    SqlWindow quarter = SqliteWindow(files, LocalMs("2025-10-20 17:00"), LocalMs("2025-10-20 17:15"));
    // Checks the oracle itself before it is used: a full day has 96 rows, and a 15 minute window
    // holds one row because its end is not part of it.
    ASSERT_EQ(today.count, 96);
    ASSERT_EQ(quarter.count, 1);
    struct Figure {
        double price;
        uint64_t timeMs;        /* 0: none */
    };
    // Halfway between the extremes, which is neither the mean nor the median: 20 and 120 give 100
    // / 2 + 20 = 70.
    auto mid = [](const SqlWindow &w) { return (w.maximum - w.minimum) / 2 + w.minimum; };
    // The types come in fours of minimum, middle, mean and maximum: 1 to 4 forward, 5 to 8 today,
    // 13 to 16 the month. Only an extreme belongs to one quarter, so the other figures have time
    // 0.
    std::map<int, Figure> expected = {
        {0, {quarter.mean, 0}},
        {1, {forward.minimum, forward.minimumMs}}, {2, {mid(forward), 0}}, {3, {forward.mean, 0}},
        {4, {forward.maximum, forward.maximumMs}},
        {5, {today.minimum, today.minimumMs}},     {6, {mid(today), 0}},   {7, {today.mean, 0}},
        {8, {today.maximum, today.maximumMs}},
        {13, {month.minimum, month.minimumMs}},    {14, {mid(month), 0}},  {15, {month.mean, 0}},
        {16, {month.maximum, month.maximumMs}}};
    // Types 9 to 12 must give the same figures as 1 to 4, so 9 takes the entry of 1 and 12 that of
    // 4.
    for (int t = 9; t <= 12; t++)
        expected[t] = expected[t - 8];
    Tick(logic);
    for (int t : types) {
        SCOPED_TRACE("Type " + std::to_string(t));
        uint32_t id = 100 + t;
        if (t > 16) {
            EXPECT_EQ(Bool(logic, id, "Error"), 1);
            EXPECT_EQ(Dec(logic, id, "Price"), 0.0);
            continue;
        }
        const Figure &f = expected[t];
        EXPECT_EQ(Bool(logic, id, "Error"), 0);
        // The tolerance is a thousandth of the price plus a small constant, which keeps it above
        // zero for a price of 0; fabs does the same for negative prices.
        EXPECT_NEAR(Dec(logic, id, "Price"), f.price, 1e-3 * fabs(f.price) + 1e-4);
        EXPECT_EQ(Dec(logic, id, "Time"), f.timeMs / 1000.0);
        // The outputs are in seconds while the clock is in milliseconds. The difference is signed,
        // so a quarter that has passed gives a negative time, and a figure without a time gives 0
        // and not minus now.
        EXPECT_NEAR(Dec(logic, id, "TimeToPrice"), f.timeMs ? f.timeMs / 1000.0 - now / 1000.0 : 0.0, 1e-6);
    }
    EXPECT_LT(Dec(logic, 105, "TimeToPrice"), 0.0) << "today's cheapest quarter has passed at 17:10";

    /* A connected "Type" wins over the setting; outside 0..16 it reads 0. */
    const std::pair<double, int> connected[] = {{8, 8}, {17, 0}, {-1, 0}, {16, 16}, {NAN, 0}};
    // NAN has its own case because it compares false with both bounds, so a plain range test would
    // let it through to an index. All three bad inputs must give type 0, the current quarter.
    for (auto [input, type] : connected) {
        SetDec(logic, 50, input);
        Tick(logic);
        EXPECT_NEAR(Dec(logic, 200, "Price"), expected[type].price, 1e-3 * fabs(expected[type].price) + 1e-4) << input;
    }
}

// Follows blocks with connected StartTime and EndTime through a first reading, a later price, a
// changed span and a span without rows.
TEST_F(SpotpriceBlockTest, ASpanIsReadOncePerChangeOfItsStartEndOrType)
{
    PrepareSeries(LocalMs("2025-10-18 00:00"));
    clock.SetWall(LocalMs("2025-10-20 17:10"));
    std::vector<std::string> blocks = {DecimalInput(60), DecimalInput(61), DecimalInput(62)};
    for (int t : {0, 1, 2, 3, 4, 7})
        blocks.push_back(Block(100 + t, SPOTPRICE, "{\"Type\": " + std::to_string(t) + "}",
                               DecWires({{"StartTime", 61}, {"EndTime", 62}})));
    // This block takes its type from an input as well, so its type and its span can change in the
    // same tick.
    blocks.push_back(Block(120, SPOTPRICE, "{}", DecWires({{"Type", 60}, {"StartTime", 61}, {"EndTime", 62}})));
    Logic *logic = Load(Program(blocks));
    ASSERT_NE(logic, nullptr);
    std::vector<std::string> files = DeliverDays({"2025-10-20", "2025-10-21"});
    /* Both ends are taken to the start of their local hour. */
    SetDec(logic, 61, LocalMs("2025-10-20 06:20") / 1000.0 + 17);
    // 06:20:17 becomes 06:00 and 10:45 becomes 10:00, which leaves four hours, or 16 quarters. Had
    // the end been rounded up, the count would be 20.
    SetDec(logic, 62, LocalMs("2025-10-20 10:45") / 1000.0);
    Tick(logic);
    SqlWindow span = SqliteWindow(files, LocalMs("2025-10-20 06:00"), LocalMs("2025-10-20 10:00"));
    // Type 0 has no current quarter to show within a span; it gives the price of the span's first
    // quarter.
    SqlWindow first = SqliteWindow(files, LocalMs("2025-10-20 06:00"), LocalMs("2025-10-20 06:15"));
    ASSERT_EQ(span.count, 16);
    const std::pair<int, double> prices[] = {{100, first.mean}, {101, span.minimum},
                                             {102, (span.maximum - span.minimum) / 2 + span.minimum},
                                             {103, span.mean}, {104, span.maximum}};
    for (auto [id, price] : prices) {
        EXPECT_EQ(Bool(logic, id, "Error"), 0) << id;
        EXPECT_NEAR(Dec(logic, id, "Price"), price, 1e-3) << id;
    }
    EXPECT_EQ(Dec(logic, 101, "Time"), span.minimumMs / 1000.0);
    EXPECT_EQ(Dec(logic, 104, "Time"), span.maximumMs / 1000.0);
    EXPECT_EQ(Dec(logic, 103, "Time"), 0.0);
    EXPECT_EQ(Bool(logic, 107, "Error"), 1) << "Type 7 has no span figure";
    EXPECT_EQ(Dec(logic, 107, "Price"), 0.0);

    /* A price that arrives later for the same span changes nothing ... */
    DeliverRow(0.0001, "2025-10-20T07:00:00+02:00");
    // The new row would be the span's minimum at 0.01, so a block that read the series again on
    // each tick would show it here.
    Tick(logic);
    EXPECT_NEAR(Dec(logic, 101, "Price"), span.minimum, 1e-3);
    /* ... until the span changes, or the type does. */
    SetDec(logic, 62, LocalMs("2025-10-20 11:10") / 1000.0);
    // The end moves to 11:00, one hour further, and block 120 changes from type 0 to the mean in
    // the same tick.
    SetDec(logic, 60, 3);
    Tick(logic);
    EXPECT_NEAR(Dec(logic, 101, "Price"), 0.01, 1e-4);
    EXPECT_EQ(Dec(logic, 101, "Time"), LocalMs("2025-10-20 07:00") / 1000.0);
    // The files still hold the old price of 07:00, so the mean is put together by hand: the sum of
    // the 16 old quarters, less the old 07:00 price plus 0.01, plus the four quarters from 10:00,
    // divided by 20.
    double mean = (span.mean * span.count + 0.01 - SqliteWindow(files, LocalMs("2025-10-20 07:00"),
                                                                LocalMs("2025-10-20 07:15")).mean +
                   SqliteWindow(files, LocalMs("2025-10-20 10:00"), LocalMs("2025-10-20 11:00")).mean * 4) /
                  20.0;
    EXPECT_NEAR(Dec(logic, 120, "Price"), mean, 1e-3);

    /* A span without prices is no figure. */
    SetDec(logic, 61, LocalMs("2025-10-19 06:00") / 1000.0);
    // The ring covers 19 October but no row was delivered for it. The blocks had valid figures
    // just before, so this also shows that price and time are cleared and do not keep their last
    // values.
    SetDec(logic, 62, LocalMs("2025-10-19 10:00") / 1000.0);
    Tick(logic);
    for (int id : {100, 101, 103, 120}) {
        EXPECT_EQ(Bool(logic, id, "Error"), 1) << id;
        EXPECT_EQ(Dec(logic, id, "Price"), 0.0) << id;
        EXPECT_EQ(Dec(logic, id, "Time"), 0.0) << id;
    }
}

TEST_F(SpotpriceBlockTest, AWindowWithoutPricesShowsErrorAndZeroNeverItsStartValues)
{
    clock.SetWall(LocalMs("2025-10-20 09:10"));
    std::vector<std::string> blocks;
    for (int t : {0, 1, 2, 3, 4, 5, 6, 7, 8, 13, 15})
        blocks.push_back(Block(100 + t, SPOTPRICE, "{\"Type\": " + std::to_string(t) + "}"));
    blocks.push_back(Block(200, DISPLACEMENT));
    blocks.push_back(Block(300, SELECTOR));
    Logic *logic = Load(Program(blocks));
    ASSERT_NE(logic, nullptr);
    // This row lies before today and before the forward window, yet within the month, so types 0
    // to 8 find nothing while 13 and 15 find exactly one price.
    DeliverRow(0.42, "2025-10-19T10:00:00+02:00");     /* yesterday only */
    Spotprice_Update(g_Spotprice);
    Tick(logic);
    for (int t : {0, 1, 2, 3, 4, 5, 6, 7, 8}) {
        SCOPED_TRACE("Type " + std::to_string(t));
        EXPECT_EQ(Bool(logic, 100 + t, "Error"), 1);
        EXPECT_EQ(Dec(logic, 100 + t, "Price"), 0.0);
        EXPECT_EQ(Dec(logic, 100 + t, "Time"), 0.0);
        EXPECT_EQ(Dec(logic, 100 + t, "TimeToPrice"), 0.0);
    }
    EXPECT_EQ(Bool(logic, 113, "Error"), 0);
    // With a single row the minimum and the mean are that row: 0.42 SEK gives 42.
    EXPECT_NEAR(Dec(logic, 113, "Price"), 42.0, 1e-4);
    EXPECT_NEAR(Dec(logic, 115, "Price"), 42.0, 1e-4);
    EXPECT_EQ(Bool(logic, 200, "Error"), 1);
    for (const char *name : {"Lower", "Higher", "Value"})
        EXPECT_EQ(Dec(logic, 200, name), 0.0) << name;
    // A quarter without a price is shown as '?', one for each of the day's 96 quarters, and -1 in
    // NextOn stands for no coming start.
    EXPECT_EQ(Map(logic, 300, "MapToday"), std::string(96, '?'));
    EXPECT_EQ(Bool(logic, 300, "Output"), 0);
    EXPECT_EQ(Dec(logic, 300, "NextOn"), -1.0);
}

TEST_F(SpotpriceBlockTest, DisplacementPlacesTheCurrentPriceInTodaysAndTheForwardRange)
{
    clock.SetWall(LocalMs("2025-10-20 17:10"));
    Logic *logic = Load(Program({Block(1, DISPLACEMENT)}));
    ASSERT_NE(logic, nullptr);
    /* One price today: its minimum is its maximum, no range. */
    DeliverRow(0.50, "2025-10-20T17:00:00+02:00");
    // This gives the forward window a range of 50 to 90, yet the result below stays 0 because
    // today's own range is empty. It is not an error either, since there is a current price.
    DeliverRow(0.90, "2025-10-21T03:00:00+02:00");
    Spotprice_Update(g_Spotprice);
    Tick(logic);
    EXPECT_EQ(Bool(logic, 1, "Error"), 0);
    for (const char *name : {"Lower", "Higher", "Value"})
        EXPECT_EQ(Dec(logic, 1, name), 0.0) << name;
    /* Today 20 .. 120, tomorrow 10 .. 100; the current quarter is 17:00. */
    DeliverRow(0.20, "2025-10-20T08:00:00+02:00");
    DeliverRow(1.20, "2025-10-20T09:00:00+02:00");
    DeliverRow(0.10, "2025-10-21T03:00:00+02:00");
    DeliverRow(1.00, "2025-10-21T04:00:00+02:00");
    struct Case {
        double current;
        double value, lower, higher;
    };
    // The figures follow from the lowest and highest price of both windows together, 10 and 120:
    // the middle is 65 and half the range 55. A price of 37.5 gives (65 - 37.5) / 55 = 50 %, and
    // 92.5 gives -50. Higher carries the value when it is positive, Lower its size when it is
    // negative.
    const Case cases[] = {{0.65, 0, 0, 0}, {0.10, 100, 0, 100}, {1.20, -100, 100, 0}, {0.375, 50, 0, 50},
                          {0.9250, -50, 50, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.current);
        // The same start time is delivered again for each case, so the row replaces the price of
        // the current quarter and the other four stay.
        DeliverRow(c.current, "2025-10-20T17:00:00+02:00");
        Spotprice_Update(g_Spotprice);
        Tick(logic);
        EXPECT_EQ(Bool(logic, 1, "Error"), 0);
        EXPECT_NEAR(Dec(logic, 1, "Value"), c.value, 1e-4);
        EXPECT_NEAR(Dec(logic, 1, "Lower"), c.lower, 1e-4);
        EXPECT_NEAR(Dec(logic, 1, "Higher"), c.higher, 1e-4);
    }
}

/* The selection of one day's map checked against python's n cheapest
 * quarters of the fixture's rows, and the output against the map at the
 * quarter counted from midnight. */
struct SelectorDay {
    const char *day;
    const char *next;
    // Length of the local day in real quarters: 23 hours give 92, 25 hours give 100.
    uint32_t quarters;
};

// Takes each day through a whole cycle of load, selection, a walk through the day and a full
// clean-up, so that the days do not share a series.
TEST_F(SpotpriceBlockTest, SelectorMapsTheCheapestQuartersOfTheRealLocalDay)
{
    const SelectorDay days[] = {{"2025-03-30", "2025-03-31", 92}, {"2025-10-26", "2025-10-27", 100},
                                {"2025-10-20", "2025-10-21", 96}};
    for (const SelectorDay &d : days) {
        SCOPED_TRACE(d.day);
        uint64_t midnight = LocalMs(std::string(d.day) + " 00:00");
        clock.SetWall(midnight + 3600000);
        PrepareSeries(midnight - 86400000ULL);
        // Both selectors take their time from input 2, so the test moves through the day without
        // touching the clock. Block 3 has a fixed count of 12; block 4 takes its count from input
        // 1.
        Logic *logic = Load(Program({DecimalInput(1), DecimalInput(2),
                                     Block(3, SELECTOR, "{\"Quarters\": 12}", DecWires({{"Time", 2}})),
                                     Block(4, SELECTOR, "{}", DecWires({{"Quarters", 1}, {"Time", 2}}))}));
        ASSERT_NE(logic, nullptr);
        SpotpriceAnswers_Write(fixtures, 3, {d.day});
        std::string file = SpotpriceAnswers_DayFile(fixtures, 3, d.day);
        SpotpriceAnswers_Deliver(ReadWholeFile(file));
        /* python: each row's quarter counted from midnight and the prices of
         * the twelve cheapest. */
        std::vector<std::string> oracle = Python(
            "import json\nrows = json.load(open('" + file + "'))\nm = " + std::to_string(midnight / 1000) +
            "\nfor r in rows:\n    print(int((datetime.datetime.fromisoformat(r['time_start']).timestamp() - m) // 900),"
            " round(r['SEK_per_kWh'] * 100, 4))\n"
            "print('cheapest', *sorted(round(r['SEK_per_kWh'] * 100, 4) for r in rows)[:12])\n");
        // One line for each row and the "cheapest" line at the end.
        ASSERT_EQ(oracle.size(), d.quarters + 1);
        std::vector<double> price(d.quarters);
        for (uint32_t i = 0; i < d.quarters; i++) {
            unsigned index = 0;
            double p = 0;
            ASSERT_EQ(sscanf(oracle[i].c_str(), "%u %lf", &index, &p), 2);
            // Shows that the rows are in order without a gap, so that price[i] belongs to
            // character i of the map.
            ASSERT_EQ(index, i);
            price[i] = p;
        }
        // Skips the nine characters of "cheapest " to leave the prices alone.
        std::istringstream cheapest(oracle.back().substr(9));
        std::vector<double> twelve;
        for (double p; cheapest >> p;)
            twelve.push_back(p);

        SetDec(logic, 2, midnight / 1000.0);
        Tick(logic);
        std::string map = Map(logic, 3, "MapToday");
        ASSERT_EQ(map.size(), d.quarters);
        EXPECT_EQ(Map(logic, 3, "MapTomorrow"), std::string(96, '?'));
        std::vector<double> chosen;
        for (uint32_t i = 0; i < d.quarters; i++)
            if (map[i] == '1')
                chosen.push_back(price[i]);
        // Sorted prices are compared, not positions: when two quarters cost the same, either
        // choice is right.
        std::sort(chosen.begin(), chosen.end());
        ASSERT_EQ(chosen.size(), 12u) << map;
        for (size_t i = 0; i < 12; i++)
            EXPECT_NEAR(chosen[i], twelve[i], 1e-3) << map;

        /* Through the day: the output is the map's quarter of now,
         * and the next changes are the map's next "1" and "0". */
        for (uint32_t q = 0; q < d.quarters; q += 3) {
            // Seven seconds into the quarter, so the remaining times must count from now: with the
            // next change one quarter on, 900 - 7 = 893 s.
            uint64_t now = midnight + q * 900000ULL + 7000;
            SetDec(logic, 2, now / 1000.0);
            Tick(logic);
            SCOPED_TRACE(q);
            EXPECT_EQ(Bool(logic, 3), map[q] == '1');
            // The search includes the current quarter. While the output is on, NextOn is therefore
            // the start of this quarter, already past, and TimeToNextOn is 0; the same holds for
            // NextOff while it is off.
            size_t on = map.find('1', q), off = map.find('0', q);
            double nextOn = on == std::string::npos ? -1.0 : (midnight + on * 900000ULL) / 1000.0;
            double nextOff = off == std::string::npos ? -1.0 : (midnight + off * 900000ULL) / 1000.0;
            if (on == std::string::npos)
                EXPECT_EQ(Dec(logic, 3, "NextOn"), -1.0);    /* tomorrow has no price to select */
            else
                EXPECT_EQ(Dec(logic, 3, "NextOn"), nextOn);
            // When no '0' is left today the change would fall into tomorrow, so nothing is
            // compared in that case.
            if (off != std::string::npos) {
                EXPECT_EQ(Dec(logic, 3, "NextOff"), nextOff);
                EXPECT_NEAR(Dec(logic, 3, "TimeToNextOff"), map[q] == '1' ? nextOff - now / 1000.0 : 0.0, 1e-6);
            }
            if (on != std::string::npos) {
                EXPECT_NEAR(Dec(logic, 3, "TimeToNextOn"), map[q] == '1' ? 0.0 : nextOn - now / 1000.0, 1e-6);
            }
        }

        /* The count follows the connected input, held within the day. */
        const std::pair<double, size_t> counts[] = {{0, 0}, {4.9, 4}, {200, d.quarters}, {-3, 0}};
        SetDec(logic, 2, midnight / 1000.0);
        for (auto [input, selected] : counts) {
            SetDec(logic, 1, input);
            Tick(logic);
            std::string m = Map(logic, 4, "MapToday");
            EXPECT_EQ((size_t)std::count(m.begin(), m.end(), '1'), selected) << input;
            // All quarters have a price, so those not selected must read '0' and not '?'.
            EXPECT_EQ(m.find('?'), std::string::npos);
            if (selected == 0) {
                EXPECT_EQ(Bool(logic, 4), 0);
                EXPECT_EQ(Dec(logic, 4, "NextOn"), -1.0);
                EXPECT_EQ(Dec(logic, 4, "TimeToNextOn"), -1.0);
            }
        }
        Dispose(logic);
        // The source has to be gone before the registry is disposed, as it holds the series. The
        // registry is then started anew and the stored series removed, so that PrepareSeries can
        // create the next day's ring; the third day lies before the second.
        ASSERT_EQ(g_Spotprice, nullptr);
        TimeSeriesRegistry_Dispose();
        ASSERT_EQ(TimeSeriesRegistry_Initialize(), 0);
        RunCommand("rm -rf TS");
    }
}

TEST_F(SpotpriceBlockTest, SelectorRunsOnIntoTomorrowAndShowsWhatIsMissing)
{
    clock.SetWall(LocalMs("2025-10-20 22:07"));
    Logic *logic = Load(Program({Block(1, SELECTOR, "{\"Quarters\": 4}")}));
    ASSERT_NE(logic, nullptr);
    DeliverDays({"2025-10-20"});
    Tick(logic);
    std::string today = Map(logic, 1, "MapToday");
    EXPECT_EQ(Map(logic, 1, "MapTomorrow"), std::string(96, '?')) << "fetched, without prices";
    // 22:07 is 22 full hours and no full quarter after midnight: 22 * 4 = 88.
    size_t q = (size_t)((clock.wall - LocalMs("2025-10-20 00:00")) / 900000);
    EXPECT_EQ(q, 88u);
    /* Tomorrow's prices arrive: its cheapest quarters follow today's. */
    DeliverDays({"2025-10-21"});
    Tick(logic);
    std::string tomorrow = Map(logic, 1, "MapTomorrow");
    ASSERT_EQ(tomorrow.size(), 96u);
    EXPECT_EQ(std::count(tomorrow.begin(), tomorrow.end(), '1'), 4);
    // Today's map was read before tomorrow's prices came, and it is still the one that applies:
    // each day selects its own four quarters. If none is left from 88 on, the next start is
    // tomorrow's first '1', counted from tomorrow's midnight.
    size_t on = today.find('1', q);
    uint64_t nextOn = on != std::string::npos ? LocalMs("2025-10-20 00:00") + on * 900000ULL
                                              : LocalMs("2025-10-21 00:00") + tomorrow.find('1') * 900000ULL;
    EXPECT_EQ(Bool(logic, 1), today[q] == '1');
    EXPECT_EQ(Dec(logic, 1, "NextOn"), nextOn / 1000.0);
}

TEST_F(SpotpriceBlockTest, BeforeTheClockIsSetTheSelectorHasNoMapsAndThenFollows)
{
    // A time in 2017, which the source takes as a clock not yet set: it exists but has no series.
    clock.SetWall(1500000000000ULL);
    Logic *logic = Load(Program({Block(1, SELECTOR), Block(2, SPOTPRICE, "{\"Type\": 5}")}));
    ASSERT_NE(logic, nullptr);
    ASSERT_NE(g_Spotprice, nullptr);
    EXPECT_EQ(g_Spotprice->series, nullptr);
    Tick(logic);
    // The maps are empty here and not filled with '?', because without a valid time there is no
    // day to lay out. The selector shows no error, while the price block does.
    EXPECT_EQ(Map(logic, 1, "MapToday"), "");
    EXPECT_EQ(Map(logic, 1, "MapTomorrow"), "");
    EXPECT_EQ(Bool(logic, 1), 0);
    EXPECT_EQ(Bool(logic, 1, "Error"), 0);
    EXPECT_EQ(Bool(logic, 2, "Error"), 1);
    clock.SetWall(LocalMs("2025-10-20 09:10"));
    Spotprice_Update(g_Spotprice);            /* the series is made once the clock is valid */
    ASSERT_NE(g_Spotprice->series, nullptr);
    DeliverDays({"2025-10-20"});
    Tick(logic);
    std::string map = Map(logic, 1, "MapToday");
    // The block has no settings, so five quarters is its default count.
    EXPECT_EQ(std::count(map.begin(), map.end(), '1'), 5) << map;
    EXPECT_EQ(Bool(logic, 2, "Error"), 0);
}

TEST_F(SpotpriceBlockTest, EveryBlockIsASubscriberForItsLife)
{
    clock.SetWall(LocalMs("2025-10-20 09:10"));
    Logic *a = Load(Program({Block(1, SPOTPRICE), Block(2, DISPLACEMENT), Block(3, SELECTOR)}));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(g_Spotprice, nullptr);
    // Each of the three kinds of block counts as one subscriber, and a second program shares the
    // same source. Disposing the first program takes away just its three; the source goes with the
    // last block.
    EXPECT_EQ(g_Spotprice->subscribers.count, 3);
    Logic *b = Load(Program({Block(1, SELECTOR)}));
    EXPECT_EQ(g_Spotprice->subscribers.count, 4);
    Dispose(a);
    EXPECT_EQ(g_Spotprice->subscribers.count, 1);
    void *address = nullptr;
    LogicBlock *block = Logic_GetBlock(b, 1);
    EXPECT_EQ(LogicBlock_GetOutput(block, "DEC", "MapToday", &address), 0) << "kind and name must both match";
    // Quarters exists as a decimal input, so asking for it as BOOL must fail, and the lookup
    // distinguishes upper and lower case.
    EXPECT_EQ(LogicBlock_GetInput(block, "BOOL", "Quarters", &address), 0);
    EXPECT_EQ(LogicBlock_GetOutput(block, "STRING", "maptoday", &address), 0);
    EXPECT_EQ(block->divider, 1);
    Dispose(b);
    EXPECT_EQ(g_Spotprice, nullptr);
}
