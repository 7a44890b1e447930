/* What ownership costs per request and per change, beside references
 * measured in the same run: authorizations a second (an owner, a validly
 * signed stranger, a flood of unsigned owner-level requests) beside one
 * lookup in a plain hash map; an owner-store save (scratch file, two syncs,
 * two renames) beside sqlite3 committing one row with synchronous=FULL in
 * the same folder; an owner-certificate check beside `openssl speed
 * rsa2048` verifies. */
#include "Libs/Communication/ComMessage.h"
#include "Libs/Communication/ComPublicKey.h"
#include "Libs/NLog/NLog.h"
#include "Libs/OwnerTrust/OwnerTrust.h"
#include "Libs/OwnerTrust/OwnerTrust_Internal.h"
#include "Libs/OwnerTrust/OwnerTrust_Key.h"
#include "Libs/OwnerTrust/OwnerTrust_Store.h"
#include "Libs/SystemTime/SystemTime.h"

#include <benchmark/benchmark.h>

#include "BenchKeys.h"
#include "BenchSupport.h"

#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

namespace {

const char *const MASTER = "f0e1d2c3-b4a5-4968-8776-655443322110";
const char *const OWNER = "a1a1a1a1-0000-4000-8000-00000000000a";
const char *const STRANGER = "c3c3c3c3-0000-4000-8000-00000000000c";

std::string g_Root;
std::vector<uint8_t> g_Master, g_OwnerCert;

void Setup()
{
    char folder[] = "/tmp/vexa-trust-bench-XXXXXX";
    g_Root = mkdtemp(folder);
    setenv("VEXA_ROOT", g_Root.c_str(), 1);
    for (const char *sub : {"/etc", "/etc/vexa", "/etc/vexa/certs"})
        mkdir((g_Root + sub).c_str(), 0700);
    NLog_SetGlobalLevel(NLOG_LEVEL_OFF);
    ComKey *master = nullptr, *owner = nullptr;
    g_Master = BenchKeys_MakeRecord(MASTER, "root@vexa.io", 255, nullptr, MASTER, &master);
    ComPublicKey_SetMasterRecord(g_Master.data(), (uint32_t)g_Master.size());
    g_OwnerCert = BenchKeys_MakeRecord(OWNER, "owner@example.com", 2, master, MASTER, &owner);
    ComKey_DisposePtr(&master);
    ComKey_DisposePtr(&owner);
    g_SystemTimeMS_IsSet = 1;
    OwnerTrust_Initialize();
    ComPublicKey cert = {};
    ComPublicKey_Initialize(&cert, nullptr, 0);
    uint32_t length = (uint32_t)g_OwnerCert.size();
    ComPublicKey_FromBytes(&cert, g_OwnerCert.data(), &length);
    OwnerTrust_AddOwner(&cert);
    ComPublicKey_Dispose(&cert);
    /* A rights list a stranger is not on, so its request scans it all. */
    std::string rights;
    for (int i = 0; i < 20; i++) {
        char entry[64];
        snprintf(entry, sizeof(entry), "%08x-1111-4222-8333-444455556666#LRWCD;", i);
        rights += entry;
    }
    OwnerTrust_Rights_SetString(rights.c_str());
}

void Request(ComMessage *message, const char *signer)
{
    ComMessage_Initialize(message, ComMessage_Type_Request, 0);
    ComMessage_SetMethodString(message, "read");
    if (signer) {
        uuid id;
        uuid_Parse(&id, signer);
        message->cryptography.RSA_Signed = 1;
        message->cryptography.RSA_Validated = 1;
        memcpy(message->signerId, id.data, 16);
    }
}

void Authorize(benchmark::State &state, const char *signer, int32_t scope)
{
    ComMessage message;
    Request(&message, signer);
    for (auto _ : state)
        benchmark::DoNotOptimize(OwnerTrust_AuthorizeMessage(&message, scope));
    ComMessage_Dispose(&message);
    state.counters["ops_per_second"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

void BM_AuthorizeOwner(benchmark::State &state) { Authorize(state, OWNER, 0); }
void BM_AuthorizeStranger(benchmark::State &state) { Authorize(state, STRANGER, 0); }
void BM_DenialFlood(benchmark::State &state) { Authorize(state, nullptr, 1); }

/* The reference: one lookup of a uuid text among eight. */
void BM_HashMapLookup(benchmark::State &state)
{
    std::unordered_map<std::string, int> owners;
    for (int i = 0; i < 8; i++)
        owners[std::string(OWNER).substr(0, 35) + std::to_string(i)] = i;
    std::string key = std::string(OWNER).substr(0, 35) + "7";
    for (auto _ : state)
        benchmark::DoNotOptimize(owners.find(key));
    state.counters["ops_per_second"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

void BM_StoreSave(benchmark::State &state)
{
    for (auto _ : state) {
        OwnerTrustStoreRecord record;
        OwnerTrust_Store_RecordDefault(&record);
        record.state = 2;
        record.ownerCount = 1;
        record.slot0State = 2;
        uuid_Parse(&record.owner, OWNER);
        record.pendingKey = {g_OwnerCert.data(), (uint16_t)g_OwnerCert.size()};
        record.cert = record.pendingKey;
        if (OwnerTrust_Store_Save(&record) != 0)
            state.SkipWithError("save failed");
    }
    state.counters["ops_per_second"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

void BM_OwnerCertCheck(benchmark::State &state)
{
    ComPublicKey cert = {};
    ComPublicKey_Initialize(&cert, nullptr, 0);
    uint32_t length = (uint32_t)g_OwnerCert.size();
    ComPublicKey_FromBytes(&cert, g_OwnerCert.data(), &length);
    for (auto _ : state)
        if (OwnerTrust_VerifyOwnerCert(&cert) != 0)
            state.SkipWithError("check failed");
    ComPublicKey_Dispose(&cert);
    state.counters["ops_per_second"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_AuthorizeOwner);
BENCHMARK(BM_AuthorizeStranger);
BENCHMARK(BM_DenialFlood);
BENCHMARK(BM_HashMapLookup);
BENCHMARK(BM_StoreSave)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_OwnerCertCheck)->Unit(benchmark::kMicrosecond);

/* Rows a second sqlite3 commits with synchronous=FULL in the store's folder:
 * the time of 401 commits less that of one, over 400. */
double SqliteRowsPerSecond()
{
    std::string db = g_Root + "/etc/vexa/bench.db";
    auto command = [&](int rows) {
        std::string sql = "PRAGMA synchronous=FULL; CREATE TABLE IF NOT EXISTS t(v BLOB);";
        for (int i = 0; i < rows; i++)
            sql += "INSERT INTO t VALUES(randomblob(600));";
        return "sqlite3 " + db + " \"" + sql + "\"";
    };
    double many = Bench_SecondsPerCommand(command(401), 3);
    double one = Bench_SecondsPerCommand(command(1), 5);
    return many > one ? 400.0 / (many - one) : 0;
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Setup();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::vector<double> rsa = Bench_MachineReadable(Bench_Run("openssl speed -mr -seconds 1 rsa2048"), "+F2:");
    double verifies = rsa.size() >= 4 ? rsa[3] : 0;
    double lookup = reporter.Rate("BM_HashMapLookup");
    printf("\n");
    Bench_PrintRatio("Authorize an owner", reporter.Rate("BM_AuthorizeOwner"), lookup, "ops/s", "hash-map lookup");
    Bench_PrintRatio("Authorize (deny) a stranger", reporter.Rate("BM_AuthorizeStranger"), lookup, "ops/s",
                     "hash-map lookup");
    Bench_PrintRatio("Denial flood (unsigned, owner level)", reporter.Rate("BM_DenialFlood"), lookup, "ops/s",
                     "hash-map lookup");
    Bench_PrintRatio("Owner-store save", reporter.Rate("BM_StoreSave/real_time"), SqliteRowsPerSecond(), "saves/s",
                     "sqlite3 row, synchronous=FULL");
    Bench_PrintRatio("Owner-certificate check", reporter.Rate("BM_OwnerCertCheck"), verifies, "ops/s",
                     "openssl rsa2048 verify");
    OwnerTrust_Dispose();
    std::string clean = "rm -rf " + g_Root;
    if (system(clean.c_str()) != 0)
        return 1;
    benchmark::Shutdown();
    return 0;
}
