/* The device manager's costs beside plain references measured in the same
 * run:
 *  - the manager's work with 1,000 and 10,000 idle points, as processor
 *    time a second at the task worker's 50 rounds a second, beside a plain
 *    loop over as many records reading the same three times each;
 *  - a value set on an output reaching a connected input (set, one work
 *    pass that sends it), beside a ComValue compare and copy;
 *  - pushes a second to a client over a wCom transport, the pump's own
 *    limit, and the processor time a push costs beside a json_dumps of
 *    the same body.
 * The device files live in a fresh folder under $TMPDIR. */
#include "Libs/Communication/ComMessage.h"
#include "Libs/Scheduler/Scheduler.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/TimeSeries/TimeSeriesRegistry.h"
#include "Libs/VirtualDevice/VirtualManager.h"
#include "Libs/wCom/wComDevice.h"
#include "Libs/wCom/wComSession.h"
#include "Libs/wCom/wComTransport.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" int __wrap__Z27OwnerTrust_AuthorizeMessageP10ComMessagei(ComMessage *message, int32_t)
{
    return message ? 1 : 0;
}

/* The core session the client session is spawned from. */
static wComSession *s_Core;

extern "C" int __wrap__Z21VaruRori_SpawnSessionP8ComValuePKcPP11wComSession(ComValue *channel, const char *utilizer,
                                                                           wComSession **out)
{
    return s_Core ? wComSession_Spawn(s_Core, utilizer, nullptr, channel, nullptr, out) : -2;
}

extern "C" void __wrap__Z23VaruRori_UnSpawnSessionP11wComSession(wComSession *session)
{
    if (session && session->parent)
        wComSession_Unspawn(session->parent, session);
}

static int CreatePoints(VirtualManagerModel *, void *context, json_t *, VirtualDevice *device)
{
    int count = *(int *)context;
    for (int i = 0; i < count; i++) {
        char name[32];
        snprintf(name, sizeof(name), "p%d", i);
        json_t *definition = json_pack("{s:s, s:i, s:i}", "name", name, "direction", i % 2, "type", 10);
        if (VirtualDevice_CreatePoint(device, definition, nullptr) != 0)
            json_decref(definition);
    }
    return 0;
}

static int MaxSize(void *, ComMessage *)
{
    return 500;
}

/* A manager on one transport whose core session talks to a client id; the
 * model makes `points` points on each of its devices (100 a device). */
struct Bench {
    std::string folder;
    wComTransport transport;
    wComDevice *device = nullptr;
    wComSession *core = nullptr;
    VirtualManagerModel *model = nullptr;
    int perDevice = 100;

