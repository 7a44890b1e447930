/*
 * Keeps the figures of finished runs in maps keyed by run name and prints them as ratios against a
 * reference. ReportRuns fills the maps while the library runs the benchmarks, and Rate and
 * Bench_Main look them up by name afterwards. Bench_Beside objects at file scope add their lines
 * to a shared list before main starts, and Bench_Main walks that list after the runs. A reference
 * can also be a shell command: Bench_Run captures its output and Bench_MachineReadable turns one
 * line of it into numbers.
 */
#include "BenchSupport.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>

// Entries pile up over successive calls. A name that comes again, as with repetitions, overwrites
// its earlier figures, so the last one stands.
void RatioReporter::ReportRuns(const std::vector<Run> &runs)
{
    for (const Run &run : runs) {
        for (const auto &counter : run.counters)
            counters[run.benchmark_name()][counter.first] = counter.second.value;
        times[run.benchmark_name()] = run.GetAdjustedRealTime();
        // Aggregate rows such as a mean are left out, and the iteration check keeps the division
        // defined: 2 s over 1000 iterations is stored as 0.002.
        if (run.run_type == Run::RT_Iteration && run.iterations > 0)
            seconds[run.benchmark_name()] = run.real_accumulated_time / (double)run.iterations;
    }
    ConsoleReporter::ReportRuns(runs);
}

double RatioReporter::Rate(const std::string &benchmark) const
{
    auto run = counters.find(benchmark);
    if (run == counters.end())
        return 0;
    for (const char *name : {"ops_per_second", "items_per_second", "bytes_per_second"}) {
        auto it = run->second.find(name);
        if (it != run->second.end())
            return it->second;
    }
    return 0;
}

/* Emulated, the benchmark stands beside the board's openssl under the same
 * emulator (from the sysroot the emulator loads from), not the build
 * machine's. */
static std::string Bench_OnTheBoard(const std::string &command)
{
    const char *emulator = getenv("VEXA_EMULATOR"), *sysroot = getenv("QEMU_LD_PREFIX");
    // rfind from position 0 can match only at the very start, which makes it a prefix test.
    if (!emulator || !emulator[0] || !sysroot || !sysroot[0] || command.rfind("openssl ", 0) != 0)
        return command;
    return std::string(emulator) + " " + sysroot + "/usr/bin/" + command;
}

std::string Bench_Run(const std::string &command)
{
    std::string out;
    FILE *pipe = popen((Bench_OnTheBoard(command) + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        out.append(buffer, n);
    // Waits for the command to exit, so the time Bench_SecondsPerCommand takes covers the whole
    // process.
    pclose(pipe);
    return out;
}

std::vector<double> Bench_MachineReadable(const std::string &out, const std::string &prefix)
{
    std::vector<double> fields;
    size_t at = out.find(prefix);
    if (at == std::string::npos)
        return fields;
    size_t end = out.find('\n', at);
    std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    size_t colon;
    // Each pass cuts through the next colon and atof stops at the one after it, so
    // "+F2:1:2048:900.5" gives 1, 2048 and 900.5. A field that is text gives 0 but still takes its
    // place.
    while ((colon = line.find(':')) != std::string::npos) {
        line = line.substr(colon + 1);
        fields.push_back(atof(line.c_str()));
    }
    return fields;
}

// runs must be above zero, as the total time is divided by it.
double Bench_SecondsPerCommand(const std::string &command, int runs)
{
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; i++)
        Bench_Run(command);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

double Bench_CommandsPerSecond(const std::string &command, int runs)
{
    double seconds = Bench_SecondsPerCommand(command, runs);
    return seconds > 0 ? 1.0 / seconds : 0;
}

void Bench_PrintRatio(const char *what, double ours, double theirs, const char *unit, const char *reference)
{
    if (ours > 0 && theirs > 0)
        printf("%-34s ours %12.1f %s, %s %12.1f %s, ours/%s = %.3f\n", what, ours, unit, reference, theirs, unit,
               reference, ours / theirs);
    else
        printf("%-34s ours %12.1f %s, %s unavailable\n", what, ours, unit, reference);
}

namespace {
// Holds bare pointers, so the strings must live until Bench_Main prints them; literals do.
struct BesideLine {
    const char *what, *ours, *anchor, *reference;
};
std::vector<BesideLine> &BesideLines()
{
    // Built on first use, so a Bench_Beside in another source file can register whatever the order
    // of static initialisation.
    static std::vector<BesideLine> lines;
    return lines;
}
}  // namespace

Bench_Beside::Bench_Beside(const char *what, const char *ours, const char *anchor, const char *reference)
{
    BesideLines().push_back({what, ours, anchor, reference});
}

static double Bench_Seconds(const RatioReporter &reporter, const char *name)
{
    auto it = reporter.seconds.find(name);
    return it == reporter.seconds.end() ? 0 : it->second;
}

/* A run that counts its items (or operations, or bytes) is compared per
 * item, as an iteration of each side may hold a different number of them. */
static void Bench_PerOperation(const RatioReporter &reporter, const BesideLine &line, double *ours, double *theirs)
{
    double oursRate = reporter.Rate(line.ours), theirRate = reporter.Rate(line.anchor);
    // Both rates are needed; otherwise both sides fall back to time per iteration, so the two
    // units never mix. A rate of 2,000,000 a second becomes 500 ns.
    if (oursRate > 0 && theirRate > 0) {
        *ours = 1e9 / oursRate;
        *theirs = 1e9 / theirRate;
        return;
    }
    *ours = Bench_Seconds(reporter, line.ours) * 1e9;
    *theirs = Bench_Seconds(reporter, line.anchor) * 1e9;
}

int Bench_Main(int argc, char **argv)
{
    bool filtered = false;
    // Looked for before Initialize, which takes the flags it knows out of argv. Comparing 18
    // characters lets any "=value" follow.
    for (int i = 1; i < argc; i++)
        filtered = filtered || strncmp(argv[i], "--benchmark_filter", 18) == 0;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    int missing = 0;
    for (const BesideLine &line : BesideLines()) {
        double ours = 0, theirs = 0;
        Bench_PerOperation(reporter, line, &ours, &theirs);
        if (ours > 0 && theirs > 0) {
            printf("%-40s ours %12.1f ns, %s %12.1f ns, ours/%s = %.2f (time of one)\n", line.what, ours,
                   line.reference, theirs, line.reference, ours / theirs);
            continue;
        }
        printf("%-40s no figure (%s: %s, %s: %s)\n", line.what, line.ours, ours > 0 ? "ran" : "not run",
               line.anchor, theirs > 0 ? "ran" : "not run");
        missing++;
    }
    benchmark::Shutdown();
    return missing && !filtered ? 1 : 0;
}
