/* Sessions through two whole stacks (link, network, transport, device)
 * over a socketpair in one process: the whole "Encrypt" exchange, encrypted
 * request/response pairs, and a 64 KiB body in segments. Beside them, in
 * the same run, `openssl speed rsa2048` and `openssl speed -evp
 * aes-256-cbc`: one set-up costs an RSA encryption, a private-key
 * decryption and a signature with its check; each encrypted pair two
 * AES-CBC passes each way. */
#include "Libs/Communication/ComPrivateKey.h"
#include "Libs/Communication/ComPublicKey.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/wCom/DataLink.h"
#include "Libs/wCom/wComDevice.h"
#include "Libs/wCom/wComNetwork.h"
#include "Libs/wCom/wComSegment.h"
#include "Libs/wCom/wComSession.h"
#include "Libs/wCom/wComTransport.h"
#include "Libs/wrap_key/wrap_key.h"

#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include <jansson.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace {

const char *const ID_ASKER = "1a2b3c4d-0000-4000-8000-00000000000a";
const char *const ID_ANSWER = "1a2b3c4d-0000-4000-8000-00000000000b";

ComValue UuidValue(const char *text)
{
    ComValue value;
    ComValue_Clear(&value);
    uuid id;
    uuid_Parse(&id, text);
    value.type = UUID;
    value.length = 16;
    memcpy(value.value, id.data, 16);
    return value;
}

/* Key files for both devices in a sandbox of their own. */
void InstallKeys()
{
    // Every Pair calls this, and the library may enter a benchmark function several times while it
    // settles the iteration count; the flag keeps key generation to once per process.
    static bool done = false;
    if (done)
        return;
    done = true;
    // A writable array and not a pointer to a literal, because mkdtemp replaces the X characters
    // in place.
    char folder[] = "/tmp/vexa-bench-XXXXXX";
    if (!mkdtemp(folder))
        abort();
    // The root and the working directory are both set before the first key call below, so that the
    // key files go into the sandbox.
    setenv("VEXA_ROOT", folder, 1);
    std::string root = folder;
    // Parents come before children, since mkdir makes one level at a time.
    for (const char *sub : {"/etc", "/etc/vexa", "/etc/vexa/certs", "/work"})
        mkdir((root + sub).c_str(), 0700);
    if (chdir((root + "/work").c_str()) != 0)
        abort();
    for (const char *id : {ID_ASKER, ID_ANSWER}) {
        uint8_t wrap[32];
        if (wrap_key_generate(id, wrap) == 1)
            wrap_key_write(id, wrap);
        ComPrivateKey privateKey = {};
        ComPublicKey publicKey = {};
        ComPrivateKey_Initialize(&privateKey, nullptr, 0);
        ComPublicKey_Initialize(&publicKey, nullptr, 0);
        // The steps run from left to right and the first nonzero result aborts. The public half is
        // exported before the private key is locked, and the lock comes before the save.
        if (ComPrivateKey_Generate(&privateKey, ComKey_Size_2048, id, 1) != 0 ||
            ComPrivateKey_ExportPublicKey(&privateKey, &publicKey) != 0 || ComPrivateKey_Lock(&privateKey) != 0 ||
            ComPrivateKey_Save(&privateKey) != 0 || ComPublicKey_Save(&publicKey) != 0)
            abort();
        ComPrivateKey_Dispose(&privateKey);
        ComPublicKey_Dispose(&publicKey);
    }
}