    explicit Bench(int points)
    {
        const char *tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp ? tmp : "/tmp") + "/vexa-vdbench-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back(0);
        folder = mkdtemp(buffer.data());
        if (chdir(folder.c_str()) != 0)
            exit(1);
        StateMachineWorker_Initialize();
        Scheduler_Initialize();
        TimeSeriesRegistry_Initialize();
        wComTransport_Initialize(&transport);
        transport.lower = {this, MaxSize};
        ComValue id, function, client;
        ComValue_Parse("UUID(5c0e1a2b-3d4f-4a5b-8c6d-7e8f90a1b2c3)", &id);
        ComValue_Parse("STRING(Core)", &function);
        ComValue_Parse("UUID(9f8e7d6c-5b4a-4938-8271-605f4e3d2c1b)", &client);
        wComTransport_CreateDevice(&transport, &id, nullptr, &device);
        wComDevice_CreateSession(device, nullptr, &function, nullptr, &client, &core);
        s_Core = core;
        if (VirtualManager_Initialize() != 0)
            exit(1);
        model = VirtualManager_RegisterModel(&perDevice, "device", "BENCH", "Bench");
        model->create = CreatePoints;
        for (int made = 0; made < points; made += perDevice) {
            char text[64];
            snprintf(text, sizeof(text), "{\"id\": \"0a1b2c3d-0000-4000-8000-%012d\", \"data\": {}}", made);
            json_t *definition = json_loads(text, 0, nullptr);
            VirtualManager_CreateDevice("BENCH", definition, nullptr);
            json_decref(definition);
        }
    }
    ~Bench()
    {
        VirtualManager_Dispose();
        wComSession_Dispose(core);
        s_Core = nullptr;
        wComTransport_Dispose(&transport);
        TimeSeriesRegistry_Dispose();
        Scheduler_Dispose();
        StateMachineWorker_Dispose();
        std::string command = "rm -rf '" + folder + "'";
        if (system(command.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", folder.c_str());
    }
    /* Hands every queued message to the "link"; the pushes among them. */
    uint64_t Drain(uint64_t now)
    {
        uint64_t pushes = 0;
        wComTransport_Work(&transport, now);
        uint8_t area[600];
        ComMessage out;
        ComMessage_Clear(&out);
        Buffer_Set(&out.body, area, sizeof(area));
        while (wComTransport_NextMessage(&transport, &out, now) == 1) {
            pushes += out.method.type == STRING && strcmp((const char *)out.method.value, "value") == 0;
            ComMessage_Clear(&out);
            Buffer_Set(&out.body, area, sizeof(area));
        }
        wComTransport_Work(&transport, now);
        return pushes;
    }
    /* Settles every point: the first pass takes the times, the saves and
     * the first reports happen, the refresh sends are spread. */
    void Settle(uint64_t &now)
    {
        for (int i = 0; i < 200; i++, now += 20)
            VirtualManager_Work(now);
    }
};

static void BM_ManagerWorkIdle(benchmark::State &state)
{
    Bench bench((int)state.range(0));
    uint64_t now = SystemMonotonicMS(nullptr);
    bench.Settle(now);
    for (auto _ : state) {
        now += 20;   /* 50 rounds a second */
        VirtualManager_Work(now);
    }
    state.counters["points"] = (double)state.range(0);
}

/* The same with a client watching: every point reports every 4000 ms
 * (changed or not) into the 256-entry ring, which the pump drains at its
 * 100 a second. */
static void BM_ManagerWorkWatched(benchmark::State &state)
{
    Bench bench((int)state.range(0));
    uint64_t now = SystemMonotonicMS(nullptr);
    bench.Settle(now);
    for (auto _ : state) {
        now += 20;
        g_VirtualManager->heartbeatTime = now;
        g_VirtualManager->authorizedTime = SystemMonotonicMS(nullptr);
        VirtualManager_Work(now);
        bench.Drain(now);
    }
    state.counters["queued"] = (double)g_VirtualManager->queueCount;
}

/* What any poller of N records pays: three monotonic times read and
 * compared per record, the records as large as points. */
struct Polled {
    uint64_t pull, send, update;
    uint8_t rest[sizeof(VirtualPoint) - 24];
};

static void BM_PlainLoopSameRecords(benchmark::State &state)
{
    std::vector<Polled> records((size_t)state.range(0));
    for (Polled &r : records)
        r.pull = r.send = r.update = 1000;
    uint64_t now = 2000, due = 0;
    for (auto _ : state) {
        now += 20;
        for (Polled &r : records)
            due += (now >= r.pull + 1000) + (now >= r.send + 2000) + (now >= r.update + 600000);
        benchmark::DoNotOptimize(due);
    }
}

BENCHMARK(BM_ManagerWorkIdle)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ManagerWorkWatched)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainLoopSameRecords)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

/* An output connected to an input on another device: one set and the
 * first work pass at least 50 ms later, which delivers it. */
static void BM_ValueReachesConnectedPoint(benchmark::State &state)
{
    Bench bench(200);
    VirtualPoint *out = nullptr, *in = nullptr;
    VirtualManager_GetPoint("0a1b2c3d-0000-4000-8000-000000000000.p1", &out);
    VirtualManager_GetPoint("0a1b2c3d-0000-4000-8000-000000000100.p0", &in);
    VirtualDevice_ConnectPoint(out->device, "p1", "0a1b2c3d-0000-4000-8000-000000000100.p0");
    uint64_t now = SystemMonotonicMS(nullptr);
    bench.Settle(now);
    float level = 0;
    for (auto _ : state) {
        ComValue value;
        ComValue_Clear(&value);
        ComValue_SetFloat(&value, level += 1.0f, 1);
        VirtualPoint_SetValue(out, &value);
        now += 60;
        VirtualDevice_Work(out->device, now);
        if (ComValue_Compare(&in->receivedValue, &value) != 0)
            state.SkipWithError("the value did not arrive");
    }
}

