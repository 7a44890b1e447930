/* The panel master's costs on this machine.
 *
 * WorkerPass: one pass of the worker with the panel master's priority task
 * on it, the I/O board's link and the panel's bridge on pty pairs where
 * nobody speaks (board and panel idle), beside one pass with an empty
 * priority task in its place.
 *
 * TaskStep: the master's step called by itself, beside an empty task's.
 *
 * RenderTicks: the main loop run on the real clock for 5 s, a pass every
 * 0.5 ms as the worker turns on a loaded board; the spread of the panel's
 * render ticks around their 10 ms. */
#include "Libs/FileEEPROM/FileEEPROM.h"
#include "Libs/Hardware/HWFS/HWFS.h"
#include "Libs/Hardware/Hardware.h"
#include "Libs/Hardware/HardwareMaster.h"
#include "Libs/Hardware/HardwareService.h"
#include "Libs/NLog/NLog.h"
#include "Libs/Quintara/I2C_Serial.h"
#include "Libs/Scheduler/Scheduler.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>
#include <pty.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

uint64_t NowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

double NowUs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1e6 + (double)ts.tv_nsec / 1e3;
}

/* The board's side and the panel's side as the service brings them up,
 * each on a pty pair whose other end stays silent. */
struct Idle {
    int boardMaster = -1, boardSlave = -1, panelMaster = -1, panelSlave = -1;
    Serial port;
    wComLink link;
    FileEEPROM eeprom;
    HardwareMemory memory;
    HWFS fs;
    Hardware *hardware = nullptr;
    HardwareMaster master;
    std::string panelPath;

    bool Start()
    {
        char boardPath[128], panel[128];
        if (openpty(&boardMaster, &boardSlave, boardPath, nullptr, nullptr) != 0 ||
            openpty(&panelMaster, &panelSlave, panel, nullptr, nullptr) != 0)
            return false;
        panelPath = panel;
        /* the master opens "/dev/ttyUSB3" under VEXA_ROOT */
        std::string root = std::string(getcwd(nullptr, 0)) + "/root";
        if (system(("mkdir -p '" + root + "/dev' && ln -sf '" + panelPath + "' '" + root + "/dev/ttyUSB3'").c_str()) != 0)
            return false;
        setenv("VEXA_ROOT", root.c_str(), 1);
        Serial_Initialize(&port, boardPath, 115200, 'n', 8, 1);
        wComLink_Initialize(&link, &port, Serial_CarrierOpen, Serial_CarrierRead, Serial_CarrierWrite,
                            Serial_CarrierClose);
        FileEEPROM_Initialize(&eeprom, "hardware.dat");
        HardwareMemory_Initialize(&memory, &eeprom, 0x8000, _FileEEPROM_Read, _FileEEPROM_Write);
        HWFS_Initialize(&fs, &memory);
        return Hardware_InitializePtr(HARDWARE_ROLE_MASTER, &link, &fs, &hardware) == 0 &&
               HardwareMaster_Initialize(&master, hardware) != -2;
    }
    ~Idle()
    {
        HardwareMaster_Dispose(&master);
        Hardware_DisposePtr(&hardware);
        wComLink_Dispose(&link);
        Serial_Dispose(&port);
        HWFS_Dispose(&fs);
        HardwareMemory_Dispose(&memory);
        FileEEPROM_Dispose(&eeprom);
        for (int fd : {boardMaster, boardSlave, panelMaster, panelSlave})
            if (fd >= 0)
                close(fd);
        unsetenv("VEXA_ROOT");
    }
};

int EmptyTask(StateMachineTask *, uint64_t) { return 0; }

