/* The RSA, AES and PBKDF2 wrappers beside openssl on the same machine in
 * the same run. openssl is the reference: the ratios printed at the end say
 * what the libtomcrypt/libtommath and mbedTLS paths cost compared with a
 * tuned library, which is what matters when a key is made at first start or
 * a locked key is opened with 200000 iterations. */
#include "Libs/Encryption/AES.h"
#include "Libs/Encryption/ComKey.h"

#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <chrono>
#include <map>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

ComKey *SharedKey()
{
    static ComKey *key = nullptr;
    if (!key) {
        ComKey_InitializePtr(&key);
        ComKey_Generate(key, ComKey_Size_2048);
    }
    return key;
}

ComKey *SharedPublicKey()
{
    static ComKey *key = nullptr;
    if (!key) {
        uint8_t der[600];
        uint32_t length = 0;
        ComKey_ToBytes(SharedKey(), ComKey_Export_PUBLIC, der, sizeof(der), &length);
        ComKey_InitializePtr(&key);
        ComKey_FromBytes(key, der, length);
    }
    return key;
}

const std::vector<uint8_t> &Message()
{
    static std::vector<uint8_t> data(500, 0x5A);
    return data;
}

void BM_RsaGenerate2048(benchmark::State &state)
{
    ComKey *key = nullptr;
    ComKey_InitializePtr(&key);
    for (auto _ : state)
        if (ComKey_Generate(key, ComKey_Size_2048) != 0)
            state.SkipWithError("generation failed");
    ComKey_DisposePtr(&key);
    state.counters["ops_per_second"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

void BM_RsaSign2048(benchmark::State &state)
{
    ComKey *key = SharedKey();
    uint8_t signature[256];
    for (auto _ : state) {
        uint32_t length = sizeof(signature);
        if (ComKey_CreateSignature(key, Message().data(), (uint32_t)Message().size(), signature, &length) != 0)
            state.SkipWithError("sign failed");
    }
    state.counters["ops_per_second"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

void BM_RsaVerify2048(benchmark::State &state)
{
    uint8_t signature[256];
    uint32_t length = sizeof(signature);
    ComKey_CreateSignature(SharedKey(), Message().data(), (uint32_t)Message().size(), signature, &length);
    for (auto _ : state)
        if (ComKey_VerifySignature(SharedPublicKey(), Message().data(), (uint32_t)Message().size(), signature,
                                   length) != 0)
            state.SkipWithError("verify failed");
    state.counters["ops_per_second"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

void BM_Aes256CbcEncrypt(benchmark::State &state)
{
    YRL_AESKey key;
    memset(&key, 0x11, sizeof(key));
    key.keyLength = 32;
    std::vector<uint8_t> plain((size_t)state.range(0), 0x22), cipher(plain.size() + 16);
    for (auto _ : state) {
        uint32_t length = (uint32_t)cipher.size();
        if (YRL_AESEncryption_QuickEncrypt(&key, plain.data(), (uint32_t)plain.size(), cipher.data(), &length) != 0)
            state.SkipWithError("encrypt failed");
        benchmark::DoNotOptimize(cipher.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

void BM_Pbkdf2Sha256_200000(benchmark::State &state)
{
    uint8_t salt[64] = {1}, out[32];
    const char *password = "password";
    for (auto _ : state)
        if (YRL_PBKDF2_HMAC_SHA256((const uint8_t *)password, strlen(password), salt, sizeof(salt), 200000, out,
                                   sizeof(out)) != 0)
            state.SkipWithError("derivation failed");
    state.counters["ops_per_second"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_RsaGenerate2048)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_RsaSign2048)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RsaVerify2048)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Aes256CbcEncrypt)->Arg(16384);
BENCHMARK(BM_Pbkdf2Sha256_200000)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::vector<double> rsa = Bench_MachineReadable(Bench_Run("openssl speed -mr -seconds 1 rsa2048"), "+F2:");
    std::vector<double> aes =
        Bench_MachineReadable(Bench_Run("openssl speed -mr -seconds 1 -bytes 16384 -evp aes-256-cbc"), "+F:");
    double generate = Bench_CommandsPerSecond("openssl genrsa 2048", 8);
    double kdf = Bench_CommandsPerSecond("openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt pass:password "
                                   "-kdfopt hexsalt:01 -kdfopt iter:200000 PBKDF2",
                                   5);

    printf("\n");
    Bench_PrintRatio("RSA-2048 key generation", reporter.Rate("BM_RsaGenerate2048/iterations:8"), generate, "keys/s");
    Bench_PrintRatio("RSA-2048 sign", reporter.Rate("BM_RsaSign2048"), rsa.size() >= 4 ? rsa[2] : 0, "ops/s");
    Bench_PrintRatio("RSA-2048 verify", reporter.Rate("BM_RsaVerify2048"), rsa.size() >= 4 ? rsa[3] : 0, "ops/s");
    Bench_PrintRatio("AES-256-CBC 16 KiB", reporter.Rate("BM_Aes256CbcEncrypt/16384") / 1e6,
               aes.size() >= 3 ? aes.back() / 1e6 : 0, "MB/s");
    Bench_PrintRatio("PBKDF2-SHA256 x200000", reporter.Rate("BM_Pbkdf2Sha256_200000/iterations:5"), kdf, "keys/s");
    printf("(openssl genrsa and kdf are timed as whole commands, process start included)\n");
    benchmark::Shutdown();
    return 0;
}
