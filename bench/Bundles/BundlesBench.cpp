/* Installing a signed bundle of 1 MiB with 50 assets (the publisher key
 * checked against the master key, the manifest signature, every asset
 * extracted and its SHA-256 compared), beside unzip -t (every entry
 * inflated and its CRC checked), sha256sum and openssl pkeyutl -verify
 * over the same file in the same run; and the start-up scan of 20
 * bundles beside unzip -t over the same 20 files. The keys are made with
 * openssl, the records packed and the bundles built by the tests' own
 * tools (KeyPacker.py, make_bundle.py). The panel and logic services are
 * absent, so what is measured is the reading and checking. */
#include "Libs/Bundles/Bundles.h"
#include "Libs/Communication/ComPublicKey.h"
#include "Libs/NLog/NLog.h"

#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

static const char *const MASTER_ID = "f0e1d2c3-b4a5-4968-8776-655443322110";
static const char *const PUBLISHER_ID = "9b0c1d2e-3f40-4152-8637-48596a7b8c9d";
static std::string s_Folder;
static std::vector<uint8_t> s_Master;
static ComPublicKey *s_Key;

static std::string Path(const std::string &name) { return s_Folder + "/" + name; }

static std::vector<uint8_t> FromHex(const std::string &hex)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back((uint8_t)strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    return bytes;
}

static std::string Pack(const char *id, int type, const std::string &name, const std::string &signerId,
                        const std::string &signerPem)
{
    return Bench_Run("/usr/bin/python3 " VEXA_SOURCE_DIR "/tests/Libs/OwnerTrust/KeyPacker.py " + std::string(id) +
                     " - " + std::to_string(type) + " 3 0 " + Path(name + ".der") + " " + signerId + " " + signerPem);
}

static bool MakeKeys()
{
    for (const char *name : {"master", "publisher"})
        Bench_Run("openssl genrsa -out " + Path(std::string(name) + ".pem") + " 2048 2>/dev/null && openssl rsa -in " +
                  Path(std::string(name) + ".pem") + " -RSAPublicKey_out -outform DER -out " +
                  Path(std::string(name) + ".der") + " 2>/dev/null && openssl rsa -in " +
                  Path(std::string(name) + ".pem") + " -pubout -out " + Path(std::string(name) + ".pub") +
                  " 2>/dev/null");
    std::string master = Pack(MASTER_ID, 255, "master", MASTER_ID, Path("master.pem"));
    s_Master = FromHex(master);
    ComPublicKey_SetMasterRecord(s_Master.data(), (uint32_t)s_Master.size());
    return !s_Master.empty();
}

/* A bundle of count fonts of size bytes each (random, so deflate keeps them whole). */
static bool MakeBundle(const std::string &path, const char *id, int count, int size)
{
    std::string publisher = Pack(PUBLISHER_ID, 0, "publisher", MASTER_ID, Path("master.pem"));
    std::string assets;
    for (int i = 0; i < count; i++) {
        std::string hex = Bench_Run("openssl rand -hex " + std::to_string(size));
        while (!hex.empty() && hex.back() == '\n')
            hex.pop_back();
        assets += std::string(i ? ", " : "") + "{\"path\": \"fonts/F" + std::to_string(i) + ".font\", \"hex\": \"" +
                  hex + "\"}";
    }
    std::string spec = "{\"publickey\": \"" + publisher.substr(0, publisher.find('\n')) + "\", \"pem\": \"" +
                       Path("publisher.pem") + "\", \"manifest\": {\"uuid\": \"" + id +
                       "\", \"name\": \"Bench\", \"version\": \"1.0.0\"}, \"assets\": [" + assets + "]}";
    FILE *file = fopen(Path("spec.json").c_str(), "w");
    if (!file)
        return false;
    fputs(spec.c_str(), file);
    fclose(file);
    Bench_Run("/usr/bin/python3 " VEXA_SOURCE_DIR "/tests/Libs/Bundles/make_bundle.py " + Path("spec.json") + " " +
              path);
    return access(path.c_str(), R_OK) == 0;
}

static void BM_Bundles_Install_1MiB_50Assets(benchmark::State &state)
{
    std::string path = Path("big.bundle");
    for (auto _ : state) {
        Bundle *bundle = nullptr;
        if (Bundles_ProcessFile(path.c_str(), s_Key, &bundle) != 0 || !bundle) {
            state.SkipWithError("the bundle did not install");
            return;
        }
        Bundles_UnregisterLogicsAndRemove(bundle);
    }
    state.SetItemsProcessed((int64_t)state.iterations());
}

