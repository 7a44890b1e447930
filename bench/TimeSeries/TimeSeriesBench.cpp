/* Time-series storage beside rrdtool on an equivalent round-robin archive
 * (one-second step, a day of slots, the last value kept per slot), in the
 * same run on the same disk:
 *  - values stored a second: with the three syncs a stored value costs, and
 *    without them (rrdtool does not sync), against `rrdtool update`;
 *  - bytes a stored value takes on disk;
 *  - a day of one-second values read back, against `rrdtool fetch`.
 * The files live in a fresh folder under $TMPDIR. */
#include "Libs/FileEEPROM/FileEEPROM.h"
#include "Libs/TimeSeries/TimeSeries.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

static const uint64_t kDay = 86400;
static const uint64_t kStart = 1700000000000ULL;   /* ms, a whole second */
static const uint64_t kStartSeconds = kStart / 1000;
static std::string s_Folder;
static std::map<std::string, double> s_Rates;
static double s_TsBytesPerValue, s_RrdBytesPerValue;

static int NoSync(int)
{
    return 0;
}

static ComValue MakeDouble(double number)
{
    ComValue v;
    ComValue_Clear(&v);
    ComValue_SetDouble(&v, number, 1);
    return v;
}

static void OpenRing(TimeSeries *series, const char *id)
{
    if (TimeSeries_Initialize(series, id) < 0 || TimeSeries_Create(series, kStart, 1000, DOUBLE) != 0 ||
        TimeSeries_SetCircular(series, kDay, kStart) != 0) {
        fprintf(stderr, "cannot make the series %s\n", id);
        exit(1);
    }
}

static off_t FileSize(const std::string &path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? status.st_size : 0;
}

static void BM_TimeSeries_Store(benchmark::State &state)
{
    int synced = (int)state.range(0);
    g_FileEEPROM_Sync = synced ? fsync : NoSync;
    TimeSeries series;
    OpenRing(&series, synced ? "00000000-0000-4000-8000-00000000000a" : "00000000-0000-4000-8000-00000000000b");
    uint64_t k = 0;
    for (auto _ : state) {
        uint64_t t = kStart + (k % kDay) * 1000;
        ComValue v = MakeDouble((double)k * 0.5);
        benchmark::DoNotOptimize(TimeSeries_SetValue(&series, &t, &v, 1));
        k++;
    }
    state.SetItemsProcessed((int64_t)state.iterations());
    TimeSeries_Dispose(&series);
    g_FileEEPROM_Sync = fsync;
}
BENCHMARK(BM_TimeSeries_Store)->Arg(1)->ArgName("synced")->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_TimeSeries_Store)->Arg(0)->ArgName("synced")->UseRealTime();

static std::string Rrd(const char *name)
{
    return s_Folder + "/" + name;
}

static void RrdCreate(const std::string &path)
{
    std::string command = "rrdtool create " + path + " --start " + std::to_string(kStartSeconds - 1) +
                          " --step 1 DS:v:GAUGE:10:U:U RRA:LAST:0.5:1:" + std::to_string(kDay);
    if (system(command.c_str()) != 0) {
        fprintf(stderr, "rrdtool is missing (scripts/install-deps.sh installs it)\n");
        exit(1);
    }
}

/* Feeds count updates, one value a second from first on, through one
 * rrdtool process reading commands from its input. */
static void RrdUpdate(const std::string &path, uint64_t first, uint64_t count)
{
    FILE *pipe = popen("rrdtool - >/dev/null", "w");
    for (uint64_t i = 0; i < count; i++)
        fprintf(pipe, "update %s %llu:%.1f\n", path.c_str(), (unsigned long long)(first + i), (double)i * 0.5);
    pclose(pipe);
}

static void BM_Rrdtool_Update(benchmark::State &state)
{
    std::string path = Rrd("update.rrd");
    RrdCreate(path);
    const uint64_t batch = 5000;
    uint64_t next = kStartSeconds;
    for (auto _ : state) {
        RrdUpdate(path, next, batch);
        next += batch;
    }
    state.SetItemsProcessed((int64_t)(state.iterations() * batch));
}
BENCHMARK(BM_Rrdtool_Update)->UseRealTime()->Iterations(4);

