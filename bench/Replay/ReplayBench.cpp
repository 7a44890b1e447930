/* A day of one-second values read back and streamed through replay frames:
 * a DOUBLE ring of 86400 slots, loaded into a replay session and played as
 * one frame over the whole day, each "Frame" built, sent and taken off the
 * transport as the link would (500-byte messages). The pacing of one frame
 * every 100 ms is stepped over with a clock that jumps, so the figure is
 * the cost of the frames themselves; beside it, in the same run, the same
 * day read back slot by slot without frames. The files live in a fresh
 * folder under $TMPDIR. */
#include "Libs/FileEEPROM/FileEEPROM.h"
#include "Libs/Replay/Replay.h"
#include "Libs/TimeSeries/TimeSeries.h"
#include "Libs/TimeSeries/TimeSeriesRegistry.h"
#include "Libs/wCom/wComDevice.h"
#include "Libs/wCom/wComSession.h"
#include "Libs/wCom/wComTransport.h"
#include "Platform/Platform.h"

#include <benchmark/benchmark.h>

#include <map>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>

static const uint64_t kDay = 86400;
static const uint64_t kStart = 1700000000000ULL;
static const char *const kId = "00000000-0000-4000-8000-0000000000d1";
static std::map<std::string, double> s_Rates;
static wComSession *s_Core;
static uint64_t s_Frames, s_Bytes, s_Values;
static uint64_t s_Now = 1000;

static int BenchClock_GetTime(clockid_t clock, struct timespec *ts)
{
    if (clock != CLOCK_MONOTONIC)
        return clock_gettime(clock, ts);
    ts->tv_sec = (time_t)(s_Now / 1000);
    ts->tv_nsec = (long)(s_Now % 1000) * 1000000L;
    return 0;
}

extern "C" int __wrap__Z21VaruRori_SpawnSessionP8ComValuePKcPP11wComSession(ComValue *channel, const char *utilizer,
                                                                             wComSession **out)
{
    return wComSession_Spawn(s_Core, utilizer, nullptr, channel, nullptr, out) == 0 ? 0 : -1;
}

extern "C" void __wrap__Z23VaruRori_UnSpawnSessionP11wComSession(wComSession *session)
{
    wComSession_Unspawn(session->parent, session);
}

static int NoSync(int)
{
    return 0;
}

static void FillDay(void)
{
    g_FileEEPROM_Sync = NoSync;
    TimeSeries *series = nullptr;
    if (TimeSeriesRegistry_Acquire(kId, 1, &series) < 0 || TimeSeries_Create(series, kStart, 1000, DOUBLE) != 0 ||
        TimeSeries_SetCircular(series, kDay, kStart) != 0) {
        fprintf(stderr, "cannot make the series\n");
        exit(1);
    }
    for (uint64_t k = 0; k < kDay; k++) {
        uint64_t t = kStart + k * 1000;
        ComValue v;
        ComValue_Clear(&v);
        ComValue_SetDouble(&v, (double)k * 0.5, 1);
        TimeSeries_SetValue(series, &t, &v, 1);
    }
    TimeSeriesRegistry_Release(kId, 1);
    g_FileEEPROM_Sync = fsync;
}

/* Takes everything the transport would send off it, counting the frames
 * and the pairs they carry (the count byte after the version). */
static void Drain(wComTransport *transport, uint64_t now)
{
    wComTransport_Work(transport, now);
    for (;;) {
        uint8_t area[600];
        ComMessage out;
        ComMessage_Clear(&out);
        Buffer_Set(&out.body, area, sizeof(area));
        if (wComTransport_NextMessage(transport, &out, now) != 1)
            break;
        if (strcmp((const char *)out.method.value, "Frame") != 0 || out.body.length < 2)
            continue;
        s_Frames++;
        s_Bytes += out.body.length;
        s_Values += out.body.data[1];
    }
}

