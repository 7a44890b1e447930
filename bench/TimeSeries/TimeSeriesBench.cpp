/* Time-series storage beside its anchors, in one run on the same disk:
 *  - a value appended to a linear series of one-minute DOUBLE slots, with
 *    the syncs a stored value costs (a new value is synced before its valid
 *    bit) and without them, beside one pwrite of the same eight bytes at the
 *    end of a file, with and without fdatasync;
 *  - a day's and a month's one-minute values read back slot by slot, beside
 *    one plain pread of the same bytes and beside rrdtool's fetch of the
 *    same values from a round-robin archive of one-minute steps (librrd's
 *    rrd_fetch_r in this process, every row walked; the rrdtool command
 *    where the build has no librrd, printed as such).
 * Every figure is the time of one operation; the ratios are ours over the
 * anchor (goals: appends at most 2x pwrite, reads at most 3x rrdtool fetch).
 * The files live in a fresh folder under $TMPDIR. */
#include "Libs/FileEEPROM/FileEEPROM.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/TimeSeries/TimeSeries.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#ifdef VEXA_HAVE_LIBRRD
#include <rrd.h>
#endif

#include <chrono>
#include <cmath>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

static const uint64_t kMinute = 60000;
static const uint64_t kDay = 1440;           /* one-minute slots */
static const uint64_t kMonth = 30 * kDay;
static const uint64_t kStart = 1700000040000ULL;   /* ms, a whole minute */
static const uint64_t kStartSeconds = kStart / 1000;
static const char *const kReadId = "00000000-0000-4000-8000-00000000000c";
static std::string s_Folder;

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

static void OpenLinear(TimeSeries *series, const char *id)
{
    if (TimeSeries_Initialize(series, id) < 0 || TimeSeries_Create(series, kStart, kMinute, DOUBLE) != 0) {
        fprintf(stderr, "cannot make the series %s\n", id);
        exit(1);
    }
}

/* ---- appends */

static double Since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

/* One value appended to the series, then eight bytes appended to a plain
 * file with pwrite (and fdatasync when synced), in turns, so the card's
 * and the machine's moods weigh on both alike. */
static void BM_Append(benchmark::State &state)
{
    int synced = (int)state.range(0);
    g_FileEEPROM_Sync = synced ? fdatasync : NoSync;
    TimeSeries series;
    OpenLinear(&series, synced ? "00000000-0000-4000-8000-00000000000a" : "00000000-0000-4000-8000-00000000000b");
    std::string path = s_Folder + (synced ? "/pwrite-synced.dat" : "/pwrite.dat");
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    uint64_t k = 0;
    double ours = 0, anchor = 0;
    for (auto _ : state) {
        uint64_t t = kStart + k * kMinute;
        ComValue v = MakeDouble((double)k * 0.5);
        auto start = std::chrono::steady_clock::now();
        if (TimeSeries_SetValue(&series, &t, &v, 1) != 0)
            state.SkipWithError("append failed");
        ours += Since(start);
        double value = (double)k;
        start = std::chrono::steady_clock::now();
        if (pwrite(fd, &value, sizeof value, (off_t)(k * sizeof value)) != (ssize_t)sizeof value ||
            (synced && fdatasync(fd) != 0))
            state.SkipWithError("pwrite failed");
        anchor += Since(start);
        k++;
    }
    state.counters["ours_us"] = ours / (double)state.iterations();
    state.counters["anchor_us"] = anchor / (double)state.iterations();
    close(fd);
    TimeSeries_Dispose(&series);
    g_FileEEPROM_Sync = fdatasync;
}
BENCHMARK(BM_Append)->Arg(1)->ArgName("synced")->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Append)->Arg(0)->ArgName("synced")->UseRealTime();

/* ---- reads */

static void FillMonth(void)
{
    g_FileEEPROM_Sync = NoSync;
    TimeSeries series;
    OpenLinear(&series, kReadId);
    for (uint64_t k = 0; k < kMonth; k++) {
        uint64_t t = kStart + k * kMinute;
        ComValue v = MakeDouble((double)k * 0.5);
        TimeSeries_SetValue(&series, &t, &v, 1);
    }
    TimeSeries_Dispose(&series);
    g_FileEEPROM_Sync = fdatasync;
}

/* The last `slots` slots of the month, each read on its own (mode 0), as
 * a replay or a report reads them. */
