/*
 * Drives a metric definition end to end: a JSON document is turned into a record, passes on a
 * simulated clock read source series and store one value per time slot, and the results are
 * compared with figures computed independently. The fixture supplies the log, the clock and
 * helpers for series, points and passes. Most tests write samples, define a metric with Doc,
 * advance the clock, run passes and then inspect the stored slots and the cursor. The output
 * series belongs to the metric id and outlives the record, so a test that defines the same metric
 * again either deletes the output first or relies on what was left there.
 */
#include "MetricsTestSupport.h"

#include "Libs/CalendarInterval/CalendarInterval.h"
#include "Libs/DateTimeMS/DateTimeMS.h"
#include "Libs/WAllocator/WAllocator.h"

#include <math.h>

#include <algorithm>

using namespace metricstest;

namespace {

// Builds a definition with one source, "m", on the meter series. extra is raw JSON members without
// a leading comma, and both arguments are inserted unescaped. In the default expression the count
// is scaled by 100000 so that a lost or doubled sample shows beside the spread: 15 samples ranging
// from 2 to 5 give 3 + 1500000 = 1500003.
std::string Doc(const std::string &extra, const char *expression = "max(m) - min(m) + count(m) * 100000")
{
    return std::string("{\"id\": \"") + kMetricId + "\", \"name\": \"Heat\", \"sources\": [{\"id\": \"m\", \"source\": \"" +
           kMeter + "\"}], \"expression\": \"" + expression + "\"" + (extra.empty() ? "" : ", " + extra) + "}";
}

/* What the oracle says the metric must have stored for each slot. */
std::map<uint64_t, double> Expected(const Samples &samples, uint64_t start, uint64_t length, uint64_t end)
{
    // The formula below must stay the same as the default expression of Doc; a test that passes
    // its own expression cannot use this helper.
    std::map<uint64_t, double> out;
    for (const auto &slot : SqliteSlots(samples, start, length, end))
        out[slot.first] = slot.second.max - slot.second.min + (double)slot.second.count * 100000;
    return out;
}

// Adds nothing to the fixture; it gives these tests a suite name of their own, and googletest
// builds a fresh instance for every test.
struct DefinitionTest : MetricsFixture {};

} // namespace

TEST_F(DefinitionTest, DocumentsAreCheckedInOrderWithTheirCodesAndLines)
{
    const std::string src = std::string("\"sources\": [{\"id\": \"m\", \"source\": \"") + kMeter + "\"}]";
    const std::string id = std::string("\"id\": \"") + kMetricId + "\"";
    // The documents expected to give -3 to -6 also lack an expression, which alone would give -8.
    // Getting the smaller fault number proves that the checks run in the order id, interval,
    // sources, expression and stop at the first failure.
    struct Case {
        std::string document;
        int code;
        const char *line;   /* the one MetricsDefinition line, "" none */
    } cases[] = {
        {"{" + src + ", \"expression\": \"last(m)\"}", -2, "MetricsDefinition: Missing 'id' field"},
        {"{\"id\": 5, " + src + ", \"expression\": \"last(m)\"}", -2, "MetricsDefinition: Missing 'id' field"},
        {"{\"id\": \"nope\", " + src + "}", -3, "MetricsDefinition: Invalid id 'nope'"},
        {std::string("{\"id\": \"") + kMetricId + "/../x\", " + src + "}", -3,
         "MetricsDefinition: Invalid id 'c0ffee00-1234-4abc-8def-0123456789ab/../x'"},
        {"{" + id + ", \"interval\": \"hourly\", " + src + "}", -4,
         "MetricsDefinition '(unnamed)': Failed to parse interval"},
        {"{" + id + ", \"interval\": 0, " + src + "}", -4, ""},
        {"{" + id + ", \"name\": \"Heat\"}", -5, "MetricsDefinition 'Heat': Missing or invalid 'sources' array"},
        {"{" + id + ", \"sources\": {}}", -5, "MetricsDefinition '(unnamed)': Missing or invalid 'sources' array"},
        {"{" + id + ", \"sources\": []}", -6, ""},
        {"{" + id + ", " + src + "}", -8, "MetricsDefinition '(unnamed)': Missing 'expression'"},
        {"{" + id + ", " + src + ", \"expression\": \"\"}", -8, "MetricsDefinition '(unnamed)': Missing 'expression'"},
        {"{" + id + ", " + src + ", \"expression\": \"delta(x)\"}", -9,
         "MetricsDefinition '(unnamed)': Failed to parse expression \"delta(x)\""},
        {"{" + id + ", " + src + ", \"expression\": \"delta(m)\"}", 0, ""},
    };
    for (const Case &c : cases) {
        log.lines.clear();
        // A value that no case expects, so a Define that leaves the code untouched cannot pass as
        // success.
        int code = 99;
        MetricsDefinition *metric = Define(c.document, &code);
        EXPECT_EQ(code, c.code) << c.document;
        EXPECT_EQ(metric != nullptr, c.code == 0);
        std::vector<std::string> lines;
        // Other modules may log while a document is parsed, so lines are picked by tag before they
        // are counted.
        for (const LoggedLine &l : log.lines)
            if (l.tag == "MetricsDefinition")
                lines.push_back(l.message);
        // The whole list is compared, so a second line or an unexpected one fails as well as a
        // wrong text.
        EXPECT_EQ(lines, c.line[0] ? std::vector<std::string>{c.line} : std::vector<std::string>{}) << c.document;
    }
    // Null arguments give -1, which is kept apart from the document codes, as those begin at -2.
    MetricsDefinition record;
    EXPECT_EQ(MetricsDefinition_Initialize(&record, nullptr), -1);
    EXPECT_EQ(MetricsDefinition_Initialize(nullptr, nullptr), -1);
}

