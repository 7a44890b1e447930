/* What a shared user costs per request and a grant per install, beside
 * references measured in the same run: authorizing a shared user with a
 * master-signed identity certificate, cold (the certificate file read and
 * its chain checked) and on a resolution-cache hit (one MD5 over the file),
 * beside authorizing an owner and `openssl speed rsa2048` verifies; a grant
 * install (its owner signature checked, the region committed to the owner
 * store) beside the cold authorization. */
#include "Libs/Auth/Auth_Client.h"
#include "Libs/Communication/ComID.h"
#include "Libs/Communication/ComPublicKey.h"
#include "Libs/NLog/NLog.h"
#include "Libs/OwnerTrust/OwnerTrust.h"
#include "Libs/OwnerTrust/OwnerTrust_Internal.h"
#include "Libs/OwnerTrust/OwnerTrust_Share.h"
#include "Libs/SystemTime/SystemTime.h"
#include "VaruRori.h"

#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "BenchKeys.h"

#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// MASTER signs its own record and the other two. OWNER is put in the owner store, while FRIEND
// gets in only through a certificate on disk and a grant bound to DEVICE.
const char *const MASTER = "f0e1d2c3-b4a5-4968-8776-655443322110";
const char *const OWNER = "a1a1a1a1-0000-4000-8000-00000000000a";
const char *const FRIEND = "e5e5e5e5-0000-4000-8000-00000000000e";
const char *const DEVICE = "5e1c0a7b-0001-0000-0000-a1b2c3d4e5f6";

std::string g_Root;
// Filled by Setup and needed for every MakeGrant call, so it is released only at the end of main.
ComKey *g_OwnerKey;
uuid g_Friend, g_Owner;

std::vector<uint8_t> g_Master, g_OwnerCert, g_FriendCert;

/* A grant for the friend, signed by the owner's key. */
std::vector<uint8_t> MakeGrant(uint32_t n)
{
    OwnerTrustShareGrant g;
    // Zeroed first, so fields left unset go into the signed body and the serialised bytes as
    // zeros, not stack contents.
    memset(&g, 0, sizeof g);
    g.version = 1;
    uint8_t id[16] = {0x11, 0x22, 0x33, 0x44};
    // n fills the last four id bytes, which keeps grants distinct: Setup installs 0 and the
    // install benchmark uses 1 to 64, so none repeats the id already in the table.
    memcpy(id + 12, &n, 4);
    uuid_Set(&g.grantId, id);
    // Takes the device and the recipient from globals, so Setup must have parsed both ids before
    // the first grant is made.
    ComID_ToUUID(&g_VaruRori.deviceId, &g.device);
    uuid_Copy(&g.recipient, &g_Friend);
    snprintf(g.mail, sizeof g.mail, "friend@example.com");
    g.scope = 1;
    g.signatureCode = 2;
    uint8_t body[200];
    // The body is built from the fields above, so each must be final by now; a later change would
    // no longer match the signature. Serialising comes last because it has to carry that
    // signature.
    int length = OwnerTrust_Share_GrantSignBody(&g, body, sizeof body);
    uint32_t signatureLength = sizeof g.signature;
    ComKey_CreateSignature(g_OwnerKey, body, (uint32_t)length, g.signature, &signatureLength);
    std::vector<uint8_t> bytes(OWNERTRUST_SHARE_GRANT_SIZE);
    OwnerTrust_Share_SerializeGrant(&g, bytes.data(), (uint32_t)bytes.size());
    return bytes;
}

void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f) {
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
}

void Setup()
{
    // A writable array, because mkdtemp replaces the X's in place.
    char folder[] = "/tmp/vexa-share-bench-XXXXXX";
    g_Root = mkdtemp(folder);
    // Set ahead of the library calls below, so that a root taken from the environment is already
    // the temporary one.
    setenv("VEXA_ROOT", g_Root.c_str(), 1);
    // Parents come first, since mkdir makes one level at a time.
    for (const char *sub : {"/etc", "/etc/vexa", "/etc/vexa/certs"})
        mkdir((g_Root + sub).c_str(), 0700);
    NLog_SetGlobalLevel(NLOG_LEVEL_OFF);
    ComID_Parse(DEVICE, &g_VaruRori.deviceId);
    uuid_Parse(&g_Friend, FRIEND);
    uuid_Parse(&g_Owner, OWNER);
    ComKey *master = nullptr, *friendKey = nullptr;
    g_Master = BenchKeys_MakeRecord(MASTER, "root@vexa.io", 255, nullptr, MASTER, &master);
    ComPublicKey_SetMasterRecord(g_Master.data(), (uint32_t)g_Master.size());
    g_OwnerCert = BenchKeys_MakeRecord(OWNER, "owner@example.com", 2, master, MASTER, &g_OwnerKey);
    g_FriendCert = BenchKeys_MakeRecord(FRIEND, "friend@example.com", 2, master, MASTER, &friendKey);
    // Both keys have done their work once the records are signed; only the owner's key is still
    // needed, for the grants.
    ComKey_DisposePtr(&master);
    ComKey_DisposePtr(&friendKey);
    WriteFile(g_Root + "/etc/vexa/certs/" + FRIEND + ".public", g_FriendCert);
    g_SystemTimeMS_IsSet = 1;
    OwnerTrust_Initialize();
    ComPublicKey cert = {};
    ComPublicKey_Initialize(&cert, nullptr, 0);
    uint32_t length = (uint32_t)g_OwnerCert.size();
    ComPublicKey_FromBytes(&cert, g_OwnerCert.data(), &length);
    OwnerTrust_AddOwner(&cert);
    ComPublicKey_Dispose(&cert);
    // The owner must be in the store before this, as the install checks the grant against an
    // owner's signature.
    std::vector<uint8_t> grant = MakeGrant(0);
    OwnerTrust_Share_Install(grant.data(), (uint32_t)grant.size());
    Auth_ClientKey *record = nullptr;
    Auth_Client_AddKey(FRIEND, 1, &record);     /* the key the session layer validated */
}