static void BM_Series_Read(benchmark::State &state)
{
    uint64_t slots = (uint64_t)state.range(0);
    TimeSeries series;
    if (TimeSeries_Initialize(&series, kReadId) != 0) {
        state.SkipWithError("no series");
        return;
    }
    uint64_t first = kMonth - slots;
    double sum = 0;
    uint64_t found = 0;
    for (auto _ : state) {
        for (uint64_t k = first; k < kMonth; k++) {
            uint64_t t = kStart + k * kMinute;
            ComValue v;
            if (TimeSeries_GetValue(&series, &t, &v, 0) == 0) {
                sum += ComValue_ToDouble(&v);
                found++;
            }
        }
    }
    if (found != state.iterations() * slots)
        state.SkipWithError("values missing");
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed((int64_t)(state.iterations() * slots));
    TimeSeries_Dispose(&series);
}
BENCHMARK(BM_Series_Read)->Arg(kDay)->ArgName("slots")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Series_Read)->Arg(kMonth)->ArgName("slots")->UseRealTime()->Unit(benchmark::kMicrosecond);

/* The same bytes in one pread: the groups holding those slots. */
static void BM_Plain_Read(benchmark::State &state)
{
    uint64_t slots = (uint64_t)state.range(0);
    const uint64_t group = 64 + 2;
    uint64_t bytes = slots / 8 * group;
    uint64_t offset = 68 + (kMonth - slots) / 8 * group;
    std::string path = std::string("TS/") + kReadId + ".ts";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string buffer(bytes, '\0');
    for (auto _ : state) {
        if (pread(fd, &buffer[0], bytes, (off_t)offset) != (ssize_t)bytes)
            state.SkipWithError("short read");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed((int64_t)(state.iterations() * slots));
    close(fd);
}
BENCHMARK(BM_Plain_Read)->Arg(kDay)->ArgName("slots")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Plain_Read)->Arg(kMonth)->ArgName("slots")->UseRealTime()->Unit(benchmark::kMicrosecond);

static std::string RrdPath(void)
{
    return s_Folder + "/month.rrd";
}

/* The rrdtool fetch window of the last `slots` steps: the rows it gives are
 * the steps after start up to end, the same slots the series read takes. */
static void RrdWindow(uint64_t slots, uint64_t *start, uint64_t *end)
{
    *end = kStartSeconds + (kMonth - 1) * 60;
    *start = *end - slots * 60;
}

#ifdef VEXA_HAVE_LIBRRD
/* librrd in this process: the anchor is rrdtool's fetch itself (the file
 * opened, its header read, the rows copied out), not a command's start,
 * text output and pipe, which would dwarf it. */
static const char *const kRrdAnchor = "rrd_fetch_r";

/* A month of one-minute steps with the same values, many updates a call. */
static void FillRrd(void)
{
    std::string path = RrdPath();
    std::string rows = "RRA:LAST:0.5:1:" + std::to_string(kMonth);
    const char *definition[] = {"DS:v:GAUGE:120:U:U", rows.c_str()};
    rrd_clear_error();
    if (rrd_create_r(path.c_str(), 60, (time_t)(kStartSeconds - 60), 2, definition) != 0) {
        fprintf(stderr, "rrd_create_r: %s\n", rrd_get_error());
        exit(1);
    }
    for (uint64_t k = 0; k < kMonth;) {
        std::vector<std::string> updates;
        for (int n = 0; n < 500 && k < kMonth; n++, k++) {
            char one[64];
            snprintf(one, sizeof one, "%llu:%.1f", (unsigned long long)(kStartSeconds + k * 60), (double)k * 0.5);
            updates.push_back(one);
        }
        std::vector<const char *> argv;
        for (const std::string &u : updates)
            argv.push_back(u.c_str());
        if (rrd_update_r(path.c_str(), NULL, (int)argv.size(), argv.data()) != 0) {
            fprintf(stderr, "rrd_update_r: %s\n", rrd_get_error());
            exit(1);
        }
    }
}

/* rrd_fetch_r of the last `slots` steps, every row walked. */
static void BM_Rrdtool_Fetch(benchmark::State &state)
{
    uint64_t slots = (uint64_t)state.range(0);
    uint64_t from, to;
    RrdWindow(slots, &from, &to);
    std::string path = RrdPath();
    double sum = 0;
    uint64_t found = 0;
    for (auto _ : state) {
        time_t start = (time_t)from, end = (time_t)to;
        unsigned long step = 60, sources = 0;
        char **names = NULL;
        rrd_value_t *data = NULL;
        if (rrd_fetch_r(path.c_str(), "LAST", &start, &end, &step, &sources, &names, &data) != 0) {
            state.SkipWithError(rrd_get_error());
            break;
        }
        uint64_t rows = (uint64_t)(end - start) / step;
        for (uint64_t r = 0; r < rows * sources; r++)
            if (!std::isnan(data[r])) {
                sum += data[r];
                found++;
            }
        for (unsigned long s = 0; s < sources; s++)
            free(names[s]);
        free(names);
        free(data);
    }
    if (found < state.iterations() * slots)
        state.SkipWithError("rrd_fetch_r gave too few values");
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed((int64_t)(state.iterations() * slots));
}
#else
/* Without librrd (the board's tree) the rrdtool command stands in: its
 * figure holds a process start and text output, so the ratio says less. */
