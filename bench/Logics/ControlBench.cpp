/* The control, timer, dimmer and switching blocks beside plain references
 * measured in the same run:
 *  - block steps a second of a 1,000-block program of PIDRegulator, Timer,
 *    Dimmer and DecimalSelector groups, beside a plain loop doing the same
 *    arithmetic;
 *  - PID2_compute calls a second beside the same formula inlined in a loop;
 *  - storage bytes per simulated hour of ToggleSwitch, OnOff, Memory and
 *    MinOnMinOff blocks driven by a changing input, beside one write per
 *    changed block per 60 s. */
#include "BenchSupport.h"

#include "Libs/Logics/Blocks/Control/PID2.h"
#include "Libs/Logics/Logic.h"
#include "Libs/Logics/LogicBlock.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Platform/Platform.h"

#include <benchmark/benchmark.h>

#include <math.h>
#include <stdio.h>
#include <string>
#include <sys/stat.h>
#include <vector>

// Builds JSON programs from small text helpers, loads them through the LoadProgram that
// LogicsBench.cpp defines, and times them beside hand-written loops. Blocks 1 and 2 are the
// programs' inputs: a benchmark fetches the addresses of their outputs and writes new values there
// before each pass. The storage benchmark leaves its totals in statics, which ControlBench_Print
// reads, so printing has to follow the run. The main in LogicsBench.cpp must first have set up the
// worker, the storage folder and the working directory.
Logic *LoadProgram(const std::string &text);

// Pads the id to 12 digits, so 7 ends in 000000000007 and the text is 36 characters for any
// positive int. Storage files are named after it, so ids within a program must differ.
static std::string Uuid(int id)
{
    char text[48];
    snprintf(text, sizeof(text), "00000000-0000-4000-8000-%012d", id);
    return text;
}

// The leading comma means a node can only follow another block, which is why block 1 is written
// out by hand. The constant must be a complete JSON object; the input is empty or a
// comma-separated list from In.
static std::string Node(int id, int type, const std::string &constant, const std::string &input)
{
    return ", {\"id\": " + std::to_string(id) + ", \"type\": " + std::to_string(type) + ", \"uuid\": \"" + Uuid(id) +
           "\", \"constant\": " + constant + ", \"input\": [" + input + "]}";
}

static std::string In(const char *kind, const char *name, const char *output, int block)
{
    return std::string("{\"type\": \"") + kind + "\", \"name\": \"" + name + "\", \"output\": \"" + output +
           "\", \"block\": " + std::to_string(block) + "}";
}

/* Block 1 a DecimalInput (the temperature), block 2 a BooleanInput (the
 * switch); then groups of PIDRegulator, Timer, Dimmer, DecimalSelector. */
static std::string ControlProgram(int groups)
{
    std::string text = "{\"version\": 3, \"name\": \"Control\", \"block\": [{\"id\": 1, \"type\": 4, \"uuid\": \"" +
                       Uuid(1) + "\"}" + Node(2, 2, "{}", "");
    for (int g = 0; g < groups; g++) {
        // Group 0 takes ids 3 to 6 and group 249 ids 999 to 1002, clear of the two input blocks.
        // The selector, last in its group, switches between the regulator's and the dimmer's
        // output on the timer's Active.
        int base = 3 + 4 * g;
        text += Node(base, 1003, "{\"SetPoint\": 21}", In("DEC", "Temperature", "Output", 1));
        text += Node(base + 1, 601, "{\"Type\": 2, \"Time\": 5}", In("BOOL", "Enabled", "Output", 2));
        text += Node(base + 2, 307, "{}", In("BOOL", "Up", "Output", 2));
        text += Node(base + 3, 302, "{}",
                     In("BOOL", "Select", "Active", base + 1) + ", " + In("DEC", "Input1", "Output", base) + ", " +
                         In("DEC", "Input2", "Output", base + 2));
    }
    return text + "]}";
}

static void BM_Logic_ControlSteps(benchmark::State &state)
{
    Logic *logic = LoadProgram(ControlProgram(250));
    if (!logic) {
        state.SkipWithError("the program did not load");
        return;
    }
    double *temperature = nullptr;
    uint8_t *on = nullptr;
    // The address points into the block, so it must not be used after Logic_Dispose.
    LogicBlock_GetOutput(Logic_GetBlock(logic, 1), "DEC", "Output", (void **)&temperature);
    LogicBlock_GetOutput(Logic_GetBlock(logic, 2), "BOOL", "Output", (void **)&on);
    double now = 1.0;
    for (auto _ : state) {
        // Each pass is 0.02 s of program time. The temperature swings between 19 and 21 and the
        // switch is on for 10 s of every 20, long enough for the 5 s timers to run out.
        now += 0.02;
        *temperature = 20 + sin(now);
        *on = fmod(now, 20) < 10;
        Logic_Work(logic, now, -1);
    }
    // Counts the 250 groups of four; the two input blocks are left out, so the item count matches
    // the plain loop's.
    state.SetItemsProcessed(state.iterations() * 1000);
    Logic_Dispose(logic);
    StateMachineWorker_Work(nullptr);
}
BENCHMARK(BM_Logic_ControlSteps);

