/* What the benchmark programs share: a reporter that keeps each run's
 * figures so that a program can print its result beside a reference
 * measured in the same run, and the reference commands (openssl speed,
 * curl, sqlite3, ...) run and read back. */
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override;
    /* The run's ops_per_second, else items_per_second, else
     * bytes_per_second; 0 for a run that reported none. */
    double Rate(const std::string &benchmark) const;
    std::map<std::string, std::map<std::string, double>> counters;   /* by run, by counter */
    std::map<std::string, double> times;                              /* adjusted real time */
    std::map<std::string, double> seconds;                            /* real seconds an iteration */
};

/* The command's standard output (its errors dropped); "" when it cannot run.
 * Under the board's emulator (VEXA_EMULATOR, QEMU_LD_PREFIX), a command
 * that starts with "openssl " runs the board's openssl under it. */
std::string Bench_Run(const std::string &command);
/* The numbers after each ":" of the first line starting with prefix, as
 * openssl speed -mr prints them. */
std::vector<double> Bench_MachineReadable(const std::string &out, const std::string &prefix);
/* Wall-clock seconds one run of the command takes, process start included,
 * and its inverse (0 when nothing was measured). */
double Bench_SecondsPerCommand(const std::string &command, int runs);
double Bench_CommandsPerSecond(const std::string &command, int runs);
/* "what  ours N unit, reference N unit, ours/reference = R", or the
 * reference's absence. */
void Bench_PrintRatio(const char *what, double ours, double theirs, const char *unit,
                      const char *reference = "openssl");

/* For a program without a main of its own (the shared one, Bench_Main,
 * runs it): one line printed after the runs, the time an iteration of ours
 * takes beside an iteration of the anchor measured in the same run, and
 * their ratio. At file scope:
 *   static Bench_Beside s_idle("an idle turn", "BM_Turn/1000", "BM_PlainLoop/1000", "plain loop"); */
struct Bench_Beside {
    Bench_Beside(const char *what, const char *ours, const char *anchor, const char *reference);
};
/* Runs the benchmarks, then prints every Bench_Beside line; 1 when, with no
 * filter given, a line has no figure on either side, else 0. */
int Bench_Main(int argc, char **argv);
