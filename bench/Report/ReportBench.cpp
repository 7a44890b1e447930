/* Report generation and the mail table, beside references measured in the
 * same run:
 *  - a 12-month report over a one-minute meter, generated in the engine's
 *    passes of 512 slot reads, against a plain read loop over every sample
 *    of the same months and against sqlite3 computing the same table
 *    (count, min, max and the meter's rise per month) from the samples,
 *    its import included; the longest single pass is reported, which must
 *    stay well inside 20 ms, and apart from it the last pass, which also
 *    writes and syncs the output;
 *  - NotificationReport_RenderHtmlTable of 12 rows by 8 columns against a
 *    plain append of the very bytes it produces.
 * The files live in a fresh folder under $TMPDIR. */
#include "Libs/CalendarInterval/CalendarInterval.h"
#include "Libs/FileEEPROM/FileEEPROM.h"
#include "Libs/Notification/NotificationReport.h"
#include "Libs/Progress/Progress.h"
#include "Libs/Report/ReportDefinition.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/TimeSeries/TimeSeries.h"
#include "Libs/TimeSeries/TimeSeriesRegistry.h"
#include "Libs/wString/wString.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <jansson.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

// Builds one meter and its CSV twin, times the report, the read loop and the HTML table on them,
// and prints each beside its reference. main enters a fresh folder first, then calls FillMeter,
// which sets the meter and month bounds that the report and the read loop take from file statics.
// The benchmarks leave pass figures in further statics, because the reporter carries only names,
// times and rates back to main. Only after the run are sqlite3 timed, the ratios printed and the
// folder removed.
static const uint64_t kMinute = 60000;
static const char *const kMeter = "00000000-0000-4000-8000-0000000000b2";
static const CalendarInterval kMonthly = {CALENDAR_INTERVAL_MONTHLY, 0};
static TimeSeries *s_Meter;
static uint64_t s_Anchor, s_From, s_To;
static uint64_t s_Passes, s_Reads;
static double s_LongestPassMs, s_WritePassMs;

static int NoSync(int)
{
    return 0;
}

// Monotonic, so a change of the wall clock during a pass cannot distort its duration; the fraction
// keeps differences below a millisecond.
static double NowMs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}

/* Twelve months and a little before, a reading every minute; the same
 * samples as CSV for sqlite3, and the month bounds. */
static void FillMeter(void)
{
    g_FileEEPROM_Sync = NoSync;
    g_SystemTimeMS_IsSet = 1;
    uint64_t now = SystemTimeMS(nullptr);
    s_Anchor = CalendarInterval_AlignStart(kMonthly, now);
    s_To = CalendarInterval_NextBoundary(kMonthly, s_Anchor);
    std::vector<uint64_t> bounds = {s_To};
    // Each round steps 1 ms before the earliest bound and aligns down, which lands on the start of
    // the month before it whatever that month's length. With now in mid-April 2025 the list starts
    // as 1 May 2025 and grows through 1 April back to 1 May 2024: 13 bounds for 12 months, the
    // current one included.
    for (int i = 0; i < 12; i++)
        bounds.insert(bounds.begin(), CalendarInterval_AlignStart(kMonthly, bounds.front() - 1));
    s_From = bounds.front();
    // One day earlier, 1440 samples, so the first month's opening boundary already has readings
    // before it.
    uint64_t start = s_From - 86400000ULL;
    if (TimeSeriesRegistry_Acquire(kMeter, 1, &s_Meter) != 1 || TimeSeries_Create(s_Meter, start, kMinute, FLOAT) != 0) {
        fprintf(stderr, "cannot make the meter\n");
        exit(1);
    }
    FILE *csv = fopen("samples.csv", "w");
    float reading = 1000.0f;
    for (uint64_t t = start; t < now; t += kMinute) {
        // Quarter steps are exact in a float up to about 4 million, far above what some 400 days
        // of minutes add to 1000, and two decimals print them in full. The CSV therefore carries
        // the very values stored in the meter.
        reading += 0.25f;
        ComValue v;
        ComValue_Clear(&v);
        ComValue_SetFloat(&v, reading, 1);
        // The call takes the time by address; a copy keeps the loop counter out of its reach.
        uint64_t at = t;
        TimeSeries_SetValue(s_Meter, &at, &v, 1);
        fprintf(csv, "%llu,%.2f\n", (unsigned long long)t, (double)reading);
    }
    fclose(csv);
    FILE *b = fopen("bounds.csv", "w");
    // Neighbouring bounds become one row each, start included and end excluded, so a sample on a
    // boundary counts in the later month only.
    for (size_t i = 0; i + 1 < bounds.size(); i++)
        fprintf(b, "%llu,%llu\n", (unsigned long long)bounds[i], (unsigned long long)bounds[i + 1]);
    fclose(b);
    FILE *sql = fopen("table.sql", "w");
    // Both tables exist before the imports, so sqlite3 takes the first CSV line as data and not as
    // column names. The LEFT JOIN keeps a row for a month without samples, with a count of 0.
    fprintf(sql, "CREATE TABLE s(t INTEGER PRIMARY KEY, v REAL);\nCREATE TABLE b(s INTEGER, e INTEGER);\n"
                 ".mode csv\n.import samples.csv s\n.import bounds.csv b\n"
                 "SELECT b.s, COUNT(s.v), MIN(s.v), MAX(s.v), (SELECT v FROM s WHERE t = b.e) - "
                 "(SELECT v FROM s WHERE t = b.s) FROM b LEFT JOIN s ON s.t >= b.s AND s.t < b.e GROUP BY b.s;\n");
    fclose(sql);
}