static const char *const kRrdAnchor = "rrdtool fetch (command)";

/* A month of one-minute steps with the same values, fed through one
 * rrdtool process, many updates a command. */
static void FillRrd(void)
{
    std::string create = "rrdtool create " + RrdPath() + " --start " + std::to_string(kStartSeconds - 60) +
                         " --step 60 DS:v:GAUGE:120:U:U RRA:LAST:0.5:1:" + std::to_string(kMonth);
    if (system(create.c_str()) != 0) {
        fprintf(stderr, "rrdtool is missing (scripts/install-deps.sh installs it)\n");
        exit(1);
    }
    FILE *pipe = popen("rrdtool - >/dev/null", "w");
    for (uint64_t k = 0; k < kMonth;) {
        fprintf(pipe, "update %s", RrdPath().c_str());
        for (int n = 0; n < 500 && k < kMonth; n++, k++)
            fprintf(pipe, " %llu:%.1f", (unsigned long long)(kStartSeconds + k * 60), (double)k * 0.5);
        fprintf(pipe, "\n");
    }
    pclose(pipe);
}

/* rrdtool fetch of the last `slots` steps, its whole output read. */
static void BM_Rrdtool_Fetch(benchmark::State &state)
{
    uint64_t slots = (uint64_t)state.range(0);
    uint64_t start, end;
    RrdWindow(slots, &start, &end);
    std::string command = "rrdtool fetch " + RrdPath() + " LAST -r 60 --start " + std::to_string(start) +
                          " --end " + std::to_string(end);
    size_t lines = 0;
    for (auto _ : state) {
        std::string out = Bench_Run(command);
        lines = 0;
        for (char c : out)
            lines += c == '\n';
    }
    if (lines < slots)
        state.SkipWithError("rrdtool fetch gave too few lines");
    state.SetItemsProcessed((int64_t)(state.iterations() * slots));
}
#endif
BENCHMARK(BM_Rrdtool_Fetch)->Arg(kDay)->ArgName("slots")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Rrdtool_Fetch)->Arg(kMonth)->ArgName("slots")->UseRealTime()->Unit(benchmark::kMicrosecond);

/* Microseconds of one operation of the run: one value, or one whole read. */
static double Micros(const RatioReporter &reporter, const std::string &name, double perIteration)
{
    double rate = reporter.Rate(name);
    return rate > 0 ? perIteration * 1e6 / rate : 0;
}

int main(int argc, char **argv)
{
    const char *base = getenv("TMPDIR");
    std::string templ = std::string(base && base[0] ? base : "/tmp") + "/vexa-bench-ts-XXXXXX";
    std::string folder = templ;
    if (!mkdtemp(&folder[0]) || chdir(folder.c_str()) != 0)
        return 1;
    s_Folder = folder;
    g_SystemTimeMS_IsSet = 1;
    FillMonth();
    FillRrd();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const struct {
        const char *what, *run, *anchor;
    } appends[] = {{"append, synced (us/value)", "BM_Append/synced:1/min_time:2.000/real_time", "pwrite+fdatasync"},
                   {"append, no sync (us/value)", "BM_Append/synced:0/real_time", "pwrite"}};
    for (const auto &a : appends)
        Bench_PrintRatio(a.what, reporter.counters[a.run]["ours_us"], reporter.counters[a.run]["anchor_us"], "us",
                         a.anchor);
    const struct {
        const char *what;
        uint64_t slots;
    } reads[] = {{"a day read (us/read)", kDay}, {"a month read (us/read)", kMonth}};
    for (const auto &r : reads) {
        std::string arg = "/slots:" + std::to_string(r.slots) + "/real_time";
        double ours = Micros(reporter, "BM_Series_Read" + arg, (double)r.slots);
        Bench_PrintRatio(r.what, ours, Micros(reporter, "BM_Plain_Read" + arg, (double)r.slots), "us", "pread");
        Bench_PrintRatio(r.what, ours, Micros(reporter, "BM_Rrdtool_Fetch" + arg, (double)r.slots), "us",
                         kRrdAnchor);
    }
    benchmark::Shutdown();
    std::string cleanup = "rm -rf '" + folder + "'";
    return system(cleanup.c_str()) == 0 ? 0 : 1;
}
