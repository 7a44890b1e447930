/* wCom messages a second from a program's serial stack (SerialCarrier,
 * wComDataLink, wComNetwork blocks) over a pty to a far end that reads and
 * parses every frame, beside references measured in the same run:
 *  - the same stack built without blocks (a Serial port, wComLink and
 *    wComNetwork joined directly), stepped the same way;
 *  - raw writes of the same frames to the pty, read by the same far end.
 * Each message carries a 64-byte body; the far end counts the messages its
 * network layer hands up. The worker that steps the blocks' link task
 * runs without its pacing sleep, so the figures compare the stacks; rates
 * are per CPU second of this process (far end included), since the pty's
 * hand-over latency in real time depends on the machine's load. */
#include "BenchSupport.h"

#include "Libs/Communication/ComMessage.h"
#include "Libs/Logics/Blocks/Communication/CommunicationBlocks.h"
#include "Libs/Logics/Logic.h"
#include "Libs/Logics/LogicBlock.h"
#include "Libs/Logics/Logics.h"
#include "Libs/Serial/Serial.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/wCom/wComLink.h"
#include "Libs/wCom/wComNetwork.h"
#include "Platform/Platform.h"

#include <benchmark/benchmark.h>

#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

static const int BATCH = 200;
static const uint32_t BODY = 64;

/* The layer above: a message with a 64-byte body whenever asked, until
 * the batch is out. */
struct Producer {
    int left = 0;
    static int Next(void *ctx, ComMessage *message, uint64_t)
    {
        Producer *self = (Producer *)ctx;
        if (self->left <= 0)
            return 0;
        self->left--;
        message->type = ComMessage_Type_Service;
        ComValue_SetString(&message->method, "bench", 0);
        uint8_t body[BODY];
        memset(body, 0x5A, sizeof(body));
        Buffer_AddBuffer(&message->body, body, sizeof(body));
        return 1;
    }
    wComUpperLayer Layer() { return {this, Next, nullptr, nullptr}; }
};

static int FdRead(void *ctx, uint8_t *buffer, int max)
{
    ssize_t n = read(*(int *)ctx, buffer, (size_t)max);
    if (n > 0)
        return (int)n;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
}

static int FdWrite(void *ctx, const uint8_t *bytes, int count)
{
    ssize_t n = write(*(int *)ctx, bytes, (size_t)count);
    if (n >= 0)
        return (int)n;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
}

/* The pty and the far end: a link and network on the master that count
 * every message handed up. */
struct Line {
    int master = -1, slave = -1;
    char path[128] = "";
    wComLink link;
    wComNetwork network;
    long received = 0;

    static int Count(void *ctx, ComMessage *, uint64_t)
    {
        ((Line *)ctx)->received++;
        return 1;
    }
    bool Open()
    {
        if (openpty(&master, &slave, path, nullptr, nullptr) != 0)
            return false;
        struct termios raw;
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        wComLink_Initialize(&link, &master, nullptr, FdRead, FdWrite, nullptr);
        link.txPaused = 1;
        wComNetwork_Initialize(&network);
        link.upper = {&network, wComNetwork_NextMessage, wComNetwork_MessageReceived, nullptr};
        network.lower = {&link, wComLink_GetMaxSize};
        network.upper = {this, nullptr, Count, nullptr};
        return true;
    }
    ~Line()
    {
        wComNetwork_Dispose(&network);
        close(master);
        close(slave);
    }
    void Step() { wComLink_Work(&link, SystemMonotonicMS(nullptr)); }
};

/* Steps until the far end has count more messages; false when stuck. */
template <typename F> static bool Drive(Line *line, long count, F step)
{
    long target = line->received + count;
    for (long i = 0; i < count * 200 && line->received < target; i++) {
        step();
        line->Step();
    }
    return line->received >= target;
}

