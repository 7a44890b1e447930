/* What one MCP request costs, beside `openssl speed rsa2048` verifies
 * measured in the same run:
 *  - authorizing a token and serving "read_point" with the manifest
 *    cached (the path every request of a known agent takes), and the
 *    allocations authorizing makes (none);
 *  - the same with the manifest attached, as after a restart: one RSA
 *    verify of the transcript, then the same request.
 * The owner, its key and the manifest are made here; the device files
 * live in a fresh folder under $TMPDIR. */
#include "Libs/Codec/base64.h"
#include "Libs/Communication/ComMessage.h"
#include "Libs/Communication/ComPublicKey.h"
#include "Libs/Checksum/sha256.h"
#include "Libs/Encryption/ComKey.h"
#include "Libs/Mcp/McpManifest.h"
#include "Libs/Mcp/McpTools.h"
#include "Libs/NLog/NLog.h"
#include "Libs/OwnerTrust/OwnerTrust.h"
#include "Libs/Scheduler/Scheduler.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/TimeSeries/TimeSeriesRegistry.h"
#include "Libs/VirtualDevice/VirtualManager.h"
#include "Libs/wCom/wComDevice.h"
#include "Libs/wCom/wComSession.h"
#include "Libs/wCom/wComTransport.h"
#include "VaruRori.h"

#include <benchmark/benchmark.h>

#include "AllocWrap.h"
#include "BenchKeys.h"
#include "BenchSupport.h"

#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The ids form a chain: MASTER's key signs the record of OWNER, and OWNER's key signs MANIFEST.
// NETWORK is the manifest's only site and also the network id given to this process in Setup; the
// two have to agree.
const char *const MASTER = "f0e1d2c3-b4a5-4968-8776-655443322110";
const char *const OWNER = "a1a1a1a1-0000-4000-8000-00000000000a";
const char *const MANIFEST = "11111111-1111-4111-8111-111111111111";
const char *const NETWORK = "aaaa0000-0000-4000-8000-0000000000aa";
const char *const DEVICE = "0a1b2c3d-0000-4000-8000-0000000000b1";

// Running total kept by the allocator hook below; the benchmark reads it before and after a call
// and takes the difference.
uint64_t s_Allocations;
wComSession *s_Core;

std::string g_Root;
// Filled and signed once by MakeManifest, then installed unchanged by both benchmarks. Editing a
// signed field afterwards would invalidate the signature.
McpManifestData g_Manifest;
std::string g_Token;
json_t *g_Arguments;

} // namespace

// Counts each request that reaches this hook, then passes it on to the real allocator. Memory
// obtained by other routes is not counted.
extern "C" void *WAllocator_WrapAlloc(size_t size)
{
    s_Allocations++;
    return WAllocator_RealAlloc(size);
}

// Stands in for VaruRori_SpawnSession through the linker's --wrap naming, so the mangled part must
// match that function's signature exactly. Sessions become children of s_Core, and without one the
// answer is -2.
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

