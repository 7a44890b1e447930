/* Messages a second from a device on the bus transport to a peer's device,
 * through the whole path of a cloud message: transport queue, the local
 * interface "BUS", the bus, the "Cloud" interface's outbound queue, network
 * header, DataLink frame, a socketpair, and back up the peer's DataLink,
 * network and transport. Both ends run in this process, stepped in turn.
 *
 * The reference copies the same frames with memcpy, once each, so the ratio
 * shows what the stack costs per message over moving its bytes. */
#include "Libs/Bridge/Bridge.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/wCom/DataLink.h"
#include "Libs/wCom/wComDevice.h"
#include "Libs/wCom/wComNetwork.h"
#include "Libs/wCom/wComTransport.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

constexpr int BATCH = 32;

struct SocketCarrier {
    int fd;
    static int Read(void *ctx, uint8_t *buffer, int max)
    {
        ssize_t n = recv(((SocketCarrier *)ctx)->fd, buffer, (size_t)max, MSG_DONTWAIT);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        return n == 0 ? -1 : (int)n;
    }
    static int Write(void *ctx, const uint8_t *bytes, int count)
    {
        ssize_t n = send(((SocketCarrier *)ctx)->fd, bytes, (size_t)count, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        return (int)n;
    }
};

struct Link {
    SocketCarrier carrier;
    DataLink link;
    wComNetwork network;
    void Open(int fd, wComUpperLayer upper)
    {
        carrier.fd = fd;
        DataLink_Initialize(&link);
        DataLinkCarrier slots = {&carrier, nullptr, SocketCarrier::Read, SocketCarrier::Write, nullptr, nullptr, nullptr};
        DataLink_Setup(&link, &slots);
        wComNetwork_Initialize(&network);
        link.upper = {&network, wComNetwork_NextMessage, wComNetwork_MessageReceived, nullptr};
        network.lower = {&link, DataLink_GetMaxSize};
        network.upper = upper;
    }
    void Close()
    {
        DataLink_Dispose(&link);
        close(carrier.fd);
    }
};

struct Counter {
    int64_t received = 0;
    static int MessageReceived(void *context, ComMessage *, uint64_t)
    {
        ((Counter *)context)->received++;
        return 1;
    }
};

ComValue Text(const char *text)
{
    ComValue value;
    ComValue_SetString(&value, text, 0);
    return value;
}

struct Path {
    Bridge bus;
    BridgeInterface *cloud = NULL;
    Link controller, app;
    wComTransport peer;
    Counter counter;
    ComValue controllerId = Text("controller"), appId = Text("app"), network = Text("home");
    uint8_t payload[64];

    Path()
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
            abort();
        Bridge_Initialize(&bus, nullptr);
        Bridge_CreateInterface(&bus, "Cloud", 0, &cloud);
        controller.Open(fds[0], {cloud, BridgeInterface_NextMessage, BridgeInterface_MessageReceived, nullptr});
        cloud->lower = {&controller.network, wComNetwork_GetMaxSize};
        wComTransport_Initialize(&peer);
        app.Open(fds[1], {&peer, wComTransport_NextMessage, wComTransport_MessageReceived, nullptr});
        peer.lower = {&app.network, wComNetwork_GetMaxSize};
        wComDevice *device = NULL;
        wComTransport_CreateDevice(&peer, &appId, &network, &device);
        device->upper = {&counter, nullptr, Counter::MessageReceived, nullptr};
        for (size_t i = 0; i < sizeof(payload); i++)
            payload[i] = (uint8_t)i;
    }
    ~Path()
    {
        wComTransport_Dispose(&peer);
        app.Close();
        Bridge_DestroyInterface(&bus, &cloud);
        controller.Close();
        Bridge_Dispose(&bus);
    }
    void Send()
    {
        ComMessage *message = NULL;
        if (wComTransport_CreateMessage(bus.transport, ComMessage_Type_UnAck, (int32_t)sizeof(payload), &message) != 0)
            abort();
        message->proto = ComMessage_ProtoType_WCOM;
        message->src = controllerId;
        message->dst = appId;
        message->network = network;
        Buffer_AddBuffer(&message->body, payload, sizeof(payload));
        wComTransport_SendMessage(bus.transport, message, 5000, 0);
    }
    void Step(uint64_t now)
    {
        Bridge_Work(&bus, now);
        DataLink_Work(&controller.link, now);
        DataLink_Work(&app.link, now);
        wComTransport_Work(&peer, now);
    }
    /* Bytes of one such message on the wire. */
    size_t FrameSize()
    {
        ComMessage probe;
        ComMessage_Initialize(&probe, ComMessage_Type_UnAck, 0);
        probe.src = controllerId;
        probe.dst = appId;
        probe.network = network;
        ComValue_Clear(&probe.sequence);
        probe.sequence.type = UI64;
        size_t size = wComNetwork_GetHeaderSize(&probe) + sizeof(payload) + wComLink_HEADER_SIZE + wComLink_CRC_SIZE;
        ComMessage_Dispose(&probe);
        return size;
    }
};

void BM_BusPathOverSocketpair(benchmark::State &state)
{
    Path path;
    int64_t target = 0;
    for (auto _ : state) {
        for (int i = 0; i < BATCH; i++)
            path.Send();
        target += BATCH;
        uint64_t now = SystemMonotonicMS(NULL);
        int steps = 0;
        while (path.counter.received < target) {
            path.Step(now);
            if (++steps > 100000) {
                state.SkipWithError("messages stopped arriving");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
    state.counters["frame_bytes"] = (double)path.FrameSize();
    state.counters["bus_dropped"] = path.cloud->dropped;
}
BENCHMARK(BM_BusPathOverSocketpair);

void BM_MemcpyOfTheSameFrames(benchmark::State &state)
{
    Path path;
    size_t size = path.FrameSize();
    std::vector<uint8_t> frames(size * BATCH), copies(size * BATCH);
    for (size_t i = 0; i < frames.size(); i++)
        frames[i] = (uint8_t)(i * 7);
    for (auto _ : state) {
        for (int i = 0; i < BATCH; i++) {
            memcpy(copies.data() + i * size, frames.data() + i * size, size);
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
    state.counters["frame_bytes"] = (double)size;
}
BENCHMARK(BM_MemcpyOfTheSameFrames);

} // namespace

static Bench_Beside s_bus("a frame over the bus path", "BM_BusPathOverSocketpair", "BM_MemcpyOfTheSameFrames",
                          "memcpy");
