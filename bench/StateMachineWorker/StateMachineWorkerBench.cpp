/* The worker's own cost per step, beside a plain loop calling the same
 * number of empty functions, and (on request) the processor time of an
 * idle, throttled main loop.
 *
 * The idle loop takes 10 s of real time, so it runs only when asked:
 *   VEXA_BENCH_IDLE=1 bench_statemachineworker --benchmark_filter=Idle
 * VEXA_BENCH_IDLE_WARMUP=<seconds> lets the throttle settle first (it moves
 * the sleep by 10 us a second, so with 20 tasks it needs about 80 s). */
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Platform/Platform.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

namespace {

__attribute__((noinline)) int EmptyTask(StateMachineTask *task, uint64_t now)
{
    benchmark::DoNotOptimize(task);
    benchmark::DoNotOptimize(now);
    return 0;
}

__attribute__((noinline)) void EmptyFunction(void *ctx, uint64_t now)
{
    benchmark::DoNotOptimize(ctx);
    benchmark::DoNotOptimize(now);
}

void NoSleep(uint32_t) {}

void PerStep(benchmark::State &state, int64_t calls)
{
    state.counters["per_step"] = benchmark::Counter((double)state.iterations() * (double)calls,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/* One iteration is a whole cycle, N steps. The throttle's sleep is taken
 * out, so the figure is the worker's bookkeeping and the call alone. */
void BM_WorkerStep(benchmark::State &state)
{
    const int tasks = (int)state.range(0);
    StateMachineWorker_Initialize();
    for (int i = 0; i < tasks; i++)
        StateMachineWorker_CreateTask(nullptr, EmptyTask, "Task", nullptr);
    g_PlatformClock.Sleep = NoSleep;
    uint64_t now = 1000;
    for (auto _ : state) {
        for (int i = 0; i < tasks; i++)
            benchmark::DoNotOptimize(StateMachineWorker_Work(&now));
    }
    PerStep(state, tasks);
    PlatformClock_Reset();
    StateMachineWorker_Dispose();
}
BENCHMARK(BM_WorkerStep)->Arg(10)->Arg(100)->Arg(1000);

/* The reference: the same number of empty calls through function pointers. */
void BM_PlainLoop(benchmark::State &state)
{
    const int count = (int)state.range(0);
    void (*volatile *functions)(void *, uint64_t) =
        (void (*volatile *)(void *, uint64_t))calloc((size_t)count, sizeof(void (*)(void *, uint64_t)));
    for (int i = 0; i < count; i++)
        functions[i] = EmptyFunction;
    uint64_t now = 1000;
    for (auto _ : state) {
        for (int i = 0; i < count; i++)
            functions[i](nullptr, now);
    }
    PerStep(state, count);
    free((void *)functions);
}
BENCHMARK(BM_PlainLoop)->Arg(10)->Arg(100)->Arg(1000);

double ReadSeconds(clockid_t clock)
{
    struct timespec ts;
    clock_gettime(clock, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/* The reference: what one usleep costs the process in processor time on
 * this machine, over one second of usleep(100). */
double SleepCpuMicros(void)
{
    double wallStart = ReadSeconds(CLOCK_MONOTONIC);
    double cpuStart = ReadSeconds(CLOCK_PROCESS_CPUTIME_ID);
    uint64_t calls = 0;
    while (ReadSeconds(CLOCK_MONOTONIC) - wallStart < 1.0) {
        usleep(100);
        calls++;
    }
    return (ReadSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart) / (double)calls * 1e6;
}

void RunFor(double seconds)
{
    double start = ReadSeconds(CLOCK_MONOTONIC);
    while (ReadSeconds(CLOCK_MONOTONIC) - start < seconds)
        StateMachineWorker_Work(nullptr);
}

/* Twenty idle tasks behind the throttle the controller runs with, on the
 * real clock and the real usleep, for 10 s. cpu_percent is the process's
 * processor time as a share of one core over that time; cpu_us_per_step
 * stands beside the reference sleep_cpu_us, the cost of one bare usleep. */
void BM_IdleLoopCpu(benchmark::State &state)
{
    const double seconds = 10.0;
    const char *warmup = getenv("VEXA_BENCH_IDLE_WARMUP");
    for (auto _ : state) {
        PlatformClock_Reset();
        StateMachineWorker_Initialize();
        for (int i = 0; i < 20; i++)
            StateMachineWorker_CreateTask(nullptr, EmptyTask, "Idle", nullptr);
        StateMachineWorker_SetThrottle(1, 50, 5, 10, 1000);
        if (warmup)
            RunFor(atof(warmup));
        uint32_t startSleep = g_StateMachineWorker.sleepMicros;
        double wallStart = ReadSeconds(CLOCK_MONOTONIC);
        double cpuStart = ReadSeconds(CLOCK_PROCESS_CPUTIME_ID);
        uint64_t steps = 0;
        while (ReadSeconds(CLOCK_MONOTONIC) - wallStart < seconds) {
            StateMachineWorker_Work(nullptr);
            steps++;
        }
        double wall = ReadSeconds(CLOCK_MONOTONIC) - wallStart;
        double cpu = ReadSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart;
        state.counters["cpu_percent"] = cpu / wall * 100.0;
        state.counters["steps_per_s"] = (double)steps / wall;
        state.counters["cycles_per_s"] = (double)steps / wall / 20.0;
        state.counters["cpu_us_per_step"] = cpu / (double)steps * 1e6;
        state.counters["start_sleep_us"] = startSleep;
        state.counters["final_sleep_us"] = g_StateMachineWorker.sleepMicros;
        StateMachineWorker_Dispose();
        state.counters["sleep_cpu_us"] = SleepCpuMicros();
    }
}

/* Registered only on request, so a plain run of every benchmark stays short. */
int RegisterIdle()
{
    const char *want = getenv("VEXA_BENCH_IDLE");
    if (want && want[0] && want[0] != '0')
        benchmark::RegisterBenchmark("BM_IdleLoopCpu", BM_IdleLoopCpu)->Iterations(1)->Unit(benchmark::kSecond);
    return 0;
}
int s_IdleRegistered = RegisterIdle();

}  // namespace

static Bench_Beside s_step10("a worker step, 10 tasks", "BM_WorkerStep/10", "BM_PlainLoop/10", "plain loop");
static Bench_Beside s_step100("a worker step, 100 tasks", "BM_WorkerStep/100", "BM_PlainLoop/100", "plain loop");
static Bench_Beside s_step1000("a worker step, 1,000 tasks", "BM_WorkerStep/1000", "BM_PlainLoop/1000", "plain loop");