static void BM_ComValueCompareAndCopy(benchmark::State &state)
{
    ComValue a, b;
    ComValue_Clear(&a);
    ComValue_Clear(&b);
    float level = 0;
    for (auto _ : state) {
        ComValue_SetFloat(&a, level += 1.0f, 1);
        if (ComValue_Compare(&a, &b) != 0)
            b = a;
        benchmark::DoNotOptimize(b);
    }
}

BENCHMARK(BM_ValueReachesConnectedPoint);
BENCHMARK(BM_ComValueCompareAndCopy);

/* Pushes to a client: every point changes all the time, the transport
 * hands each message to the link at once, and the pump runs on every pass
 * for one second of the real clock. */
static void BM_PushesASecond(benchmark::State &state)
{
    Bench bench(1000);
    uint64_t pushed = 0;
    double seconds = 0;
    for (auto _ : state) {
        g_VirtualManager->heartbeatTime = SystemMonotonicMS(nullptr);
        uint64_t start = SystemMonotonicMS(nullptr), now = start;
        int i = 0;
        while ((now = SystemMonotonicMS(nullptr)) < start + 1000) {
            g_VirtualManager->authorizedTime = now;
            char id[64], value[32];
            snprintf(id, sizeof(id), "0a1b2c3d-0000-4000-8000-000000000000.p%d", i % 1000);
            snprintf(value, sizeof(value), "FLOAT(%d.00)", i++);
            VirtualManager_EnqueueUpdate(id, value, 0);
            VirtualManager_PumpUpdates();
            pushed += bench.Drain(now);
            usleep(200);
        }
        seconds += (double)(now - start) / 1000.0;
    }
    state.counters["pushes_per_s"] = (double)pushed / seconds;
}

/* One push's processor cost: queue, body, message, send and the removal. */
static void BM_OnePush(benchmark::State &state)
{
    Bench bench(100);
    int i = 0;
    for (auto _ : state) {
        uint64_t now = SystemMonotonicMS(nullptr);
        g_VirtualManager->authorizedTime = now;
        g_VirtualManager->lastPushTime = 0;
        char value[32];
        snprintf(value, sizeof(value), "FLOAT(%d.00)", i++);
        VirtualManager_EnqueueUpdate("0a1b2c3d-0000-4000-8000-000000000000.p1", value, 0);
        VirtualManager_PumpUpdates();
        if (bench.Drain(now) != 1)
            state.SkipWithError("the push did not leave");
    }
}

static void BM_JsonDumpSameBody(benchmark::State &state)
{
    int i = 0;
    for (auto _ : state) {
        char value[32];
        snprintf(value, sizeof(value), "FLOAT(%d.00)", i++);
        json_t *body = json_pack("{s:s, s:s}", "src", "0a1b2c3d-0000-4000-8000-000000000000.p1", "value", value);
        char *text = json_dumps(body, JSON_COMPACT);
        benchmark::DoNotOptimize(text);
        free(text);
        json_decref(body);
    }
}

BENCHMARK(BM_PushesASecond)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OnePush);
BENCHMARK(BM_JsonDumpSameBody);

static Bench_Beside s_idle1k("manager work, 1,000 idle points", "BM_ManagerWorkIdle/1000", "BM_PlainLoopSameRecords/1000",
                             "plain loop");
static Bench_Beside s_idle10k("manager work, 10,000 idle points", "BM_ManagerWorkIdle/10000",
                              "BM_PlainLoopSameRecords/10000", "plain loop");
static Bench_Beside s_watched10k("manager work, 10,000 watched points", "BM_ManagerWorkWatched/10000",
                                 "BM_PlainLoopSameRecords/10000", "plain loop");
static Bench_Beside s_connected("a value to a connected point", "BM_ValueReachesConnectedPoint",
                                "BM_ComValueCompareAndCopy", "compare and copy");
static Bench_Beside s_push("one push", "BM_OnePush", "BM_JsonDumpSameBody", "json_dumps");
