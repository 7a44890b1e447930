/* The minute's figures of the price source at the end of a month, when the
 * month window is longest (2025-10-31 23:50 in Stockholm: today, forward
 * and a month of quarter-hour prices, about 3170 slot reads once prices
 * were stored; a minute without new prices reads today and forward only),
 * beside, in
 * the same run over the same prices:
 *  - sqlite3 computing the same three windows (minimum with its first
 *    time, maximum with its first time, mean) from a table on disk;
 *  - a plain read loop over the series file (every byte, 64 KiB reads).
 * The update has to stay well inside one 20 ms pass of the main loop. The
 * files live in a fresh folder under $TMPDIR. */
#include "Libs/FileEEPROM/FileEEPROM.h"
#include "Libs/Spotprice/Spotprice.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/TimeSeries/TimeSeriesRegistry.h"
#include "Platform/Platform.h"
#include "VaruRori.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>

static const uint64_t kNow = 1761951000000ULL;           /* 2025-10-31 23:50 local */
static const uint64_t kMonthStart = 1759269600000ULL;    /* 2025-10-01 00:00 local */
static const uint64_t kPricesEnd = 1762038000000ULL;     /* 2025-11-02 00:00 local */
static const uint64_t kSeriesStart = 1758319200000ULL;   /* 2025-09-20 00:00 local */
static const uint64_t kToday = 1761865200000ULL;         /* 2025-10-31 00:00 local */
static const uint64_t kTomorrow = 1761951600000ULL;      /* 2025-11-01 00:00 local */
static const uint64_t kHour = 1761948000000ULL;          /* 2025-10-31 23:00 local */

static std::string s_Folder;
static sqlite3 *s_Db;
static int s_Subscriber;

static int FixedWallClock(clockid_t clock, struct timespec *ts)
{
    if (clock != CLOCK_REALTIME)
        return clock_gettime(clock, ts);
    ts->tv_sec = (time_t)(kNow / 1000);
    ts->tv_nsec = 0;
    return 0;
}

static int NoSync(int)
{
    return 0;
}

static float PriceAt(uint64_t t)
{
    uint64_t q = t / 900000;
    return (float)(5.0 + (double)((q * 37) % 211) * 1.25);
}

static void Fail(const char *what)
{
    fprintf(stderr, "setup failed: %s\n", what);
    exit(1);
}

static void FillSeries(void)
{
    TimeSeries *series = NULL;
    if (TimeSeriesRegistry_Acquire(SPOTPRICE_SERIES_UUID, 1, &series) != 1 ||
        TimeSeries_Create(series, kSeriesStart, SPOTPRICE_INTERVAL_MS, FLOAT) != 0 ||
        TimeSeries_SetCircular(series, SPOTPRICE_RING_SLOTS, kSeriesStart) != 0)
        Fail("series");
    g_FileEEPROM_Sync = NoSync;
    for (uint64_t t = kMonthStart; t < kPricesEnd; t += SPOTPRICE_INTERVAL_MS) {
        ComValue v;
        ComValue_Clear(&v);
        ComValue_SetFloat(&v, PriceAt(t), 1);
        uint64_t time = t;
        if (TimeSeries_SetValue(series, &time, &v, 1) < 0)
            Fail("price");
    }
    g_FileEEPROM_Sync = fsync;
    TimeSeriesRegistry_Release(SPOTPRICE_SERIES_UUID, 1);
}

