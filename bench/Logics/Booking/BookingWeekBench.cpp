/* A booking block polling the stand-in booking server (tests/peers/
 * booking_server.py) every five minutes for a simulated week, its answers
 * turning through good, HTTP 500, an error code, not JSON, slow and none
 * (the request times out): resident memory, heap in use and open
 * descriptors after the week, beside the same figures after the first
 * poll, measured in the same run. The clocks are the benchmark's own, so
 * the week passes in a few seconds; the requests are real. */
#include "BenchSupport.h"

#include "../../../tests/support/Peers.h"

#include "Libs/Logics/Logic.h"
#include "Libs/Logics/LogicBlock.h"
#include "Libs/Logics/Logics.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Platform/Platform.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

// Takes one loaded program through 2,016 polls on a simulated clock while its HTTP requests run
// against a local server process in real time. Advance moves the two clocks below, BenchGetTime
// hands them to the platform, and the worker gets the monotonic one as an argument. The server's
// answer is set first; Poll then moves the clock, runs the program and steps the worker until the
// request's task is gone. Figures taken after the first and the last poll become counters, which
// main prints.
static uint64_t s_WallMs = 1700006400000ULL;
static uint64_t s_MonoMs = 1000000ULL;

static int BenchGetTime(clockid_t clock, struct timespec *ts)
{
    uint64_t ms = clock == CLOCK_REALTIME ? s_WallMs : clock == CLOCK_MONOTONIC ? s_MonoMs : 0;
    if (clock != CLOCK_REALTIME && clock != CLOCK_MONOTONIC)
        return clock_gettime(clock, ts);
    ts->tv_sec = (time_t)(ms / 1000);
    ts->tv_nsec = (long)(ms % 1000) * 1000000L;
    return 0;
}

static void Advance(uint64_t ms)
{
    s_WallMs += ms;
    s_MonoMs += ms;
}

struct Figures {
    double residentKB, heapKB, descriptors;
};

static Figures Measure()
{
    Figures figures = {0, 0, 0};
    long pages = 0, resident = 0;
    FILE *file = fopen("/proc/self/statm", "r");
    // The second field of statm is the count of resident pages: 2,500 pages of 4,096 bytes give
    // 10,000 kB. A failed read leaves 0.
    if (file && fscanf(file, "%ld %ld", &pages, &resident) == 2)
        figures.residentKB = (double)resident * (double)sysconf(_SC_PAGESIZE) / 1024.0;
    if (file)
        fclose(file);
    figures.heapKB = (double)mallinfo2().uordblks / 1024.0;
    DIR *folder = opendir("/proc/self/fd");
    // Skips "." and ".." but counts the descriptor opendir itself holds, one extra in both
    // measurements, so their difference is unaffected.
    for (struct dirent *entry; folder && (entry = readdir(folder)) != nullptr;)
        figures.descriptors += entry->d_name[0] != '.';
    if (folder)
        closedir(folder);
    return figures;
}

static bool RequestsRunning()
{
    for (LinkedListNode *n = g_StateMachineWorker.tasks.head; n; n = n->next) {
        StateMachineTask *task = (StateMachineTask *)n->data;
        // A task marked deleted may still be in the list and does not count. 16 is the length of
        // the prefix, so longer names match too.
        if (!task->deleted && task->name.text && strncmp(task->name.text, "SimpleHTTPClient", 16) == 0)
            return true;
    }
    return false;
}

/* Worker steps in real time until no request is left or ms have passed. */
static bool EndRequests(int ms)
{
    // The deadline is in real time because the simulated clock stands still in this loop: a
    // time-out counted on it cannot expire until Poll advances it.
    uint64_t end = Peers_RealMs() + (uint64_t)ms;
    while (RequestsRunning() && Peers_RealMs() < end) {
        uint64_t now = s_MonoMs;
        StateMachineWorker_Work(&now);
        usleep(100);
    }
    return !RequestsRunning();
}

/* Sets the server's answer for the calendar "week" and waits for its
 * acknowledgement. */
static bool SetAnswer(PeerProcess *server, const std::string &command)
{
    return server->Send(command + "\n") && !server->WaitForLine("SET week", 5000).empty();
}

static std::string AnswerFor(int poll)
{
    // One hour after the present simulated time. Poll then advances 300 s, so the request goes out
    // 55 minutes before the booking starts.
    uint32_t start = (uint32_t)(s_WallMs / 1000) + 3600;
    std::string good = "{\"success\": 0, \"title\": \"Vecka\", \"start\": " + std::to_string(start) +
                       ", \"end\": " + std::to_string(start + 3600) + ", \"heat\": -1}";
    // Remainder 5 is the one that gets no reply; the i % 6 != 5 in BM_BookingWeek depends on this
    // order.
    switch (poll % 6) {
    case 0: return "answer week 200 0 " + good;
    case 1: return "answer week 500 0 {}";
    case 2: return "answer week 200 0 {\"success\": 4}";
    case 3: return "answer week 200 0 <html>not json</html>";
    case 4: return "answer week 200 30 " + good;
    default: return "hang week";
    }
}