// One end of the socketpair as a link carrier. Read and Write share one convention: a positive
// count is bytes moved, 0 means nothing can move now, and -1 means the connection failed or is
// closed.
struct Carrier {
    int fd = -1;
    static int Read(void *ctx, uint8_t *buffer, int max)
    {
        // Both stacks run on one thread, so a blocking read would stop the very peer that has to
        // send the bytes.
        ssize_t n = recv(((Carrier *)ctx)->fd, buffer, (size_t)max, MSG_DONTWAIT);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        // On a stream socket, 0 from recv means that the peer has closed. It becomes -1, because 0
        // already stands for "no data yet".
        return n == 0 ? -1 : (int)n;
    }
    static int Write(void *ctx, const uint8_t *bytes, int count)
    {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the process. The count may be less than was asked for when the socket
        // buffer is nearly full.
        ssize_t n = send(((Carrier *)ctx)->fd, bytes, (size_t)count, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        return (int)n;
    }
};

// One side's layers, held by value and wired to each other by address. Once Open has run, a Stack
// must stay where it is: a copy or move would leave the layers pointing into the old object.
struct Stack {
    Carrier carrier;
    DataLink link;
    wComNetwork network;
    wComTransport transport;
    wComDevice *device = nullptr;
    void Open(int fd, const char *id)
    {
        carrier.fd = fd;
        DataLink_Initialize(&link);
        DataLinkCarrier slots = {&carrier, nullptr, Carrier::Read, Carrier::Write, nullptr, nullptr, nullptr};
        DataLink_Setup(&link, &slots);
        wComNetwork_Initialize(&network);
        wComTransport_Initialize(&transport);
        // The wiring runs both ways. Through upper, a layer asks the one above for its next
        // message to send and hands it what has arrived; through lower, a layer asks the one below
        // how large a message may be.
        link.upper = {&network, wComNetwork_NextMessage, wComNetwork_MessageReceived, nullptr};
        network.lower = {&link, DataLink_GetMaxSize};
        network.upper = {&transport, wComTransport_NextMessage, wComTransport_MessageReceived, nullptr};
        transport.lower = {&network, wComNetwork_GetMaxSize};
        ComValue deviceId = UuidValue(id);
        wComTransport_CreateDevice(&transport, &deviceId, nullptr, &device);
    }
    void Step(uint64_t now)
    {
        // The link goes first, so that messages it passes up in this step are there before the
        // transport takes its turn. Both get the same time.
        DataLink_Work(&link, now);
        wComTransport_Work(&transport, now);
    }
    void Close()
    {
        wComTransport_Dispose(&transport);
        DataLink_Dispose(&link);
        wComNetwork_Dispose(&network);
        // The descriptor is closed last, once no layer is left that could read or write through
        // the carrier.
        close(carrier.fd);
    }
};

/* An asker and an answerer, each with its core session. */
struct Pair {
    Stack a, b;
    wComSession *client = nullptr, *server = nullptr;
    Pair()
    {
        InstallKeys();
        int fds[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
        a.Open(fds[0], ID_ASKER);
        b.Open(fds[1], ID_ANSWER);
        // The client names the answerer as its remote, while the server session is created with
        // none.
        ComValue core, remote = UuidValue(ID_ANSWER);
        ComValue_SetString(&core, "Core", 0);
        wComDevice_CreateSession(a.device, nullptr, &core, &core, &remote, &client);
        wComDevice_CreateSession(b.device, nullptr, &core, &core, nullptr, &server);
    }
    ~Pair()
    {
        // The sessions go before the stacks, because their devices belong to the transports that
        // Close disposes of.
        wComDevice_DestroySession(a.device, client);
        wComDevice_DestroySession(b.device, server);
        a.Close();
        b.Close();
    }
    // Steps both stacks in turn until done() holds. There is no sleep between passes, so a wait
    // for a timer is spent spinning and counts in the measured time. done() is called once after
    // each pass and may have side effects, as in BM_SessionSetup. It is checked before the limit,
    // so success on a late pass still counts; with 10000, the wait fails on a pass begun more than
    // 10000 ms after the start.
    template <typename Done> bool Run(Done done, uint64_t limitMs = 10000)
    {
        uint64_t start = SystemMonotonicMS(nullptr);
        for (;;) {
            uint64_t now = SystemMonotonicMS(nullptr);
            a.Step(now);
            b.Step(now);
            if (done())
                return true;
            if (now - start > limitMs)
                return false;
        }
    }
};

/* Arg 0: as the sessions run it, the first work step sends the keep-alive
 * and the next one (100 ms later) the "Encrypt". Arg 1: the work steps are
 * made due at once and the keep-alive skipped, which leaves the cost of
 * the exchange itself. */
void BM_SessionSetup(benchmark::State &state)
{
    // Built outside the timed loop, so key generation and the core sessions are not part of the
    // figure.
    Pair pair;
    for (auto _ : state) {
        wComSession *asker = nullptr;
        ComValue function, remote = UuidValue(ID_ANSWER);
        ComValue_SetString(&function, "Core", 0);
        // Each iteration opens a fresh session on the same device and destroys it at the end, so
        // creation and destruction are timed together with the exchange.
        wComDevice_CreateSession(pair.a.device, nullptr, &function, &function, &remote, &asker);
        wComSession_Encrypt(asker);
        if (state.range(0))
            asker->keepAliveDue = UINT64_MAX;
        auto done = [&] {
            // Set again after each pass, so that the next pass finds the session work due whatever
            // the device has scheduled meanwhile. The very first pass runs before this line and
            // keeps the device's own schedule.
            if (state.range(0))
                pair.a.device->nextSessionWork = 0;
            return asker->encryptState == wComSessionEncrypt_CHILD;
        };
        if (!pair.Run(done)) {
            state.SkipWithError("no encrypted session");
            break;
        }
        wComDevice_DestroySession(pair.a.device, asker);
    }
    // kIsRate divides the count by the measured time: 50 iterations in 2 s are reported as 25.
    // Rate looks for this counter name first.
    state.counters["ops_per_second"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

// Gives a fixed answer, so next to no time goes into the handler and the figure stays that of the
// message path.
int Answer(void *, ComMessage *, json_t *, json_t **reply, uint64_t)
{
    *reply = json_pack("{s:s}", "value", "21.5");
    return 0;
}

int CountReply(void *context, int32_t event, ComMessage *, ComMessage *, uint64_t)
{
    // Other events leave the count alone. A request that ends without a response therefore shows
    // up as a timeout in Run and as "no reply".
    if (event == ComMessage_Event_RESPONSE)
        (*(int *)context)++;
    return 0;
}

void BM_EncryptedRequestResponse(benchmark::State &state)
{
    Pair pair;
    pair.server->handlers.JSONMessageReceived = Answer;
    wComSession_Encrypt(pair.client);
    // The exchange is finished once, before the timed loop, so the loop measures encrypted traffic
    // alone.
    if (!pair.Run([&] { return pair.client->encryptState == wComSessionEncrypt_CHILD; })) {
        state.SkipWithError("no encrypted session");
        return;
    }
    // One request object serves all iterations and is released after the loop.
    json_t *request = json_pack("{s:s, s:s}", "method", "point", "point", "AI1");
    int replies = 0;
    for (auto _ : state) {
        ComMessage *message = nullptr;
        wComSession_CreateJSONMessage(pair.client, nullptr, ComMessage_Type_Request, "Test", request, &message);
        // Noted before the send, so the wait is for this request's own reply: with 7 counted so
        // far, Run returns at 8. There is one request in flight at a time.
        int before = replies;
        wComSession_SendMessage(pair.client, message, 2000, 1, CountReply, &replies);
        if (!pair.Run([&] { return replies > before; })) {
            state.SkipWithError("no reply");
            break;
        }
    }
    json_decref(request);
    state.counters["ops_per_second"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

int CountBody(void *context, ComMessage *message, uint64_t)
{
    // A body of another length is not counted, so a transfer cut short ends as "not delivered" and
    // not as a good result.
    if (message->body.length == wComSegment_MAX_SIZE)
        (*(int *)context)++;
    return 1;
}

void BM_Segmented64KiB(benchmark::State &state)
{
    Pair pair;
    int delivered = 0;
    // The first slot is the context that CountBody receives, here the delivery counter. Unlike the
    // other two benchmarks, this one never asks for encryption.
    pair.server->handlers = {&delivered, nullptr, CountBody, nullptr};
    std::vector<uint8_t> body(wComSegment_MAX_SIZE, 0x5a);
    for (auto _ : state) {
        ComMessage *message = nullptr;
        wComSession_CreateMessage(pair.client, nullptr, ComMessage_Type_UnAck, "Big", -1, &message);
        Buffer_AddBuffer(&message->body, body.data(), (uint32_t)body.size());
        int before = delivered;
        wComSession_SendMessage(pair.client, message, 4000, 1, nullptr, nullptr);
        if (!pair.Run([&] { return delivered > before; })) {
            state.SkipWithError("not delivered");
            break;
        }
        /* Let the sender and receiver finish before the next transfer. */
        pair.Run([&] { return pair.a.device->senders.count == 0 && pair.b.device->receivers.count == 0; }, 1000);
    }
    // This adds bytes_per_second to the console table, but Rate prefers ops_per_second, which is
    // why main multiplies by the segment size to get MB/s.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)body.size());
    state.counters["ops_per_second"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

// The arguments become part of the run names, "BM_SessionSetup/0" and "BM_SessionSetup/1". main
// looks the results up by those exact names, so a change here has to be made there too.
BENCHMARK(BM_SessionSetup)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncryptedRequestResponse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Segmented64KiB)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // The openssl commands run after the benchmarks are over, so the two do not compete for the
    // processor.
    std::vector<double> rsa = Bench_MachineReadable(Bench_Run("openssl speed -mr -seconds 1 rsa2048"), "+F2:");
    // The cipher's name counts as a field. With an index, a name and six block sizes the vector
    // has eight entries, and the fourth from the end is index 4, the third block size.
    std::vector<double> aes = Bench_MachineReadable(Bench_Run("openssl speed -mr -seconds 1 -evp aes-256-cbc"), "+F:");
    // When openssl cannot run, the vectors are empty and the figures stay 0 instead of being read
    // past the end.
    double sign = rsa.size() >= 4 ? rsa[2] : 0, verify = rsa.size() >= 4 ? rsa[3] : 0;
    /* The 256-byte column: about what one request body costs. */
    double aes256 = aes.size() >= 5 ? aes[aes.size() - 4] : 0;
    // A run that was filtered out or failed gives a rate of 0, which the divisions below test for.
    double paced = reporter.Rate("BM_SessionSetup/0"), setup = reporter.Rate("BM_SessionSetup/1");
    double pairs = reporter.Rate("BM_EncryptedRequestResponse");
    printf("\nopenssl speed rsa2048: %.1f sign/s, %.1f verify/s; -evp aes-256-cbc at 256 bytes: %.1f MB/s\n", sign,
           verify, aes256 / 1e6);
    printf("session set-up, paced:  %10.1f /s  (%.1f ms, the 100 ms work steps included)\n", paced,
           paced > 0 ? 1e3 / paced : 0);
    // Two signatures at the measured rate, in milliseconds: 1000 a second gives 2e3 / 1000 = 2 ms.
    printf("session set-up, work:   %10.1f /s  (%.2f ms; two private-key operations are %.2f ms at openssl's rate)\n",
           setup, setup > 0 ? 1e3 / setup : 0, sign > 0 ? 2e3 / sign : 0);
    printf("encrypted pairs:        %10.1f /s  (%.1f us each)\n", pairs, pairs > 0 ? 1e6 / pairs : 0);
    printf("64 KiB segmented:       %10.1f /s  (%.2f MB/s)\n", reporter.Rate("BM_Segmented64KiB"),
           reporter.Rate("BM_Segmented64KiB") * wComSegment_MAX_SIZE / 1e6);
    benchmark::Shutdown();
    return 0;
}