void BM_AuthorizeOwner(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(OwnerTrust_Authorize(&g_Owner, 0));
    // kIsRate divides the count by the measured time: 5000 iterations in 0.5 s are reported as
    // 10000.
    state.counters["ops_per_second"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

void BM_AuthorizeShareCold(benchmark::State &state)
{
    for (auto _ : state) {
        // Dropped inside the timed loop, so each pass reads and checks the certificate again; the
        // small cost of dropping is part of the figure.
        OwnerTrust_Share_DropCache();
        if (OwnerTrust_Authorize(&g_Friend, 0) != 1)
            state.SkipWithError("the shared user was refused");
    }
    state.counters["ops_per_second"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

void BM_AuthorizeShareHit(benchmark::State &state)
{
    // An untimed call fills the cache, so the first timed pass is a hit too.
    OwnerTrust_Authorize(&g_Friend, 0);
    for (auto _ : state)
        if (OwnerTrust_Authorize(&g_Friend, 0) != 1)
            state.SkipWithError("the shared user was refused");
    state.counters["ops_per_second"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

/* Each install goes into a table with one grant: the empty-but-one region
 * is put back (outside the timing) before the next. */
void BM_GrantInstall(benchmark::State &state)
{
    // Copied before the first install, while the table holds only the grant from Setup.
    std::vector<uint8_t> region(g_OwnerTrust.shares, g_OwnerTrust.shares + g_OwnerTrust.sharesLength);
    std::vector<std::vector<uint8_t>> grants;
    // Signed ahead of the loop, to keep the costly private-key operation out of the install time.
    for (uint32_t i = 1; i <= 64; i++)
        grants.push_back(MakeGrant(i));
    size_t next = 0;
    for (auto _ : state) {
        // Wraps after 64: the 65th pass takes grant 1 again, which is new to the table because the
        // region has been put back.
        const std::vector<uint8_t> &grant = grants[next++ % grants.size()];
        if (OwnerTrust_Share_Install(grant.data(), (uint32_t)grant.size()) != 0)
            state.SkipWithError("install failed");
        state.PauseTiming();
        OwnerTrust_SetSharesRegion(region.data(), (uint32_t)region.size());
        // Follows the region swap, so that nothing resolved from the larger table is used with the
        // restored one.
        OwnerTrust_Share_Invalidate();
        state.ResumeTiming();
    }
    state.counters["ops_per_second"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_AuthorizeOwner);
BENCHMARK(BM_AuthorizeShareCold)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AuthorizeShareHit)->Unit(benchmark::kMicrosecond);
// Wall time counts waiting for the disk during the commit, which CPU time would miss. It also adds
// "/real_time" to the name main looks up.
BENCHMARK(BM_GrantInstall)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    // Checked before Setup, so a mistyped option ends the run before any folder or key is made.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Setup();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::vector<double> rsa = Bench_MachineReadable(Bench_Run("openssl speed -mr -seconds 1 rsa2048"), "+F2:");
    // The fields are index, key bits, signs and verifies a second, so the fourth is wanted; a
    // shorter result, as when openssl is absent, gives 0.
    double verifies = rsa.size() >= 4 ? rsa[3] : 0;
    double owner = reporter.Rate("BM_AuthorizeOwner");
    double cold = reporter.Rate("BM_AuthorizeShareCold");
    printf("\n");
    Bench_PrintRatio("Authorize a shared user, cold", cold, verifies, "ops/s", "openssl rsa2048 verify");
    Bench_PrintRatio("Authorize a shared user, cache hit", reporter.Rate("BM_AuthorizeShareHit"), owner, "ops/s",
                     "authorize an owner");
    Bench_PrintRatio("Authorize a shared user, cold", cold, owner, "ops/s", "authorize an owner");
    Bench_PrintRatio("Grant install", reporter.Rate("BM_GrantInstall/real_time"), cold, "ops/s",
                     "authorize a shared user, cold");
    Auth_Client_DisposeGlobal();
    OwnerTrust_Dispose();
    ComKey_DisposePtr(&g_OwnerKey);
    // Removed only after the stores are disposed, so they still have their folder while closing.
    std::string clean = "rm -rf " + g_Root;
    if (system(clean.c_str()) != 0)
        return 1;
    benchmark::Shutdown();
    return 0;
}
