/* The remote shell's read of a command's output: 1 MiB through Bash_Run's
 * pipe, beside the same command's output piped into wc -c in the same run
 * (both start one shell, so the figure is what the reading costs on top of
 * the command); and the memory one run takes when the command prints far
 * more than the cap, read from the kernel's peak resident size. */
#include "Libs/Bash/Bash.h"
#include "Libs/NLog/NLog.h"
#include "Libs/WAllocator/WAllocator.h"

#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

static const uint32_t MIB = 1u << 20;
static const char *COMMAND = "yes 0123456789abcdef0123456789abcdef | head -c 1048576";

static void BM_Bash_Run_1MiB(benchmark::State &state)
{
    BashLimits limits = {MIB, 10000};
    for (auto _ : state) {
        BashRun run;
        if (Bash_RunCommand(COMMAND, &limits, &run) != 0 || run.length != MIB) {
            state.SkipWithError("the command did not give 1 MiB");
            return;
        }
        WAllocator_Free(run.output);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * MIB);
}

static void BM_Pipe_WcC_1MiB(benchmark::State &state)
{
    std::string command = std::string(COMMAND) + " | wc -c";
    for (auto _ : state) {
        if (atoi(Bench_Run(command).c_str()) != (int)MIB) {
            state.SkipWithError("wc -c did not count 1 MiB");
            return;
        }
    }
    state.SetBytesProcessed((int64_t)state.iterations() * MIB);
}

BENCHMARK(BM_Bash_Run_1MiB)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Pipe_WcC_1MiB)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

/* A field of /proc/self/status in KiB, 0 when it cannot be read. */
static long StatusKiB(const char *field)
{
    FILE *status = fopen("/proc/self/status", "r");
    if (!status)
        return 0;
    char line[256];
    long value = 0;
    size_t length = strlen(field);
    while (fgets(line, sizeof(line), status))
        if (strncmp(line, field, length) == 0)
            value = atol(line + length + 1);
    fclose(status);
    return value;
}

/* Peak resident growth of one run of 16 MiB of output under the 1 MiB cap. */
static void PrintPeakMemory()
{
    FILE *reset = fopen("/proc/self/clear_refs", "w");
    if (!reset) {
        printf("peak memory of a run: /proc/self/clear_refs unavailable\n");
        return;
    }
    fputs("5", reset);
    fclose(reset);
    long before = StatusKiB("VmRSS:");
    BashLimits limits = {MIB, 10000};
    BashRun run;
    int result = Bash_RunCommand("yes 0123456789abcdef | head -c 16777216", &limits, &run);
    long peak = StatusKiB("VmHWM:");
    WAllocator_Free(run.output);
    printf("peak memory of a run (16 MiB of output, %u KiB cap): %ld KiB above the resident size before, "
           "%s, %u bytes kept\n",
           MIB / 1024, peak - before, result == 0 && run.truncated ? "truncated" : "NOT truncated", run.length);
}

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    NLog_Initialize();
    /* First, while no earlier run's freed blocks are resident. */
    PrintPeakMemory();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double ours = reporter.Rate("BM_Bash_Run_1MiB/min_time:2.000/real_time");
    double wc = reporter.Rate("BM_Pipe_WcC_1MiB/min_time:2.000/real_time");
    Bench_PrintRatio("1 MiB of shell output read", ours / 1e6, wc / 1e6, "MB/s", "wc -c");
    benchmark::Shutdown();
    return 0;
}
