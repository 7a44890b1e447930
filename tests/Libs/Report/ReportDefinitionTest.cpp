/*
 * Tests report definitions from the JSON document to the output files on disk. Documents built by
 * Doc() are either refused with an exact code and log line or parsed with defaults and limits.
 * Tests that generate output follow one order: samples are stored, the document is parsed, a pass
 * of ReportDefinition_Work opens the sources, and then output is produced in one go, in budgeted
 * steps or by further passes. The JSON written under reports/output is read back and checked row
 * by row. Clock, log and the list of live reports come from the shared fixture, so time moves only
 * as a test moves it.
 */
#include "ReportTestSupport.h"

#include "Libs/DateTimeMS/DateTimeMS.h"
#include "Libs/File/File.h"
#include "Libs/Progress/Progress.h"
#include "Libs/VirtualDevice/VirtualPoint.h"

using namespace reporttest;

namespace {

// Builds a complete document around the fixed report id, so that a case spells out just the part
// it is about. The extra members go last, and their leading comma is added only when there are
// some: Doc("\"periods\": 0") ends in ", \"periods\": 0}", while Doc("") ends right after the
// columns. Sources and columns are pasted in as raw JSON, which lets a case pass "{}" or "3" where
// an array belongs.
std::string Doc(const std::string &extra, const std::string &sources = "[{\"id\": \"m\", \"ts\": \"" +
                                                                        std::string(kMeter) + "\"}]",
                const std::string &columns = "[{\"id\": \"c\", \"expression\": \"delta(m)\"}]")
{
    return "{\"id\": \"" + std::string(kReportId) + "\", \"sources\": " + sources + ", \"columns\": " + columns +
           (extra.empty() ? "" : ", " + extra) + "}";
}

// One document per refusal. The codes also pin the order of the checks: the first document lacks
// an id and has empty sources, which alone would give -7, yet -2 is expected, and the second has
// no sources at all but is refused for its id with -3.
TEST(ReportDefinitionCodes, EveryRefusedDocumentHasItsCodeAndLogLine)
{
    // Sources written as "{}" give -6 for the wrong type and "[]" gives -7 for being empty;
    // columns make the same distinction with -9 and -10. A source that is an empty object gets
    // past these checks, as the rows expecting -9 and -10 show. Both a missing and an unparsable
    // expression give -12, so there the log line tells them apart, with a column index counted
    // from 0.
    struct Case {
        std::string document;
        int code;
        std::string log;    /* "" none */
    } cases[] = {
        {"{\"sources\": [], \"columns\": []}", -2, "ReportDefinition: Missing 'id' field"},
        {"{\"id\": \"5e1f0a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5b/../x\"}", -3,
         "ReportDefinition: Invalid id '5e1f0a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5b/../x'"},
        {Doc("\"name\": \"R\", \"interval\": \"fortnightly\""), -4, "ReportDefinition 'R': Failed to parse interval"},
        {Doc("\"interval\": 0"), -5, ""},
        {Doc("\"name\": \"R\"", "{}"), -6, "ReportDefinition 'R': Missing or invalid 'sources' array"},
        {Doc("", "[]"), -7, ""},
        {Doc("\"name\": \"R\"", "[{}]", "3"), -9, "ReportDefinition 'R': Missing or invalid 'columns' array"},
        {Doc("", "[{}]", "[]"), -10, ""},
        {Doc("\"name\": \"R\"", "[{\"id\": \"m\"}]", "[{\"id\": \"a\", \"expression\": \"1\"}, {\"id\": \"b\"}]"), -12,
         "'R': Column[1] missing expression"},
        {Doc("\"name\": \"R\"", "[{\"id\": \"m\"}]", "[{\"expression\": \"delta(q)\"}]"), -12,
         "'R': Failed to parse column[0] expression \"delta(q)\""},
    };
    for (const Case &c : cases) {
        LogCapture log;
        json_t *document = vmtest::Json(c.document);
        // Starts as null and has to be null after the call too, so a refused document never hands
        // the caller a half-built report to dispose.
        ReportDefinition *report = nullptr;
        EXPECT_EQ(ReportDefinition_InitializePtr(document, &report), c.code) << c.document;
        EXPECT_EQ(report, nullptr);
        // The document still belongs to the caller after a refusal, so the test releases its own
        // reference.
        json_decref(document);
        // A case without an expected line counts as found from the start; otherwise one captured
        // message has to equal the text in full, with other lines allowed beside it.
        bool found = c.log.empty();
        for (const LoggedLine &l : log.lines)
            found |= l.message == c.log;
        EXPECT_TRUE(found) << c.log;
        // Documents without an expected line have to be refused in silence, so here a single stray
        // message fails the case.
        if (c.log.empty()) {
            EXPECT_TRUE(log.lines.empty()) << c.document;
        }
    }
    EXPECT_EQ(ReportDefinition_InitializePtr(nullptr, nullptr), -1);
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
struct ReportDefinitionTest : ReportFixture {};

// Periods are held within 1 to 1000, with 12 when the member is absent: 0 and -3 become 1, and
// 5000 becomes 1000. A start time is moved back to the start of the interval it falls in, and that
// text replaces the one in the document.
TEST_F(ReportDefinitionTest, DefaultsLimitsAndTheStartTimeWrittenBack)
{
    // The text written back depends on the kind of interval: daily and monthly keep only the date,
    // fixed keeps the time of day too. 1744279650000 ms is 10:07:30 UTC, 12:07:30 in local summer
    // time, and an interval of 3600000 ms takes it back to 12:00:00. Monthly turns 10 March into 1
    // March.
    struct Case {
        std::string extra;
        int periods;
        const char *interval;
        const char *start;      /* in the document afterwards, NULL none */
    } cases[] = {
        {"", 12, "monthly", nullptr},
        {"\"periods\": 0", 1, "monthly", nullptr},
        {"\"periods\": 5000", 1000, "monthly", nullptr},
        {"\"periods\": -3, \"interval\": \"daily\", \"startTime\": \"2025-03-30 14:20\"", 1, "daily", "2025-03-30"},
        {"\"startTime\": \"2024-03-10 13:20:00\"", 12, "monthly", "2024-03-01"},
        {"\"interval\": 3600000, \"startTime\": 1744279650000", 12, "fixed", "2025-04-10 12:00:00"},
        {"\"startTime\": \"not a date\"", 12, "monthly", nullptr},
    };
    for (const Case &c : cases) {
        ReportDefinition *report = Report(Doc(c.extra));
        ASSERT_NE(report, nullptr) << c.extra;
        EXPECT_EQ(report->periods, c.periods) << c.extra;
        EXPECT_STREQ(CalendarInterval_TypeName(report->interval.kind), c.interval);
        EXPECT_STREQ(report->name, "(unnamed)");
        EXPECT_TRUE(report->enabled);
        json_t *start = json_object_get(report->document, "startTime");
        // With no start time expected, the parsed field has to be 0, which covers both an absent
        // member and the text that is not a date.
        if (c.start)
            EXPECT_STREQ(json_string_value(start), c.start) << c.extra;
        else
            EXPECT_EQ(report->startTime, 0u) << c.extra;
    }
}

/* Fourteen daily rows across the change to summer time on 30 March 2025
 * (a 23-hour day), against python's zoneinfo for the periods and sqlite3
 * for the figures; a two-hour hole on 2 April makes that row incomplete,
 * the day in progress is open. A budget of 512 reads gives the very
 * table the unlimited generation gives, never reading more per call. */
TEST_F(ReportDefinitionTest, DailyRowsAcrossSummerTimeMatchSqliteWithinTheBudget)
{
    // Holds fifteen midnights for fourteen rows, because row i runs from b[i] to b[i + 1]. Index 0
    // is 28 March, so 30 March is row 2, 2 April is row 5 and 10 April, the day in progress, is
    // row 13. The row numbers used further down rest on this list.
    std::vector<std::string> days;
    for (int d = 28; d <= 31; d++)
        days.push_back("2025-03-" + std::to_string(d) + " 00:00");
    for (int d = 1; d <= 11; d++)
        days.push_back("2025-04-" + std::string(d < 10 ? "0" : "") + std::to_string(d) + " 00:00");
    std::vector<uint64_t> b = ZoneTimes(days);
    ASSERT_EQ(b.size(), 15u);
    EXPECT_EQ(b[3] - b[2], 23 * kHour) << "30 March is 23 hours long";
    std::vector<uint64_t> hole = ZoneTimes({"2025-04-02 10:00", "2025-04-02 12:00"});
    // Samples begin a day before the first row, so that its left bound already has readings before
    // it.
    Samples all = MeterWalk(b[0] - kDay, kNow);
    Samples samples;
    // The hole is half-open: the sample at 10:00 goes and the one at 12:00 stays, which takes two
    // hours of readings out of row 5. Series and oracle get the same thinned list, so the expected
    // count of that row drops along with the real one.
    for (const auto &s : all)
        if (s.first < hole[0] || s.first >= hole[1])
            samples.push_back(s);
    Series(kMeter, b[0] - kDay, kMinute, samples);
    std::vector<PeriodFigures> oracle = SqlitePeriods(samples, b);
    ASSERT_EQ(oracle.size(), 14u);

    std::string meter = "[{\"id\": \"m\", \"ts\": \"" + std::string(kMeter) + "\"}]";
    // The four columns cover a difference between the period's bounds, a count, arithmetic over
    // two functions and a division by zero. Their order is the index into "values" below.
    ReportDefinition *report = Report(Doc("\"name\": \"Days\", \"interval\": \"daily\", \"periods\": 14", meter,
                                          "[{\"id\": \"rise\", \"label\": \"Rise\", \"unit\": \"kWh\", \"expression\": "
                                          "\"delta(m)\"}, {\"expression\": \"count(m)\"}, {\"expression\": \"max(m) - "
                                          "min(m)\"}, {\"expression\": \"count(m) / 0\"}]"));
    ASSERT_NE(report, nullptr);
    uint32_t unlimited = 0;
    std::string tables[2];
    // Run 0 generates without a limit and run 1 with 512 reads per step. Both write the same path,
    // so the text of each has to be taken before the next run replaces the file.
    for (int run = 0; run < 2; run++) {
        // A budget of 0 is enough to open the source.
        ReportDefinition_Work(report, clock.mono, &unlimited);   /* opens the source */
        ASSERT_TRUE(report->ready);
        // Drops any generation that is already under way, so that GenBegin starts afresh at the
        // period the test names.
        ReportDefinition_GenAbort(report);
        // The argument is the start of the newest period; the other 13 rows reach back from it.
        ASSERT_EQ(ReportDefinition_GenBegin(report, b[13]), 0);
        int steps = 0, result = 1;
        // GenStep returns 1 while work remains and 0 once the output is written. The cap turns a
        // generation that never ends into a failure of the check on the result instead of a hang.
        while (result == 1 && steps < 100000) {
            uint32_t budget = 512;
            result = ReportDefinition_GenStep(report, run ? &budget : nullptr);
            // The subtraction is unsigned, so overspending shows as well: a budget taken 3 below
            // zero wraps round, and 512 minus it gives 515, above the limit. In the unlimited run
            // the budget is not passed on and the difference is 0.
            EXPECT_LE(512 - budget, 512u);
            steps++;
        }
        ASSERT_EQ(result, 0);
        if (run) {
            EXPECT_GT(steps, 20) << "the budget cut the work into steps";
        }
        char path[192];
        ReportDefinition_OutputPath(report, b[13], path, sizeof path);
        EXPECT_STREQ(path, ("reports/output/" + std::string(kReportId) + "/2025-04-10_00-00-00.json").c_str());
        json_t *output = vmtest::Json(ReadWholeFile(path));
        ASSERT_NE(output, nullptr);
        // The generation stamp is no part of the table and would make the comparison depend on the
        // clock.
        json_object_del(output, "generated");
        tables[run] = vmtest::Text(output);
        json_decref(output);
    }
    EXPECT_EQ(tables[0], tables[1]);

    json_t *output = vmtest::Json(tables[1]);
    // One incomplete row decides the state of the whole output, even though the newest row is
    // open.
    EXPECT_STREQ(json_string_value(json_object_get(output, "state")), "incomplete");
    EXPECT_STREQ(json_string_value(json_object_get(output, "interval")), "daily");
    EXPECT_EQ(vmtest::Text(json_array_get(json_object_get(output, "columns"), 0)),
              "{\"id\":\"rise\",\"label\":\"Rise\",\"unit\":\"kWh\"}");
    json_t *rows = json_object_get(output, "rows");
    ASSERT_EQ(json_array_size(rows), 14u);
    for (size_t i = 0; i < 14; i++) {
        json_t *row = json_array_get(rows, i);
        char start[32], end[32];
        DateTimeMS_FormatLocalDateTime(b[i], start, sizeof start);
        DateTimeMS_FormatLocalDateTime(b[i + 1], end, sizeof end);
        // Each row's end has to be the next row's start, in local time, so the short day leaves
        // neither a gap nor an overlap.
        EXPECT_STREQ(json_string_value(json_object_get(json_object_get(row, "period"), "start")), start);
        EXPECT_STREQ(json_string_value(json_object_get(json_object_get(row, "period"), "end")), end);
        const char *state = i == 13 ? "open" : i == 5 ? "incomplete" : "closed";
        EXPECT_STREQ(json_string_value(json_object_get(row, "state")), state) << start;
        json_t *values = json_object_get(row, "values");
        const PeriodFigures &f = oracle[i];
        EXPECT_EQ((long long)json_number_value(json_array_get(values, 1)), f.count) << start;
        // Both sides go through Number, so they are compared in the same text form and not as raw
        // doubles.
        EXPECT_EQ(Number(json_number_value(json_array_get(values, 2))),
                  Number(std::stod(f.max) - std::stod(f.min))) << start;
        EXPECT_EQ(json_number_value(json_array_get(values, 3)), 0.0) << "division by zero gives 0";
        // The open row still counts the samples it has so far, but a delta needs a reading at the
        // period's end, which lies ahead of the clock. Row 5 does get its delta despite the hole,
        // as there are readings around both of its bounds.
        if (i == 13)
            EXPECT_TRUE(json_is_null(json_array_get(values, 0))) << "no sample after the open period's end";
        else
            EXPECT_EQ(Number(json_number_value(json_array_get(values, 0))), Number(std::stod(f.delta))) << start;
    }
    json_decref(output);
}

/* Days around both changes of summer time: 23 and 25 hours, their
 * bounds as python's zoneinfo gives them, every minute counted. */
TEST_F(ReportDefinitionTest, DaysAcrossBothSummerTimeChangesHaveTheirLengthAndSamples)
{
    // With one sample a minute the count measures the day's length: 23 * 60 = 1380 in spring, 25 *
    // 60 = 1500 in autumn and 1440 on the days beside them.
    struct Case {
        std::vector<std::string> days;      /* three days and the one after */
        std::vector<long long> counts;
    } cases[] = {
        {{"2025-03-29 00:00", "2025-03-30 00:00", "2025-03-31 00:00", "2025-04-01 00:00"}, {1440, 1380, 1440}},
        {{"2024-10-26 00:00", "2024-10-27 00:00", "2024-10-28 00:00", "2024-10-29 00:00"}, {1440, 1500, 1440}},
    };
    // Two separate stretches, each with a spare day before and after the three days under test.
    // They are joined with the 2024 one first, which keeps the series in order of time.
    std::vector<uint64_t> spans = ZoneTimes({"2024-10-25 00:00", "2024-10-30 00:00", "2025-03-28 00:00", "2025-04-02 00:00"});
    Samples samples = MeterWalk(spans[0], spans[1]);
    Samples spring = MeterWalk(spans[2], spans[3]);
    samples.insert(samples.end(), spring.begin(), spring.end());
    Series(kMeter, spans[0], kMinute, samples);
    ReportDefinition *report = Report(Doc("\"interval\": \"daily\", \"periods\": 3",
                                          "[{\"id\": \"m\", \"ts\": \"" + std::string(kMeter) + "\"}]",
                                          "[{\"expression\": \"count(m)\"}]"));
    ASSERT_NE(report, nullptr);
    uint32_t none = 0;
    ReportDefinition_Work(report, clock.mono, &none);
    ASSERT_TRUE(report->ready);
    // One report serves both cases, so whatever generation it holds is dropped before the next
    // GenBegin.
    for (const Case &c : cases) {
        std::vector<uint64_t> b = ZoneTimes(c.days);
        ReportDefinition_GenAbort(report);
        // b[2] starts the newest of the three periods. The boundaries are then laid out backwards
        // from it and stored oldest first, four of them for three rows.
        ASSERT_EQ(ReportDefinition_GenBegin(report, b[2]), 0);
        for (int i = 0; i <= 3; i++)
            EXPECT_EQ(report->generation.boundaries[i], b[i]) << c.days[i];
        // Without a budget a single step carries the generation through to the file, hence 0 and
        // not 1.
        ASSERT_EQ(ReportDefinition_GenStep(report, nullptr), 0);
        char path[192];
        ReportDefinition_OutputPath(report, b[2], path, sizeof path);
        json_t *output = vmtest::Json(ReadWholeFile(path));
        json_t *rows = json_object_get(output, "rows");
        ASSERT_EQ(json_array_size(rows), 3u);
        for (size_t i = 0; i < 3; i++) {
            json_t *row = json_array_get(rows, i);
            EXPECT_EQ((long long)json_number_value(json_array_get(json_object_get(row, "values"), 0)), c.counts[i])
                << c.days[i];
            EXPECT_STREQ(json_string_value(json_object_get(row, "state")), "closed");
        }
        json_decref(output);
    }
}

/* A source without samples: null for what needs samples, 0 for count and
 * sum, rows "incomplete"; a column over another source alone is closed. */
TEST_F(ReportDefinitionTest, ASourceWithoutSamplesGivesNullsZeroCountsAndIncompleteRows)
{
    Series(kMeter, kMonthBack - kDay, kMinute, MeterWalk(kMonthBack - kDay, kNow));
    // This series exists but is empty, so its source opens; a series that does not exist would
    // keep the report from becoming ready.
    Series(kOther, kMonthBack - kDay, kMinute, {});
    // Both sources are declared in each case, which shows that a row's state follows the sources
    // its columns use: count(m) is closed with 1440 samples although "e" has none.
    std::string sources = "[{\"id\": \"m\", \"ts\": \"" + std::string(kMeter) + "\"}, {\"id\": \"e\", \"ts\": \"" +
                          kOther + "\"}]";
    struct Case {
        const char *expression;
        const char *value;      /* of the closed row before today */
        const char *state;
    } cases[] = {
        {"mean(e)", "null", "incomplete"},
        {"delta(e)", "null", "incomplete"},
        {"count(e) + sum(e)", "0.0", "incomplete"},
        {"count(m)", "1440.0", "closed"},
    };
    for (const Case &c : cases) {
        ReportDefinition *report =
            Report(Doc("\"interval\": \"daily\", \"periods\": 2", sources,
                       "[{\"expression\": \"" + std::string(c.expression) + "\"}]"));
        ASSERT_NE(report, nullptr);
        uint32_t budget = 0;
        ReportDefinition_Work(report, clock.mono, &budget);
        ASSERT_EQ(ReportDefinition_Generate(report), 0);
        ReportDefinition_LatestOutputPathForId(kReportId, nullptr, 0);
        char path[192];
        ASSERT_EQ(ReportDefinition_LatestOutputPathForId(kReportId, path, sizeof path), 0);
        json_t *output = vmtest::Json(ReadWholeFile(path));
        // Two daily periods give yesterday and today; row 0 is yesterday, the finished day.
        json_t *row = json_array_get(json_object_get(output, "rows"), 0);
        json_t *value = json_array_get(json_object_get(row, "values"), 0);
        EXPECT_EQ(json_is_null(value) ? std::string("null") : Number(json_number_value(value)), c.value)
            << c.expression;
        EXPECT_STREQ(json_string_value(json_object_get(row, "state")), c.state) << c.expression;
        json_decref(output);
        // All cases share one report id and thus one output folder. Clearing it, while the report
        // is still there to name it, keeps the next case from reading this one's file.
        ReportDefinition_DeleteOutput(report);
        // The report also stands in the fixture's list, so its entry is taken out before the
        // report is disposed and no dangling pointer stays behind.
        reports.pop_back();
        ReportDefinition_DisposePtr(&report);
    }
}

/* Only the exact text of a series uuid is opened, by its canonical form;
 * a series that does not exist yet is given back and found once it does. */
TEST_F(ReportDefinitionTest, SourcesOpenOnlyExactSeriesIdsAndWaitForMissingSeries)
{
    Series(kMeter, kMonthBack, kMinute, MeterWalk(kMonthBack, kNow));
    std::string upper = kMeter;
    // The cast matters because toupper is undefined for negative values, which a plain char can
    // hold.
    for (char &c : upper)
        c = (char)toupper((unsigned char)c);
    // The trailing "x" shows that a valid id at the front is not enough. The last row is a
    // well-formed id whose series does not exist yet: the report is not ready, and no warning is
    // asked for.
    struct Case {
        std::string ts;
        bool opens;
        std::string warning;
    } cases[] = {
        {"", false, "'R': Source[0] has no ts UUID"},
        {"../../etc/passwd", false, "'R': Source[0] '../../etc/passwd' is not a series id"},
        {std::string(kMeter) + "x", false, "'R': Source[0] '" + std::string(kMeter) + "x' is not a series id"},
        {upper, true, ""},
        {kOther, false, ""},
    };
    for (const Case &c : cases) {
        // Lines of the case before would otherwise satisfy the search for this one's warning.
        log.lines.clear();
        ReportDefinition *report =
            Report(Doc("\"name\": \"R\"", "[{\"id\": \"m\", \"ts\": \"" + c.ts + "\"}]"));
        ASSERT_NE(report, nullptr);
        uint32_t budget = 512;
        ReportDefinition_Work(report, clock.mono, &budget);
        EXPECT_EQ(report->ready != 0, c.opens) << c.ts;
        if (c.opens) {
            // The upper-case id opens the series under its lower-case key, so one series is not
            // held under two spellings.
            EXPECT_STREQ(report->sources[0].key, kMeter);
        }
        if (!c.warning.empty()) {
            EXPECT_TRUE(Logged(c.warning)) << c.warning;
        }
        reports.pop_back();
        ReportDefinition_DisposePtr(&report);
    }
    // Looks at the folder itself: the path-like source must not have left an entry there either.
    std::string entries = RunCommand("ls TS");
    EXPECT_EQ(entries.find("passwd"), std::string::npos) << entries;

    ReportDefinition *later = Report(Doc("", "[{\"id\": \"m\", \"ts\": \"" + std::string(kOther) + "\"}]"));
    uint32_t budget = 512;
    ReportDefinition_Work(later, clock.mono, &budget);
    EXPECT_FALSE(later->ready);
    TimeSeries *found = nullptr;
    EXPECT_EQ(TimeSeriesRegistry_Find(kOther, &found), 1) << "the missing series is not held open";
    Series(kOther, kMonthBack, kMinute, MeterWalk(kMonthBack, kNow));
    // The failed lookup sets the time for the next one. 999 ms later the series exists but is not
    // looked for; one more millisecond makes the full second and the source opens.
    clock.Advance(999);
    ReportDefinition_Work(later, clock.mono, &budget);
    EXPECT_FALSE(later->ready) << "looked for once a second";
    clock.Advance(1);
    ReportDefinition_Work(later, clock.mono, &budget);
    EXPECT_TRUE(later->ready);
}

/* With a start time in May of last year: one output per month from May
 * to April, each named after its newest period and holding rows only
 * from the start on, every read call within 512 reads and a progress row
 * while far behind. A trigger walks again and passes over the closed
 * outputs (same files), rewriting only the open one; a second trigger
 * within a second does nothing. */
TEST_F(ReportDefinitionTest, StartTimeWritesEveryMonthOnceAndTheTriggerRewritesOnlyWhatIsNotClosed)
{
    uint64_t from = ZoneTimes({"2024-04-01 00:00"})[0];
    // Hourly readings starting a month before the first period, each with the number of hours
    // since then as its value. These stay around 9000 at most, so a float holds them exactly.
    Samples samples;
    for (uint64_t t = from; t < kNow; t += kHour)
        samples.push_back({t, (float)((t - from) / kHour)});
    Series(kMeter, from, kHour, samples);
    ReportDefinition *report = Report(Doc("\"name\": \"Yearly\", \"startTime\": \"2024-05-10\""));
    ASSERT_NE(report, nullptr);
    EXPECT_STREQ(json_string_value(json_object_get(report->document, "startTime")), "2024-05-01");
    VirtualPoint trigger{};
    report->triggerPoint = &trigger;

    uint32_t most = 0;
    bool rowSeen = false;
    int passes = 0;
    // Each pass gets a fresh budget, and the largest amount spent in one pass is kept. The loop
    // ends once the report is up to date and no generation is active, or at the cap on passes, so
    // that it cannot hang.
    do {
        clock.Advance(20);
        uint32_t budget = 512;
        ReportDefinition_Work(report, clock.mono, &budget);
        most = std::max(most, 512 - budget);
        for (int i = 0; i < Progress_Count(); i++)
            if (strcmp(Progress_At(i)->module, "Reports") == 0) {
                EXPECT_STREQ(Progress_At(i)->task, "Generating Yearly");
                rowSeen = true;
            }
    } while ((!report->upToDate || report->generation.active) && ++passes < 100000);
    EXPECT_TRUE(rowSeen);
    EXPECT_EQ(Progress_Count(), 0) << "the row ends once the report is up to date";
    EXPECT_LE(most, 512u);

    std::string folder = "reports/output/" + std::string(kReportId) + "/";
    // Month i has i + 1 rows because nothing before the start is shown: May has 1, June has 2, and
    // April reaches 12, the default number of periods. Row 0 is therefore May 2024 in each of the
    // files.
    std::vector<std::string> months = {"2024-05", "2024-06", "2024-07", "2024-08", "2024-09", "2024-10",
                                       "2024-11", "2024-12", "2025-01", "2025-02", "2025-03", "2025-04"};
    std::map<std::string, ino_t> inodes;
    for (size_t i = 0; i < months.size(); i++) {
        std::string path = folder + months[i] + "-01_00-00-00.json";
        json_t *output = vmtest::Json(ReadWholeFile(path));
        ASSERT_NE(output, nullptr) << path;
        json_t *rows = json_object_get(output, "rows");
        EXPECT_EQ(json_array_size(rows), i + 1) << path;
        EXPECT_STREQ(json_string_value(json_object_get(json_object_get(json_array_get(rows, 0), "period"), "start")),
                     "2024-05-01 00:00:00");
        EXPECT_STREQ(json_string_value(json_object_get(output, "startTime")), "2024-05-01");
        EXPECT_STREQ(json_string_value(json_object_get(output, "state")), i == 11 ? "open" : "closed") << path;
        // The inode tells whether a file was replaced: a new output is written beside the old one
        // and then takes its name, so a rewrite gives a different number even where the content is
        // equal.
        inodes[path] = Inode(path);
        json_decref(output);
    }
    // Twelve entries also means that no temporary file is left over.
    EXPECT_EQ(SplitLines(RunCommand("ls " + folder)).size(), 12u);
    char latest[192];
    ASSERT_EQ(ReportDefinition_LatestOutputPathForId(kReportId, latest, sizeof latest), 0);
    EXPECT_EQ(std::string(latest), folder + "2025-04-01_00-00-00.json");
    EXPECT_NE(report->lastGenerated, 0u);

    clock.Advance(5000);
    // The value is set as a string first and then turned into a BOOL that is true; in the other
    // order the string call would undo the type.
    ComValue_SetString(&trigger.receivedValue, "x", 0);
    trigger.receivedValue.type = BOOL;
    trigger.receivedValue.value[0] = 1;
    // The first pass of Run comes 20 ms on, and that is the time the trigger is recorded with.
    uint64_t firedAt = clock.wall + 20;
    Run(report);
    EXPECT_EQ(report->lastTriggerTime, firedAt);
    EXPECT_FALSE(ComValue_ToBool(&trigger.receivedValue)) << "the trigger is set back";
    for (const auto &entry : inodes) {
        if (entry.first.find("2025-04-01") != std::string::npos)
            EXPECT_NE(Inode(entry.first), entry.second) << "the open output is written again";
        else
            EXPECT_EQ(Inode(entry.first), entry.second) << entry.first << " is closed and passed over";
    }
    // A pass with the trigger at false comes first, so that the next true is a new request. It
    // still falls within the second after firedAt, so it is refused, and a refused trigger is not
    // set back to false.
    trigger.receivedValue.value[0] = 0;
    clock.Advance(20);
    uint32_t budget = 512;
    ReportDefinition_Work(report, clock.mono, &budget);
    trigger.receivedValue.value[0] = 1;
    clock.Advance(20);
    ReportDefinition_Work(report, clock.mono, &budget);
    EXPECT_EQ(report->lastTriggerTime, firedAt) << "within a second of the last one";
    EXPECT_TRUE(ComValue_ToBool(&trigger.receivedValue));
    // The point is a local of this test while the report stays with the fixture, so the link is
    // cut before the point goes out of scope.
    report->triggerPoint = nullptr;
}

/* The newest output by name; a folder of others stays when one report's
 * outputs are deleted, and a record without a sound id removes nothing. */
TEST_F(ReportDefinitionTest, LatestOutputAndDeleteStayInsideTheReportsOwnFolder)
{
    std::string folder = "reports/output/" + std::string(kReportId);
    char path[192];
    // A malformed id gives -1 before the disk matters; a sound id without an output folder gives
    // -3.
    struct Case {
        const char *id;
        int code;
    } refused[] = {{"", -1}, {"../output", -1}, {"5e1f0a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5b/..", -1}, {kReportId, -3}};
    for (const Case &c : refused)
        EXPECT_EQ(ReportDefinition_LatestOutputPathForId(c.id, path, sizeof path), c.code) << c.id;
    EXPECT_EQ(ReportDefinition_LatestOutputPathForId(kReportId, nullptr, 10), -1);
    ASSERT_EQ(Folder_Create(folder.c_str()), 0);
    // A folder whose name ends in .json and sorts after all the dates, and a file with another
    // ending: neither counts as an output, so the existing folder still gives -4. Both stay in
    // place for the search that follows.
    ASSERT_EQ(Folder_Create((folder + "/zzz.json").c_str()), 0);
    WriteWholeFile(folder + "/note.txt", "x");
    EXPECT_EQ(ReportDefinition_LatestOutputPathForId(kReportId, path, sizeof path), -4);
    // Written out of order, so the answer cannot come from the order of creation. With the year
    // first in the name, the greatest name is also the newest period.
    WriteWholeFile(folder + "/2025-03-01_00-00-00.json", "{}");
    WriteWholeFile(folder + "/2025-04-01_00-00-00.json", "{}");
    WriteWholeFile(folder + "/2024-12-01_00-00-00.json", "{}");
    std::string upper = kReportId;
    for (char &c : upper)
        c = (char)toupper((unsigned char)c);
    EXPECT_EQ(ReportDefinition_LatestOutputPathForId(upper.c_str(), path, sizeof path), 0);
    EXPECT_EQ(std::string(path), folder + "/2025-04-01_00-00-00.json");

    ASSERT_EQ(Folder_Create("reports/output/0e1f0a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5b"), 0);
    // A record of zeros has no id to name a folder with; the delete has to refuse it before
    // building a path, or the parent of all outputs would be at stake.
    ReportDefinition blank{};
    EXPECT_EQ(ReportDefinition_DeleteOutput(&blank), -1);
    EXPECT_EQ(ReportDefinition_DeleteOutput(nullptr), -1);
    EXPECT_TRUE(Folder_Exists("reports/output"));
    ReportDefinition *report = Report(Doc(""));
    // The whole folder goes, including the subfolder and the text file that are not outputs.
    EXPECT_EQ(ReportDefinition_DeleteOutput(report), 0);
    EXPECT_FALSE(Folder_Exists(folder.c_str()));
    EXPECT_TRUE(Folder_Exists("reports/output/0e1f0a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5b"));
}

/* Without a start time: the current period's output at load, and after
 * each boundary plus the offset the new period's output; the earlier
 * ones stay as they were written. */
TEST_F(ReportDefinitionTest, EveryBoundaryPlusTheOffsetWritesTheNewPeriod)
{
    // The samples run two days past the present, so the new day has readings once the clock is
    // moved there.
    Series(kMeter, kNow - 3 * kDay, kMinute, MeterWalk(kNow - 3 * kDay, kNow + 2 * kDay));
    ReportDefinition *report =
        Report(Doc("\"interval\": \"daily\", \"periods\": 2, \"scheduleOffsetMs\": 600000"));
    Run(report);
    std::vector<uint64_t> days = ZoneTimes({"2025-04-10 00:00", "2025-04-11 00:00"});
    char today[192], tomorrow[192];
    ReportDefinition_OutputPath(report, days[0], today, sizeof today);
    ReportDefinition_OutputPath(report, days[1], tomorrow, sizeof tomorrow);
    ino_t written = Inode(today);
    ASSERT_NE(written, 0u);
    // 590000 ms plus 100 passes of 20 ms ends at 592000, still short of the offset of 600000.
    clock.SetWall(days[1] + 590000);     /* the passes below take two seconds */
    for (int i = 0; i < 100; i++) {
        clock.Advance(20);
        uint32_t budget = 512;
        ReportDefinition_Work(report, clock.mono, &budget);
    }
    EXPECT_EQ(Inode(tomorrow), 0u) << "not before the offset";
    clock.SetWall(days[1] + 600000);
    Run(report);
    json_t *output = vmtest::Json(ReadWholeFile(tomorrow));
    json_t *rows = json_object_get(output, "rows");
    EXPECT_STREQ(json_string_value(json_object_get(json_array_get(rows, 0), "state")), "closed");
    EXPECT_STREQ(json_string_value(json_object_get(json_array_get(rows, 1), "state")), "open");
    json_decref(output);
    // The file for 10 April was written while that day was open and is left so; the closed row for
    // it appears in the next day's output.
    EXPECT_EQ(Inode(today), written) << "the earlier output stays";
    // The next due time is the bare boundary, without the ten minutes of offset.
    EXPECT_EQ(report->nextDue, ZoneTimes({"2025-04-12 00:00"})[0]);
}

/* An output that cannot be written is dropped, logged, and changes
 * nothing: no lastGenerated, no half file; the one before stays whole. */
TEST_F(ReportDefinitionTest, AnOutputThatCannotBeWrittenChangesNothing)
{
    Series(kMeter, kNow - 3 * kDay, kMinute, MeterWalk(kNow - 3 * kDay, kNow));
    ReportDefinition *report = Report(Doc("\"name\": \"R\", \"interval\": \"daily\", \"periods\": 2"));
    uint32_t budget = 0;
    ReportDefinition_Work(report, clock.mono, &budget);
    ASSERT_TRUE(report->ready);
    std::string folder = "reports/output/" + std::string(kReportId);
    char path[192];
    ReportDefinition_OutputPath(report, CalendarInterval_AlignStart(report->interval, kNow), path, sizeof path);

    // A plain file under the folder's name makes creating the folder fail, which gives -4, apart
    // from the -5 of a failed write.
    WriteWholeFile(folder, "a file where the folder goes");
    EXPECT_EQ(ReportDefinition_Generate(report), -4);
    EXPECT_TRUE(Logged("ReportDefinition 'R': Failed to create output dir " + folder));
    File_Remove(folder.c_str());

    // A folder in place of the output file lets the table be generated but keeps the finished file
    // from taking its name. Creating it also makes the report's own folder on the way.
    ASSERT_EQ(Folder_Create(path), 0);
    EXPECT_EQ(ReportDefinition_Generate(report), -5);
    EXPECT_TRUE(Logged("ReportDefinition 'R': Failed to write " + std::string(path)));
    // Only a finished write may set the time, and the failed generation is ended rather than left
    // active.
    EXPECT_EQ(report->lastGenerated, 0u);
    EXPECT_FALSE(report->generation.active);
    Folder_Remove(path);

    // With the obstacle gone the same report succeeds, so the earlier failures left nothing behind
    // that blocks it. This gives the good file for the last step.
    ASSERT_EQ(ReportDefinition_Generate(report), 0);
    std::string before = ReadWholeFile(path);
    EXPECT_NE(report->lastGenerated, 0u);
    std::string tmp = std::string(path) + ".tmp";
    // With a folder under the temporary name the write fails before the real output is touched, so
    // the earlier text has to come back unchanged.
    ASSERT_EQ(Folder_Create(tmp.c_str()), 0);
    EXPECT_EQ(ReportDefinition_Generate(report), -5) << "the write goes through \".tmp\"";
    EXPECT_EQ(ReadWholeFile(path), before);
}

} // namespace