/* One poll: the interval passes, the program turns, the request goes and
 * comes back or, unanswered, times out on the block's 20 s. */
static bool Poll(Logic *logic, bool answered)
{
    Advance(300000);
    Logic_TaskWork(logic->task, s_MonoMs);
    // A request meant to hang gets 20 ms of real time to go out and must still be running
    // afterwards; if it has ended, the poll counts as failed.
    if (EndRequests(answered ? 5000 : 20))
        return answered;
    // Passes the 20 s limit by 1 ms so the worker can end the request.
    Advance(20001);
    return EndRequests(5000);
}

static void BM_BookingWeek(benchmark::State &state)
{
    char folder[] = "/tmp/vexa-booking-bench-XXXXXX";
    // mkdtemp fills in the X's in place, hence the writable array. After chdir the relative folder
    // "storage" lies inside the new one.
    if (!mkdtemp(folder) || chdir(folder) != 0)
        return state.SkipWithError("no folder");
    PeerProcess server;
    if (!server.Start({"/usr/bin/python3", VEXA_SOURCE_DIR "/tests/peers/booking_server.py"}, true))
        return state.SkipWithError("no booking server");
    std::string line = server.WaitForLine("PORT ", 10000);
    if (line.empty())
        return state.SkipWithError("booking server did not start");
    std::string port = line.substr(line.find("PORT ") + 5);
    // Installed before the worker and the program exist and reset after both are gone, so neither
    // sees time jump between the clocks.
    g_PlatformClock.GetTime = BenchGetTime;
    StateMachineWorker_Initialize();
    Logics owner{};
    wString_Initialize(&owner.folder, 16);
    wString_Set(&owner.folder, "storage");
    LinkedList_Initialize(&owner.programs);
    std::string text = "{\"version\": 3, \"name\": \"Week\", \"block\": [{\"id\": 1, \"type\": 608, \"uuid\": "
                       "\"00000000-0000-4000-8000-000000000001\", \"constant\": {\"Address\": \"127.0.0.1\", "
                       "\"Port\": " + port + ", \"URL\": \"api/booking\", \"UUID\": \"week\", \"UpdateInterval\": 300}}]}";
    json_t *document = json_loads(text.c_str(), 0, nullptr);
    Logic *logic = nullptr;
    int loaded = Logic_Initialize(&owner, nullptr, document, nullptr, &logic);
    json_decref(document);
    // 2,016 polls, of which 336 time out and add 20 s each, so the simulated span is nearly two
    // hours over a week.
    const int polls = 7 * 24 * 12;
    Figures first = {0, 0, 0}, week = {0, 0, 0};
    bool ok = loaded == 0;
    for (auto _ : state) {
        for (int i = 0; ok && i < polls; i++) {
            ok = SetAnswer(&server, AnswerFor(i)) && Poll(logic, i % 6 != 5);
            if (i == 0)
                first = Measure();
        }
        week = Measure();
    }
    if (!ok)
        state.SkipWithError("a poll did not end");
    state.counters["polls"] = polls;
    state.counters["rss_first_kB"] = first.residentKB;
    state.counters["rss_week_kB"] = week.residentKB;
    state.counters["heap_first_kB"] = first.heapKB;
    state.counters["heap_week_kB"] = week.heapKB;
    state.counters["fds_first"] = first.descriptors;
    state.counters["fds_week"] = week.descriptors;
    if (logic)
        Logic_Dispose(logic);
    wString_Dispose(&owner.folder);
    StateMachineWorker_Dispose();
    PlatformClock_Reset();
    server.Stop();
    Bench_Run(std::string("rm -rf '") + folder + "'");
}

BENCHMARK(BM_BookingWeek)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The key is the name Google Benchmark builds from Iterations(1) and UseRealTime, so changing
    // either makes this lookup miss. A filter that leaves the benchmark out does too, and nothing
    // is printed.
    auto run = reporter.counters.find("BM_BookingWeek/iterations:1/real_time");
    if (run != reporter.counters.end()) {
        std::map<std::string, double> &c = run->second;
        printf("booking polls: after the first: resident %.0f kB, heap %.1f kB, %.0f descriptors; after a week "
               "(%.0f polls): resident %.0f kB, heap %.1f kB, %.0f descriptors\n",
               c["rss_first_kB"], c["heap_first_kB"], c["fds_first"], c["polls"], c["rss_week_kB"],
               c["heap_week_kB"], c["fds_week"]);
    }
    benchmark::Shutdown();
    return 0;
}
