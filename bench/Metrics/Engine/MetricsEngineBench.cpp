/* The metric's own work, beside references measured in the same run:
 *  - one expression parsed, and one evaluated, per call, against the same
 *    arithmetic written as compiled C++ over the same figures;
 *  - a metric catching up 30 days of 15-minute slots over a one-minute
 *    meter, work call after work call with the engine's 512 reads a pass,
 *    against the bare aggregation of the same slots in the same passes.
 * The files live in a fresh folder under $TMPDIR. */
#include "Libs/FileEEPROM/FileEEPROM.h"
#include "Libs/Metrics/MetricsDefinition.h"
#include "Libs/Metrics/MetricsExpression.h"
#include "Libs/Progress/Progress.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/TimeSeries/TimeSeries.h"
#include "Libs/TimeSeries/TimeSeriesRegistry.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <jansson.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

// Times in this bench are in milliseconds, so a slot is 900,000.
static const uint64_t kMinute = 60000;
static const uint64_t kSlot = 15 * kMinute;
static const char *const kMeter = "00000000-0000-4000-8000-0000000000b1";
// BM_Compiled_Arithmetic spells out this same formula by hand; change both together or the ratio
// loses its meaning.
static const char *const kText = "(delta(heat) - delta(cold)) / count(heat) * 0.5 + max(heat) - min(cold)";
// An id's position here is its index in the stats array: heat reads stats[0], cold reads stats[1].
static const char *const kIds[] = {"heat", "cold"};
// The span both catch-up benchmarks cover: the start of the first slot and the end of the last
// whole one.
static uint64_t s_Start, s_End;
// Each holds the pass count of the latest iteration, kept for the summary line in main.
static uint64_t s_Passes, s_BarePasses;
static TimeSeries *s_Meter;

// Replaces the file layer's sync hook and reports success without doing anything, so waiting for
// the disk is not measured.
static int NoSync(int)
{
    return 0;
}

static MetricsSourceStats Figures(float delta, float min, float max, int32_t count)
{
    MetricsSourceStats s = {};
    s.delta = delta;
    s.min = min;
    s.max = max;
    s.count = count;
    // Expected equals count, which describes a slot with no readings missing.
    s.expected = count;
    s.hasDelta = 1;
    s.hasStats = 1;
    return s;
}

static void BM_Expression_Parse(benchmark::State &state)
{
    for (auto _ : state) {
        // Building and disposing the tree are both inside the timed loop.
        MetricsExpression *tree = MetricsExpression_Parse(kText, kIds, 2);
        benchmark::DoNotOptimize(tree);
        MetricsExpression_Dispose(tree);
    }
    state.SetItemsProcessed(state.iterations());
}
// MinTime adds "/min_time:0.500" to the reported name, and main looks the result up with that
// suffix.
BENCHMARK(BM_Expression_Parse)->MinTime(0.5);

static void BM_Expression_Evaluate(benchmark::State &state)
{
    MetricsExpression *tree = MetricsExpression_Parse(kText, kIds, 2);
    MetricsSourceStats stats[2] = {Figures(12.5f, 1.0f, 9.0f, 15), Figures(3.25f, 0.5f, 4.0f, 15)};
    MetricsStatsBuffer buffer = {stats, 2};
    for (auto _ : state) {
        // Makes the compiler assume the figures may have changed; otherwise it could work out the
        // result once and reuse it for each iteration.
        benchmark::DoNotOptimize(stats);
        float v = MetricsExpression_Evaluate(tree, &buffer);
        benchmark::DoNotOptimize(v);
    }
    MetricsExpression_Dispose(tree);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Expression_Evaluate)->MinTime(0.5);

