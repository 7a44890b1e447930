/* The logic service's costs beside references measured in the same run:
 *  - install and removal of a 1,000-block program as a "LOGIC" device
 *    (LogicsService_RegisterLogic, then _UnregisterLogic), beside
 *    Logic_Initialize and Logic_Dispose of the same document alone;
 *  - an InlinePage switched on and off inside a 1,000-block parent (page
 *    build, the parent's rewiring, teardown and rewiring again), beside the
 *    parent's own load;
 *  - resident memory after 1,000 install and removal cycles beside that
 *    before them.
 * Device and storage files live in a fresh folder under $TMPDIR. */
#include "BenchSupport.h"

#include "Libs/Logics/Logic.h"
#include "Libs/Logics/LogicBlock.h"
#include "Libs/Logics/Logics.h"
#include "Libs/Logics/LogicsService.h"
#include "Libs/Scheduler/Scheduler.h"
#include "Libs/Services/Services.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/TimeSeries/TimeSeriesRegistry.h"
#include "Libs/VirtualDevice/VirtualManager.h"
#include "Libs/wCom/wComDevice.h"
#include "Libs/wCom/wComSession.h"
#include "Libs/wCom/wComTransport.h"

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

// Parent of the sessions that the spawn wrapper below hands out. It is null until Setup creates it
// and again once Teardown has disposed it, and in both states a spawn answers -2.
static wComSession *s_Core;

// Follows the naming of the GNU linker's --wrap option: calls to VaruRori_SpawnSession land here.
// The rest of the name is the C++ mangled form, in which 21 is the length of the function name and
// the letters after it encode the parameter types. A change to that signature therefore needs a
// new name here, and extern "C" keeps the compiler from mangling it a second time.
extern "C" int __wrap__Z21VaruRori_SpawnSessionP8ComValuePKcPP11wComSession(ComValue *channel, const char *utilizer,
                                                                           wComSession **out)
{
    return s_Core ? wComSession_Spawn(s_Core, utilizer, nullptr, channel, nullptr, out) : -2;
}

// The child is handed back to the parent recorded in it, not to s_Core. A null session, or one
// without a parent, is left alone.
extern "C" void __wrap__Z23VaruRori_UnSpawnSessionP11wComSession(wComSession *session)
{
    if (session && session->parent)
        wComSession_Unspawn(session->parent, session);
}

// Used both inside the document and as the key for registering and unregistering, so the removal
// names the same program that was installed.
static const char *const PROGRAM_ID = "0a1b2c3d-0000-4000-8000-0000000000aa";

/* A chain of NOT gates, each fed by the one before, with a point at each
 * end; "extra" is appended to the block list as is. */
static std::string NotChain(int blocks, const std::string &extra = "")
{
    // Block 1 is the chain's input point. The "block" array is left open here and is closed only
    // by the return at the end.
    std::string text = std::string("{\"version\": 3, \"id\": \"") + PROGRAM_ID + "\", \"name\": \"Chain\", \"block\": [" +
                       "{\"id\": 1, \"type\": 2, \"uuid\": \"00000000-0000-4000-8000-000000000001\", "
                       "\"constant\": {\"Scope\": 3, \"Name\": \"In\"}}";
    // The longest entry, the closing output with four-digit ids, stays under 200 characters. A
    // longer one would be cut by snprintf and leave the document invalid JSON, so enlarge this
    // when adding fields.
    char block[256];
    // Ids 1 and "blocks" belong to the two end points, so NotChain(1000) makes 998 gates, ids 2 to
    // 999. "blocks" must be at least 2; with exactly 2 the loop is skipped and the output reads
    // block 1 directly.
    for (int i = 2; i < blocks; i++) {
        // The id, padded to twelve digits, doubles as the last uuid group, which keeps each uuid
        // well formed and distinct: block 42 ends in 000000000042.
        snprintf(block, sizeof(block),
                 ", {\"id\": %d, \"type\": 204, \"uuid\": \"00000000-0000-4000-8000-%012d\", \"input\": "
                 "[{\"type\": \"BOOL\", \"name\": \"Input\", \"output\": \"Output\", \"block\": %d}]}",
                 i, i, i - 1);
        text += block;
    }
    snprintf(block, sizeof(block),
             ", {\"id\": %d, \"type\": 3, \"uuid\": \"00000000-0000-4000-8000-%012d\", \"constant\": {\"Scope\": 3, "
             "\"Name\": \"Out\"}, \"input\": [{\"type\": \"BOOL\", \"name\": \"Input\", \"output\": \"Output\", "
             "\"block\": %d}]}",
             blocks, blocks, blocks - 1);
    // "extra" has to bring its own leading comma, because it follows a finished entry.
    return text + block + extra + "]}";
}