static void BM_BlockStack(benchmark::State &state)
{
    Line line;
    if (!line.Open())
        return state.SkipWithError("no pty");
    StateMachineWorker_Initialize();
    /* The figure is the stack's own cost: the main loop's pacing sleep
     * after every step (at least a sleep of 0) bounds any stack the
     * worker steps, blocks or not, to the loop's pass rate. */
    StateMachineWorker_SetThrottle(0, 0, 0, 0, 0);
    void (*sleep)(uint32_t) = g_PlatformClock.Sleep;
    g_PlatformClock.Sleep = [](uint32_t) {};
    Logics owner{};
    wString_Initialize(&owner.folder, 16);
    wString_Set(&owner.folder, "storage");
    LinkedList_Initialize(&owner.programs);
    std::string text = std::string("{\"version\": 3, \"name\": \"Bench\", \"block\": [") +
                       "{\"id\": 1, \"type\": 1101, \"uuid\": \"00000000-0000-4000-8000-000000000001\", "
                       "\"constant\": {\"Port\": \"" + line.path + "\"}}, "
                       "{\"id\": 2, \"type\": 1112, \"uuid\": \"00000000-0000-4000-8000-000000000002\", \"input\": "
                       "[{\"type\": \"CARRIER_LINE\", \"name\": \"Carrier\", \"output\": \"Carrier\", \"block\": 1}]}, "
                       "{\"id\": 3, \"type\": 1121, \"uuid\": \"00000000-0000-4000-8000-000000000003\", \"input\": "
                       "[{\"type\": \"NETWORK_LINE\", \"name\": \"Network\", \"output\": \"Network\", \"block\": 2}]}]}";
    json_t *document = json_loads(text.c_str(), 0, nullptr);
    Logic *logic = nullptr;
    if (Logic_Initialize(&owner, nullptr, document, nullptr, &logic) != 0)
        return state.SkipWithError("program refused");
    json_decref(document);
    Producer producer;
    void *address = nullptr;
    LogicBlock_GetOutput(Logic_GetBlock(logic, 3), "NETWORK_LINE", "Network", &address);
    ((NetworkLine *)address)->upper = producer.Layer();
    Logic_TaskWork(logic->task, SystemMonotonicMS(nullptr));
    for (auto _ : state) {
        producer.left = BATCH;
        if (!Drive(&line, BATCH, [] { StateMachineWorker_Work(nullptr); }))
            return state.SkipWithError("messages were lost");
    }
    state.SetItemsProcessed((int64_t)state.iterations() * BATCH);
    Logic_Dispose(logic);
    wString_Dispose(&owner.folder);
    StateMachineWorker_Dispose();
    g_PlatformClock.Sleep = sleep;
}

static void BM_PlainStack(benchmark::State &state)
{
    Line line;
    if (!line.Open())
        return state.SkipWithError("no pty");
    Serial port;
    Serial_Initialize(&port, line.path, 115200, 'n', 8, 1);
    wComLink link;
    wComLink_Initialize(&link, &port, Serial_CarrierOpen, Serial_CarrierRead, Serial_CarrierWrite, Serial_CarrierClose);
    wComNetwork network;
    wComNetwork_Initialize(&network);
    Producer producer;
    link.upper = {&network, wComNetwork_NextMessage, wComNetwork_MessageReceived, nullptr};
    network.lower = {&link, wComLink_GetMaxSize};
    network.upper = producer.Layer();
    for (auto _ : state) {
        producer.left = BATCH;
        if (!Drive(&line, BATCH, [&] { wComLink_Work(&link, SystemMonotonicMS(nullptr)); }))
            return state.SkipWithError("messages were lost");
    }
    state.SetItemsProcessed((int64_t)state.iterations() * BATCH);
    wComNetwork_Dispose(&network);
    Serial_Dispose(&port);
}

/* The frames the stacks send, built once by a network layer and written
 * straight to the slave. */
static void BM_RawFrames(benchmark::State &state)
{
    Line line;
    if (!line.Open())
        return state.SkipWithError("no pty");
    int fd = line.slave;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    wComNetwork network;
    wComNetwork_Initialize(&network);
    Producer producer;
    producer.left = 1;
    network.upper = producer.Layer();
    wComLinkBuffer buffer;
    wComLink_ResetBuffer(&buffer);
    std::vector<uint8_t> frame;
    wComUpperLayer above = {&network, wComNetwork_NextMessage, nullptr, nullptr};
    if (wComLink_ProduceFrame(&above, &buffer, SystemMonotonicMS(nullptr)) == 1)
        frame.assign(buffer.bytes, buffer.bytes + buffer.length);
    if (frame.empty())
        return state.SkipWithError("no frame");
    for (auto _ : state) {
        int sent = 0;
        size_t at = 0;
        bool ok = Drive(&line, BATCH, [&] {
            if (sent >= BATCH)
                return;
            ssize_t n = write(fd, frame.data() + at, frame.size() - at);
            if (n > 0 && (at += (size_t)n) == frame.size()) {
                at = 0;
                sent++;
            }
        });
        if (!ok)
            return state.SkipWithError("frames were lost");
    }
    state.SetItemsProcessed((int64_t)state.iterations() * BATCH);
    state.counters["frame_bytes"] = (double)frame.size();
    wComNetwork_Dispose(&network);
}

BENCHMARK(BM_BlockStack)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PlainStack)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RawFrames)->Repetitions(5)->ReportAggregatesOnly(true);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double blocks = reporter.Rate("BM_BlockStack/repeats:5_median");
    double plain = reporter.Rate("BM_PlainStack/repeats:5_median");
    double raw = reporter.Rate("BM_RawFrames/repeats:5_median");
    if (blocks > 0 && plain > 0 && raw > 0)
        printf("wCom messages over the pty, per CPU second of this process, medians of 5: blocks %.0f msg/s, plain stack %.0f msg/s (blocks/plain = %.3f), "
               "raw frame writes %.0f msg/s (blocks/raw = %.3f)\n",
               blocks, plain, blocks / plain, raw, blocks / raw);
    benchmark::Shutdown();
    return 0;
}
