/* One scheduler turn over N entries, none of them due and all of them due,
 * beside a plain loop doing the same test (and, when due, the same call and
 * due-time update) over N records in an array. The ratio is the cost of the
 * list walk and the scheduler's bookkeeping. */
#include "Libs/Scheduler/Scheduler.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"

#include <algorithm>
#include "BenchSupport.h"

#include <benchmark/benchmark.h>
#include <stdint.h>
#include <vector>

namespace {

__attribute__((noinline)) int EmptyCallback(void *ctx, uint64_t now, uint64_t wall, uint64_t next)
{
    benchmark::DoNotOptimize(ctx);
    benchmark::DoNotOptimize(now);
    benchmark::DoNotOptimize(wall);
    benchmark::DoNotOptimize(next);
    return 0;
}

constexpr uint64_t INTERVAL = 1000;

/* Entries created at monotonic now fall due INTERVAL later; allDue steps
 * each turn by one interval, so every entry runs once per turn. */
void SchedulerTurn(benchmark::State &state, bool allDue)
{
    const int64_t count = state.range(0);
    StateMachineWorker_Initialize();
    Scheduler_Initialize();
    for (int64_t i = 0; i < count; i++)
        Scheduler_New((void *)(intptr_t)(i + 1), EmptyCallback, INTERVAL, SCHEDULER_FLAG_REPEAT);
    uint64_t latest = 0;
    for (LinkedListNode *node = LinkedList_GetFirstNode(&g_Scheduler->entries); node; node = node->next)
        latest = std::max(latest, ((SchedulerEntry *)node->data)->due);
    uint64_t now = allDue ? latest : 0;
    for (auto _ : state) {
        Scheduler_Work(g_Scheduler->task, now);
        if (allDue)
            now += INTERVAL;
    }
    state.counters["per_entry"] = benchmark::Counter((double)state.iterations() * (double)count,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    Scheduler_Dispose();
    StateMachineWorker_Dispose();
}

void PlainLoop(benchmark::State &state, bool allDue)
{
    const int64_t count = state.range(0);
    std::vector<SchedulerEntry> records((size_t)count);
    for (int64_t i = 0; i < count; i++)
        records[(size_t)i] = {(void *)(intptr_t)(i + 1), EmptyCallback, INTERVAL, 5000000 + INTERVAL, SCHEDULER_FLAG_REPEAT};
    uint64_t now = allDue ? 5000000 + INTERVAL : 0;
    for (auto _ : state) {
        for (SchedulerEntry &record : records) {
            if (now < record.due)
                continue;
            record.due += record.interval;
            record.callback(record.ctx, now, now, record.due);
        }
        benchmark::DoNotOptimize(records.data());
        if (allDue)
            now += INTERVAL;
    }
    state.counters["per_entry"] = benchmark::Counter((double)state.iterations() * (double)count,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SchedulerTurnNoneDue(benchmark::State &state) { SchedulerTurn(state, false); }
void BM_PlainLoopNoneDue(benchmark::State &state) { PlainLoop(state, false); }
void BM_SchedulerTurnAllDue(benchmark::State &state) { SchedulerTurn(state, true); }
void BM_PlainLoopAllDue(benchmark::State &state) { PlainLoop(state, true); }

BENCHMARK(BM_SchedulerTurnNoneDue)->Arg(1000)->Arg(10000);
BENCHMARK(BM_PlainLoopNoneDue)->Arg(1000)->Arg(10000);
BENCHMARK(BM_SchedulerTurnAllDue)->Arg(1000)->Arg(10000);
BENCHMARK(BM_PlainLoopAllDue)->Arg(1000)->Arg(10000);

} // namespace

static Bench_Beside s_none1k("a turn, 1,000 timers, none due", "BM_SchedulerTurnNoneDue/1000",
                             "BM_PlainLoopNoneDue/1000", "plain loop");
static Bench_Beside s_none10k("a turn, 10,000 timers, none due", "BM_SchedulerTurnNoneDue/10000",
                              "BM_PlainLoopNoneDue/10000", "plain loop");
static Bench_Beside s_all1k("a turn, 1,000 timers, all due", "BM_SchedulerTurnAllDue/1000", "BM_PlainLoopAllDue/1000",
                            "plain loop");
static Bench_Beside s_all10k("a turn, 10,000 timers, all due", "BM_SchedulerTurnAllDue/10000",
                             "BM_PlainLoopAllDue/10000", "plain loop");
