/* Loopback downloads from lighttpd: the client's throughput and its time to
 * the first byte, beside curl fetching the same files from the same server
 * in the same run. The client runs as the controller runs it, one task
 * step per worker turn, but with the worker's throttle off and an idle
 * function set (so no turn ends in a sleep), so the figure is what the
 * client itself costs. "turns" is the worker turns one request took: under
 * the daemon's throttle (about 50 turns a second) that is what sets the
 * time, as a request moves at most 64 header bytes or 10240 body bytes per
 * turn. */
#include "Libs/HTTP/SimpleHTTPClient.h"
#include "Libs/NLog/NLog.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"

#include "HTTPPeers.h"

#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <chrono>
#include <map>
#include <stdio.h>
#include <string>

static LighttpdPeer *s_server;
static TempDir *s_work;
static const size_t BIG_SIZE = 8u << 20;

static int s_finalEvent = -1;
static uint64_t s_turns;

static void NoIdle(uint64_t) {}

static void Finished(void *, int event, SimpleHTTPClient *)
{
    if (event != SimpleHTTPClient_Event_Progress)
        s_finalEvent = event;
}

static bool RunRequest()
{
    while (s_finalEvent < 0) {
        StateMachineWorker_Work(nullptr);
        s_turns++;
    }
    StateMachineWorker_Work(nullptr);
    return s_finalEvent == SimpleHTTPClient_Event_Done;
}

static void BM_SimpleHTTPClient_Download(benchmark::State &state)
{
    s_turns = 0;
    for (auto _ : state) {
        SimpleHTTPClientConfig config = {};
        snprintf(config.url, sizeof(config.url), "%s", s_server->Url("/fixed/big.bin").c_str());
        snprintf(config.filePath, sizeof(config.filePath), "%s", s_work->File("client.bin").c_str());
        config.callback = Finished;
        s_finalEvent = -1;
        if (SimpleHTTPClient_DOWNLOAD(&config) != 0 || !RunRequest()) {
            state.SkipWithError("download failed");
            return;
        }
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)BIG_SIZE);
    state.counters["turns"] = (double)s_turns / (double)state.iterations();
}

static void BM_curl_Download(benchmark::State &state)
{
    std::string command = "curl -s -f -o '" + s_work->File("curl.bin") + "' '" + s_server->Url("/fixed/big.bin") + "'";
    for (auto _ : state) {
        if (system(command.c_str()) != 0) {
            state.SkipWithError("curl failed");
            return;
        }
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)BIG_SIZE);
}

/* From the call to the complete 5-byte body, which arrives with the header. */
static void BM_SimpleHTTPClient_FirstByte(benchmark::State &state)
{
    s_turns = 0;
    for (auto _ : state) {
        SimpleHTTPClientConfig config = {};
        snprintf(config.url, sizeof(config.url), "%s", s_server->Url("/fixed/small.txt").c_str());
        config.callback = Finished;
        s_finalEvent = -1;
        auto start = std::chrono::steady_clock::now();
        if (SimpleHTTPClient_GET(&config) != 0 || !RunRequest()) {
            state.SkipWithError("request failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["turns"] = (double)s_turns / (double)state.iterations();
}

/* curl's own measure of the same: from its start of the transfer to the
 * first byte, so its process start-up is not counted against it. */
static void BM_curl_FirstByte(benchmark::State &state)
{
    std::string command = "curl -s -o /dev/null -w '%{time_starttransfer}' '" + s_server->Url("/fixed/small.txt") + "'";
    for (auto _ : state) {
        std::string out = RunCommand(command);
        state.SetIterationTime(atof(out.c_str()));
    }
}

BENCHMARK(BM_SimpleHTTPClient_Download)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_curl_Download)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_SimpleHTTPClient_FirstByte)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_curl_FirstByte)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    NLog_Initialize();
    StateMachineWorker_Initialize();
    StateMachineWorker_SetIdleFunc(NoIdle);
    LighttpdPeer server;
    TempDir work;
    std::string big(BIG_SIZE, 0);
    for (size_t i = 0; i < BIG_SIZE; i++)
        big[i] = (char)(i * 131 + (i >> 9));
    if (!server.Start()) {
        fprintf(stderr, "lighttpd did not start\n");
        return 1;
    }
    server.AddFile("big.bin", big);
    s_server = &server;
    s_work = &work;

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double client = reporter.Rate("BM_SimpleHTTPClient_Download/min_time:2.000/real_time");
    double curl = reporter.Rate("BM_curl_Download/min_time:2.000/real_time");
    if (client > 0 && curl > 0)
        printf("8 MiB loopback download: SimpleHTTPClient %.1f MB/s, curl %.1f MB/s, client/curl = %.2f\n",
               client / 1e6, curl / 1e6, client / curl);
    double clientFirst = reporter.times["BM_SimpleHTTPClient_FirstByte/min_time:1.000/manual_time"];
    double curlFirst = reporter.times["BM_curl_FirstByte/min_time:1.000/manual_time"];
    if (clientFirst > 0 && curlFirst > 0)
        printf("time to first byte: SimpleHTTPClient %.0f us, curl %.0f us, client/curl = %.2f\n", clientFirst,
               curlFirst, clientFirst / curlFirst);
    StateMachineWorker_Dispose();
    benchmark::Shutdown();
    return 0;
}