/* An InlinePage (id 9001) enabled from block 9000's output, its page ten
 * NOT gates between a BooleanInput and a BooleanOutput, and a parent
 * output taking the page's result. */
static std::string PageBlocks()
{
    // The page numbers its blocks from 1 again, so its ids repeat the parent's; its uuids stay
    // apart through the fourth group, 8001 instead of 8000.
    std::string page = "{\"version\": 3, \"name\": \"Page\", \"block\": [{\"id\": 1, \"type\": 2, \"uuid\": "
                       "\"00000000-0000-4000-8001-000000000001\", \"constant\": {\"Name\": \"PIn\"}}";
    char block[256];
    for (int i = 2; i <= 11; i++) {
        snprintf(block, sizeof(block),
                 ", {\"id\": %d, \"type\": 204, \"uuid\": \"00000000-0000-4000-8001-%012d\", \"input\": "
                 "[{\"type\": \"BOOL\", \"name\": \"Input\", \"output\": \"Output\", \"block\": %d}]}",
                 i, i, i - 1);
        page += block;
    }
    // The brackets at the end close the input list, this block, the page's block list and the
    // page, so the string is a whole JSON object that can be placed after "pageData".
    page += ", {\"id\": 12, \"type\": 3, \"uuid\": \"00000000-0000-4000-8001-000000000012\", \"constant\": {\"Name\": "
            "\"POut\"}, \"input\": [{\"type\": \"BOOL\", \"name\": \"Input\", \"output\": \"Output\", \"block\": 11}]}]}";
    // Page and parent are joined by name: the input "PIn" of block 9001 matches the page's input
    // point, and block 9002 reads the output "POut" named by the page's output point. Ids from
    // 9000 up must stay clear of the chain, so the chain has to be shorter than 9,000 blocks.
    return ", {\"id\": 9000, \"type\": 2, \"uuid\": \"00000000-0000-4000-8000-000000009000\"}"
           ", {\"id\": 9001, \"type\": 0, \"uuid\": \"00000000-0000-4000-8000-000000009001\", \"input\": ["
           "{\"type\": \"BOOL\", \"name\": \"PageEnable\", \"output\": \"Output\", \"block\": 9000}, "
           "{\"type\": \"BOOL\", \"name\": \"PIn\", \"output\": \"Output\", \"block\": 1}], \"pageData\": " +
           page +
           "}, {\"id\": 9002, \"type\": 3, \"uuid\": \"00000000-0000-4000-8000-000000009002\", \"input\": ["
           "{\"type\": \"BOOL\", \"name\": \"Input\", \"output\": \"POut\", \"block\": 9001}]}";
}

static int MaxSize(void *, ComMessage *)
{
    return 500;
}

static std::string s_Folder;
static wComTransport s_Transport;
static wComDevice *s_Device;