static void BM_Unzip_Test(benchmark::State &state)
{
    std::string command = "unzip -tqq " + Path("big.bundle");
    for (auto _ : state)
        Bench_Run(command);
    state.SetItemsProcessed((int64_t)state.iterations());
}

static void BM_Sha256sum(benchmark::State &state)
{
    std::string command = "sha256sum " + Path("big.bundle");
    for (auto _ : state)
        Bench_Run(command);
    state.SetItemsProcessed((int64_t)state.iterations());
}

static void BM_Openssl_Verify(benchmark::State &state)
{
    std::string command = "openssl pkeyutl -verify -pubin -inkey " + Path("publisher.pub") + " -in " +
                          Path("big.sha") + " -sigfile " + Path("big.sig");
    for (auto _ : state)
        Bench_Run(command);
    state.SetItemsProcessed((int64_t)state.iterations());
}

static void BM_Bundles_Scan_20(benchmark::State &state)
{
    for (auto _ : state) {
        Bundles_ScanFolder(s_Key);
        state.PauseTiming();
        while (g_Bundles && g_Bundles->bundles.count > 0)
            Bundles_UnregisterLogicsAndRemove((Bundle *)LinkedList_GetFirst(&g_Bundles->bundles));
        state.ResumeTiming();
    }
    state.SetItemsProcessed((int64_t)state.iterations());
}

static void BM_Unzip_Test_20(benchmark::State &state)
{
    std::string command = "for f in " + Path("bundles") + "/*.bundle; do unzip -tqq \"$f\"; done";
    for (auto _ : state)
        Bench_Run(command);
    state.SetItemsProcessed((int64_t)state.iterations());
}

BENCHMARK(BM_Bundles_Install_1MiB_50Assets)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Unzip_Test)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Openssl_Verify)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Bundles_Scan_20)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Unzip_Test_20)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

static bool Prepare()
{
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/bench-bundles-XXXXXX";
    std::vector<char> folder(pattern.begin(), pattern.end());
    folder.push_back(0);
    if (!mkdtemp(folder.data()))
        return false;
    s_Folder = folder.data();
    if (!MakeKeys() || !MakeBundle(Path("big.bundle"), "aaaaaaaa-1111-4111-8111-111111111111", 50, 20972))
        return false;
    Bench_Run("openssl dgst -sha256 -binary -out " + Path("big.sha") + " " + Path("big.bundle") +
              " && openssl pkeyutl -sign -inkey " + Path("publisher.pem") + " -in " + Path("big.sha") + " -out " +
              Path("big.sig"));
    Bench_Run("mkdir -p " + Path("bundles"));
    for (int i = 0; i < 20; i++) {
        char id[40];
        snprintf(id, sizeof(id), "%08x-2222-4222-8222-222222222222", i + 1);
        if (!MakeBundle(Path("bundles/" + std::to_string(i) + ".bundle"), id, 3, 2000))
            return false;
    }
    if (chdir(s_Folder.c_str()) != 0)
        return false;
    s_Key = Bundles_LoadMasterKey(nullptr, nullptr);
    return s_Key != nullptr;
}

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    NLog_Initialize();
    if (!Prepare()) {
        fprintf(stderr, "could not make the keys and bundles in %s\n", s_Folder.c_str());
        return 1;
    }
    /* the services are absent: each asset's registration is refused, quietly */
    NLog_Shutdown();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double ours = reporter.Rate("BM_Bundles_Install_1MiB_50Assets/min_time:2.000/real_time");
    Bench_PrintRatio("install of a 1 MiB bundle, 50 assets", ours,
                     reporter.Rate("BM_Unzip_Test/min_time:2.000/real_time"), "per s", "unzip -t");
    Bench_PrintRatio("install of a 1 MiB bundle, 50 assets", ours,
                     reporter.Rate("BM_Sha256sum/min_time:2.000/real_time"), "per s", "sha256sum");
    Bench_PrintRatio("install of a 1 MiB bundle, 50 assets", ours,
                     reporter.Rate("BM_Openssl_Verify/min_time:2.000/real_time"), "per s", "openssl pkeyutl -verify");
    Bench_PrintRatio("start-up scan of 20 bundles", reporter.Rate("BM_Bundles_Scan_20/min_time:2.000/real_time"),
                     reporter.Rate("BM_Unzip_Test_20/min_time:2.000/real_time"), "per s", "unzip -t of each");
    ComPublicKey_DisposePtr(&s_Key);
    Bundles_Dispose();
    Bench_Run("rm -rf " + s_Folder);
    benchmark::Shutdown();
    return 0;
}
