/* The link's frame reader and the network header codec against plain
 * references measured in the same run: decoding a stream of frames beside
 * crc16 alone over the same bytes (the two CRCs are the least any reader
 * must pay), and building plus parsing a header beside a memcpy of the
 * same bytes. The ratios are printed at the end. */
#include "Libs/Checksum/crc16.h"
#include "Libs/Communication/ComMessage.h"
#include "Libs/wCom/DataLink.h"
#include "Libs/wCom/wComNetwork.h"

#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

/* Full data frames: 500-byte bodies, the largest a link carries. */
static std::vector<uint8_t> MakeStream(size_t frames)
{
    // A frame is a marker, a two-byte length, a CRC of those three bytes, the body, and a CRC of
    // the body. With 500 bytes of body that makes 5 + 500 + 2 = 507.
    std::vector<uint8_t> stream;
    for (size_t f = 0; f < frames; f++) {
        uint8_t frame[wComLink_MAX_FRAME];
        frame[0] = wComLink_MARKER_DATA;
        // The length goes high byte first, like the CRCs: 500 is 0x01F4, sent as 0x01 and 0xF4.
        frame[1] = (uint8_t)(wComLink_MAX_BODY >> 8);
        frame[2] = (uint8_t)wComLink_MAX_BODY;
        uint16_t header = crc16(0xFFFF, frame, 3);
        frame[3] = (uint8_t)(header >> 8);
        frame[4] = (uint8_t)header;
        // The bytes vary with both position and frame, so that no two neighbouring frames are
        // alike: byte 1 of frame 2 is 131 + 2 = 133.
        for (uint32_t i = 0; i < wComLink_MAX_BODY; i++)
            frame[5 + i] = (uint8_t)(i * 131 + f);
        uint16_t body = crc16(0xFFFF, frame + 5, wComLink_MAX_BODY);
        frame[5 + wComLink_MAX_BODY] = (uint8_t)(body >> 8);
        frame[6 + wComLink_MAX_BODY] = (uint8_t)body;
        stream.insert(stream.end(), frame, frame + sizeof(frame));
    }
    return stream;
}

/* A carrier that plays the stream back, chunk bytes per Read. */
struct StreamCarrier {
    // Borrowed, so the vector must outlive the carrier.
    const std::vector<uint8_t> *stream;
    size_t at = 0;
    int chunk = 1;
    static int Read(void *ctx, uint8_t *buffer, int max)
    {
        StreamCarrier *self = (StreamCarrier *)ctx;
        size_t left = self->stream->size() - self->at;
        // The count is the least of chunk, the room in the buffer and what is left. With a chunk
        // of 507, room for 200 gives 200, and the end of the stream gives 0.
        int n = self->chunk < max ? self->chunk : max;
        if ((size_t)n > left)
            n = (int)left;
        memcpy(buffer, self->stream->data() + self->at, (size_t)n);
        self->at += (size_t)n;
        return n;
    }
    // Claims to have sent everything and drops it, so the link's output is never held up.
    static int Write(void *, const uint8_t *, int count) { return count; }
};

// Adds up the body bytes delivered, which BM_DataLinkDecode checks against the expected total.
static int CountFrame(void *ctx, ComMessage *message, uint64_t)
{
    *(uint64_t *)ctx += message->body.unread;
    return 1;
}

static void BM_DataLinkDecode(benchmark::State &state)
{
    // Static, so that repeated entries into the function reuse one stream; it is built before
    // timing starts.
    static const std::vector<uint8_t> stream = MakeStream(64);
    StreamCarrier carrier;
    carrier.stream = &stream;
    carrier.chunk = (int)state.range(0);
    DataLink link;
    DataLink_Initialize(&link);
    DataLinkCarrier slots = {&carrier, nullptr, StreamCarrier::Read, StreamCarrier::Write, nullptr, nullptr, nullptr};
    DataLink_Setup(&link, &slots);
    uint64_t bodyBytes = 0;
    link.upper = {&bodyBytes, nullptr, CountFrame, nullptr};
    // Never due, and now stays fixed at 1000, so the loop measures decoding without keep-alive
    // traffic.
    link.keepAliveAt = UINT64_MAX;
    uint64_t now = 1000;
    for (auto _ : state) {
        // Rewinds the stream for this iteration. One DataLink_Work call need not take all of it,
        // hence the inner loop.
        carrier.at = 0;
        while (carrier.at < stream.size())
            DataLink_Work(&link, now);
    }
    // Each iteration must deliver 64 * 500 = 32000 body bytes. Without this check a reader that
    // dropped frames would look fast.
    if (bodyBytes != (uint64_t)state.iterations() * 64 * wComLink_MAX_BODY)
        state.SkipWithError("frames were lost");
    state.SetBytesProcessed((int64_t)(state.iterations() * stream.size()));
    DataLink_Dispose(&link);
}

static void BM_crc16SameBytes(benchmark::State &state)
{
    static const std::vector<uint8_t> stream = MakeStream(64);
    for (auto _ : state) {
        uint16_t sum = 0;
        // Walks frame by frame over the parts the CRCs cover, 3 header bytes and the body. The
        // results are folded into sum and passed to DoNotOptimize, or the compiler could remove
        // the work.
        for (size_t at = 0; at < stream.size(); at += wComLink_MAX_FRAME) {
            sum ^= crc16(0xFFFF, stream.data() + at, 3);
            sum ^= crc16(0xFFFF, stream.data() + at + 5, wComLink_MAX_BODY);
        }
        benchmark::DoNotOptimize(sum);
    }
    // Counts whole frames, CRC bytes included, exactly as the decoder does. The two rates then
    // share one base of 64 * 507 = 32448 bytes an iteration.
    state.SetBytesProcessed((int64_t)(state.iterations() * stream.size()));
}