/* The same arithmetic compiled, with the division guard the evaluator has. */
static void BM_Compiled_Arithmetic(benchmark::State &state)
{
    MetricsSourceStats stats[2] = {Figures(12.5f, 1.0f, 9.0f, 15), Figures(3.25f, 0.5f, 4.0f, 15)};
    for (auto _ : state) {
        benchmark::DoNotOptimize(stats);
        float count = (float)stats[0].count;
        // A zero count gives 0 instead of a division by zero. With the figures above: (12.5 -
        // 3.25) / 15 is about 0.617, and half of that plus 9 minus 0.5 gives about 8.81.
        float quotient = count != 0.0f ? (stats[0].delta - stats[1].delta) / count : 0.0f;
        float v = quotient * 0.5f + stats[0].max - stats[1].min;
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Compiled_Arithmetic)->MinTime(0.5);

/* A meter of 30 days before now, a reading every minute. */
static void FillMeter(void)
{
    // Installed before the series is created, so the writes that fill the meter already go without
    // a sync.
    g_FileEEPROM_Sync = NoSync;
    g_SystemTimeMS_IsSet = 1;
    uint64_t now = SystemTimeMS(nullptr);
    // Rounds down to a slot boundary: at 10:07 the last whole slot ends at 10:00.
    s_End = now - now % kSlot;
    // 96 slots make a day, so the span is 2,880 slots or 43,200 minutes. The ULL suffix keeps the
    // product in 64 bits.
    s_Start = s_End - 30ULL * 96 * kSlot;
    if (TimeSeriesRegistry_Acquire(kMeter, 1, &s_Meter) != 1 || TimeSeries_Create(s_Meter, s_Start, kMinute, FLOAT) != 0) {
        fprintf(stderr, "cannot make the meter\n");
        exit(1);
    }
    float reading = 1000.0f;
    // Runs on to the present, past s_End, which adds up to 15 readings that belong to the
    // unfinished slot.
    for (uint64_t t = s_Start; t < now; t += kMinute) {
        // Quarter steps are exact in a float at this size, as the readings end near 11,800, so no
        // rounding creeps into the sums.
        reading += 0.25f;
        ComValue v;
        ComValue_Clear(&v);
        ComValue_SetFloat(&v, reading, 1);
        // The call takes the time by address; a copy keeps the loop variable out of its reach.
        uint64_t at = t;
        TimeSeries_SetValue(s_Meter, &at, &v, 1);
    }
}

static MetricsDefinition *NewMetric(void)
{
    // Starting at s_Start gives a new metric the whole 30 days to catch up on.
    std::string text = "{\"id\": \"00000000-0000-4000-8000-0000000000c1\", \"name\": \"Bench\", \"startTime\": " +
                       std::to_string((unsigned long long)s_Start) + ", \"sources\": [{\"id\": \"heat\", \"source\": \"" +
                       kMeter + "\"}], \"expression\": \"delta(heat) + max(heat) - min(heat)\"}";
    json_t *document = json_loads(text.c_str(), 0, nullptr);
    MetricsDefinition *metric = nullptr;
    if (MetricsDefinition_InitializePtr(document, &metric) != 0)
        exit(1);
    json_decref(document);
    return metric;
}

/* Work calls 20 ms apart on the monotonic clock, 512 reads each, until the
 * metric stands at the present. */
static void BM_Definition_CatchUp30Days(benchmark::State &state)
{
    for (auto _ : state) {
        MetricsDefinition *metric = NewMetric();
        uint64_t mono = 1, passes = 0;
        do {
            // Refilled for each work call and passed by address, so the metric can draw it down.
            uint32_t budget = 512;
            MetricsDefinition_Work(metric, mono, &budget);
            mono += 20;
            passes++;
        } while (metric->nextPoll < mono && passes < 1000000);
        s_Passes = passes;
        state.PauseTiming();
        // Without the output removed, the next iteration could find the slots already computed.
        // This needs the metric, so it comes before the disposal; neither is timed.
        MetricsDefinition_DeleteOutput(metric);
        MetricsDefinition_DisposePtr(&metric);
        state.ResumeTiming();
    }
    state.counters["passes"] = (double)s_Passes;
}
// These settings become the "/iterations:3/real_time" suffix main searches for. Wall-clock time is
// used so that waiting on files counts too.
BENCHMARK(BM_Definition_CatchUp30Days)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

/* The same slots aggregated bare, in the same 512-read passes. */
static void BM_Bare_CatchUp30Days(benchmark::State &state)
{
    TimeSeries *series[1] = {s_Meter};
    uint64_t now = SystemTimeMS(nullptr);
    for (auto _ : state) {
        uint64_t passes = 0, slot = s_Start;
        MetricsAggregate cursor;
        MetricsAggregate_CursorReset(&cursor);
        MetricsSourceStats stats;
        // Only whole slots are taken, so the unfinished one after s_End is left out.
        while (slot + kSlot <= s_End) {
            passes++;
            uint32_t left = 512, n = 0;
            // A result of 0 means the slot is complete: the cursor is reset and the next slot
            // begins. Otherwise the cursor keeps its place and the same slot continues in the next
            // pass. A pass finishes at most one slot, so there are at least 2,880 passes.
            int result = MetricsAggregate_Step(&cursor, series, 1, slot, slot + kSlot, now, 0, left, &n, &stats);
            if (result == 0) {
                MetricsAggregate_CursorReset(&cursor);
                slot += kSlot;
            }
        }
        s_BarePasses = passes;
    }
}
BENCHMARK(BM_Bare_CatchUp30Days)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv)
{
    const char *base = getenv("TMPDIR");
    std::string folder = std::string(base && base[0] ? base : "/tmp") + "/vexa-bench-metrics-engine-XXXXXX";
    // mkdtemp writes the final name into the string itself, which the cleanup at the end uses
    // again.
    if (!mkdtemp(&folder[0]) || chdir(folder.c_str()) != 0)
        return 1;
    Progress_InitializeGlobal();
    // Has to follow the chdir, so that the meter's files land in the fresh folder, and to precede
    // the benchmarks, which all read s_Start or s_Meter from it or run beside those that do.
    FillMeter();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double compiled = reporter.Rate("BM_Compiled_Arithmetic/min_time:0.500");
    Bench_PrintRatio("expression parse", reporter.Rate("BM_Expression_Parse/min_time:0.500"), compiled, "calls/s",
                     "compiled C++");
    Bench_PrintRatio("expression evaluate", reporter.Rate("BM_Expression_Evaluate/min_time:0.500"), compiled,
                     "calls/s", "compiled C++");
    double ours = reporter.times["BM_Definition_CatchUp30Days/iterations:3/real_time"];
    double bare = reporter.times["BM_Bare_CatchUp30Days/iterations:3/real_time"];
    // At 50 passes a second, 3,000 work calls would print as 60.0 s. If a filter skipped the bare
    // run, its time is 0 and the ratio prints as 0 instead of dividing by it.
    printf("30 days of 15-minute slots: %llu work calls, %.1f ms (%.1f s at 50 passes a second); "
           "bare aggregation %llu passes, %.1f ms; ours/bare = %.2f\n",
           (unsigned long long)s_Passes, ours, (double)s_Passes / 50.0, (unsigned long long)s_BarePasses, bare,
           bare > 0 ? ours / bare : 0);
    benchmark::Shutdown();
    // Gives back the hold taken by FillMeter; s_Meter must not be used after this.
    TimeSeriesRegistry_Release(kMeter, 1);
    TimeSeriesRegistry_Dispose();
    std::string cleanup = "rm -rf '" + folder + "'";
    return system(cleanup.c_str()) == 0 ? 0 : 1;
}
