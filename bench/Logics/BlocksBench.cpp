/* The number, signal, clock and sun blocks beside plain references
 * measured in the same run:
 *  - block steps a second of a 1,000-block chain of Math, Span,
 *    AnalogScaler, AnalogFilter, InstantaneousCounter and Damper, beside a
 *    plain loop doing the same arithmetic over an array;
 *  - RiseSet calls a second beside python3-ephem's next rising and setting
 *    for the same days (its start-up subtracted);
 *  - Clock_PrintDate beside glibc gmtime_r over the same instants;
 *  - storage bytes per simulated hour of TimeCounter, AnalogFilter,
 *    InstantaneousCounter and PulseCounter fed a changing signal, beside
 *    one write per block per 60 s. */
#include "BenchSupport.h"

#include "Libs/Logics/Blocks/Solar/Clock.h"
#include "Libs/Logics/Blocks/Solar/Sun.h"
#include "Libs/Logics/Logic.h"
#include "Libs/Logics/LogicBlock.h"
#include "Libs/Logics/Logics.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"

#include <benchmark/benchmark.h>

#include <math.h>
#include <stdio.h>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <vector>

/* LogicsBench.cpp: the program of a document text, NULL when refused. */
Logic *LoadProgram(const std::string &text);

// The order matters: the switch in BM_PlainLoop_NumberChainSteps runs its six cases in this same
// sequence, so a type moved or added here needs the same change there for the two rates to stay
// comparable.
static const int CHAIN_TYPES[] = {701, 703, 710, 714, 712, 709};

// The constant and input arguments are pasted in as raw JSON, so callers pass at least "{}" and
// "[]". The id also fills the last uuid group, zero-padded to twelve digits: id 7 ends in
// 000000000007, which keeps the uuids within a program distinct.
static std::string BlockText(int id, int type, const std::string &constant, const std::string &input)
{
    char uuid[64];
    snprintf(uuid, sizeof(uuid), "00000000-0000-4000-8000-%012d", id);
    return "{\"id\": " + std::to_string(id) + ", \"type\": " + std::to_string(type) + ", \"uuid\": \"" + uuid +
           "\", \"constant\": " + constant + ", \"input\": " + input + "}";
}

// Gives a complete array holding one connection, ready to be the input argument of BlockText. A
// block with no inputs takes "[]" instead.
static std::string Wire(const char *kind, const char *name, const char *output, int block)
{
    return std::string("[{\"type\": \"") + kind + "\", \"name\": \"" + name + "\", \"output\": \"" + output +
           "\", \"block\": " + std::to_string(block) + "}]";
}

/* Block 1 a DecimalInput; each further block takes the previous one's
 * "Output" on its "Input" ("Input1" for Math, "Value" for the counter). */
static std::string NumberChain(int blocks)
{
    std::string text = "{\"version\": 3, \"name\": \"Numbers\", \"block\": [" + BlockText(1, 4, "{}", "[]");
    for (int i = 2; i <= blocks; i++) {
        // Block 2 takes the first type and block 8 starts the cycle again. With 1,000 blocks the
        // last has index 998 % 6 = 2, so the chain ends on an AnalogScaler, as the array of the
        // plain loop does.
        int type = CHAIN_TYPES[(i - 2) % 6];
        const char *input = type == 701 ? "Input1" : type == 712 ? "Value" : "Input";
        std::string constant = type == 701   ? "{\"Input2\": 0.5}"
                               : type == 703 ? "{\"X1\": -100, \"X2\": 100, \"Y1\": -50, \"Y2\": 50}"
                               : type == 710 ? "{\"Curve\": \"-1000>-1000;0>0;1000>1000\"}"
                               : type == 714 ? "{\"StartupTime\": 0}"
                               : type == 709 ? "{\"Span\": 10, \"Time\": 1}"
                                             : "{}";
        text += ", " + BlockText(i, type, constant, Wire("DEC", input, "Output", i - 1));
    }
    return text + "]}";
}


