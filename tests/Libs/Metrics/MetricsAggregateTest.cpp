/*
 * Fills stored time series with samples placed relative to one fixed hour and checks the figures
 * the slot aggregator derives from them. Samples pass through the fixture's series builder into
 * real series, which then go to the stepping, whole-slot or single-time call. The results are held
 * against hand-worked numbers, an unbudgeted run of the same slot, or sqlite3 and numpy. The
 * fixture swaps the global sync function while a test runs and keeps the series it built so that
 * they can be released at the end. A slot includes its start and excludes its end, and a cursor
 * has to be reset before the first step of a slot.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Libs/FileEEPROM/FileEEPROM.h"
#include "Libs/Metrics/MetricsAggregate.h"

#include "../TimeSeries/TimeSeriesFixture.h"

namespace {

const uint64_t kMinute = 60000;
const uint64_t kTen = 1699999200000ULL;     /* a whole hour: "10:00" of the cases */

// Goes through signed arithmetic so that minutes before 10:00 work: At(-20) is kTen - 1200000.
// Fractions work too: 0.25 minutes adds 15000 ms.
uint64_t At(double minutes)
{
    return (uint64_t)((int64_t)kTen + (int64_t)(minutes * (double)kMinute));
}

// Has the signature of fsync and reports success at once, so writing samples one by one does not
// wait for the disk.
int NoSync(int)
{
    return 0;
}

typedef std::vector<std::pair<double, float>> Samples;   /* minutes after 10:00, value */

struct AggregateTest : SeriesTest {
    // Series to release in TearDown. Its size also numbers the next series id, so entries must not
    // be removed during a test.
    std::vector<TimeSeries *> open;

    void SetUp() override
    {
        SeriesTest::SetUp();
        g_FileEEPROM_Sync = NoSync;
    }
    void TearDown() override
    {
        // The loop passes the address of its own copy, so the pointers left in the vector are
        // stale afterwards and must not be used.
        for (TimeSeries *s : open)
            TimeSeries_DisposePtr(&s);
        g_FileEEPROM_Sync = fsync;
        SeriesTest::TearDown();
    }

    /* A FLOAT series from 10:00 (or start) holding the samples. */
    TimeSeries *Series(const Samples &samples, uint64_t interval = kMinute, uint64_t start = kTen)
    {
        // 36 characters of UUID text and the terminating zero. The first series gets an id ending
        // in 000000000001, the second 000000000002, so ids within one test differ.
        char id[37];
        snprintf(id, sizeof id, "00000000-0000-4000-8000-%012zx", open.size() + 1);
        TimeSeries *s = nullptr;
        // EXPECT and not ASSERT, because the fatal macros return without a value and cannot be
        // used in a function that returns a pointer.
        EXPECT_GE(TimeSeries_InitializePtr(id, &s), 0);
        EXPECT_EQ(0, TimeSeries_Create(s, start, interval, FLOAT));
        for (auto &sample : samples) {
            uint64_t t = At(sample.first);
            ComValue v = MakeNumber(FLOAT, sample.second);
            EXPECT_EQ(0, TimeSeries_SetValue(s, &t, &v, 1));
        }
        open.push_back(s);
        return s;
    }
};

/* Steps with the budget until the slot is done; checks that no call reads
 * more than the budget and that a cut comes only with the budget spent. */
struct StepRun {
    // Overwritten by the first step; the loop below runs at least once.
    int result = -99;
    int calls = 0;
    // Sum over all calls, so runs with different budgets can be compared by their total work.
    uint32_t reads = 0;
    bool progressMonotonic = true;
};