TEST_F(DefinitionTest, DefaultsIntervalsStartTimesAndOutputTypes)
{
    struct Case {
        std::string extra;
        // For calendar kinds the length column holds 0 and is not compared, because a week or a
        // month has no fixed length here.
        CalendarIntervalKind kind;
        // start is the requested time moved down to the beginning of its slot: 1744279650000 is
        // 12:07:30 local time and becomes 1744279200000, 12:00. A negative number or unreadable
        // text gives 0, and the definition is still accepted.
        uint64_t length, poll, start;
        const char *startText;      /* the document's "startTime" afterwards */
        // FLOAT is the fallback for a type name that is not recognised, such as "I32", and for an
        // "output" that is not an object.
        int32_t type;
        const char *unit;
    } cases[] = {
        {"", CALENDAR_INTERVAL_FIXED, kQuarter, 60000, 0, "none", FLOAT, ""},
        {"\"pollInterval\": 0, \"interval\": \"weekly\"", CALENDAR_INTERVAL_WEEKLY, 0, 60000, 0, "none", FLOAT, ""},
        {"\"pollInterval\": 5000, \"interval\": 3600000", CALENDAR_INTERVAL_FIXED, kHour, 5000, 0, "none", FLOAT, ""},
        /* 10 January 2024 13:20, monthly: the first of the month, as a date alone. */
        {"\"interval\": \"monthly\", \"startTime\": \"2024-01-10 13:20\"", CALENDAR_INTERVAL_MONTHLY, 0, 60000,
         1704063600000ULL, "\"2024-01-01\"", FLOAT, ""},
        {"\"startTime\": 1744279650000", CALENDAR_INTERVAL_FIXED, kQuarter, 60000, 1744279200000ULL,
         "\"2025-04-10 12:00:00\"", FLOAT, ""},
        {"\"startTime\": -5", CALENDAR_INTERVAL_FIXED, kQuarter, 60000, 0, "-5", FLOAT, ""},
        {"\"startTime\": \"yesterday\"", CALENDAR_INTERVAL_FIXED, kQuarter, 60000, 0, "\"yesterday\"", FLOAT, ""},
        {"\"output\": {\"type\": \"UINT8\", \"unit\": \"kWh/month\"}", CALENDAR_INTERVAL_FIXED, kQuarter, 60000, 0,
         "none", UI8, "kWh/mont"},
        {"\"output\": {\"type\": \"INT64\"}", CALENDAR_INTERVAL_FIXED, kQuarter, 60000, 0, "none", I64, ""},
        {"\"output\": {\"type\": \"BOOL\"}", CALENDAR_INTERVAL_FIXED, kQuarter, 60000, 0, "none", BOOL, ""},
        {"\"output\": {\"type\": \"I32\"}", CALENDAR_INTERVAL_FIXED, kQuarter, 60000, 0, "none", FLOAT, ""},
        {"\"output\": \"DOUBLE\"", CALENDAR_INTERVAL_FIXED, kQuarter, 60000, 0, "none", FLOAT, ""},
    };
    for (const Case &c : cases) {
        MetricsDefinition *metric = Define(Doc(c.extra));
        ASSERT_NE(metric, nullptr) << c.extra;
        EXPECT_EQ(metric->interval.kind, c.kind) << c.extra;
        if (c.kind == CALENDAR_INTERVAL_FIXED) {
            EXPECT_EQ(metric->interval.length, c.length) << c.extra;
        }
        EXPECT_EQ(metric->pollInterval, c.poll) << c.extra;
        EXPECT_EQ(metric->startTime, c.start) << c.extra;
        // A usable start time is written back into the document in aligned form, while a rejected
        // one stays as the user gave it. The comparison is on JSON text, so strings keep their
        // quotes.
        EXPECT_EQ(vmtest::Text(json_object_get(metric->document, "startTime")), c.startText) << c.extra;
        EXPECT_EQ(metric->outputType, c.type) << c.extra;
        // The unit is cut to eight characters: "kWh/month" has nine and loses its last letter.
        EXPECT_STREQ(metric->outputUnit, c.unit) << c.extra;
        EXPECT_EQ(metric->enabled, 1);
        // Defining a metric does not open its sources; that is left to a later pass, so a fresh
        // record is enabled but not ready.
        EXPECT_EQ(metric->ready, 0);
        EXPECT_EQ(metric->progressId, 0u);
        Drop(metric);
    }
    /* Before the time zone is applied the aligned start is kept as a number. */
    g_VaruRori.timeZoneApplied = 0;
    // 12:07 is still aligned down to 12:00 here; only the written form differs from the cases
    // above.
    MetricsDefinition *early = Define(Doc("\"startTime\": \"2025-04-10 12:07\""));
    EXPECT_EQ(vmtest::Text(json_object_get(early->document, "startTime")), "1744279200000");
    // The flag is global, so it is put back before another definition is made.
    g_VaruRori.timeZoneApplied = 1;
    Drop(early);
    /* The output series is named by the MD5 of "metric:" and the id text. */
    MetricsDefinition *metric = Define(Doc(""));
    // printf adds no newline, which would change the digest. md5sum prints 32 hex digits followed
    // by a file marker, so only the first 32 characters are compared, with the dashes of the id
    // text taken out.
    std::string md5 = RunCommand(std::string("printf 'metric:%s' ") + kMetricId + " | md5sum");
    std::string hex;
    for (char ch : std::string(metric->outputId.text))
        if (ch != '-')
            hex += ch;
    EXPECT_EQ(md5.substr(0, 32), hex);
}