static void FillTable(void)
{
    if (sqlite3_open((s_Folder + "/prices.db").c_str(), &s_Db) != SQLITE_OK ||
        sqlite3_exec(s_Db, "create table prices (t integer primary key, p real); begin;", 0, 0, 0) != SQLITE_OK)
        Fail("sqlite");
    sqlite3_stmt *insert = NULL;
    sqlite3_prepare_v2(s_Db, "insert into prices values (?, ?)", -1, &insert, NULL);
    for (uint64_t t = kMonthStart; t < kPricesEnd; t += SPOTPRICE_INTERVAL_MS) {
        sqlite3_bind_int64(insert, 1, (sqlite3_int64)t);
        sqlite3_bind_double(insert, 2, PriceAt(t));
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(s_Db, "commit;", 0, 0, 0);
}

static void Setup(void)
{
    if (!s_Folder.empty())
        return;
    char pattern[] = "/tmp/vexa-spotprice-bench-XXXXXX";
    const char *tmp = getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/vexa-spotprice-bench-XXXXXX";
    snprintf(pattern, sizeof(pattern), "%s", base.size() < sizeof(pattern) ? base.c_str() : pattern);
    if (!mkdtemp(pattern) || chdir(pattern) != 0)
        Fail("folder");
    s_Folder = pattern;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    g_VaruRori.timeZoneApplied = 1;
    g_PlatformClock.GetTime = FixedWallClock;
    StateMachineWorker_Initialize();
    FillSeries();
    FillTable();
    if (Spotprice_InitializeGlobal(&s_Subscriber) != 0 || !g_Spotprice->series)
        Fail("source");
}

/* range 1: every update after new prices were stored (the whole month is
 * read again); 0: the minute's update with no new prices (the month goes on
 * from the last walk). */
static void BM_Spotprice_Update(benchmark::State &state)
{
    Setup();
    int afterStore = (int)state.range(0);
    for (auto _ : state) {
        if (afterStore)
            g_Spotprice->generation++;
        Spotprice_Update(g_Spotprice);
    }
    if (g_Spotprice->month.count != (kNow - kMonthStart) / SPOTPRICE_INTERVAL_MS + 1)
        state.SkipWithError("the month window is not whole");
    uint64_t reads = (kTomorrow - kToday + kPricesEnd - kHour) / SPOTPRICE_INTERVAL_MS;
    if (afterStore)
        reads += (kNow - kMonthStart) / SPOTPRICE_INTERVAL_MS + 1;
    state.counters["slot_reads"] = (double)reads;
    state.counters["month_mean"] = g_Spotprice->month.mean;
}
BENCHMARK(BM_Spotprice_Update)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

static void BM_Sqlite3_SameWindows(benchmark::State &state)
{
    Setup();
    sqlite3_stmt *low = NULL, *high = NULL;
    sqlite3_prepare_v2(s_Db, "select min(p), t, avg(p) from prices where t >= ? and t < ?", -1, &low, NULL);
    sqlite3_prepare_v2(s_Db, "select max(p), t from prices where t >= ? and t < ?", -1, &high, NULL);
    const uint64_t windows[3][2] = {{kToday, kTomorrow}, {kHour, kPricesEnd}, {kMonthStart, kNow}};
    double mean = 0;
    for (auto _ : state) {
        for (const auto &w : windows) {
            for (sqlite3_stmt *s : {low, high}) {
                sqlite3_bind_int64(s, 1, (sqlite3_int64)w[0]);
                sqlite3_bind_int64(s, 2, (sqlite3_int64)w[1]);
                if (sqlite3_step(s) == SQLITE_ROW && s == low)
                    mean = sqlite3_column_double(s, 2);
                sqlite3_reset(s);
            }
        }
    }
    sqlite3_finalize(low);
    sqlite3_finalize(high);
    state.counters["month_mean"] = mean;
}
BENCHMARK(BM_Sqlite3_SameWindows)->Unit(benchmark::kMillisecond);

static void BM_PlainReadLoop_SeriesFile(benchmark::State &state)
{
    Setup();
    std::string path = s_Folder + "/TS/" + SPOTPRICE_SERIES_UUID + ".ts";
    static char buffer[65536];
    size_t total = 0;
    for (auto _ : state) {
        FILE *f = fopen(path.c_str(), "rb");
        if (!f) {
            state.SkipWithError("no series file");
            break;
        }
        size_t n;
        total = 0;
        while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0)
            total += n;
        fclose(f);
        benchmark::DoNotOptimize(total);
    }
    state.counters["bytes"] = (double)total;
}
BENCHMARK(BM_PlainReadLoop_SeriesFile)->Unit(benchmark::kMillisecond);