namespace {

/* A verified owner; returns its key for signing the manifest. */
ComKey *MakeOwner()
{
    // The master's record is made without a signing key and names MASTER as its own issuer; the
    // owner's record is then made with the master's key. The master record has to be set before
    // the owner is added, because the owner is checked against it.
    ComKey *master = nullptr, *owner = nullptr;
    std::vector<uint8_t> masterRecord = BenchKeys_MakeRecord(MASTER, "root@vexa.io", 255, nullptr, MASTER, &master);
    ComPublicKey_SetMasterRecord(masterRecord.data(), (uint32_t)masterRecord.size());
    std::vector<uint8_t> cert = BenchKeys_MakeRecord(OWNER, "owner@example.com", 2, master, MASTER, &owner);
    // The master key is needed only to make the owner's record. The owner's key goes back to the
    // caller, which disposes it.
    ComKey_DisposePtr(&master);
    g_SystemTimeMS_IsSet = 1;
    OwnerTrust_Initialize();
    ComPublicKey record = {};
    ComPublicKey_Initialize(&record, nullptr, 0);
    // Passed by address, so the parser can take the available size from it and write to it.
    uint32_t length = (uint32_t)cert.size();
    ComPublicKey_FromBytes(&record, cert.data(), &length);
    if (OwnerTrust_AddOwner(&record) != 0)
        exit(1);
    ComPublicKey_Dispose(&record);
    return owner;
}

/* One site, eight tokens; the agent's is the last. */
void MakeManifest(ComKey *owner)
{
    // Fields and array slots not set below stay zero.
    memset(&g_Manifest, 0, sizeof(g_Manifest));
    g_Manifest.v = 1;
    uuid_Parse(&g_Manifest.manifestId, MANIFEST);
    g_Manifest.version = 1;
    uuid_Parse(&g_Manifest.signerId, OWNER);
    g_Manifest.siteCount = 1;
    uuid_Parse(&g_Manifest.sites[0].network, NETWORK);
    g_Manifest.tokenCount = 8;
    // A token is 48 bytes: the manifest's 16-byte id, then a 32-byte secret. The id stays in place
    // while the loop rewrites the secret.
    uint8_t raw[48];
    memcpy(raw, g_Manifest.manifestId.data, 16);
    for (int i = 0; i < 8; i++) {
        // The secret is one byte repeated 32 times, 0x40 for the first token up to 0x47 for the
        // eighth, which makes the eight hashes differ. After the loop raw still holds the eighth,
        // and that is the one encoded as the agent's token.
        memset(raw + 16, 0x40 + i, 32);
        sha256_hash_context context;
        sha256_hash_init(&context);
        // The hash covers the secret alone, without the manifest id, and the manifest keeps only
        // this hash.
        sha256_hash_update(&context, raw + 16, 32);
        sha256_hash_final(&context, g_Manifest.tokens[i].hash);
        g_Manifest.tokens[i].scope = 3;
    }
    char token[80];
    // 48 bytes become 64 base64 characters with no padding, so 80 leaves room for the terminator.
    base64_encode_s(raw, sizeof(raw), token, sizeof(token));
    g_Token = token;
    g_Manifest.signSize = 2;
    uint8_t transcript[MCP_TRANSCRIPT_MAX];
    // Taken only after the fields above have their final values, since the signature is made over
    // these bytes.
    int length = McpManifest_Transcript(&g_Manifest, transcript, sizeof(transcript));
    // Holds the capacity of the signature field going in, and is passed by address.
    uint32_t signatureLength = sizeof(g_Manifest.signature);
    // The sign is tested first, because the cast to uint32_t would turn a negative error into a
    // huge length.
    if (length < 0 ||
        ComKey_CreateSignature(owner, transcript, (uint32_t)length, g_Manifest.signature, &signatureLength) != 0)
        exit(1);
}

int MaxSize(void *, ComMessage *)
{
    return 500;
}

// The BENCH model's create callback: it gives a new device its one point, "Setpoint", with "mcp"
// set. Its name is the second half of the path that ReadPoint asks for.
int CreatePoint(VirtualManagerModel *, void *, json_t *, VirtualDevice *device)
{
    json_t *definition = json_pack("{s:s, s:i, s:b, s:s, s:s}", "name", "Setpoint", "type", 10, "mcp", 1, "unit",
                                   "°C", "value", "FLOAT(55.00)");
    return VirtualDevice_CreatePoint(device, definition, nullptr);
}

// Lives in a global because the transport's lower layer is given its address and must find it
// there for the whole run.
struct Stack {
    wComTransport transport;
    wComDevice *device = nullptr;
};
Stack g_Stack;

void Setup()
{
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp ? tmp : "/tmp") + "/vexa-mcpbench-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    // mkdtemp fills in the X characters of the writable buffer and returns the same pointer.
    g_Root = mkdtemp(buffer.data());
    // Set before MakeOwner starts the owner store, so that paths taken from this variable lead
    // into the fresh folder. The last argument replaces an inherited value.
    setenv("VEXA_ROOT", g_Root.c_str(), 1);
    // mkdir makes one level at a time, so each parent stands before its child in the list.
    for (const char *sub : {"/etc", "/etc/vexa", "/etc/vexa/certs", "/work"})
        mkdir((g_Root + sub).c_str(), 0700);
    if (chdir((g_Root + "/work").c_str()) != 0)
        exit(1);
    // Keeps log output out of the measured times.
    NLog_SetGlobalLevel(NLOG_LEVEL_OFF);
    ComKey *owner = MakeOwner();
    MakeManifest(owner);
    // Only the finished signature is needed from here on, so the owner's key is not kept.
    ComKey_DisposePtr(&owner);
    ComValue_Parse((std::string("UUID(") + NETWORK + ")").c_str(), &g_VaruRori.networkId);