TEST_F(DefinitionTest, PointNamesComeFromTheNameOrTheIdAndAreCut)
{
    char buffer[200];
    MetricsDefinition *named = Define(Doc(""));
    EXPECT_STREQ(MetricsDefinition_LivePointName(named, buffer, sizeof buffer), "metrics/Heat/live");
    EXPECT_STREQ(MetricsDefinition_TriggerPointName(named, buffer, sizeof buffer), "metrics/Heat/trigger");
    Drop(named);
    // An empty name counts as no name. The source {} has neither id nor address, yet the
    // definition is accepted, because addresses are looked at when the sources are opened.
    MetricsDefinition *unnamed = Define(std::string("{\"id\": \"") + kMetricId + "\", \"name\": \"\", \"sources\": [{}], "
                                        "\"expression\": \"1\"}");
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(std::string(MetricsDefinition_LivePointName(unnamed, buffer, sizeof buffer)),
              std::string("metrics/") + kMetricId + "/live");
    Drop(unnamed);
    MetricsDefinition *longName = Define(std::string("{\"id\": \"") + kMetricId + "\", \"name\": \"" +
                                         std::string(150, 'x') + "\", \"sources\": [{}], \"expression\": \"1\"}");
    ASSERT_NE(longName, nullptr);
    // "metrics/" + 150 characters + "/trigger" would be 166 characters and the buffer holds 200,
    // so the limit of 127 comes from the naming function and not from the caller's buffer.
    EXPECT_EQ(strlen(MetricsDefinition_TriggerPointName(longName, buffer, sizeof buffer)), 127u);
    // A size of 10 leaves nine characters and the terminator.
    EXPECT_EQ(strlen(MetricsDefinition_LivePointName(longName, buffer, 10)), 9u);
    // A missing metric still yields a usable empty string, whereas a missing buffer yields null,
    // so callers that pass a buffer can print the result directly.
    EXPECT_STREQ(MetricsDefinition_LivePointName(nullptr, buffer, sizeof buffer), "");
    EXPECT_EQ(MetricsDefinition_LivePointName(longName, nullptr, 10), nullptr);
}

TEST_F(DefinitionTest, SlotBuffersAndAggregateStepRefuseWhatTheyCannotDo)
{
    MetricsStatsBuffer stats = {nullptr, 0};
    // A count of zero is refused rather than answered with an empty buffer.
    EXPECT_EQ(MetricsDefinition_EnsureSlotBuffer(0, &stats), -1);
    ASSERT_EQ(MetricsDefinition_EnsureSlotBuffer(3, &stats), 0);
    MetricsSourceStats *first = stats.stats;
    // Marks the buffer, so that both a reallocation and a silent clearing by the next call would
    // show.
    first[0].count = 5;
    EXPECT_EQ(MetricsDefinition_EnsureSlotBuffer(3, &stats), 0);
    EXPECT_EQ(stats.stats, first) << "a matching buffer is left alone";
    EXPECT_EQ(stats.stats[0].count, 5);
    // A smaller count also replaces the buffer, so the pointer kept in first must not be used
    // after this call.
    ASSERT_EQ(MetricsDefinition_EnsureSlotBuffer(2, &stats), 0);
    EXPECT_EQ(stats.count, 2);
    EXPECT_EQ(stats.stats[0].count, 0) << "a new buffer starts zeroed";

    MetricsDefinition *metric = Define(Doc(""));
    MetricsAggregate cursor;
    // The cursor carries a partly read slot from one step to the next, so it has to be reset
    // before its first use.
    MetricsAggregate_CursorReset(&cursor);
    // The budget stays zero for all three steps below. The second one returns -10 and not 1, which
    // shows that the source check comes before the budget check.
    uint32_t budget = 0;
    EXPECT_EQ(MetricsDefinition_AggregateStep(metric, &cursor, kNow, kNow + kQuarter, kNow, &budget, nullptr), -1);
    EXPECT_EQ(MetricsDefinition_AggregateStep(metric, &cursor, kNow, kNow + kQuarter, kNow, &budget, &stats), -10)
        << "no source series is open yet";
    // A series without samples is enough for the metric to become ready; readiness depends on the
    // source being open, not on data.
    Series(kMeter, kNow - kDay, kMinute, {});
    clock.Advance(1);
    Pass(metric);
    ASSERT_EQ(metric->ready, 1);
    // The buffer needs one entry per source of the metric, and this metric has one source.
    ASSERT_EQ(MetricsDefinition_EnsureSlotBuffer(1, &stats), 0);
    EXPECT_EQ(MetricsDefinition_AggregateStep(metric, &cursor, kNow, kNow + kQuarter, kNow, &budget, &stats), 1)
        << "a spent budget cuts at once";
    // The caller owns the slot buffer and frees it with the allocator that EnsureSlotBuffer's
    // memory belongs to.
    WAllocator_Free(stats.stats);
}

/* The main path: from its start the metric stores one value per slot, each
 * equal to what sqlite3 makes of the same samples, one slot a pass at most,
 * never more reads in a pass than the budget; the same whatever the budget. */
