/* Metric aggregation over 30 days of one-minute FLOAT samples, beside two
 * references measured in the same run on the same disk:
 *  - aggregate slot reads a second (15-minute slots, no budget), against a
 *    plain stdio loop reading the same file slot by slot (masks, then the
 *    value) and against sqlite3 grouping the same samples by
 *    (t - start) / len for count, min, max and sum;
 *  - the time of one pass of 512 slot reads (the budget the main loop gives
 *    all definitions together), which must stay well inside 20 ms;
 *  - catching up 30 days of 15-minute slots in 512-read passes.
 * The files live in a fresh folder under $TMPDIR. */
#include "Libs/FileEEPROM/FileEEPROM.h"
#include "Libs/Metrics/MetricsAggregate.h"
#include "Libs/TimeSeries/TimeSeries.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>

static const uint64_t kMinute = 60000;
static const uint64_t kSlot = 15 * kMinute;
static const uint64_t kSamples = 30 * 1440;
static const uint64_t kStart = 1699999200000ULL;    /* a whole hour */
static const uint64_t kEnd = kStart + kSamples * kMinute;
static const char *const kId = "00000000-0000-4000-8000-0000000000a1";
static TimeSeries *s_Series;
static uint64_t s_CatchUpPasses;

static int NoSync(int)
{
    return 0;
}

/* A meter-like series: a reading every minute, a sample missing now and then. */
static void FillSeries(void)
{
    g_FileEEPROM_Sync = NoSync;
    if (TimeSeries_InitializePtr(kId, &s_Series) < 0 || TimeSeries_Create(s_Series, kStart, kMinute, FLOAT) != 0) {
        fprintf(stderr, "cannot make the series\n");
        exit(1);
    }
    FILE *csv = fopen("samples.csv", "w");
    float reading = 1000.0f;
    for (uint64_t k = 0; k < kSamples; k++) {
        reading += (float)(k % 7) * 0.125f;
        if (k % 13 == 5)
            continue;
        uint64_t t = kStart + k * kMinute;
        ComValue v;
        ComValue_Clear(&v);
        ComValue_SetFloat(&v, reading, 1);
        TimeSeries_SetValue(s_Series, &t, &v, 1);
        fprintf(csv, "%llu,%.9g\n", (unsigned long long)t, (double)reading);
    }
    fclose(csv);
    g_FileEEPROM_Sync = fsync;
    if (system("sqlite3 samples.db 'CREATE TABLE s(t INTEGER, v REAL);' '.mode csv' '.import samples.csv s'") != 0) {
        fprintf(stderr, "sqlite3 is missing (scripts/install-deps.sh installs it)\n");
        exit(1);
    }
}

static void BM_Aggregate_SlotReads(benchmark::State &state)
{
    uint64_t slot = kStart, reads = 0;
    MetricsSourceStats stats;
    for (auto _ : state) {
        MetricsAggregate cursor;
        MetricsAggregate_CursorReset(&cursor);
        uint32_t n = 0;
        benchmark::DoNotOptimize(
            MetricsAggregate_Step(&cursor, &s_Series, 1, slot, slot + kSlot, kEnd, 0, 0, &n, &stats));
        reads += n;
        slot = slot + 2 * kSlot < kEnd ? slot + kSlot : kStart;
    }
    state.SetItemsProcessed((int64_t)reads);
}
BENCHMARK(BM_Aggregate_SlotReads)->UseRealTime()->MinTime(1.0);

/* Day-long slots, so that every call is cut at exactly 512 reads. */
static void BM_Aggregate_Pass512(benchmark::State &state)
{
    const uint64_t day = 1440 * kMinute;
    uint64_t slot = kStart, reads = 0;
    MetricsAggregate cursor;
    MetricsAggregate_CursorReset(&cursor);
    MetricsSourceStats stats;
    for (auto _ : state) {
        uint32_t n = 0;
        if (MetricsAggregate_Step(&cursor, &s_Series, 1, slot, slot + day, kEnd, 0, 512, &n, &stats) == 0) {
            MetricsAggregate_CursorReset(&cursor);
            slot = slot + 2 * day <= kEnd ? slot + day : kStart;
        }
        reads += n;
    }
    state.SetItemsProcessed((int64_t)reads);
    state.counters["reads_per_pass"] = (double)reads / (double)state.iterations();
}
BENCHMARK(BM_Aggregate_Pass512)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