static void Setup()
{
    // An empty TMPDIR counts as unset; otherwise the folder would be made directly under the root
    // directory.
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/vexa-logicsbench-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable, terminated copy of
    // the pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    // Entering the folder makes files opened by relative path land there.
    if (!mkdtemp(buffer.data()) || chdir(buffer.data()) != 0)
        exit(1);
    s_Folder = buffer.data();
    // Teardown undoes these steps in reverse order; a subsystem added here belongs at the mirrored
    // place there.
    StateMachineWorker_Initialize();
    Scheduler_Initialize();
    TimeSeriesRegistry_Initialize();
    wComTransport_Initialize(&s_Transport);
    s_Transport.lower = {nullptr, MaxSize};
    ComValue id, function, client;
    ComValue_Parse("UUID(5c0e1a2b-3d4f-4a5b-8c6d-7e8f90a1b2c3)", &id);
    ComValue_Parse("STRING(Core)", &function);
    ComValue_Parse("UUID(9f8e7d6c-5b4a-4938-8271-605f4e3d2c1b)", &client);
    wComTransport_CreateDevice(&s_Transport, &id, nullptr, &s_Device);
    // The session has to exist before the three initializers below run, since a spawn they make
    // while s_Core is null would fail with -2.
    wComDevice_CreateSession(s_Device, nullptr, &function, nullptr, &client, &s_Core);
    if (VirtualManager_Initialize() != 0 || Services_InitializeGlobal() != 0 || LogicsService_Initialize() != 0)
        exit(1);
}