static void BM_Logic_NumberChainSteps(benchmark::State &state)
{
    Logic *logic = LoadProgram(NumberChain(1000));
    if (!logic) {
        state.SkipWithError("the program did not load");
        return;
    }
    // The pointer leads into block 1's own output, so writing through it feeds the chain without a
    // lookup on each pass. It must not be used once the logic is disposed.
    double *source = nullptr;
    LogicBlock_GetOutput(Logic_GetBlock(logic, 1), "DEC", "Output", (void **)&source);
    double now = 1.0;
    for (auto _ : state) {
        *source = sin(now);
        // Simulated time moves 20 ms a pass whatever the real speed; the plain loop's 0.02
        // constants stand for the same step, so the two must change together. The tick is -1, the
        // value the storage run passes when no new second has begun.
        Logic_Work(logic, now += 0.02, -1);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    Logic_Dispose(logic);
    StateMachineWorker_Work(nullptr);
}
BENCHMARK(BM_Logic_NumberChainSteps);

/* The same arithmetic over arrays: the six operations in turn, each fed
 * by the previous value, with the filter, counter and damper state kept
 * beside. */
static void BM_PlainLoop_NumberChainSteps(benchmark::State &state)
{
    const int n = 1000;
    // The values outlive a pass because cases 3, 4 and 5 read their own previous result from
    // out[i]; clearing the array between passes would reset the filter, counter and damper.
    std::vector<double> out(n, 0), last(n, 0);
    double now = 1.0;
    for (auto _ : state) {
        now += 0.02;
        out[0] = sin(now);
        for (int i = 1; i < n; i++) {
            double x = out[i - 1];
            switch ((i - 1) % 6) {
            case 0: out[i] = x + 0.5; break;
            // Maps -100..100 onto -50..50 and clamps outside it: x = 20 gives 100 * 120 / 200 - 50
            // = 10.
            case 1: out[i] = x < -100 ? -50 : x > 100 ? 50 : (50 - -50) * (x - -100) / 200 + -50; break;
            case 2: out[i] = x <= -1000 ? -1000 : x >= 1000 ? 1000 : x; break;
            case 3: {
                double d = x - out[i];
                // Differences under 10 are smoothed harder. With d = 5 the divisor is about 21 and
                // the value moves by 0.24; with d = 22 it is about 11 and the value moves by 2.
                double k = 10 > fabs(d) ? 20 : 10;
                out[i] += d / ((0.02 / 1000 + 1) * k + 1);
                break;
            }
            // Integrates a rate per hour over the 0.02 s step: x = 1800 adds 0.01 a pass.
            case 4: out[i] += 0.02 / 3600 * x; break;
            default: {
                double step = 0.02 * 10;
                // The damper moves at most 0.2 a pass, and fmin and fmax stop it at the target:
                // from 0.9 towards 1 it lands on 1, not 1.1.
                out[i] = out[i] < x ? fmin(out[i] + step, x) : fmax(out[i] - step, x);
            }
            }
            last[i] = now;
        }
        // Together with the clobber this makes the compiler treat the array as read after each
        // pass, so the stores cannot be dropped as dead.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PlainLoop_NumberChainSteps);

static void BM_Sun_RiseSet(benchmark::State &state)
{
    int day = 0;
    double out = 0;
    for (auto _ : state) {
        // Dates stop at 28 so that each month has them, February included. Month, date and the
        // alternating flag repeat together after 84 calls.
        int month = 1 + day % 12, date = 1 + day % 28;
        benchmark::DoNotOptimize(RiseSet(2024, month, date, 59.33, 18.07, &out, day & 1, 0));
        day++;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sun_RiseSet);

// Stays 0 until Bench_EphemRate has run, and also when the measurement gives no usable difference.
static double s_EphemRate;

/* python3-ephem over 366 days, rising and setting: 732 events a run. */
static void Bench_EphemRate(void)
{
    // The script sits inside single quotes for the shell, so the Python text may only use double
    // quotes.
    const std::string python = "/usr/bin/python3 -c '";
    // Zero pressure turns off ephem's own refraction, and the horizon 34 arcminutes down takes its
    // place. The coordinates are those BM_Sun_RiseSet passes.
    const std::string setup = "import ephem, datetime\ns = ephem.Sun()\no = ephem.Observer(); o.lat = \"59.33\"; "
                              "o.lon = \"18.07\"; o.pressure = 0; o.horizon = \"-0:34\"\n";
    const std::string loop = "for day in range(366):\n"
                             "    o.date = datetime.datetime(2024, 1, 1) + datetime.timedelta(days=day)\n"
                             "    o.next_rising(s, use_center=False); o.next_setting(s, use_center=False)\n";
    double full = Bench_SecondsPerCommand(python + setup + loop + "'", 3);
    double bare = Bench_SecondsPerCommand(python + setup + "'", 3);
    // Only the loop's time counts: 0.25 s in full and 0.10 s bare give 732 / 0.15 = 4880 events a
    // second. The guard avoids a zero or negative divisor when timing noise swallows the loop.
    s_EphemRate = full > bare && bare > 0 ? 732.0 / (full - bare) : 0;
}

// Steps of about 12.7 days from 1906 to 2049, so both sides of 1970 are covered. The size is a
// power of two because the callers wrap their index with & 4095; change both together.
static std::vector<double> Instants(void)
{
    std::vector<double> instants(4096);
    for (size_t i = 0; i < instants.size(); i++)
        instants[i] = -2e9 + (double)i * 1.1e6 + 0.25;
    return instants;
}

static void BM_Clock_PrintDate(benchmark::State &state)
{
    std::vector<double> instants = Instants();
    size_t i = 0;
    int32_t f[6];
    for (auto _ : state) {
        Clock_PrintDate(instants[i++ & 4095], &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]);
        benchmark::DoNotOptimize(f);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Clock_PrintDate);

static void BM_Glibc_gmtime_r(benchmark::State &state)
{
    std::vector<double> instants = Instants();
    size_t i = 0;
    struct tm tm;
    for (auto _ : state) {
        // A plain cast would round towards zero and land a second late before 1970: the first
        // instant, -1999999999.75, must become -2000000000.
        time_t t = (time_t)floor(instants[i++ & 4095]);
        benchmark::DoNotOptimize(gmtime_r(&t, &tm));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Glibc_gmtime_r);

// Set by BM_Logic_StoringBlocksHour and read by BlocksBench_Print; both stay 0 if that benchmark
// is skipped.
static double s_BlockStorageBytes, s_BlockStorageFloor;

/* The four storing blocks fed a signal that changes on every pass, ten
 * passes a second with a tick each second, for one simulated hour. */
static void BM_Logic_StoringBlocksHour(benchmark::State &state)
{
    std::string text = "{\"version\": 3, \"name\": \"Store\", \"block\": [" + BlockText(1, 4, "{}", "[]") + ", " +
                       BlockText(2, 2, "{}", "[]") + ", " +
                       BlockText(3, 611, "{}", Wire("BOOL", "Active", "Output", 2)) + ", " +
                       BlockText(4, 714, "{\"StartupTime\": 0}", Wire("DEC", "Input", "Output", 1)) + ", " +
                       BlockText(5, 712, "{}", Wire("DEC", "Value", "Output", 1)) + ", " +
                       BlockText(6, 706, "{}", Wire("BOOL", "Input", "Output", 2)) + "]}";
    for (auto _ : state) {
        Logic *logic = LoadProgram(text);
        if (!logic) {
            state.SkipWithError("the program did not load");
            return;
        }
        double *value = nullptr;
        uint8_t *on = nullptr;
        LogicBlock_GetOutput(Logic_GetBlock(logic, 1), "DEC", "Output", (void **)&value);
        LogicBlock_GetOutput(Logic_GetBlock(logic, 2), "BOOL", "Output", (void **)&on);
        double bytes = 0, largest = 0;
        int pass = 0;
        for (double now = 1.0; now < 3601.0; now += 0.1, pass++) {
            *value = 100 + sin(now);
            *on = (pass / 5) % 2 == 0;                  /* a pulse a second */
            // Pass 0 gives tick 0, pass 10 gives tick 1, and the nine passes between give -1.
            int32_t tick = pass % 10 == 0 ? pass / 10 : -1;
            // Blocks are stepped one by one instead of through Logic_Work, so that the dirty flag
            // can be compared around each step. The two sources go first, since blocks 3 to 6 read
            // their outputs.
            LogicBlock_Work(Logic_GetBlock(logic, 1), now, tick);
            LogicBlock_Work(Logic_GetBlock(logic, 2), now, tick);
            for (int id = 3; id <= 6; id++) {
                LogicBlock *block = Logic_GetBlock(logic, id);
                uint8_t dirty = block->dirty;
                LogicBlock_Work(block, now, tick);
                // A flag that was set before the step and is clear after it is taken as a save,
                // and the file's whole size counts as the bytes written. If the file cannot be
                // read by stat, nothing is added.
                if (dirty && !block->dirty) {
                    struct stat st;
                    std::string path = std::string("storage/") + block->uuid.text + ".json";
                    if (stat(path.c_str(), &st) == 0) {
                        bytes += (double)st.st_size;
                        largest = (double)st.st_size > largest ? (double)st.st_size : largest;
                    }
                }
            }
        }
        s_BlockStorageBytes = bytes;
        // Four blocks times sixty writes an hour, each priced at the largest file seen: 200 bytes
        // would give 48,000.
        s_BlockStorageFloor = largest * 4 * 60.0;
        Logic_Dispose(logic);
        StateMachineWorker_Work(nullptr);
    }
    state.counters["bytes_per_hour"] = s_BlockStorageBytes;
}
BENCHMARK(BM_Logic_StoringBlocksHour)->Iterations(1)->Unit(benchmark::kMillisecond);

// Call it after the benchmarks have run, since the reporter's rates and the storage totals come
// from them. The python measurement is started here, outside any benchmark's timing, and must
// precede the line that prints s_EphemRate.
void BlocksBench_Print(const RatioReporter &reporter)
{
    Bench_EphemRate();
    Bench_PrintRatio("block steps a second, 1,000 number and signal blocks", reporter.Rate("BM_Logic_NumberChainSteps"),
                     reporter.Rate("BM_PlainLoop_NumberChainSteps"), "steps/s", "plain loop");
    Bench_PrintRatio("sunrise or sunset computations a second", reporter.Rate("BM_Sun_RiseSet"), s_EphemRate,
                     "calls/s", "python3-ephem");
    Bench_PrintRatio("calendar fields of an instant a second", reporter.Rate("BM_Clock_PrintDate"),
                     reporter.Rate("BM_Glibc_gmtime_r"), "calls/s", "glibc gmtime_r");
    Bench_PrintRatio("storage bytes per simulated hour, four storing blocks", s_BlockStorageBytes,
                     s_BlockStorageFloor, "bytes", "one write per block per 60 s");
}