// Returns an opened report with no generation under way, or ends the process; the caller disposes
// of it.
static ReportDefinition *NewReport(void)
{
    std::string text = std::string("{\"id\": \"00000000-0000-4000-8000-0000000000c2\", \"name\": \"Bench\", "
                                   "\"sources\": [{\"id\": \"m\", \"ts\": \"") +
                       kMeter + "\"}], \"columns\": [{\"expression\": \"delta(m)\"}, {\"expression\": \"count(m)\"}, "
                                "{\"expression\": \"max(m) - min(m)\"}]}";
    json_t *document = json_loads(text.c_str(), 0, nullptr);
    ReportDefinition *report = nullptr;
    if (ReportDefinition_InitializePtr(document, &report) != 0)
        exit(1);
    json_decref(document);
    uint32_t none = 0;
    ReportDefinition_Work(report, 1, &none);    /* opens the source */
    if (!report->ready)
        exit(1);
    // Drops whatever generation the work pass may have begun, so the first GenBegin of the
    // benchmark sets the start.
    ReportDefinition_GenAbort(report);
    return report;
}

/* Generation steps of 512 reads, one per pass, until the output is written. */
static void BM_Report_12MonthsIn512ReadPasses(benchmark::State &state)
{
    ReportDefinition *report = NewReport();
    for (auto _ : state) {
        ReportDefinition_GenBegin(report, s_Anchor);
        uint64_t passes = 0, reads = 0;
        double longest = 0;
        int result = 1;
        while (result == 1) {
            // GenStep lowers the budget by what it reads, so every pass needs a fresh one; 112
            // left over means 400 reads were made.
            uint32_t budget = 512;
            double begin = NowMs();
            result = ReportDefinition_GenStep(report, &budget);
            double took = NowMs() - begin;
            // A result of 1 means more steps are needed. Only those passes compete for the
            // longest; the pass that ends the loop is kept apart.
            if (result == 1)
                longest = took > longest ? took : longest;
            else
                s_WritePassMs = took;     /* the last pass also writes the file, synced */
            reads += 512 - budget;
            passes++;
        }
        // Overwritten by each iteration, so main prints the counts and pass times of the last one
        // beside a time taken over all three.
        s_Passes = passes;
        s_Reads = reads;
        s_LongestPassMs = longest;
    }
    ReportDefinition_DisposePtr(&report);
    state.counters["passes"] = (double)s_Passes;
}
// The fixed iteration count and real time become part of the benchmark's name, and main looks the
// result up by that full name; change them together.
BENCHMARK(BM_Report_12MonthsIn512ReadPasses)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