/* The same work per group, over arrays: a PID sum with clamping, an
 * on-delay compare, a fade step and a select. */
static void BM_PlainLoop_ControlSteps(benchmark::State &state)
{
    const int groups = 250;
    std::vector<double> integral(groups), lastError(groups), level(groups, 10), start(groups), out(groups);
    double now = 1.0;
    for (auto _ : state) {
        now += 0.02;
        double temperature = 20 + sin(now);
        int on = fmod(now, 20) < 10;
        for (int g = 0; g < groups; g++) {
            double e = 21 - temperature, P = 100 * e, I = integral[g] + e, D = e - lastError[g];
            double pid = P + I + D;
            if (pid > 100) {
                // Takes the excess out of the integral so it does not wind up: 1.5 - 53 = -51.5,
                // which brings P + I + D back to exactly 100.
                I -= pid - 100;
                pid = 100;
            } else if (pid < 0) {
                I += -pid;
                pid = 0;
            }
            integral[g] = I;
            lastError[g] = e;
            // 0 means not timing, which works because now starts above 1.
            if (on && start[g] == 0)
                start[g] = now;
            else if (!on)
                start[g] = 0;
            int active = start[g] > 0 && now > start[g] + 5;
            // 0.36 a pass, so the way from 10 to 100 takes 250 passes, or 5 s.
            if (on)
                level[g] = fmin(level[g] + 90.0 / 5 * 0.02, 100);
            out[g] = active ? level[g] : pid;
        }
        // Makes the compiler treat the results as read, or it could drop the arithmetic being
        // timed.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * groups * 4);
}
BENCHMARK(BM_PlainLoop_ControlSteps);

static void BM_PID2_compute(benchmark::State &state)
{
    double input = 20, output = 0, setpoint = 21;
    PID2 pid{};
    // The regulator is given the addresses of these locals, so they must outlive it; the loop
    // changes input in place and passes only the time.
    PID2_init(&pid, &input, &output, &setpoint, 4, 600, 1, 0, 0);
    double now = 1;
    for (auto _ : state) {
        input = 20 + 0.5 * sin(now);
        PID2_compute(&pid, now += 1);
        benchmark::DoNotOptimize(output);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PID2_compute);

/* The formula of one compute, inlined. */
static void BM_Inline_PidFormula(benchmark::State &state)
{
    double integral = 0, lastError = 0, previousError = 0, output = 0, now = 1;
    const double Kp = 25, Ti = 600, limitLow = 0, limitHigh = 100;
    for (auto _ : state) {
        double input = 20 + 0.5 * sin(now += 1);
        double e = 21 - input, P = Kp * e, I = integral + e, D = e - lastError;
        double out = P + I + D;
        // The first sum only decides whether the output is clamped. Starting from zeros, e = 0.6
        // gives 15 + 0.6 + 0.6 = 16.2, which is in range.
        if (out > limitHigh) {
            I -= out - limitHigh;
            out = limitHigh;
        } else if (out < limitLow) {
            I += limitLow - out;
            out = limitLow;
        } else {
            // In range, the integral is worked out again by the trapezoidal rule: 0.6 * (25 / 600)
            // * 0.5 = 0.0125, so the output becomes 15.6125. previousError moves only in this
            // branch, lastError on every pass.
            I = integral + (e + previousError) * (Kp / Ti) * 0.5;
            out = P + I + D;
            previousError = e;
        }
        integral = I;
        lastError = e;
        output = out;
        benchmark::DoNotOptimize(output);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Inline_PidFormula);

// Stay 0 when the storage benchmark is filtered out of the run.
static double s_SwitchBytes, s_SwitchFloor;
static uint64_t s_BenchWallMs;

/* The wall clock of the simulated hour: MinOnMinOff reads it, and the
 * host's own clock is never set. */
static int BenchClock_GetTime(clockid_t clock, struct timespec *ts)
{
    if (clock != CLOCK_REALTIME)
        return clock_gettime(clock, ts);
    ts->tv_sec = (time_t)(s_BenchWallMs / 1000);
    ts->tv_nsec = (long)(s_BenchWallMs % 1000) * 1000000L;
    return 0;
}

/* A button pressed for 5 s every 2 minutes and a number changing every
 * second drive ToggleSwitch, OnOff (On), Memory and MinOnMinOff for one
 * simulated hour, 10 passes a second; every file write's size counted. */
static void BM_Logic_SwitchStorageHour(benchmark::State &state)
{
    std::string text = "{\"version\": 3, \"name\": \"Store\", \"block\": [{\"id\": 1, \"type\": 4, \"uuid\": \"" +
                       Uuid(1) + "\"}" + Node(2, 2, "{}", "") +
                       Node(3, 301, "{}", In("BOOL", "Input", "Output", 2)) +
                       Node(4, 308, "{}", In("BOOL", "On", "Output", 2)) +
                       Node(5, 505, "{}", In("DEC", "Value", "Output", 1)) +
                       Node(6, 614, "{\"MinOn\": 30, \"MinOff\": 30}", In("BOOL", "Input", "Output", 2)) + "]}";
    g_PlatformClock.GetTime = BenchClock_GetTime;
    for (auto _ : state) {
        Logic *logic = LoadProgram(text);
        if (!logic) {
            state.SkipWithError("the program did not load");
            PlatformClock_Reset();
            return;
        }
        double *value = nullptr;
        uint8_t *button = nullptr;
        LogicBlock_GetOutput(Logic_GetBlock(logic, 1), "DEC", "Output", (void **)&value);
        LogicBlock_GetOutput(Logic_GetBlock(logic, 2), "BOOL", "Output", (void **)&button);
        double bytes = 0, largest = 0;
        int pass = 0;
        for (double now = 1.0; now < 3601.0; now += 0.1, pass++) {
            *value = floor(now);
            *button = fmod(now, 120) < 5;
            // Keeps the wall clock in step with now, so 2.5 s of program time is 2,500 ms past the
            // base.
            s_BenchWallMs = 1700000000000ULL + (uint64_t)(now * 1000);
            // A count of whole seconds on every tenth pass (0, 1, 2 and so on) and -1 on the nine
            // between.
            int32_t tick = pass % 10 == 0 ? pass / 10 : -1;
            // Blocks are stepped one at a time, not through Logic_Work, so that dirty can be read
            // on both sides of each step. The inputs go first because the other four read them.
            LogicBlock_Work(Logic_GetBlock(logic, 1), now, tick);
            LogicBlock_Work(Logic_GetBlock(logic, 2), now, tick);
            for (int id = 3; id <= 6; id++) {
                LogicBlock *block = Logic_GetBlock(logic, id);
                uint8_t pending = block->dirty;
                LogicBlock_Work(block, now, tick);
                struct stat st;
                std::string path = std::string("storage/") + block->uuid.text + ".json";
                // A flag that was set before the step and is clear after it marks a write. The
                // whole file's size is added each time, since stat gives the size and not the
                // change.
                if (pending && !block->dirty && stat(path.c_str(), &st) == 0) {
                    bytes += (double)st.st_size;
                    largest = (double)st.st_size > largest ? (double)st.st_size : largest;
                }
            }
        }
        s_SwitchBytes = bytes;
        // Four blocks, 60 writes each, at the largest file size seen: 100 bytes would give 24,000.
        s_SwitchFloor = largest * 4 * 60.0;
        Logic_Dispose(logic);
        StateMachineWorker_Work(nullptr);
    }
    // Later benchmarks in the same process need the host's clock back; the early return above
    // resets it too.
    PlatformClock_Reset();
    state.counters["bytes_per_hour"] = s_SwitchBytes;
}
BENCHMARK(BM_Logic_SwitchStorageHour)->Iterations(1)->Unit(benchmark::kMillisecond);

void ControlBench_Print(const RatioReporter &reporter)
{
    Bench_PrintRatio("block steps a second, 1,000 PID, timer, dimmer and selector blocks",
                     reporter.Rate("BM_Logic_ControlSteps"), reporter.Rate("BM_PlainLoop_ControlSteps"), "steps/s",
                     "plain loop");
    Bench_PrintRatio("PID2_compute calls a second", reporter.Rate("BM_PID2_compute"),
                     reporter.Rate("BM_Inline_PidFormula"), "calls/s", "the formula inlined");
    // These are byte totals from the statics, not rates from the reporter.
    Bench_PrintRatio("storage bytes per simulated hour, ToggleSwitch, OnOff, Memory, MinOnMinOff", s_SwitchBytes,
                     s_SwitchFloor, "bytes", "one write per changed block per 60 s");
}
