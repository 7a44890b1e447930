/* The logic engine's costs beside plain references measured in the same
 * run:
 *  - block steps a second of a 1,000-block program (a chain of gates, each
 *    AND fed by the previous one), beside a plain loop doing the same
 *    boolean arithmetic over an array;
 *  - load time (read, build, wire) of a 1,000- and a 5,000-block program,
 *    beside parsing the same document alone with jansson;
 *  - storage bytes written per simulated hour by blocks that change a
 *    stored value on every run, beside the floor of one write per block
 *    per 60 s.
 * Storage files live in a fresh folder under $TMPDIR. */
#include "BenchSupport.h"

#include "Libs/Logics/Logic.h"
#include "Libs/Logics/LogicBlock.h"
#include "Libs/Logics/Logics.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

static Logics s_Owner;

void BlocksBench_Print(const RatioReporter &reporter);
void ControlBench_Print(const RatioReporter &reporter);

/* A chain: block 1 an AND with both inputs inverted (always 1), every
 * further block an AND of the previous output and itself inverted. */
static std::string ChainDocument(int blocks)
{
    std::string text = "{\"version\": 3, \"name\": \"Chain\", \"block\": [";
    char block[320];
    for (int i = 1; i <= blocks; i++) {
        if (i == 1)
            snprintf(block, sizeof(block),
                     "{\"id\": 1, \"type\": 201, \"uuid\": \"00000000-0000-4000-8000-%012d\", "
                     "\"constant\": {\"InvertInput1\": true, \"InvertInput2\": true}}",
                     i);
        else
            snprintf(block, sizeof(block),
                     ", {\"id\": %d, \"type\": 201, \"uuid\": \"00000000-0000-4000-8000-%012d\", "
                     "\"constant\": {\"InvertInput2\": true}, \"input\": [{\"type\": \"BOOL\", \"name\": \"Input1\", "
                     "\"output\": \"Output\", \"block\": %d}]}",
                     i, i, i - 1);
        text += block;
    }
    return text + "]}";
}

Logic *LoadProgram(const std::string &text)
{
    json_t *document = json_loads(text.c_str(), 0, nullptr);
    Logic *logic = nullptr;
    if (!document || Logic_Initialize(&s_Owner, nullptr, document, nullptr, &logic) != 0)
        logic = nullptr;
    json_decref(document);
    return logic;
}

static void BM_Logic_ChainSteps(benchmark::State &state)
{
    Logic *logic = LoadProgram(ChainDocument(1000));
    if (!logic) {
        state.SkipWithError("the program did not load");
        return;
    }
    double now = 1.0;
    for (auto _ : state)
        Logic_Work(logic, now += 0.02, -1);
    state.SetItemsProcessed(state.iterations() * 1000);
    Logic_Dispose(logic);
    StateMachineWorker_Work(nullptr);
}
BENCHMARK(BM_Logic_ChainSteps);

/* The same arithmetic a gate does, over a plain array. */
static void BM_PlainLoop_ChainSteps(benchmark::State &state)
{
    std::vector<uint8_t> out(1000, 0);
    uint8_t invert1 = 0, invert2 = 1, invertOut = 0;
    for (auto _ : state) {
        out[0] = 1;
        for (size_t i = 1; i < out.size(); i++) {
            uint8_t a = out[i - 1], b = 0;
            if (invert1)
                a = a == 0;
            if (invert2)
                b = b == 0;
            uint8_t r = a == 1 && b == 1;
            out[i] = invertOut ? r == 0 : r;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_PlainLoop_ChainSteps);

static void BM_Logic_Load(benchmark::State &state)
{
    std::string text = ChainDocument((int)state.range(0));
    for (auto _ : state) {
        Logic *logic = LoadProgram(text);
        state.PauseTiming();
        Logic_Dispose(logic);
        StateMachineWorker_Work(nullptr);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Logic_Load)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

static void BM_Jansson_Parse(benchmark::State &state)
{
    std::string text = ChainDocument((int)state.range(0));
    for (auto _ : state) {
        json_t *document = json_loads(text.c_str(), 0, nullptr);
        state.PauseTiming();
        json_decref(document);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Jansson_Parse)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

static double s_StorageBytes, s_StorageFloor;

/* 20 blocks each storing a new value on every run, 10 runs a second, for
 * one simulated hour; every write's size counted. */
static void BM_Logic_StorageHour(benchmark::State &state)
{
    const int blocks = 20;
    for (auto _ : state) {
        Logic *logic = LoadProgram(ChainDocument(blocks));
        if (!logic) {
            state.SkipWithError("the program did not load");
            return;
        }
        double bytes = 0, largest = 0;
        int n = 0;
        for (double now = 1.0; now < 3601.0; now += 0.1) {
            for (LinkedListNode *node = logic->blocks.head; node; node = node->next)
                LogicBlock_SetStorage_WLDEC((LogicBlock *)node->data, "Count", ++n, 0);
            for (LinkedListNode *node = logic->blocks.head; node; node = node->next) {
                LogicBlock *block = (LogicBlock *)node->data;
                uint8_t dirty = block->dirty;
                LogicBlock_Work(block, now, -1);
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
        s_StorageBytes = bytes;
        s_StorageFloor = largest * blocks * 60.0;
        Logic_Dispose(logic);
        StateMachineWorker_Work(nullptr);
    }
    state.counters["bytes_per_hour"] = s_StorageBytes;
    state.counters["floor_bytes_per_hour"] = s_StorageFloor;
}
BENCHMARK(BM_Logic_StorageHour)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    const char *base = getenv("TMPDIR");
    std::string templ = std::string(base && base[0] ? base : "/tmp") + "/vexa-bench-logics-XXXXXX";
    std::vector<char> folder(templ.begin(), templ.end());
    folder.push_back(0);
    if (!mkdtemp(folder.data()) || chdir(folder.data()) != 0)
        return 1;
    StateMachineWorker_Initialize();
    wString_Initialize(&s_Owner.folder, 64);
    wString_Set(&s_Owner.folder, LOGICS_STORAGE_FOLDER);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    Bench_PrintRatio("block steps a second, 1,000-block gate chain", reporter.Rate("BM_Logic_ChainSteps"),
                     reporter.Rate("BM_PlainLoop_ChainSteps"), "steps/s", "plain loop");
    for (const char *size : {"1000", "5000"}) {
        std::string what = std::string("load (parse, build, wire) of a ") + size + "-block program";
        Bench_PrintRatio(what.c_str(), reporter.times[std::string("BM_Logic_Load/") + size],
                         reporter.times[std::string("BM_Jansson_Parse/") + size], "ms", "jansson parse alone");
    }
    Bench_PrintRatio("storage bytes written per simulated hour, 20 blocks changing every run", s_StorageBytes,
                     s_StorageFloor, "bytes", "one write per block per 60 s");
    BlocksBench_Print(reporter);
    ControlBench_Print(reporter);
    benchmark::Shutdown();
    wString_Dispose(&s_Owner.folder);
    StateMachineWorker_Dispose();
    std::string cleanup = std::string("rm -rf '") + folder.data() + "'";
    return system(cleanup.c_str()) == 0 ? 0 : 1;
}