// Drives one slot with a single cursor and a single stats array across all calls, which is what
// lets a cut slot resume. A budget of 0 means no limit, so the slot should then finish in one
// call.
StepRun StepToEnd(TimeSeries *const *series, int n, uint64_t start, uint64_t end, uint64_t now, uint32_t budget,
              MetricsSourceStats *stats)
{
    MetricsAggregate cursor;
    MetricsAggregate_CursorReset(&cursor);
    StepRun run;
    float progress = 0;
    for (;;) {
        // A value above the budgets used here, so a step that does not set the count fails the
        // check below.
        uint32_t reads = 12345;
        run.result = MetricsAggregate_Step(&cursor, series, n, start, end, now, 0, budget, &reads, stats);
        run.calls++;
        run.reads += reads;
        if (budget) {
            EXPECT_LE(reads, budget);
        }
        // Taken after every step, also the last one: progress may stand still between calls but
        // may not fall or pass 1.
        float p = MetricsAggregate_CursorProgress(&cursor, n, start, end);
        if (p < progress || p > 1.0f)
            run.progressMonotonic = false;
        progress = p;
        // The call limit ends a run that makes no headway. The result is then still the budget
        // code, which the caller's check for 0 rejects.
        if (run.result != METRICS_AGGREGATE_BUDGET || run.calls > 100000)
            break;
        // Reached only after a cut; the finishing call may read less than the budget.
        EXPECT_EQ(budget, reads);
    }
    return run;
}