TEST_F(DefinitionTest, CatchUpStoresEverySlotAsTheOracleAtEveryBudget)
{
    const uint64_t start = kNow - 6 * kHour - 7 * kMinute - 30000;      /* 06:00 */
    // The walk begins an hour before the first slot, so the samples before 06:00 must be left out
    // of the results.
    Samples samples = MeterWalk(start - kHour, kNow, 13);
    Series(kMeter, start - kHour, kMinute, samples);
    // The end is 12:00 and not kNow, because the slot in progress must not be stored yet.
    std::map<uint64_t, double> expected = Expected(samples, start, kQuarter, kNow - 7 * kMinute - 30000);
    // Six hours of quarters are 24 slots. The check also guards the test itself: sample data that
    // left a slot empty would make the comparison weaker.
    ASSERT_EQ(expected.size(), 24u);
    std::string doc = Doc("\"startTime\": " + std::to_string((unsigned long long)start));
    // A quarter of one-minute samples has at most 15 of them. 512 leaves ample room, 16 and 15 lie
    // at the edge, and 7 and 1 are below it, so a slot has to be carried over several passes.
    for (uint32_t budget : {512u, 16u, 15u, 7u, 1u}) {
        MetricsDefinition *metric = Define(doc);
        clock.Advance(1);
        // The pass limit turns a metric that stops advancing into failed checks below instead of
        // an endless loop.
        for (int pass = 0; pass < 20000 && metric->slotCursor < kNow - 7 * kMinute - 30000; pass++) {
            size_t before = Stored(metric).size();
            clock.Advance(20);
            EXPECT_LE(Pass(metric, budget), budget);
            EXPECT_LE(Stored(metric).size(), before + 1) << "one slot per pass at most";
        }
        // Comparing the whole map catches missing slots, extra slots and wrong values at once.
        EXPECT_EQ(Stored(metric), expected) << "budget " << budget;
        EXPECT_EQ(metric->slotCursor, kNow - 7 * kMinute - 30000);
        // Without this the next budget would find the finished output under the same id, resume
        // after its newest slot and compute nothing.
        MetricsDefinition_DeleteOutput(metric);
        Drop(metric);
    }
}

/* After a restart the metric goes on after its newest stored slot; a
 * changed interval or start time makes the output anew. */
TEST_F(DefinitionTest, RestartContinuesAfterTheNewestSlotAndALayoutChangeStartsAgain)
{
    const uint64_t start = kNow - 6 * kHour - 7 * kMinute - 30000;
    Samples samples = MeterWalk(start - kHour, kNow);
    Series(kMeter, start - kHour, kMinute, samples);
    std::string doc = Doc("\"startTime\": " + std::to_string((unsigned long long)start));
    MetricsDefinition *metric = Define(doc);
    clock.Advance(1);
    // Ten passes store at most ten of the 24 slots, so the restart falls in the middle of the
    // catch-up.
    for (int pass = 0; pass < 10; pass++) {
        clock.Advance(20);
        Pass(metric);
    }
    std::map<uint64_t, double> before = Stored(metric);
    ASSERT_FALSE(before.empty());
    uint64_t newest = before.rbegin()->first;
    // The record is dropped but its output is kept, which is what the second definition has to
    // pick up.
    Drop(metric);

    metric = Define(doc);
    clock.Advance(20);
    uint32_t budget = 0;    /* opening places the cursor; a spent budget computes nothing */
    MetricsDefinition_Work(metric, clock.mono, &budget);
    EXPECT_EQ(metric->slotCursor, newest + kQuarter);
    EXPECT_EQ(metric->hasValue, 1);
    // The record holds its value as a float, so the stored double is narrowed before the exact
    // comparison.
    EXPECT_EQ(metric->value, (float)before.rbegin()->second);
    CatchUp(metric);
    // The result must equal an uninterrupted run: no slot is skipped or computed differently at
    // the point of the restart.
    EXPECT_EQ(Stored(metric), Expected(samples, start, kQuarter, kNow - 7 * kMinute - 30000));
    Drop(metric);

    // Each case meets the output that the one before it left. The unchanged layout has to come
    // first, while the 24 slots are still there to be kept.
    struct Case {
        std::string extra;
        // A daily metric gets a series with an interval of one hour, and its start moves from
        // 06:00 down to local midnight, twelve hours before the 12:00 quarter.
        uint64_t interval, seriesStart;
    } changes[] = {
        {"\"startTime\": " + std::to_string((unsigned long long)start), kQuarter, start},   /* unchanged: kept */
        {"\"startTime\": " + std::to_string((unsigned long long)(start + kHour)), kQuarter, start + kHour},
        {"\"startTime\": " + std::to_string((unsigned long long)start) + ", \"interval\": 1800000", 1800000, start},
        {"\"startTime\": " + std::to_string((unsigned long long)start) + ", \"interval\": \"daily\"", kHour,
         kNow - 12 * kHour - 7 * kMinute - 30000},
        /* A series of another value type could store none of the values. */
        {"\"startTime\": " + std::to_string((unsigned long long)start) + ", \"output\": {\"type\": \"INT32\"}",
         kQuarter, start},
    };
    for (const Case &c : changes) {
        metric = Define(Doc(c.extra));
        clock.Advance(20);
        // With nothing to spend, the call opens or remakes the output but stores no slot, so an
        // emptied series can be told from a refilled one.
        budget = 0;
        MetricsDefinition_Work(metric, clock.mono, &budget);
        ASSERT_NE(metric->output, nullptr) << c.extra;
        EXPECT_EQ(metric->output->type, (uint8_t)metric->outputType) << c.extra;
        EXPECT_EQ(metric->output->interval, c.interval) << c.extra;
        EXPECT_EQ(metric->output->start, c.seriesStart) << c.extra;
        // Picks out the first case by address, which works because the loop variable is a
        // reference into the array.
        if (&c == &changes[0])
            EXPECT_EQ(Stored(metric).size(), 24u) << "an unchanged layout keeps what is stored";
        else
            EXPECT_TRUE(Stored(metric).empty()) << c.extra;
        Drop(metric);
    }
}

/* A slot whose delta is not known yet (no sample after its end) is skipped
 * at once without lateness, and waited for with it; data that arrive while
 * it waits are used. */