/* Every sample of the same twelve months read once, exactly. */
static void BM_PlainReadLoop_12Months(benchmark::State &state)
{
    for (auto _ : state) {
        double sum = 0;
        // Runs to the end of the current month, past the last stored sample; a slot whose read
        // fails adds nothing to the sum.
        for (uint64_t t = s_From; t < s_To; t += kMinute) {
            uint64_t at = t;
            ComValue v;
            if (TimeSeries_GetValue(s_Meter, &at, &v, 0) == 0)
                sum += ComValue_ToFloat(&v);
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_PlainReadLoop_12Months)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The "o" format hands the arrays over to the object that holds them, so releasing the returned
// object frees the whole tree. Values run from -11.75 (first row, last column) to 153 (last row,
// first column), and the texts include characters that HTML reserves.
static json_t *TableOutput(void)
{
    json_t *columns = json_array();
    for (int c = 0; c < 8; c++)
        json_array_append_new(columns, json_pack("{s:s, s:s, s:s}", "id", "c", "label", "Energy & power", "unit", "kWh"));
    json_t *rows = json_array();
    for (int r = 0; r < 12; r++) {
        json_t *values = json_array();
        for (int c = 0; c < 8; c++)
            json_array_append_new(values, json_real((r + 1) * 12.75 - c * 3.5));
        json_array_append_new(rows, json_pack("{s:{s:s, s:s}, s:s, s:o}", "period", "start", "2025-01-01 00:00:00",
                                              "end", "2025-02-01 00:00:00", "state", "closed", "values", values));
    }
    return json_pack("{s:s, s:s, s:o, s:o}", "name", "Bench <report>", "generated", "2025-04-10 12:00:00", "columns",
                     columns, "rows", rows);
}

static void BM_RenderHtmlTable_12x8(benchmark::State &state)
{
    json_t *output = TableOutput();
    wString text;
    wString_Initialize(&text, 1024);
    for (auto _ : state) {
        // Without this the tables could pile up; the length read after the loop has to be that of
        // a single table.
        wString_Clear(&text);
        NotificationReport_RenderHtmlTable(output, &text);
        benchmark::DoNotOptimize(text.text);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * text.length);
    wString_Dispose(&text);
    json_decref(output);
}
BENCHMARK(BM_RenderHtmlTable_12x8)->MinTime(0.5);

/* The very bytes the rendering gives, appended as one text. */
static void BM_PlainAppend_SameBytes(benchmark::State &state)
{
    json_t *output = TableOutput();
    wString rendered, text;
    wString_Initialize(&rendered, 1024);
    // Rendered once outside the timed loop, so only the append is measured.
    NotificationReport_RenderHtmlTable(output, &rendered);
    wString_Initialize(&text, 1024);
    for (auto _ : state) {
        wString_Clear(&text);
        wString_Put(&text, rendered.text);
        benchmark::DoNotOptimize(text.text);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * rendered.length);
    wString_Dispose(&text);
    wString_Dispose(&rendered);
    json_decref(output);
}
BENCHMARK(BM_PlainAppend_SameBytes)->MinTime(0.5);

int main(int argc, char **argv)
{
    const char *base = getenv("TMPDIR");
    std::string folder = std::string(base && base[0] ? base : "/tmp") + "/vexa-bench-report-XXXXXX";
    // mkdtemp replaces the X's inside the string itself, so folder then holds the real name for
    // the cleanup. The data files are opened by relative name and need the chdir first.
    if (!mkdtemp(&folder[0]) || chdir(folder.c_str()) != 0)
        return 1;
    Progress_InitializeGlobal();
    FillMeter();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double ours = reporter.times["BM_Report_12MonthsIn512ReadPasses/iterations:3/real_time"];
    double plain = reporter.times["BM_PlainReadLoop_12Months/iterations:3/real_time"];
    // Covers starting the process and both imports on each run; seconds become milliseconds to
    // match the benchmark times.
    double sqlite = Bench_SecondsPerCommand("sqlite3 :memory: < table.sql > /dev/null", 3) * 1000.0;
    printf("12-month report over a one-minute meter: %llu passes of at most 512 reads (%llu reads), %.1f ms in all, "
           "longest reading pass %.2f ms, the last pass with the synced write %.2f ms; plain read loop %.1f ms (ours/plain = %.2f); sqlite3 with its import %.1f ms "
           "(ours/sqlite3 = %.2f)\n",
           (unsigned long long)s_Passes, (unsigned long long)s_Reads, ours, s_LongestPassMs, s_WritePassMs, plain,
           plain > 0 ? ours / plain : 0, sqlite, sqlite > 0 ? ours / sqlite : 0);
    Bench_PrintRatio("RenderHtmlTable 12x8", reporter.Rate("BM_RenderHtmlTable_12x8/min_time:0.500"),
                     reporter.Rate("BM_PlainAppend_SameBytes/min_time:0.500"), "bytes/s", "plain append");
    benchmark::Shutdown();
    // Gives back the hold FillMeter took, which the benchmarks relied on until now, before the
    // registry goes.
    TimeSeriesRegistry_Release(kMeter, 1);
    TimeSeriesRegistry_Dispose();
    // The quotes keep a path with spaces as one argument; the removal's status decides the exit
    // code.
    std::string cleanup = "rm -rf '" + folder + "'";
    return system(cleanup.c_str()) == 0 ? 0 : 1;
}