// Compares bytes, not values, so 0.0 and -0.0 count as different and a byte that was never written
// shows up. Callers therefore fill the result with a pattern first where that matters.
bool SameStats(const MetricsSourceStats &a, const MetricsSourceStats &b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

// A slot may be worked once now reaches end + grace: with one minute of grace, 10:15 closes at
// 10:16 and is still open one millisecond earlier.
TEST_F(AggregateTest, SlotIsWorkedOnlyOnceItsEndAndGraceHavePassed)
{
    TimeSeries *s = Series({{0, 1}, {5, 2}, {20, 3}});
    // In the last case a wrapped 64-bit sum of end and grace would be At(15) - 1, which is below
    // now and would wrongly close the slot.
    struct {
        uint64_t now, grace;
        int result;
    } cases[] = {
        {At(15) - 1, 0, METRICS_AGGREGATE_OPEN},
        {At(15), 0, METRICS_AGGREGATE_DONE},
        {At(16) - 1, kMinute, METRICS_AGGREGATE_OPEN},
        {At(16), kMinute, METRICS_AGGREGATE_DONE},
        {At(15), UINT64_MAX, METRICS_AGGREGATE_OPEN},   /* end + grace past 2^64 never closes */
    };
    for (auto &c : cases) {
        MetricsSourceStats stats = {};
        // This mark and the one in reads show that an open slot leaves the stats alone but still
        // sets the read count to 0.
        stats.count = 77;
        MetricsAggregate cursor;
        MetricsAggregate_CursorReset(&cursor);
        uint32_t reads = 99;
        EXPECT_EQ(c.result, MetricsAggregate_Step(&cursor, &s, 1, At(0), At(15), c.now, c.grace, 0, &reads, &stats))
            << c.now - At(15);
        if (c.result == METRICS_AGGREGATE_OPEN) {
            EXPECT_EQ(0u, reads);
            EXPECT_EQ(77, stats.count);   /* untouched */
        } else {
            EXPECT_GT(reads, 0u);
            // The samples at 10:00 and 10:05; the one at 10:20 lies outside the slot.
            EXPECT_EQ(2, stats.count);
        }
    }
    MetricsAggregate cursor;
    MetricsSourceStats stats;
    uint32_t reads = 99;
    // A null cursor or null stats is refused with -1, and the read count is cleared even then.
    EXPECT_EQ(-1, MetricsAggregate_Step(nullptr, &s, 1, At(0), At(15), At(20), 0, 0, &reads, &stats));
    EXPECT_EQ(0u, reads);
    EXPECT_EQ(-1, MetricsAggregate_Step(&cursor, &s, 1, At(0), At(15), At(20), 0, 0, &reads, nullptr));
}

TEST_F(AggregateTest, FiguresOfOneSlot)
{
    // Minute 7 is left out, so the sum is -255 + 17 = -238 and the mean -238 / 14 = -17. With all
    // values negative, a maximum that started from 0 would be caught: it has to be -10.
    Samples fourteenNegative;
    for (int m = 0; m < 15; m++)
        if (m != 7)
            fourteenNegative.push_back({(double)m, -10.0f - (float)m});
    // Delta is the value at the slot end minus the value at its start, each interpolated between
    // neighbouring samples. With 50 at 10:05 and 80 at 10:20, the end is 50 + 30 * 10 / 15 = 70
    // and the start falls back to 50, so delta is 20. Without a usable sample at or after the end
    // there is no delta.
    struct {
        const char *name;
        Samples samples;
        // Samples newer than this do not count as the later neighbour: one at 10:20 is ignored
        // when now is 10:19.
        uint64_t now;               /* the slot is 10:00 .. 10:15 */
        // The last four values are hasDelta, hasStats, incomplete and a closing 0, which has to
        // match as well because the comparison is bytewise.
        MetricsSourceStats want;    /* delta, last, first, mean, min, max, sum, count, expected, flags */
    } cases[] = {
        {"14 of 15 samples, all negative", fourteenNegative, At(60),
         {0, -24, -10, -17, -24, -10, -238, 14, 15, 0, 1, 1, 0}},
        {"meter 100 at 10:00, 130 at 10:30: end 115 interpolated, start the sample", {{0, 100}, {30, 130}}, At(30),
         {15, 100, 100, 100, 100, 100, 100, 1, 15, 1, 1, 1, 0}},
        {"no sample after the slot end yet", {{0, 100}, {10, 110}}, At(60),
         {0, 110, 100, 105, 100, 110, 210, 2, 15, 0, 1, 1, 0}},
        {"the only later sample is newer than now", {{0, 100}, {10, 110}, {20, 120}}, At(19),
         {0, 110, 100, 105, 100, 110, 210, 2, 15, 0, 1, 1, 0}},
        {"nothing at or before the start: the start is the first sample after it", {{5, 50}, {20, 80}}, At(20),
         {20, 50, 50, 50, 50, 50, 50, 1, 15, 1, 1, 1, 0}},
        {"samples only after the slot: no stats, delta 0 from equal edges", {{20, 5}}, At(20),
         {0, 0, 0, 0, 0, 0, 0, 0, 15, 1, 0, 1, 0}},
        {"every slot filled: complete", [] {
             // Sixteen samples, 0 to 15. The one at 10:15 is outside the slot, so count is 15,
             // last 14 and sum 105, but it gives the end edge, hence delta 15 - 0.
             Samples all;
             for (int m = 0; m <= 15; m++)
                 all.push_back({(double)m, (float)m});
             return all;
         }(),
         At(15), {15, 14, 0, 7, 0, 14, 105, 15, 15, 1, 1, 0, 0}},
    };
    for (auto &c : cases) {
        TimeSeries *s = Series(c.samples);
        MetricsSourceStats got;
        // The pattern makes the comparison fail for any field the call leaves unwritten.
        memset(&got, 0xA5, sizeof got);
        ASSERT_EQ(0, MetricsAggregate_Slot(&s, 1, At(0), At(15), c.now, 0, &got)) << c.name;
        EXPECT_TRUE(SameStats(c.want, got))
            << c.name << ": delta " << got.delta << " last " << got.last << " first " << got.first << " mean "
            << got.mean << " min " << got.min << " max " << got.max << " sum " << got.sum << " count " << got.count
            << " expected " << got.expected << " flags " << (int)got.hasDelta << (int)got.hasStats
            << (int)got.incomplete;
    }
}

TEST_F(AggregateTest, MissingSeriesAndZeroIntervalGiveZeroStatsWithoutStoppingTheOthers)
{
    TimeSeries *a = Series({{0, 1}, {15, 4}});
    TimeSeries *b = Series({{3, -2}});
    TimeSeries *zero = Series({{1, 9}});
    // Changed in memory after the sample was stored, to reach the case of an interval that cannot
    // divide the slot. It is put back right after the call.
    zero->interval = 0;
    // Results keep the positions of the sources, so the null and zero-interval entries sit between
    // good ones to show that neither ends the loop.
    TimeSeries *sources[] = {nullptr, a, zero, b};
    MetricsSourceStats stats[4];
    memset(stats, 0x5A, sizeof stats);
    ASSERT_EQ(0, MetricsAggregate_Slot(sources, 4, At(0), At(15), At(15), 0, stats));
    zero->interval = kMinute;
    MetricsSourceStats none = {};
    EXPECT_TRUE(SameStats(none, stats[0]));
    EXPECT_TRUE(SameStats(none, stats[2]));
    EXPECT_EQ(1, stats[1].count);
    // The sample at 10:15 is the end edge: 4 - 1 = 3. It is not counted in the slot, so count
    // stays 1.
    EXPECT_FLOAT_EQ(3.0f, stats[1].delta);
    EXPECT_EQ(1, stats[3].count);
    EXPECT_FLOAT_EQ(-2.0f, stats[3].min);
    EXPECT_EQ(0, stats[3].hasDelta);   /* no sample after 10:15 */

    /* no series array at all: every source is one without a series */
    memset(stats, 0x5A, sizeof stats);
    ASSERT_EQ(0, MetricsAggregate_Slot(nullptr, 2, At(0), At(15), At(15), 0, stats));
    EXPECT_TRUE(SameStats(none, stats[0]));
    EXPECT_TRUE(SameStats(none, stats[1]));
}

TEST_F(AggregateTest, BudgetCutInTheScanGoesOnWhereItStopped)
{
    Samples samples;
    for (int m = 0; m <= 15; m++)
        if (m != 4)
            samples.push_back({(double)m, (float)(m * 2)});
    TimeSeries *s = Series(samples);
    MetricsSourceStats whole;
    ASSERT_EQ(0, MetricsAggregate_Slot(&s, 1, At(0), At(15), At(30), 0, &whole));

    MetricsAggregate cursor;
    MetricsAggregate_CursorReset(&cursor);
    MetricsSourceStats stats;
    uint32_t reads = 0;
    // Ten reads cover 10:00 to 10:09. The empty minute 10:04 costs a read like a filled one, so
    // the cursor stands at 10:10 and progress is 10 / 15.
    ASSERT_EQ(1, MetricsAggregate_Step(&cursor, &s, 1, At(0), At(15), At(30), 0, 10, &reads, &stats));
    EXPECT_EQ(10u, reads);
    EXPECT_EQ(At(10), cursor.cursor);
    EXPECT_FLOAT_EQ(10.0f / 15.0f, MetricsAggregate_CursorProgress(&cursor, 1, At(0), At(15)));
    // Budget 0 lets the same cursor run to the end. Five scan reads remain, and the edge lookups
    // come on top.
    ASSERT_EQ(0, MetricsAggregate_Step(&cursor, &s, 1, At(0), At(15), At(30), 0, 0, &reads, &stats));
    EXPECT_GT(reads, 5u);   /* the rest of the scan, then both edges */
    EXPECT_TRUE(SameStats(whole, stats));
    // Fifteen minutes less the empty one. Delta is the sample at 10:15, 30, minus 0 at 10:00.
    EXPECT_EQ(14, stats.count);
    EXPECT_EQ(1, stats.incomplete);
    EXPECT_FLOAT_EQ(30.0f, stats.delta);

    /* finished: a further Step of the same slot reads nothing */
    EXPECT_EQ(0, MetricsAggregate_Step(&cursor, &s, 1, At(0), At(15), At(30), 0, 0, &reads, &stats));
    EXPECT_EQ(0u, reads);
    EXPECT_FLOAT_EQ(1.0f, MetricsAggregate_CursorProgress(&cursor, 1, At(0), At(15)));
}

/* Sources that send every phase through cuts: a long gap before the slot
 * start (a backward search over many empty slots and groups), a meter
 * whose next sample comes long after the slot end (a forward search), a
 * series of another interval, a missing one and one with no later sample. */
TEST_F(AggregateTest, EveryBudgetCutGivesTheFiguresOfOneUnbudgetedCall)
{
    Samples gauge, meter, fine, stale;
    for (int m = 0; m < 200; m++) {
        // The gap from minute 40 to 119 swallows the slot 90 to 105 whole, so its start edge must
        // be found back at minute 39 and its end edge at 120.
        if (m < 40 || m >= 120)
            gauge.push_back({(double)m, (float)(m % 17) - 8.25f});
        // Samples at minutes 0, 37, 74, 111, 148 and 185. The slot ending at 160 has to look ahead
        // to 185.
        if (m % 37 == 0)
            meter.push_back({(double)m, 1000.0f + (float)m * 1.5f});
        if (m < 150)
            stale.push_back({(double)m, (float)m});
    }
    // One sample every quarter minute, matching the 15000 ms interval below, with every third left
    // out. Most sevenths are not exact in binary, so a change in the order of summing can show in
    // the bytewise comparison.
    for (int i = 0; i < 400; i++)
        if (i % 3)
            fine.push_back({i * 0.25, (float)i / 7.0f});
    TimeSeries *sources[] = {Series(gauge), Series(meter), nullptr, Series(fine, 15000), Series(stale)};
    const int n = 5;
    struct {
        uint64_t start, end;
    } slots[] = {{At(90), At(105)}, {At(140), At(160)}, {At(0), At(60)}};
    for (auto &slot : slots) {
        MetricsSourceStats whole[n];
        // The unbudgeted run is the reference, for the figures as well as for the number of reads.
        StepRun reference = StepToEnd(sources, n, slot.start, slot.end, At(300), 0, whole);
        ASSERT_EQ(0, reference.result);
        ASSERT_EQ(1, reference.calls);
        // Starting at 1 puts a cut after every single read; the last budget is more than the whole
        // slot needs.
        for (uint32_t budget = 1; budget <= reference.reads + 1; budget++) {
            MetricsSourceStats stats[n];
            memset(stats, 0xEE, sizeof stats);
            StepRun run = StepToEnd(sources, n, slot.start, slot.end, At(300), budget, stats);
            ASSERT_EQ(0, run.result) << budget;
            // Equal totals mean that resuming neither repeats a read nor skips one.
            EXPECT_EQ(reference.reads, run.reads) << "budget " << budget;
            EXPECT_TRUE(run.progressMonotonic) << budget;
            for (int i = 0; i < n; i++)
                EXPECT_TRUE(SameStats(whole[i], stats[i])) << "budget " << budget << " source " << i;
        }
    }
}

// A sample exactly at the time is enough by itself; otherwise one after it, no newer than now, is
// required. At minute 35 the value is 130 + 70 * 5 / 15, about 153.33. A time before the first
// sample takes that sample, but one past the last sample finds nothing.
TEST_F(AggregateTest, MeterValueAtOneTime)
{
    TimeSeries *s = Series({{0, 100}, {30, 130}, {45, 200}});
    struct {
        double minute;
        uint64_t now, interval;
        int found;
        float value;
    } cases[] = {
        {15, At(60), kMinute, 1, 115},
        {0, At(60), kMinute, 1, 100},       /* a sample exactly at T */
        {30, At(60), kMinute, 1, 130},
        {35, At(60), kMinute, 1, 130 + 70.0f / 3},
        {-20, At(60), kMinute, 1, 100},     /* before the start: the first sample */
        {50, At(60), kMinute, 0, 0},        /* nothing after T */
        {15, At(29), kMinute, 0, 0},        /* the sample after T is newer than now */
        {15, At(60), 0, 0, 0},
    };
    for (auto &c : cases) {
        float value = -1;
        EXPECT_EQ(c.found, MetricsAggregate_InterpolateMeter(s, At(c.minute), c.now, c.interval, &value))
            << c.minute;
        // The value is compared only when one was found, so the 0 in the other rows is not
        // checked.
        if (c.found) {
            EXPECT_FLOAT_EQ(c.value, value) << c.minute;
        }
    }
    EXPECT_EQ(0, MetricsAggregate_InterpolateMeter(nullptr, At(15), At(60), kMinute, nullptr));
}

/* Four hours of samples with gaps, in 15-minute and hourly slots: first,
 * last, min, max and count against sqlite3 grouping the same samples by
 * (t - start) / len; the 32-bit sum and mean bit for bit and the meter
 * deltas against numpy (float32 accumulation, numpy.interp at the edges). */
TEST_F(AggregateTest, AgreesWithSqliteAndNumpyOverTheSameSamples)
{
    // The fixed seed repeats the same engine sequence. The distribution may differ between
    // standard libraries, which does no harm because both oracles read the samples that were
    // really stored.
    std::mt19937 random(1234);
    std::uniform_real_distribution<float> spread(-1000.0f, 1000.0f);
    Samples gauge, meter;
    float reading = 5000.0f;
    for (int m = 0; m < 240; m++) {
        // The long gap leaves the 15-minute slots 5 and 6 (minutes 75 to 104) without any gauge
        // sample, which covers empty slots.
        bool gap = (m >= 70 && m < 110) || random() % 5 == 0;
        if (!gap)
            gauge.push_back({(double)m, spread(random)});
        if (random() % 11 == 0) {
            // Steps are multiples of 1/8 and never negative, so the meter does not fall and its
            // readings are exact in 32 bits.
            reading += (float)(random() % 1000) / 8.0f;
            meter.push_back({(double)m, reading});
        }
    }
    const uint64_t now = At(400);
    for (const Samples *samples : {&gauge, &meter}) {
        std::ostringstream csv;
        // Nine significant digits are enough to bring a 32-bit float back unchanged from text.
        csv.precision(9);
        for (auto &s : *samples)
            csv << At(s.first) << "," << s.second << "\n";
        WriteWholeFile(dir.File("samples.csv"), csv.str());
        TimeSeries *series = Series(*samples);
        for (uint64_t len : {15 * kMinute, 60 * kMinute}) {
            std::string start = std::to_string(kTen), size = std::to_string(len);
            // Integer division gives the slot number: 10:20 with 15-minute slots is 1200000 /
            // 900000 = 1. No sample lies before the start, so there are no negative quotients.
            auto group = [&](const char *row) { return std::string("(") + row + ".t - " + start + ") / " + size; };
            // Picks the earliest or latest value of the outer row's slot. Whichever row of the
            // group supplies o.t, the slot number is the same.
            auto edge = [&](const char *order) {
                return "(SELECT v FROM s a WHERE " + group("a") + " = " + group("o") + " ORDER BY a.t " + order +
                       " LIMIT 1)";
            };
            std::string sql = "CREATE TABLE s(t INTEGER, v REAL);\n.import " + dir.File("samples.csv") +
                              " s\nSELECT " + group("o") + " AS g, count(*), min(v), max(v), " + edge("ASC") +
                              ", " + edge("DESC") + " FROM s o GROUP BY g ORDER BY g;\n";
            WriteWholeFile(dir.File("q.sql"), sql);
            int status = -1;
            std::string rows = RunCommand("sqlite3 -batch -csv :memory: < " + dir.File("q.sql"), &status);
            ASSERT_EQ(0, status) << rows;

            // Rounds the sum to 32 bits after each addition, in time order, because only the same
            // rounding steps give the same bits. Sum and mean are printed as raw integers to avoid
            // decimal rounding. Before the first sample numpy.interp returns that sample's value,
            // as the aggregator does; past the last one the edge is none.
            std::string py =
                "import numpy as np, sys\n"
                "t, v = [], []\n"
                "for line in open(sys.argv[1]):\n"
                "    a, b = line.split(',')\n"
                "    t.append(int(a)); v.append(np.float32(float(b)))\n"
                "start, size, slots = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])\n"
                "def edge(x):\n"
                "    if x > t[-1]: return None\n"
                "    return np.float32(np.interp(x, t, [float(y) for y in v]))\n"
                "for g in range(slots):\n"
                "    lo, hi = start + g * size, start + (g + 1) * size\n"
                "    s, n = np.float32(0), 0\n"
                "    for ti, vi in zip(t, v):\n"
                "        if lo <= ti < hi: s = np.float32(s + vi); n += 1\n"
                "    mean = np.float32(s / np.float32(n)) if n else np.float32(0)\n"
                "    a, b = edge(lo), edge(hi)\n"
                "    d = 'none' if a is None or b is None else repr(float(np.float32(b - a)))\n"
                "    print(g, n, s.view(np.uint32), mean.view(np.uint32), d)\n";
            WriteWholeFile(dir.File("oracle.py"), py);
            int slotCount = (int)(240 * kMinute / len);
            std::string sums = RunCommand("/usr/bin/python3 " + dir.File("oracle.py") + " " + dir.File("samples.csv") +
                                              " " + start + " " + size + " " + std::to_string(slotCount),
                                          &status);
            ASSERT_EQ(0, status) << sums;

            std::vector<std::string> sqlRows = SplitLines(rows);
            std::vector<std::string> pyRows = SplitLines(sums);
            ASSERT_EQ((size_t)slotCount, pyRows.size());
            // sqlite3 returns no row for an empty slot while the Python script prints one for
            // every slot, so the SQL rows need their own index.
            size_t nextSql = 0;
            for (int g = 0; g < slotCount; g++) {
                uint64_t lo = kTen + (uint64_t)g * len;
                MetricsSourceStats st;
                ASSERT_EQ(0, MetricsAggregate_Slot(&series, 1, lo, lo + len, now, 0, &st));
                std::string where = "slot " + std::to_string(g) + " of " + size;
                EXPECT_EQ((int32_t)(len / kMinute), st.expected) << where;

                std::istringstream py(pyRows[g]);
                int pg, pn;
                uint32_t sumBits, meanBits;
                std::string delta;
                ASSERT_TRUE(py >> pg >> pn >> sumBits >> meanBits >> delta) << pyRows[g];
                EXPECT_EQ(pn, st.count) << where;
                if (pn > 0) {
                    ASSERT_LT(nextSql, sqlRows.size());
                    int sg, sn;
                    float smin, smax, sfirst, slast;
                    ASSERT_EQ(6, sscanf(sqlRows[nextSql++].c_str(), "%d,%d,%f,%f,%f,%f", &sg, &sn, &smin, &smax,
                                        &sfirst, &slast));
                    EXPECT_EQ(g, sg);
                    EXPECT_EQ(sn, st.count) << where;
                    EXPECT_EQ(smin, st.min) << where;
                    EXPECT_EQ(smax, st.max) << where;
                    EXPECT_EQ(sfirst, st.first) << where;
                    EXPECT_EQ(slast, st.last) << where;
                    uint32_t bits;
                    memcpy(&bits, &st.sum, 4);
                    EXPECT_EQ(sumBits, bits) << where;
                    memcpy(&bits, &st.mean, 4);
                    EXPECT_EQ(meanBits, bits) << where;
                }
                EXPECT_EQ(pn > 0, st.hasStats != 0) << where;
                EXPECT_EQ(pn < (int)(len / kMinute), st.incomplete != 0) << where;
                // This happens at least in the last slot: it ends at 14:00 and no sample is later
                // than 13:59.
                if (delta == "none") {
                    EXPECT_EQ(0, st.hasDelta) << where;
                } else {
                    float want = strtof(delta.c_str(), nullptr);
                    EXPECT_EQ(1, st.hasDelta) << where;
                    // The edges may be rounded differently, so deltas get a tolerance: 0.01 at
                    // least, and 0.0101 for a delta of 100.
                    EXPECT_NEAR(want, st.delta, 1e-6 * (fabs(want) + 10000)) << where;
                }
            }
            // Any row left over would be a slot that sqlite3 filled and the aggregator reported as
            // empty.
            EXPECT_EQ(sqlRows.size(), nextSql);
        }
    }
}