TEST_F(DefinitionTest, LatenessDecidesHowLongASlotWithoutDataIsWaitedFor)
{
    const uint64_t slot = kNow - 7 * kMinute - 30000 - kQuarter;       /* 11:45 .. 12:00 */
    struct Case {
        // Goes into "maxLatenessIntervals". The waits checked below fit intervals of the meter
        // series: 2 means two minutes with one-minute samples.
        int lateness;
        uint64_t lateSample;        /* when the sample after the slot end arrives, 0 never */
        bool stored;
    } cases[] = {
        {0, 0, false},
        {2, 0, false},
        {2, kMinute, true},
    };
    for (const Case &c : cases) {
        // One second after the slot has ended, the earliest moment at which a wait can begin.
        clock.SetWall(slot + kQuarter + 1000);
        Samples samples = MeterWalk(slot - kHour, slot + kQuarter);
        TimeSeries *meter = Series(kMeter, slot - kHour, kMinute, samples);
        MetricsDefinition *metric =
            Define(Doc("\"startTime\": " + std::to_string((unsigned long long)slot) +
                           ", \"pollInterval\": 10000, \"maxLatenessIntervals\": " + std::to_string(c.lateness),
                       "delta(m)"));
        clock.Advance(1);
        Pass(metric);
        // Without lateness the first pass already moves past the slot; with it the cursor stays on
        // the slot.
        EXPECT_EQ(metric->slotCursor, c.lateness == 0 ? slot + kQuarter : slot) << c.lateness;
        bool appended = false;
        // Fifteen steps of ten seconds lead from about 12:00:01 to 12:02:31, just beyond the two
        // minutes of waiting. The late sample arrives at the sixth step, 12:01:01.
        for (int i = 0; i < 15; i++) {
            clock.Advance(10000);
            if (c.lateSample && clock.wall >= slot + kQuarter + c.lateSample && !appended) {
                // Its time is 12:01, after the slot end, which is what makes the delta of the slot
                // known.
                Append(meter, {{slot + kQuarter + kMinute, samples.back().second + 60}});
                appended = true;
            }
            Pass(metric);
            if (clock.wall < slot + kQuarter + 2 * kMinute && !c.lateSample) {
                EXPECT_EQ(metric->slotCursor, c.lateness ? slot : slot + kQuarter) << "waited for";
            }
        }
        // The cursor ends in the same place in all three cases; whether a value was stored is what
        // tells a computed slot from a skipped one.
        EXPECT_EQ(metric->slotCursor, slot + kQuarter) << c.lateness;
        EXPECT_EQ(Stored(metric).size(), c.stored ? 1u : 0u) << c.lateness << " " << c.lateSample;
        MetricsDefinition_DeleteOutput(metric);
        Drop(metric);
        // The series is released before its file is removed, and the file must go so that the next
        // case does not find the late sample of this one.
        ReleaseSeries();
        RunCommand(std::string("rm -f TS/") + kMeter + ".ts");
    }
}

/* Stored values in the output's type: not finite is 0, integers are
 * clamped to their range, BOOL is whether the value is not 0. */
TEST_F(DefinitionTest, SlotValuesAreStoredInTheOutputTypeWithinItsRange)
{
    const uint64_t slot = kNow - 7 * kMinute - 30000 - kQuarter;
    // The samples 2 and 3 make max(m) equal to 3 in all the cases.
    Series(kMeter, slot, kMinute, {{slot, 2.0f}, {slot + kMinute, 3.0f}});
    // Worked from 3: the first product is 3e48, beyond the float range of about 3.4e38, and is
    // stored as 0. 300 is clamped to 255 and -300 to -128, and 3.75 loses its fraction and becomes
    // 3. For BOOL 0.5 is true, so the value is tested before any rounding to an integer.
    struct Case {
        const char *type;
        const char *expression;
        const char *stored;
    } cases[] = {
        {"FLOAT", "max(m) * 1000000000000000000000000 * 1000000000000000000000000", "FLOAT(0.00)"},
        {"UINT8", "max(m) * 100", "UI8(255)"},
        {"UINT8", "0 - max(m)", "UI8(0)"},
        {"INT8", "0 - max(m) * 100", "I8(-128)"},
        {"INT16", "max(m) * 100000", "I16(32767)"},
        {"UINT32", "max(m) * 3000000000", "UI32(4294967295)"},
        {"INT32", "max(m) + 0.75", "I32(3)"},
        {"UINT64", "0 - max(m)", "UI64(0)"},
        {"BOOL", "max(m) - 2.5", "BOOL(True)"},
        {"BOOL", "max(m) - 3", "BOOL(False)"},
        {"DOUBLE", "max(m) / 4", "DOUBLE(0.7500)"},
    };
    for (const Case &c : cases) {
        MetricsDefinition *metric =
            Define(Doc("\"startTime\": " + std::to_string((unsigned long long)slot) + ", \"output\": {\"type\": \"" +
                           c.type + "\"}",
                       c.expression));
        clock.Advance(1);
        Pass(metric);
        ASSERT_EQ(metric->slotCursor, slot + kQuarter) << c.type << " " << c.expression;
        uint64_t at = slot;
        ComValue v;
        ASSERT_EQ(TimeSeries_GetValue(metric->output, &at, &v, 0), 0) << c.type;
        EXPECT_EQ(vmtest::Str(v), c.stored) << c.type << " " << c.expression;
        // The output is removed so that the next type starts with a series of its own under the
        // same metric id.
        MetricsDefinition_DeleteOutput(metric);
        Drop(metric);
    }
}

/* A source that names a point needs the point's log; one that names a
 * series must be exact uuid text, and only its canonical form is opened. */