// One byte a read is the slowest feed for the reader, and 507 offers a whole frame at once.
BENCHMARK(BM_DataLinkDecode)->Arg(1)->Arg(507);
BENCHMARK(BM_crc16SameBytes);

/* A message with most header fields set and a 64-byte payload. */
static void FillMessage(ComMessage *m, uint8_t *area, uint32_t size)
{
    ComMessage_Initialize(m, ComMessage_Type_Request, 0);
    // The body is written into the caller's area, which must therefore outlive the message; it has
    // to be set before the payload is added below.
    Buffer_Set(&m->body, area, size);
    m->proto = ComMessage_ProtoType_WCOM;
    m->content = ComMessage_Content_JSON;
    m->id.type = UI16;
    m->sequence.type = UI64;
    m->network.type = UUID;
    memset(m->network.value, 0x11, 16);
    m->src.type = UUID;
    memset(m->src.value, 0x22, 16);
    m->dst.type = UUID;
    memset(m->dst.value, 0x33, 16);
    ComValue_SetString(&m->function, "Core", 0);
    ComValue_SetString(&m->channel, "VirtualDevice", 0);
    ComValue_SetString(&m->method, "point", 0);
    m->cryptography.AES_Encrypted = 1;
    uint8_t payload[64];
    memset(payload, 0x7B, sizeof(payload));
    Buffer_AddBuffer(&m->body, payload, sizeof(payload));
}

// Accepts the parsed message and does nothing with it, so the loop times the codec alone. The 1 is
// the result BM_HeaderBuildAndParse expects back.
static int TakeMessage(void *, ComMessage *, uint64_t)
{
    return 1;
}

static void BM_HeaderBuildAndParse(benchmark::State &state)
{
    uint8_t payloadArea[500], frame[507];
    ComMessage message, out;
    FillMessage(&message, payloadArea, sizeof(payloadArea));
    ComMessage_Clear(&out);
    wComNetwork network;
    wComNetwork_Initialize(&network);
    network.upper = {nullptr, nullptr, TakeMessage, nullptr};
    uint32_t size = 0;
    for (auto _ : state) {
        // Set anew for each iteration, so that the build starts again at the front of the frame.
        Buffer_Set(&out.body, frame, sizeof(frame));
        if (wComNetwork_BuildMessage(&network, &out, &message) != 0)
            state.SkipWithError("build failed");
        size = out.body.length;
        // Takes reading back to the first byte, so that the parser sees the header just built. The
        // size is noted before parsing.
        Buffer_ResetRead(&out.body);
        if (wComNetwork_MessageReceived(&network, &out, 1) != 1)
            state.SkipWithError("parse failed");
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = size;
    // Yields items_per_second, which Rate falls back to here as there is no ops_per_second. The
    // "bytes" counter is for display and Rate ignores it.
    state.SetItemsProcessed((int64_t)state.iterations());
}

static void BM_memcpySameBytes(benchmark::State &state)
{
    uint8_t payloadArea[500], frame[507], source[507];
    ComMessage message, out;
    FillMessage(&message, payloadArea, sizeof(payloadArea));
    ComMessage_Clear(&out);
    Buffer_Set(&out.body, frame, sizeof(frame));
    // Built once, outside the loop, to get the same bytes and length that the header benchmark
    // produces.
    wComNetwork_BuildMessage(nullptr, &out, &message);
    uint32_t size = out.body.length;
    memcpy(source, frame, size);
    for (auto _ : state) {
        memcpy(frame, source, size);
        // Makes the compiler treat the copied bytes as used, so the memcpy cannot be dropped.
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = size;
    state.SetItemsProcessed((int64_t)state.iterations());
}

BENCHMARK(BM_HeaderBuildAndParse);
BENCHMARK(BM_memcpySameBytes);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double crc = reporter.Rate("BM_crc16SameBytes");
    // These must match the Arg values at registration, since the run name is put together from
    // them.
    for (const char *chunk : {"1", "507"}) {
        double decode = reporter.Rate(std::string("BM_DataLinkDecode/") + chunk);
        if (decode > 0 && crc > 0)
            printf("decode, %3s byte reads: %8.1f MB/s, crc16 alone %8.1f MB/s, decode/crc16 = %.3f\n", chunk,
                   decode / 1e6, crc / 1e6, decode / crc);
    }
    double header = reporter.Rate("BM_HeaderBuildAndParse");
    double copy = reporter.Rate("BM_memcpySameBytes");
    // Both rates must be there, so a filtered run prints no ratio. It is a ratio of speeds: 2 M
    // messages against 100 M copies a second gives 0.020.
    if (header > 0 && copy > 0)
        printf("header build+parse: %.2f M msg/s, memcpy of the same bytes %.2f M/s, ratio = %.3f\n", header / 1e6,
               copy / 1e6, header / copy);
    benchmark::Shutdown();
    return 0;
}