void WorkerPass(benchmark::State &state)
{
    StateMachineWorker_Initialize();
    Scheduler_Initialize();
    Idle *idle = nullptr;
    StateMachineTask *empty = nullptr;
    if (state.range(0)) {
        idle = new Idle;
        if (!idle->Start()) {
            state.SkipWithError("no ptys");
            delete idle;
            Scheduler_Dispose();
            StateMachineWorker_Dispose();
            return;
        }
        /* its own bridge task out of the way: the pass measured is the master's */
        StateMachineWorker_DeleteTask(idle->master.bridge->task);
        idle->master.bridge->task = nullptr;
    } else {
        empty = StateMachineWorker_CreatePrio(nullptr, EmptyTask);
    }
    /* the ordinary tasks (the scheduler) are the same in both runs */
    uint64_t now = NowMs();
    for (int i = 0; i < 1000; i++)
        StateMachineWorker_Work(&now);
    for (auto _ : state) {
        now = NowMs();
        StateMachineWorker_Work(&now);
    }
    state.counters["ops_per_second"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    (void)empty;
    delete idle;
    Scheduler_Dispose();
    StateMachineWorker_Dispose();
}
BENCHMARK(WorkerPass)->Arg(1)->Arg(0);

/* The task's own step called directly, beside an empty task's step. */
void TaskStep(benchmark::State &state)
{
    StateMachineWorker_Initialize();
    Scheduler_Initialize();
    /* The master and its link give their tasks and timers back to the
     * worker and the scheduler: they go first. */
    {
        Idle idle;
        if (!idle.Start()) {
            state.SkipWithError("no ptys");
        } else {
            StateMachineTask *task = idle.master.task;
            StateMachineTaskFunc step = state.range(0) ? HardwareMaster_Work : EmptyTask;
            for (auto _ : state)
                benchmark::DoNotOptimize(step(task, NowMs()));
            state.counters["ops_per_second"] =
                benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
        }
    }
    Scheduler_Dispose();
    StateMachineWorker_Dispose();
}
BENCHMARK(TaskStep)->Arg(1)->Arg(0);

std::vector<double> s_Gaps;

void RenderTicks(benchmark::State &state)
{
    StateMachineWorker_Initialize();
    Scheduler_Initialize();
    Idle *idle = new Idle;
    if (!idle->Start()) {
        state.SkipWithError("no ptys");
        delete idle;
        Scheduler_Dispose();
        StateMachineWorker_Dispose();
        return;
    }
    for (auto _ : state) {
        s_Gaps.clear();
        double begin = NowUs(), last = 0;
        uint64_t seen = idle->master.nextRender;
        while (NowUs() < begin + 5e6) {
            uint64_t now = NowMs();
            StateMachineWorker_Work(&now);
            if (idle->master.nextRender != seen) {
                double at = NowUs();
                if (last > 0)
                    s_Gaps.push_back((at - last) / 1000.0);
                last = at;
                seen = idle->master.nextRender;
            }
            usleep(500);
        }
        state.SetIterationTime((NowUs() - begin) / 1e6);
    }
    delete idle;        /* before the worker and the scheduler it hands its task and timers back to */
    Scheduler_Dispose();
    StateMachineWorker_Dispose();
}
BENCHMARK(RenderTicks)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[(size_t)(p * (double)(values.size() - 1))];
}

} // namespace

int main(int argc, char **argv)
{
    const char *base = getenv("TMPDIR");
    std::string templ = std::string(base && base[0] ? base : "/tmp") + "/vexa-bench-master-XXXXXX";
    std::vector<char> folder(templ.begin(), templ.end());
    folder.push_back(0);
    if (!mkdtemp(folder.data()) || chdir(folder.data()) != 0)
        return 1;
    NLog_Initialize();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    Bench_PrintRatio("worker passes a second, board and panel idle", reporter.Rate("WorkerPass/1"),
                     reporter.Rate("WorkerPass/0"), "passes/s", "an empty priority task's pass");
    Bench_PrintRatio("task steps a second, board and panel idle", reporter.Rate("TaskStep/1"),
                     reporter.Rate("TaskStep/0"), "steps/s", "an empty task's step");
    double sum = 0;
    for (double g : s_Gaps)
        sum += g;
    printf("render ticks: %zu gaps, mean %.2f ms, median %.2f ms, p99 %.2f ms, max %.2f ms (target 10 ms)\n",
           s_Gaps.size(), s_Gaps.empty() ? 0 : sum / (double)s_Gaps.size(), Percentile(s_Gaps, 0.5),
           Percentile(s_Gaps, 0.99), s_Gaps.empty() ? 0 : *std::max_element(s_Gaps.begin(), s_Gaps.end()));
    benchmark::Shutdown();
    std::string cleanup = std::string("rm -rf '") + folder.data() + "'";
    return system(cleanup.c_str()) == 0 ? 0 : 1;
}