TEST_F(DefinitionTest, SourcesOpenOnlyLoggedPointsAndExactSeriesIds)
{
    Device(vmtest::DEV_A, "[{\"name\": \"flow\", \"direction\": 1, \"type\": 10}]");
    // The meter id in capitals names the same series, but its text differs from the name of the
    // file on disk.
    std::string upper = kMeter;
    for (char &ch : upper)
        ch = (char)toupper(ch);
    Series(kMeter, kNow - kDay, kMinute, {});
    struct Case {
        std::string source;
        bool ready;
        const char *line;       /* the one MetricsDefinition line, "" none */
    } cases[] = {
        {std::string(vmtest::DEV_A) + ".flow", false, ""},
        {std::string(vmtest::DEV_A) + ".nothing", false, ""},
        {"", false, "MetricsDefinition 'Heat': Source[0] has no address"},
        {"../../etc/passwd", false, ""},    /* with a "." it is a point id, whose lookup refuses it */
        {"etc/passwd", false, "MetricsDefinition 'Heat': Source[0] 'etc/passwd' is not a series id"},
        {upper + "x", false, ""},
        {upper, true, ""},
    };
    for (const Case &c : cases) {
        log.lines.clear();
        MetricsDefinition *metric = Define(std::string("{\"id\": \"") + kMetricId +
                                           "\", \"name\": \"Heat\", \"sources\": [{\"id\": \"m\", \"source\": \"" +
                                           c.source + "\"}], \"expression\": \"last(m)\"}");
        clock.Advance(1);
        Pass(metric);
        EXPECT_EQ(metric->ready, c.ready ? 1 : 0) << c.source;
        std::vector<std::string> lines;
        for (const LoggedLine &l : log.lines)
            if (l.tag == "MetricsDefinition")
                lines.push_back(l.message);
        // The exact text is not compared for this case, just that one line was logged; the empty
        // line in the table does not apply to it.
        if (c.source == upper + "x")
            EXPECT_EQ(lines.size(), 1u) << "a text longer than a uuid is refused with a warning";
        else
            EXPECT_EQ(lines, c.line[0] ? std::vector<std::string>{c.line} : std::vector<std::string>{}) << c.source;
        if (c.ready) {
            // The key kept for the source is the lower-case form, not the text of the document.
            EXPECT_STREQ(metric->sources[0].key, kMeter);
        }
        Drop(metric);
    }
    // Lists the meter series and the two files of the output. A file named after one of the
    // refused sources, or after the id in capitals, would make the lists differ.
    std::vector<std::string> files = {std::string(kMeter) + ".ts", Output(kMetricId) + ".json",
                                      Output(kMetricId) + ".ts"};
    std::sort(files.begin(), files.end());
    EXPECT_EQ(SplitLines(RunCommand("ls TS")), files) << "no other file was opened or made";
}

/* The trigger recomputes from the start once per pollInterval; the point
 * reads false again; a slot cut by the budget is not finished at the new
 * cursor with the old slot's figures. */
TEST_F(DefinitionTest, TriggerRecomputesFromTheStartOncePerPollInterval)
{
    VirtualDevice *device = Device(vmtest::DEV_A, "[{\"name\": \"go\", \"direction\": 0, \"type\": 9}]");
    ASSERT_NE(device, nullptr);
    VirtualPoint *trigger = Point(std::string(vmtest::DEV_A) + ".go");
    const uint64_t start = kNow - 2 * kHour - 7 * kMinute - 30000;
    Samples samples = MeterWalk(start, kNow, 5);
    Series(kMeter, start, kMinute, samples);
    MetricsDefinition *metric = Define(Doc("\"startTime\": " + std::to_string((unsigned long long)start)));
    // The test links the point to the record by hand.
    metric->triggerPoint = trigger;
    CatchUp(metric);
    std::map<uint64_t, double> expected = Expected(samples, start, kQuarter, kNow - 7 * kMinute - 30000);
    ASSERT_EQ(Stored(metric), expected);
    ASSERT_EQ(metric->slotCursor, kNow - 7 * kMinute - 30000);

    ComValue on = Number(BOOL, 1);
    ComValue off = Number(BOOL, 0);
    ASSERT_EQ(VirtualPoint_ReceivedValue(trigger, &on), 0);
    // One minute is the default pollInterval, so the next pass is due to look at the trigger.
    clock.Advance(kMinute);
    // A budget of zero lets the restart happen without computing a slot, so the cursor can be seen
    // exactly at the start.
    Pass(metric, 0);
    EXPECT_EQ(metric->slotCursor, start) << "back to the start";
    // Both the received and the current value are reset, so the same request does not start
    // another recomputation at the next poll.
    EXPECT_EQ(vmtest::Str(trigger->receivedValue), "BOOL(False)");
    EXPECT_EQ(vmtest::Str(trigger->currentValue), "BOOL(False)");
    EXPECT_EQ(metric->hasValue, 0);
    /* Spoil the first slot to see it computed again. */
    uint64_t first = start;
    // The count term makes every correct value positive, so -1 cannot be mistaken for a computed
    // one.
    ComValue wrong = Number(FLOAT, -1);
    ASSERT_EQ(TimeSeries_SetValue(metric->output, &first, &wrong, 1), 0);

    /* A second true within pollInterval does nothing. */
    ASSERT_EQ(VirtualPoint_ReceivedValue(trigger, &on), 0);
    clock.Advance(20);
    Pass(metric, 0);
    // Still true: the request has not been consumed, because only 20 ms have passed since the last
    // poll.
    EXPECT_EQ(vmtest::Str(trigger->receivedValue), "BOOL(True)");
    // Withdraws the request, otherwise a later poll would restart the metric in the middle of the
    // next steps.
    ASSERT_EQ(VirtualPoint_ReceivedValue(trigger, &off), 0);
    clock.Advance(20);
    Pass(metric, 0);

    /* Three slots, then the fourth cut by the budget, then the trigger. */
    for (int i = 0; i < 3; i++) {
        clock.Advance(20);
        Pass(metric);
    }
    ASSERT_EQ(metric->slotCursor, start + 3 * kQuarter);
    clock.Advance(20);
    // Five reads are too few for a quarter of one-minute samples, so the fourth slot stays active
    // with partial figures.
    Pass(metric, 5);
    ASSERT_EQ(metric->slot.active, 1);
    ASSERT_EQ(VirtualPoint_ReceivedValue(trigger, &on), 0);
    clock.Advance(kMinute);
    Pass(metric, 0);
    EXPECT_EQ(metric->slotCursor, start);
    EXPECT_EQ(metric->slot.active, 0) << "the cut slot is left behind";
    // A small budget again makes slots span passes. If the figures of the fourth slot had
    // survived, they would end up in the first slot and the comparison would fail; it also proves
    // that the -1 was overwritten.
    CatchUp(metric, 7);
    EXPECT_EQ(Stored(metric), expected);
}

