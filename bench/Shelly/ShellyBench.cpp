/* Polls a second against one fake device on loopback (tests/peers/
 * shelly_device.py), each a GET of "/status" and the extraction of a
 * point's value, beside curl fetching the same path from the same fake in
 * the same run; and a sweep of a /24 where nothing answers, beside its
 * natural limit (254 probes, 24 at a time, 600 ms each: about 6.4 s).
 * The fake's request lines go to a log, not to its standard output, which
 * is read only up to its port and would fill and stall the fake.
 *
 * The sweep runs in a network namespace of its own whose only subnet lies
 * on one end of a veth pair with nothing at the other end, so no probe is
 * ever answered (not even refused) and every one waits out its time-out; it is left out where no namespace can be made. The worker runs
 * with its throttle off and an idle function set, so no turn sleeps. */
#include "Libs/HTTP/SimpleHTTPClient.h"
#include "Libs/NLog/NLog.h"
#include "Libs/Shelly/ShellyDescriptor.h"
#include "Libs/Shelly/ShellyService.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/SystemTime/SystemTime.h"

#include "BenchSupport.h"
#include "Peers.h"

#include <benchmark/benchmark.h>

#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>

static int s_port;
static int s_finalEvent = -1;
static int s_extracted;

static void NoIdle(uint64_t) {}

static void PollDone(void *, int event, SimpleHTTPClient *client)
{
    if (event == SimpleHTTPClient_Event_Progress)
        return;
    s_finalEvent = event;
    ComValue value;
    if (event == SimpleHTTPClient_Event_Done &&
        ShellyDescriptor_ExtractValue((const char *)Buffer_GetReadPtr(&client->response), "relays/0/ison", BOOL,
                                      &value) == 0)
        s_extracted++;
}

static std::string Url()
{
    return "http://127.0.0.1:" + std::to_string(s_port) + "/status";
}

static void BM_ShellyPoll(benchmark::State &state)
{
    for (auto _ : state) {
        SimpleHTTPClientConfig config = {};
        snprintf(config.url, sizeof(config.url), "%s", Url().c_str());
        config.callback = PollDone;
        config.timeout = 2000;
        s_finalEvent = -1;
        if (SimpleHTTPClient_GET(&config) != 0) {
            state.SkipWithError("request not started");
            return;
        }
        while (s_finalEvent < 0)
            StateMachineWorker_Work(nullptr);
        StateMachineWorker_Work(nullptr);
        if (s_finalEvent != SimpleHTTPClient_Event_Done) {
            state.SkipWithError("poll failed");
            return;
        }
    }
    state.counters["ops_per_second"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

/* One curl run fetching the path 200 times, each on a connection of its
 * own as the fake closes them. */
static void BM_curl_Poll(benchmark::State &state)
{
    const int count = 200;
    std::string command = "curl -s -f --max-time 30";
    for (int i = 0; i < count; i++)
        command += " '" + Url() + "'";
    command += " > /dev/null";
    for (auto _ : state)
        if (system(command.c_str()) != 0) {
            state.SkipWithError("curl failed");
            return;
        }
    state.counters["ops_per_second"] =
        benchmark::Counter((double)state.iterations() * count, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ShellyPoll)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_curl_Poll)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond);

/* The sweep: seconds from the scan's start until every host was probed
 * and every probe ended; -1 when no namespace can be made. */
static double SweepSeconds()
{
    if (unshare(CLONE_NEWNET) != 0 ||
        system("ip link set lo up && ip link add sweep0 type veth peer name sweep1 && "
               "ip addr add 10.77.0.1/24 dev sweep0 && ip link set sweep0 up && ip link set sweep1 up") != 0)
        return -1;
    ShellyService *state = (ShellyService *)calloc(1, sizeof(ShellyService));
    uint64_t start = SystemMonotonicMS(nullptr);
    ShellyService_StartScan(state, start);
    if (state->subnetCount != 1) {
        free(state);
        return -1;
    }
    while (state->probesInFlight > 0 || state->currentSubnet < state->subnetCount) {
        ShellyService_PumpProbe(state);
        StateMachineWorker_Work(nullptr);
    }
    double seconds = (double)(SystemMonotonicMS(nullptr) - start) / 1000.0;
    for (int i = 0; i < 1000; i++)
        StateMachineWorker_Work(nullptr);
    free(state);
    return seconds;
}

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    NLog_Initialize();
    StateMachineWorker_Initialize();
    StateMachineWorker_SetIdleFunc(NoIdle);
    PeerProcess fake;
    if (!fake.Start({"/usr/bin/python3", VEXA_SOURCE_DIR "/tests/peers/shelly_device.py", "--address", "127.0.0.1",
                     "--port", "0", "--persona", "SHSW-1", "--mac", "A4CF12F30001", "--log", "/dev/null"},
                    true)) {
        fprintf(stderr, "the fake device did not start\n");
        return 1;
    }
    std::string line = fake.WaitForLine("PORT ", 10000);
    s_port = atoi(line.c_str() + line.find("PORT ") + 5);

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    Bench_PrintRatio("polls against one loopback fake", reporter.Rate("BM_ShellyPoll/min_time:2.000/real_time"),
                     reporter.Rate("BM_curl_Poll/min_time:2.000/real_time"), "requests/s", "curl");
    fake.Stop();

    double natural = 254.0 / SHELLYSERVICE_PROBES * SHELLYSERVICE_PROBE_TIMEOUT / 1000.0;
    double swept = SweepSeconds();
    if (swept < 0)
        printf("sweep of a silent /24: no network namespace here, not measured (natural limit %.1f s)\n", natural);
    else
        printf("sweep of a silent /24: ours %.2f s, natural limit (254 probes, 24 at a time, 600 ms each) %.2f s, "
               "ours/limit = %.2f\n", swept, natural, swept / natural);
    StateMachineWorker_Dispose();
    benchmark::Shutdown();
    return 0;
}
