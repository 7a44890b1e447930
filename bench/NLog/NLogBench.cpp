/* What logging costs the main loop. Each figure runs beside a reference in
 * the same program: an empty loop for a suppressed call, a plain fwrite of
 * the same bytes for the file sink. */
#include "Libs/NLog/NLog.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>

static const char kTag[] = "Bench";

/* The file sink writes relative to the working directory: give it a
 * throw-away folder for the whole run. */
struct BenchFolder {
    BenchFolder()
    {
        char templ[] = "/tmp/vexa-bench-nlog-XXXXXX";
        if (!mkdtemp(templ))
            abort();
        path = templ;
        if (!getcwd(previous, sizeof(previous)) || chdir(path.c_str()) != 0)
            abort();
    }
    ~BenchFolder()
    {
        remove((path + "/N_cur.log").c_str());
        remove((path + "/N_prev.log").c_str());
        remove((path + "/plain.log").c_str());
        if (chdir(previous) != 0)
            return;
        rmdir(path.c_str());
    }
    std::string path;
    char previous[4096];
};

static void Logger_Restart(void)
{
    NLog_Shutdown();
    NLog_Initialize();
}

static void BM_EmptyLoop(benchmark::State &state)
{
    int value = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(value);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_EmptyLoop);

/* INF is below the compile level: nothing of the call remains. */
static void BM_SuppressedByCompileLevel(benchmark::State &state)
{
    Logger_Restart();
    int value = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(value);
        NLOG_INF(kTag, "value %d", value);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SuppressedByCompileLevel);

/* WRN exists in the program, the global level turns it away. */
static void BM_SuppressedByGlobalLevel(benchmark::State &state)
{
    Logger_Restart();
    NLog_SetGlobalLevel(NLOG_LEVEL_ERR);
    int value = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(value);
        NLOG_WRN(kTag, "value %d", value);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SuppressedByGlobalLevel);

/* The chain as the program builds it, console pointed at /dev/null. */
static void BM_WarningThroughAllSinks(benchmark::State &state)
{
    BenchFolder folder;
    fflush(stdout);
    int savedStdout = dup(STDOUT_FILENO);
    if (!freopen("/dev/null", "w", stdout))
        abort();
    Logger_Restart();
    NLog_Sink_Stdout_Initialize(0);
    NLog_Sink_RamRing_Initialize(0);
    NLog_Sink_File_Initialize(2);
    int value = 0;
    for (auto _ : state) {
        NLOG_WRN(kTag, "point %d changed to %s after %u ms", value++, "21.5", 1500u);
    }
    NLog_FlushAll();
    Logger_Restart();
    fflush(stdout);
    dup2(savedStdout, STDOUT_FILENO);
    close(savedStdout);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WarningThroughAllSinks);

/* The same WRN line as the file sink would write it, so both runs move the
 * same bytes. */
static std::string BenchLine(void)
{
    NLogEntry e = {};
    e.wall = 1704164645678ULL;
    e.level = NLOG_LEVEL_WRN;
    e.tag = kTag;
    e.source = __FILE__;
    e.line = 100;
    e.message = "point 1234 changed to 21.5 after 1500 ms";
    e.messageLength = (uint16_t)strlen(e.message);
    char buffer[NLOG_LINE_SIZE];
    NLog_FormatLine(&e, buffer, sizeof(buffer));
    return std::string(buffer) + "\n";
}

static void BM_FileSinkLines(benchmark::State &state)
{
    BenchFolder folder;
    Logger_Restart();
    NLog_Sink_File_Initialize(2);
    std::string line = BenchLine();
    NLogEntry e = {};
    e.level = NLOG_LEVEL_WRN;
    e.wall = 1704164645678ULL;
    if (state.range(0)) {
        /* formatted by the sink as a logged entry is */
        e.tag = kTag;
        e.source = __FILE__;
        e.line = 100;
        e.message = "point 1234 changed to 21.5 after 1500 ms";
    } else {
        /* a ready line: only the buffering and writing are measured */
        e.tag = nullptr;
        e.message = line.c_str();
    }
    e.messageLength = (uint16_t)strlen(e.message);
    for (auto _ : state)
        NLog_Sink_File_Write(&g_NLog_Sink_File, &e);
    NLog_FlushAll();
    Logger_Restart();
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * (int64_t)line.size());
}
BENCHMARK(BM_FileSinkLines)->ArgName("formatted")->Arg(0)->Arg(1);

static void BM_PlainFwriteLines(benchmark::State &state)
{
    BenchFolder folder;
    std::string line = BenchLine();
    FILE *file = fopen("plain.log", "a");
    if (!file)
        abort();
    static char buffer[8192];
    setvbuf(file, buffer, _IOFBF, sizeof(buffer));
    size_t written = 0;
    for (auto _ : state) {
        fwrite(line.data(), 1, line.size(), file);
        /* keep it comparable with the sink's rotation past 1 MiB */
        written += line.size();
        if (written > 1048575) {
            fclose(file);
            file = fopen("plain.log", "w");
            if (!file)
                abort();
            setvbuf(file, buffer, _IOFBF, sizeof(buffer));
            written = 0;
        }
    }
    fclose(file);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * (int64_t)line.size());
}
BENCHMARK(BM_PlainFwriteLines);

static Bench_Beside s_compile("a call below the compiled level", "BM_SuppressedByCompileLevel", "BM_EmptyLoop",
                              "empty loop");
static Bench_Beside s_global("a call below the global level", "BM_SuppressedByGlobalLevel", "BM_EmptyLoop",
                             "empty loop");
static Bench_Beside s_plain("a file sink line", "BM_FileSinkLines/formatted:0", "BM_PlainFwriteLines", "fwrite");
static Bench_Beside s_formatted("a formatted file sink line", "BM_FileSinkLines/formatted:1", "BM_PlainFwriteLines",
                                "fwrite");