/* The live value covers the slot in progress up to now; a figure that is
 * not finite is not shown. */
TEST_F(DefinitionTest, LiveValueCoversTheSlotInProgressAndOnlyFiniteFiguresAreShown)
{
    Device(vmtest::DEV_A, "[{\"name\": \"live\", \"direction\": 1, \"type\": 11}]");
    VirtualPoint *live = Point(std::string(vmtest::DEV_A) + ".live");
    const uint64_t slot = kNow - 7 * kMinute - 30000;
    Samples samples = MeterWalk(slot - kHour, kNow);
    Series(kMeter, slot - kHour, kMinute, samples);
    // The metric starts at the slot in progress, so no finished slot is due and the value can come
    // from the live calculation alone.
    MetricsDefinition *metric = Define(Doc("\"startTime\": " + std::to_string((unsigned long long)slot), "max(m) - min(m)"));
    metric->livePoint = live;
    clock.Advance(1);
    Pass(metric);
    // The range is cut at kNow, 12:07:30, so the figures cover the first seven and a half minutes
    // of the slot.
    auto figures = SqliteSlots(samples, slot, kQuarter, kNow);
    ASSERT_EQ(figures.size(), 1u);
    EXPECT_EQ(metric->hasValue, 1);
    EXPECT_EQ(metric->value, (float)(figures[slot].max - figures[slot].min));
    // The point receives the figure as a double, while the record keeps it as a float.
    EXPECT_EQ(vmtest::Str(live->currentValue), vmtest::Str(Number(DOUBLE, figures[slot].max - figures[slot].min)));
    Drop(metric);

    metric = Define(Doc("\"startTime\": " + std::to_string((unsigned long long)slot),
                        "max(m) * 1000000000000000000000000 * 1000000000000000000000000"));
    metric->livePoint = live;
    clock.Advance(1);
    Pass(metric);
    EXPECT_EQ(metric->hasValue, 0);
    // The point still serves from the first metric; the overflowing figure must not have reached
    // it.
    EXPECT_TRUE(isfinite(ComValue_ToDouble(&live->currentValue)));
}

/* A metric far behind shows a progress row while it catches up, which ends
 * once it is within two slots of the present. */
TEST_F(DefinitionTest, ProgressRowFollowsTheCatchUpAndEnds)
{
    const uint64_t start = kNow - 8 * kHour - 7 * kMinute - 30000;
    Series(kMeter, start, kMinute, MeterWalk(start, kNow));
    MetricsDefinition *metric = Define(Doc("\"startTime\": " + std::to_string((unsigned long long)start)));
    float total = 0;
    int updates = 0;
    std::string firstLabel;
    // At least three passes are run, as there may be no row at first; after that the loop goes on
    // until the row is gone. The limit of 1000 keeps a row that never ends from hanging the test.
    for (int pass = 0; pass < 1000 && (pass < 3 || metric->progressId); pass++) {
        clock.Advance(20);
        Pass(metric);
        if (!metric->progressId)
            continue;
        const ProgressEntry *row = Progress_At(0);
        ASSERT_NE(row, nullptr);
        EXPECT_STREQ(row->module, "Metrics");
        EXPECT_STREQ(row->task, "Calculating Heat");
        // Progress may stand still between passes but must not go back.
        EXPECT_GE(row->totalProgress, total);
        total = row->totalProgress;
        if (row->current[0]) {
            updates++;
            if (firstLabel.empty())
                firstLabel = row->current;
        }
    }
    EXPECT_GT(updates, 25);
    // The catch-up starts at 04:00, so the first label seen lies two quarters after the start.
    EXPECT_EQ(firstLabel, "2025-04-10 04:30");
    EXPECT_GT(total, 0.9f);
    EXPECT_EQ(Progress_Count(), 0) << "the row ends within two slots of the present";
    // The cursor moves in quarters, so two slots or less behind 12:07:30 means that it stands at
    // 11:45 or later.
    EXPECT_LE(kNow - metric->slotCursor, 2 * kQuarter);
}

/* A calendar metric: local days, one of them 23 hours long. */
TEST_F(DefinitionTest, DailySlotsFollowLocalDaysAcrossTheChangeToSummerTime)
{
    const uint64_t march29 = 1743202800000ULL;     /* 2025-03-29 00:00 CET */
    // This is 02:00 local time on 1 April, so three local days are complete although 73 hours, not
    // 74, have passed since the first midnight.
    clock.SetWall(march29 + 3 * kDay + kHour);
    Samples samples = MeterWalk(march29, march29 + 3 * kDay);
    Series(kMeter, march29, kMinute, samples);
    MetricsDefinition *metric =
        Define(Doc("\"interval\": \"daily\", \"startTime\": \"2025-03-29\"", "count(m)"));
    CatchUp(metric);
    std::map<uint64_t, double> stored = Stored(metric);
    // 1440 is 24 hours of minutes and 1380 is 23. The third day therefore begins an hour earlier
    // than two full days after the first; slots of a fixed 24 hours would miss it.
    std::map<uint64_t, double> expected = {
        {march29, 1440}, {march29 + kDay, 1380}, {march29 + 2 * kDay - kHour, 1440}};
    EXPECT_EQ(stored, expected);
    // Local midnights are not a constant distance apart, but they all fall on whole hours, so an
    // hourly series has a place for each day.
    EXPECT_EQ(metric->output->interval, kHour);
}