static void BM_Replay_StreamDay(benchmark::State &state)
{
    wComTransport transport;
    wComTransport_Initialize(&transport);
    ComValue self, peer, core;
    ComValue_Parse("UUID(1a2b3c4d-0000-4000-8000-00000000000b)", &self);
    ComValue_Parse("UUID(1a2b3c4d-0000-4000-8000-00000000000a)", &peer);
    ComValue_Parse("STRING(Core)", &core);
    wComDevice *device = nullptr;
    wComTransport_CreateDevice(&transport, &self, nullptr, &device);
    wComDevice_CreateSession(device, nullptr, &core, &core, &peer, &s_Core);
    uint64_t pairs = 0;
    for (auto _ : state) {
        ReplaySession *session = nullptr;
        if (ReplaySession_Initialize(&peer, &session) != 0 || !ReplaySession_Load(session, kId)) {
            state.SkipWithError("no replay session");
            break;
        }
        session->frameSeries = ((ReplayLoadedSeries *)LinkedList_GetFirst(&session->loaded))->series;
        session->frameStart = kStart;
        session->frameEnd = kStart + kDay * 1000;
        session->slotCount = (uint32_t)kDay;
        session->stride = session->slotCount - 1;
        session->index = 0;
        session->nextSend = 0;
        session->active = 1;
        session->done = 0;
        s_Frames = s_Bytes = s_Values = 0;
        while (session->active) {
            s_Now += REPLAY_FRAME_PACE_MS + 1;
            ReplaySession_Work(session, s_Now);
            session->lifeDeadline = s_Now + REPLAY_SESSION_LIFE_MS;
            Drain(&transport, s_Now);
        }
        ReplaySession_Dispose(&session);
        /* Every slot holds a value: a day that arrives short was lost on the way. */
        if (s_Values != kDay) {
            state.SkipWithError("the frames did not carry the whole day");
            break;
        }
        pairs += s_Values;
    }
    state.SetItemsProcessed((int64_t)pairs);
    state.counters["frames"] = (double)s_Frames;
    state.counters["bytes_per_value"] = s_Values ? (double)s_Bytes / (double)s_Values : 0;
    wComDevice_DestroySession(device, s_Core);
    wComTransport_Dispose(&transport);
}
BENCHMARK(BM_Replay_StreamDay)->UseRealTime()->Unit(benchmark::kMillisecond);

static void BM_TimeSeries_ReadDay(benchmark::State &state)
{
    TimeSeries *series = nullptr;
    TimeSeriesRegistry_Acquire(kId, 0, &series);
    double sum = 0;
    for (auto _ : state) {
        for (uint64_t k = 0; k < kDay; k++) {
            uint64_t t = kStart + k * 1000;
            ComValue v;
            if (TimeSeries_GetValue(series, &t, &v, 0) == 0)
                sum += ComValue_ToDouble(&v);
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed((int64_t)(state.iterations() * kDay));
    TimeSeriesRegistry_Release(kId, 0);
}
BENCHMARK(BM_TimeSeries_ReadDay)->UseRealTime()->Unit(benchmark::kMillisecond);

class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            auto it = run.counters.find("items_per_second");
            if (it != run.counters.end())
                s_Rates[run.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

int main(int argc, char **argv)
{
    const char *base = getenv("TMPDIR");
    std::string templ = std::string(base && base[0] ? base : "/tmp") + "/vexa-bench-replay-XXXXXX";
    std::vector<char> folder(templ.begin(), templ.end());
    folder.push_back('\0');
    if (!mkdtemp(folder.data()) || chdir(folder.data()) != 0)
        return 1;
    g_PlatformClock.GetTime = BenchClock_GetTime;
    TimeSeriesRegistry_Initialize();
    FillDay();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double streamed = s_Rates["BM_Replay_StreamDay/real_time"], read = s_Rates["BM_TimeSeries_ReadDay/real_time"];
    if (s_Values != kDay || streamed <= 0 || read <= 0) {
        fprintf(stderr, "the replay moved %llu of %llu values: no figure\n", (unsigned long long)s_Values,
                (unsigned long long)kDay);
        return 1;
    }
    printf("a day of one-second values: streamed through replay frames %.0f values/s in %llu frames "
           "(%.2f body bytes a value), read back %.0f values/s; streamed/read %.2f; at one frame every "
           "100 ms the day takes %.0f s on the link\n",
           streamed, (unsigned long long)s_Frames, (double)s_Bytes / (double)s_Values, read,
           streamed / read, (double)s_Frames * REPLAY_FRAME_PACE_MS / 1000.0);
    benchmark::Shutdown();
    TimeSeriesRegistry_Dispose();
    std::string cleanup = std::string("rm -rf '") + folder.data() + "'";
    return system(cleanup.c_str()) == 0 ? 0 : 1;
}