/* 2880 slots, resumed pass after pass, each pass sharing 512 reads. */
static void BM_Aggregate_CatchUp30Days(benchmark::State &state)
{
    for (auto _ : state) {
        uint64_t passes = 0;
        uint64_t slot = kStart;
        MetricsAggregate cursor;
        MetricsAggregate_CursorReset(&cursor);
        MetricsSourceStats stats;
        while (slot + kSlot < kEnd) {
            passes++;
            uint32_t left = 512;
            while (left > 0 && slot + kSlot < kEnd) {
                uint32_t n = 0;
                int result = MetricsAggregate_Step(&cursor, &s_Series, 1, slot, slot + kSlot, kEnd, 0, left, &n,
                                                   &stats);
                left -= n;
                if (result != 0)
                    break;
                MetricsAggregate_CursorReset(&cursor);
                slot += kSlot;
            }
        }
        s_CatchUpPasses = passes;
    }
    state.counters["passes"] = (double)s_CatchUpPasses;
}
BENCHMARK(BM_Aggregate_CatchUp30Days)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

/* The same file read slot by slot with stdio, as the series does: both
 * masks of the slot's group, then the value when its bit is set. */
static void BM_PlainReadLoop(benchmark::State &state)
{
    std::string path = std::string("TS/") + kId + ".ts";
    FILE *f = fopen(path.c_str(), "rb");
    const uint64_t group = 32 + 2;
    uint64_t slots = 0;
    double sum = 0;
    for (auto _ : state) {
        for (uint64_t k = 0; k < kSamples; k++) {
            uint64_t base = TIMESERIES_HEADER_SIZE + (k / 8) * group;
            uint8_t masks[2], bytes[4];
            if (fseeko(f, (off_t)(base + 32), SEEK_SET) != 0 || fread(masks, 1, 2, f) != 2)
                break;
            if (!(masks[0] & (1u << (k % 8))))
                continue;
            if (fseeko(f, (off_t)(base + (k % 8) * 4), SEEK_SET) != 0 || fread(bytes, 1, 4, f) != 4)
                break;
            uint32_t bits = (uint32_t)bytes[0] << 24 | (uint32_t)bytes[1] << 16 | (uint32_t)bytes[2] << 8 | bytes[3];
            float v;
            memcpy(&v, &bits, 4);
            sum += v;
        }
        slots += kSamples;
    }
    benchmark::DoNotOptimize(sum);
    fclose(f);
    state.SetItemsProcessed((int64_t)slots);
}
BENCHMARK(BM_PlainReadLoop)->UseRealTime()->MinTime(1.0);

/* One sqlite3 process runs the grouping 20 times, so its start-up counts
 * for little; every run touches all samples. */
static void BM_Sqlite_Aggregate(benchmark::State &state)
{
    const int repeats = 20;
    std::string query = "SELECT (t - " + std::to_string(kStart) + ") / " + std::to_string(kSlot) +
                        " AS g, count(*), min(v), max(v), sum(v) FROM s GROUP BY g;";
    std::string command = "sqlite3 samples.db";
    for (int i = 0; i < repeats; i++)
        command += " '" + query + "'";
    command += " > /dev/null";
    for (auto _ : state)
        benchmark::DoNotOptimize(system(command.c_str()));
    state.SetItemsProcessed((int64_t)(state.iterations() * repeats * kSamples * 12 / 13));
}
BENCHMARK(BM_Sqlite_Aggregate)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char **argv)
{
    const char *base = getenv("TMPDIR");
    std::string folder = std::string(base && base[0] ? base : "/tmp") + "/vexa-bench-metrics-XXXXXX";
    if (!mkdtemp(&folder[0]) || chdir(folder.c_str()) != 0)
        return 1;
    FillSeries();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double reads = reporter.Rate("BM_Aggregate_SlotReads/min_time:1.000/real_time");
    Bench_PrintRatio("aggregate slot reads a second", reads, reporter.Rate("BM_PlainReadLoop/min_time:1.000/real_time"),
                     "slots/s", "plain read loop");
    Bench_PrintRatio("aggregate slot reads a second", reads,
                     reporter.Rate("BM_Sqlite_Aggregate/iterations:5/real_time"), "samples/s", "sqlite3");
    double passRate = reporter.Rate("BM_Aggregate_Pass512/min_time:1.000/real_time");
    printf("one pass of 512 reads %.3f ms (of 20 ms); a call cut at the budget %.3f ms\n",
           passRate > 0 ? 512.0 * 1000.0 / passRate : 0,
           reporter.times["BM_Aggregate_Pass512/min_time:1.000/real_time"] / 1000.0);
    printf("30 days of 15-minute slots: %llu passes of 512 reads, %.1f ms of reading (%.1f s at 50 passes a second)\n",
           (unsigned long long)s_CatchUpPasses, reporter.times["BM_Aggregate_CatchUp30Days/iterations:3/real_time"],
           (double)s_CatchUpPasses / 50.0);
    benchmark::Shutdown();
    TimeSeries_DisposePtr(&s_Series);
    std::string cleanup = "rm -rf '" + folder + "'";
    return system(cleanup.c_str()) == 0 ? 0 : 1;
}