static void Teardown()
{
    LogicsService_Dispose();
    Services_DisposeGlobal();
    VirtualManager_Dispose();
    wComSession_Dispose(s_Core);
    // Cleared at once so that a late spawn is refused instead of reaching the disposed session.
    s_Core = nullptr;
    wComTransport_Dispose(&s_Transport);
    TimeSeriesRegistry_Dispose();
    Scheduler_Dispose();
    StateMachineWorker_Dispose();
    // The process still has this folder as its working directory, which Linux permits to be
    // removed. Nothing that opens relative paths may run after this. The quotes keep a path with
    // spaces in one piece.
    std::string command = "rm -rf '" + s_Folder + "'";
    if (system(command.c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", s_Folder.c_str());
}

/* One install and removal; the removed program's task is freed by the
 * worker's next turn, as in the controller. */
static int InstallAndRemove(json_t *document)
{
    // A failed registration skips the removal. The document stays the caller's, which passes the
    // same one for each cycle and releases it once at the end.
    if (LogicsService_RegisterLogic(PROGRAM_ID, "Chain", document) != 0 || LogicsService_UnregisterLogic(PROGRAM_ID) != 0)
        return -1;
    // Without this turn the removed tasks would pile up from cycle to cycle and distort the memory
    // comparison in main.
    StateMachineWorker_Work(nullptr);
    return 0;
}

static void BM_Service_InstallRemove(benchmark::State &state)
{
    // Parsed once ahead of the loop, so JSON parsing is not in the measured time.
    json_t *document = json_loads(NotChain(1000).c_str(), 0, nullptr);
    for (auto _ : state)
        if (InstallAndRemove(document) != 0) {
            // SkipWithError does not leave a range-based loop by itself, hence the break.
            state.SkipWithError("install or removal failed");
            break;
        }
    json_decref(document);
    state.SetItemsProcessed(state.iterations());
}
// main looks the result up by this function's name, so a rename has to be carried over there.
BENCHMARK(BM_Service_InstallRemove)->Unit(benchmark::kMillisecond);

static void BM_Logic_InitializeDispose(benchmark::State &state)
{
    json_t *document = json_loads(NotChain(1000).c_str(), 0, nullptr);
    for (auto _ : state) {
        Logic *logic = nullptr;
        // Loads into the service's own set of block types and logics without registering anything,
        // which is why LogicsService_Initialize must have run. The difference from
        // BM_Service_InstallRemove is then the service's share.
        if (Logic_Initialize(g_LogicsService->logics, nullptr, document, nullptr, &logic) != 0) {
            state.SkipWithError("the program did not load");
            break;
        }
        Logic_Dispose(logic);
        // The same worker turn that InstallAndRemove takes, so both sides of the ratio carry it.
        StateMachineWorker_Work(nullptr);
    }
    json_decref(document);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Logic_InitializeDispose)->Unit(benchmark::kMillisecond);

/* On and off once: the page is built and the parent rewired, then the page
 * is disposed and the parent rewired again. */
static void BM_InlinePage_Switch(benchmark::State &state)
{
    json_t *document = json_loads(NotChain(1000, PageBlocks()).c_str(), 0, nullptr);
    Logic *logic = nullptr;
    if (Logic_Initialize(g_LogicsService->logics, nullptr, document, nullptr, &logic) != 0) {
        state.SkipWithError("the program did not load");
        json_decref(document);
        return;
    }
    // Points at the stored output of block 9000, which drives PageEnable. Writing the byte
    // switches the page at the next Logic_Work, and the pointer is good only while the logic
    // lives.
    uint8_t *enable = nullptr;
    LogicBlock_GetOutput(Logic_GetBlock(logic, 9000), "BOOL", "Output", (void **)&enable);
    double now = 1.0;
    for (auto _ : state) {
        *enable = 1;
        // Time must move forward between calls: 1.02 for the first switch on, 1.04 for the switch
        // off. Each iteration ends with the page off, so the next one starts from the same state.
        Logic_Work(logic, now += 0.02, -1);
        *enable = 0;
        Logic_Work(logic, now += 0.02, -1);
    }
    state.SetItemsProcessed(state.iterations());
    Logic_Dispose(logic);
    StateMachineWorker_Work(nullptr);
    json_decref(document);
}
BENCHMARK(BM_InlinePage_Switch)->Unit(benchmark::kMillisecond);

static void BM_Parent_Load(benchmark::State &state)
{
    json_t *document = json_loads(NotChain(1000, PageBlocks()).c_str(), 0, nullptr);
    for (auto _ : state) {
        Logic *logic = nullptr;
        Logic_Initialize(g_LogicsService->logics, nullptr, document, nullptr, &logic);
        // Only the load is timed here, whereas BM_Logic_InitializeDispose also counts the
        // disposal.
        state.PauseTiming();
        Logic_Dispose(logic);
        StateMachineWorker_Work(nullptr);
        state.ResumeTiming();
    }
    json_decref(document);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Parent_Load)->Unit(benchmark::kMillisecond);

/* Resident set in KiB, from /proc/self/statm. */
static double ResidentKiB()
{
    FILE *file = fopen("/proc/self/statm", "r");
    // The first two fields of statm are the total and the resident size, both in pages.
    long size = 0, resident = 0;
    if (!file)
        return 0;
    if (fscanf(file, "%ld %ld", &size, &resident) != 2)
        resident = 0;
    fclose(file);
    // With 4,096-byte pages, 2,560 resident pages give 10,240 KiB. A file that cannot be opened or
    // read gives 0.
    return (double)resident * (double)sysconf(_SC_PAGESIZE) / 1024.0;
}

int main(int argc, char **argv)
{
    Setup();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    /* After the runs above have warmed the allocator: 1,000 more cycles. */
    json_t *document = json_loads(NotChain(1000).c_str(), 0, nullptr);
    // One cycle before the first reading, so that one-time allocations count as "before" even when
    // a filter left the install benchmark out.
    InstallAndRemove(document);
    double before = ResidentKiB();
    // A failing cycle returns -1, which keeps this nonzero from then on. The loop still runs to
    // its end, and the failure shows in the printed label and in the exit code.
    int failed = 0;
    for (int i = 0; i < 1000; i++)
        failed |= InstallAndRemove(document);
    double after = ResidentKiB();
    json_decref(document);

    Bench_PrintRatio("install and removal of a 1,000-block program", reporter.times["BM_Service_InstallRemove"],
                     reporter.times["BM_Logic_InitializeDispose"], "ms", "Logic_Initialize and Logic_Dispose alone");
    Bench_PrintRatio("InlinePage on and off in a 1,000-block parent (build, rewiring, teardown)",
                     reporter.times["BM_InlinePage_Switch"], reporter.times["BM_Parent_Load"], "ms",
                     "the parent's own load");
    // The later figure goes first and the earlier one is the reference, so equal figures mean the
    // cycles left no growth behind.
    Bench_PrintRatio(failed ? "resident memory after 1,000 install cycles (a cycle FAILED)"
                            : "resident memory after 1,000 install and removal cycles",
                     after, before, "KiB", "before them");
    benchmark::Shutdown();
    Teardown();
    return failed ? 1 : 0;
}