/* Summaries and details: the newest value, the history newest first, and
 * a history over a sparse output bounded by its read budget. */
TEST_F(DefinitionTest, SummaryAndHistoryReadTheOutputWithinABudget)
{
    const uint64_t start = kNow - 2 * kHour - 7 * kMinute - 30000;
    Samples samples = MeterWalk(start, kNow);
    Series(kMeter, start, kMinute, samples);
    MetricsDefinition *metric = Define(Doc("\"startTime\": " + std::to_string((unsigned long long)start)));
    json_t *summary = MetricsDefinition_ToSummaryJSON(metric);
    // Before the first pass there is no stored value, and "lastTime" and "lastValue" are left out
    // rather than given as zero.
    EXPECT_EQ(vmtest::Text(summary), std::string("{\"enabled\":true,\"id\":\"") + kMetricId +
                                         "\",\"interval\":900000,\"name\":\"Heat\"}");
    json_decref(summary);
    CatchUp(metric);
    std::map<uint64_t, double> stored = Stored(metric);
    ASSERT_EQ(stored.size(), 8u);
    summary = MetricsDefinition_ToSummaryJSON(metric);
    EXPECT_EQ(json_integer_value(json_object_get(summary, "lastTime")), (json_int_t)stored.rbegin()->first);
    EXPECT_EQ(json_real_value(json_object_get(summary, "lastValue")), stored.rbegin()->second);
    json_decref(summary);

    json_t *details = MetricsDefinition_ToDetailsJSON(metric, 3);
    // The same object and not a copy is expected, so the details share it with the metric, which
    // must still have it after the decref.
    EXPECT_EQ(json_object_get(details, "definition"), metric->document);
    json_t *history = json_object_get(details, "history");
    ASSERT_EQ(json_array_size(history), 3u);
    auto newest = stored.rbegin();
    for (size_t i = 0; i < 3; i++, ++newest) {
        EXPECT_EQ(json_integer_value(json_object_get(json_array_get(history, i), "time")), (json_int_t)newest->first);
        EXPECT_EQ(json_real_value(json_object_get(json_array_get(history, i), "value")), newest->second);
    }
    json_decref(details);
    // Two hours are eight quarters; a limit above that returns what exists.
    details = MetricsDefinition_ToDetailsJSON(metric, 100);
    EXPECT_EQ(json_array_size(json_object_get(details, "history")), 8u);
    json_decref(details);
    details = MetricsDefinition_ToDetailsJSON(metric, 0);
    // With a limit of zero the member is missing altogether, not an empty array.
    EXPECT_EQ(json_object_get(details, "history"), nullptr);
    json_decref(details);
    MetricsDefinition_DeleteOutput(metric);
    Drop(metric);

    /* One-minute slots, one value now and one 200000 minutes earlier: the
     * older one lies beyond what one "get" may read. */
    const uint64_t old = kNow - 7 * kMinute - 30000 - 200000 * kMinute;
    // The earlier output was deleted above, so this one starts with the new one-minute layout.
    metric = Define(Doc("\"interval\": 60000, \"startTime\": " + std::to_string((unsigned long long)old)));
    uint32_t budget = 0;
    clock.Advance(20);
    MetricsDefinition_Work(metric, clock.mono, &budget);
    ASSERT_NE(metric->output, nullptr);
    // The values are written straight into the output, leaving a gap of almost 200000 empty slots
    // that no pass had to compute.
    Append(metric->output, {{old, 5.0f}, {kNow - 8 * kMinute - 30000, 6.0f}});
    details = MetricsDefinition_ToDetailsJSON(metric, 10);
    // Ten entries are asked for and two exist, but the read budget runs out in the gap, so the
    // newest is returned alone and the call does not fail.
    EXPECT_EQ(vmtest::Text(json_object_get(details, "history")),
              "[{\"time\":" + std::to_string((unsigned long long)(kNow - 8 * kMinute - 30000)) + ",\"value\":6.0}]");
    json_decref(details);
}

/* More sources than the step keeps without allocating. */
TEST_F(DefinitionTest, TenSourcesAggregateLikeOne)
{
    const uint64_t slot = kNow - 7 * kMinute - 30000 - kQuarter;
    Samples samples = MeterWalk(slot - kHour, kNow, 4);
    Series(kMeter, slot - kHour, kMinute, samples);
    std::string sources, expression;
    // All ten sources read the same meter under different ids, so each must yield the same count.
    for (int i = 0; i < 10; i++) {
        sources += std::string(i ? ", " : "") + "{\"id\": \"s" + std::to_string(i) + "\", \"source\": \"" + kMeter + "\"}";
        expression += std::string(i ? " + " : "") + "count(s" + std::to_string(i) + ")";
    }
    MetricsDefinition *metric = Define(std::string("{\"id\": \"") + kMetricId + "\", \"startTime\": " +
                                       std::to_string((unsigned long long)slot) + ", \"sources\": [" + sources +
                                       "], \"expression\": \"" + expression + "\"}");
    ASSERT_NE(metric, nullptr);
    clock.Advance(1);
    // Ten sources with up to 15 samples each are about 150 samples; the budget is large enough to
    // finish the slot in this single pass.
    Pass(metric, 4096);
    auto figures = SqliteSlots(samples, slot, kQuarter, slot + kQuarter);
    // With 15 samples in the slot the stored value would be 150; a source that was dropped or
    // mixed up would change the sum.
    EXPECT_EQ(Stored(metric), (std::map<uint64_t, double>{{slot, 10.0 * (double)figures[slot].count}}));
}