static void FillDay(const char *id)
{
    g_FileEEPROM_Sync = NoSync;
    TimeSeries series;
    OpenRing(&series, id);
    for (uint64_t k = 0; k < kDay; k++) {
        uint64_t t = kStart + k * 1000;
        ComValue v = MakeDouble((double)k * 0.5);
        TimeSeries_SetValue(&series, &t, &v, 1);
    }
    TimeSeries_Dispose(&series);
    g_FileEEPROM_Sync = fsync;
    s_TsBytesPerValue = (double)FileSize(std::string("TS/") + id + ".ts") / (double)kDay;
}

static void BM_TimeSeries_ReadDay(benchmark::State &state)
{
    static const char *id = "00000000-0000-4000-8000-00000000000c";
    FillDay(id);
    TimeSeries series;
    TimeSeries_Initialize(&series, id);
    double sum = 0;
    for (auto _ : state) {
        for (uint64_t k = 0; k < kDay; k++) {
            uint64_t t = kStart + k * 1000;
            ComValue v;
            if (TimeSeries_GetValue(&series, &t, &v, 0) == 0)
                sum += ComValue_ToDouble(&v);
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed((int64_t)(state.iterations() * kDay));
    TimeSeries_Dispose(&series);
}
BENCHMARK(BM_TimeSeries_ReadDay)->UseRealTime()->Unit(benchmark::kMillisecond);

static void BM_Rrdtool_FetchDay(benchmark::State &state)
{
    std::string path = Rrd("day.rrd");
    RrdCreate(path);
    RrdUpdate(path, kStartSeconds, kDay);
    s_RrdBytesPerValue = (double)FileSize(path) / (double)kDay;
    std::string command = "rrdtool fetch " + path + " LAST --start " + std::to_string(kStartSeconds - 1) +
                          " --end " + std::to_string(kStartSeconds + kDay - 1) + " -r 1 | wc -l";
    for (auto _ : state) {
        FILE *pipe = popen(command.c_str(), "r");
        char line[64] = {0};
        benchmark::DoNotOptimize(fgets(line, sizeof(line), pipe));
        pclose(pipe);
    }
    state.SetItemsProcessed((int64_t)(state.iterations() * kDay));
}
BENCHMARK(BM_Rrdtool_FetchDay)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            auto it = run.counters.find("items_per_second");
            if (it != run.counters.end())
                s_Rates[run.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

static double Rate(const char *prefix)
{
    for (const auto &entry : s_Rates)
        if (entry.first.rfind(prefix, 0) == 0)
            return entry.second;
    return 0;
}

int main(int argc, char **argv)
{
    char folder[] = "/tmp/vexa-bench-ts-XXXXXX";
    const char *base = getenv("TMPDIR");
    std::string templ = std::string(base && base[0] ? base : "/tmp") + "/vexa-bench-ts-XXXXXX";
    snprintf(folder, sizeof(folder), "%s", templ.c_str());
    if (!mkdtemp(folder) || chdir(folder) != 0)
        return 1;
    s_Folder = folder;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double synced = Rate("BM_TimeSeries_Store/synced:1"), unsynced = Rate("BM_TimeSeries_Store/synced:0");
    double rrd = Rate("BM_Rrdtool_Update"), read = Rate("BM_TimeSeries_ReadDay"), fetch = Rate("BM_Rrdtool_FetchDay");
    printf("values stored a second: series %.0f (synced), %.0f (no sync); rrdtool update %.0f; "
           "series/rrdtool %.2f (no sync), %.3f (synced)\n",
           synced, unsynced, rrd, rrd > 0 ? unsynced / rrd : 0, rrd > 0 ? synced / rrd : 0);
    printf("bytes a stored value (a day of one-second DOUBLE slots): series %.2f, rrdtool %.2f\n",
           s_TsBytesPerValue, s_RrdBytesPerValue);
    printf("a day of one-second values read back: series %.0f values/s, rrdtool fetch %.0f values/s, ratio %.2f\n",
           read, fetch, fetch > 0 ? read / fetch : 0);
    benchmark::Shutdown();
    std::string cleanup = std::string("rm -rf '") + folder + "'";
    return system(cleanup.c_str()) == 0 ? 0 : 1;
}