    StateMachineWorker_Initialize();
    Scheduler_Initialize();
    TimeSeriesRegistry_Initialize();
    wComTransport_Initialize(&g_Stack.transport);
    g_Stack.transport.lower = {&g_Stack, MaxSize};
    ComValue id, function, client;
    ComValue_Parse("UUID(5c0e1a2b-3d4f-4a5b-8c6d-7e8f90a1b2c3)", &id);
    ComValue_Parse("STRING(Core)", &function);
    ComValue_Parse("UUID(9f8e7d6c-5b4a-4938-8271-605f4e3d2c1b)", &client);
    wComTransport_CreateDevice(&g_Stack.transport, &id, nullptr, &g_Stack.device);
    // Must come before VirtualManager_Initialize, because the spawn wrapper refuses while s_Core
    // is null.
    wComDevice_CreateSession(g_Stack.device, nullptr, &function, nullptr, &client, &s_Core);
    if (VirtualManager_Initialize() != 0)
        exit(1);
    VirtualManagerModel *model = VirtualManager_RegisterModel(nullptr, "device", "BENCH", "Bench");
    // The callback has to be in place before the device is created below, or the device would come
    // up without its point.
    model->create = CreatePoint;
    json_t *definition = json_pack("{s:s, s:s, s:{}}", "id", DEVICE, "name", "Boiler", "data");
    VirtualManager_CreateDevice("BENCH", definition, nullptr);
    json_decref(definition);
    // Device name and point name joined by a slash: "Boiler" comes from the definition above,
    // "Setpoint" from CreatePoint.
    g_Arguments = json_pack("{s:s}", "point", "Boiler/Setpoint");
}

void Teardown()
{
    json_decref(g_Arguments);
    VirtualManager_Dispose();
    wComSession_Dispose(s_Core);
    s_Core = nullptr;
    wComTransport_Dispose(&g_Stack.transport);
    TimeSeriesRegistry_Dispose();
    Scheduler_Dispose();
    StateMachineWorker_Dispose();
    OwnerTrust_Dispose();
    std::string clean = "rm -rf '" + g_Root + "'";
    if (system(clean.c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", g_Root.c_str());
}

void ReadPoint(benchmark::State &state, const McpGrant &grant)
{
    // Starts as null because json_decref accepts null, so a failed call needs no separate path.
    // Releasing the answer is part of the timed work.
    json_t *result = nullptr;
    if (McpTools_Call(&grant, "read_point", g_Arguments, &result) != 0)
        state.SkipWithError("read_point failed");
    json_decref(result);
}

void BM_CachedAuthorizeAndRead(benchmark::State &state)
{
    // The library may call this function several times while it looks for a fitting iteration
    // count; the reset gives each call the same start. The install then happens once, outside the
    // loop, so the loop finds the manifest cached.
    McpManifest_Reset();
    if (McpManifest_Install(&g_Manifest, nullptr) != 0)
        state.SkipWithError("install failed");
    uint64_t authorizeAllocations = 0;
    for (auto _ : state) {
        McpGrant grant;
        // The two readings enclose the authorization alone, so allocations made by read_point are
        // left out.
        uint64_t before = s_Allocations;
        if (McpManifest_Authorize(g_Token.c_str(), 1, &grant, nullptr) != 0)
            state.SkipWithError("authorize failed");
        authorizeAllocations += s_Allocations - before;
        ReadPoint(state, grant);
    }
    // kIsRate divides by the run's time: 50,000 iterations in half a second show as 100,000.
    state.counters["ops_per_second"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    // The sum over all iterations, not an average, so even a single allocation shows.
    state.counters["authorize_allocations"] = (double)authorizeAllocations;
}

void BM_AttachedAuthorizeAndRead(benchmark::State &state)
{
    for (auto _ : state) {
        // Dropping the cache on each turn makes the install below verify the signature again.
        // Without it, only the first turn would cost an RSA verify.
        McpManifest_ClearCache();
        McpGrant grant;
        if (McpManifest_Install(&g_Manifest, nullptr) != 0 ||
            McpManifest_Authorize(g_Token.c_str(), 1, &grant, nullptr) != 0)
            state.SkipWithError("install or authorize failed");
        ReadPoint(state, grant);
    }
    state.counters["ops_per_second"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_CachedAuthorizeAndRead);
BENCHMARK(BM_AttachedAuthorizeAndRead)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // Arguments are checked before Setup, so a mistyped option ends the run before keys or folders
    // are made.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Setup();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Runs after the benchmarks have finished, so the two do not compete for the processor.
    std::vector<double> rsa = Bench_MachineReadable(Bench_Run("openssl speed -mr -seconds 1 rsa2048"), "+F2:");
    // The verify figure is the fourth field of the line; if openssl is absent or prints fewer
    // fields, the reference becomes 0.
    double verifies = rsa.size() >= 4 ? rsa[3] : 0;
    printf("\n");
    Bench_PrintRatio("Authorize + read_point, manifest cached", reporter.Rate("BM_CachedAuthorizeAndRead"), verifies,
                     "ops/s", "openssl rsa2048 verify");
    Bench_PrintRatio("Install + authorize + read_point, manifest attached",
                     reporter.Rate("BM_AttachedAuthorizeAndRead"), verifies, "ops/s", "openssl rsa2048 verify");
    printf("Allocations while authorizing with the manifest cached: %.0f\n",
           reporter.counters["BM_CachedAuthorizeAndRead"]["authorize_allocations"]);
    Teardown();
    benchmark::Shutdown();
    return 0;
}
