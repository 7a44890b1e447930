/* The RSA, AES and PBKDF2 wrappers beside openssl on the same machine in
 * the same run. openssl is the reference: the ratios printed at the end say
 * what the libtomcrypt (over each arithmetic back end the build links) and
 * mbedTLS paths cost compared with a tuned library, which is what matters
 * when a key is made at first start, every point-exchange message is signed
 * and checked, or a locked key is opened with 200000 iterations. */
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

/* The private key every signature benchmark uses, as DER: made once, then
 * read into each arithmetic back end (a key's numbers belong to the back
 * end that read it). */
const std::vector<uint8_t> &PrivateDer()
{
    static std::vector<uint8_t> der;
    if (der.empty()) {
        ComKey *key = nullptr;
        ComKey_InitializePtr(&key);
        ComKey_Generate(key, ComKey_Size_2048);
        uint8_t out[2048];
        uint32_t length = 0;
        ComKey_ToBytes(key, ComKey_Export_PRIVATE, out, sizeof(out), &length);
        der.assign(out, out + length);
        ComKey_DisposePtr(&key);
    }
    return der;
}

/* The back end the build installed, and libtommath beside it in a GMP
 * build, which links both. */
struct MathBackEnd {
    std::string name;
    ltc_math_descriptor math;
    ComKey *privateKey = nullptr;
    ComKey *publicKey = nullptr;
};

std::vector<MathBackEnd> &BackEnds()
{
    static std::vector<MathBackEnd> all;
    if (all.empty()) {
        YRL_RSA_InitializeLib();
        all.push_back({ComKey_MathName(), ltc_mp});
#if VEXA_MATH_GMP
        all.push_back({"libtommath", ltm_desc});
#endif
    }
    return all;
}

/* Installs the back end and gives its copy of the key pair. */
MathBackEnd &UseBackEnd(size_t which)
{
    PrivateDer();
    MathBackEnd &backEnd = BackEnds().at(which);
    ltc_mp = backEnd.math;
    if (!backEnd.privateKey) {
        ComKey_InitializePtr(&backEnd.privateKey);
        ComKey_FromBytes(backEnd.privateKey, PrivateDer().data(), (uint32_t)PrivateDer().size());
        uint8_t der[600];
        uint32_t length = 0;
        ComKey_ToBytes(backEnd.privateKey, ComKey_Export_PUBLIC, der, sizeof(der), &length);
        ComKey_InitializePtr(&backEnd.publicKey);
        ComKey_FromBytes(backEnd.publicKey, der, length);
    }
    return backEnd;
}

/* 36 bytes, what openssl speed signs: the ratio compares the RSA
 * arithmetic, not SHA-256 over a longer message that openssl's loop does
 * not hash. */
const std::vector<uint8_t> &Message()
{
    static std::vector<uint8_t> data(36, 0x5A);
    return data;
}

void BM_RsaGenerate2048(benchmark::State &state)
{
    UseBackEnd(0);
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
    MathBackEnd &backEnd = UseBackEnd((size_t)state.range(0));
    state.SetLabel(backEnd.name);
    uint8_t signature[256];
    for (auto _ : state) {
        uint32_t length = sizeof(signature);
        if (ComKey_CreateSignature(backEnd.privateKey, Message().data(), (uint32_t)Message().size(), signature,
                                   &length) != 0)
            state.SkipWithError("sign failed");
    }
    state.counters["ops_per_second"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    UseBackEnd(0);
}

void BM_RsaVerify2048(benchmark::State &state)
{
    MathBackEnd &backEnd = UseBackEnd((size_t)state.range(0));
    state.SetLabel(backEnd.name);
    uint8_t signature[256];
    uint32_t length = sizeof(signature);
    ComKey_CreateSignature(backEnd.privateKey, Message().data(), (uint32_t)Message().size(), signature, &length);
    for (auto _ : state)
        if (ComKey_VerifySignature(backEnd.publicKey, Message().data(), (uint32_t)Message().size(), signature,
                                   length) != 0)
            state.SkipWithError("verify failed");
    state.counters["ops_per_second"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    UseBackEnd(0);
}

void BackEndArguments(benchmark::internal::Benchmark *b)
{
    for (size_t i = 0; i < BackEnds().size(); i++)
        b->Arg((int64_t)i);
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
BENCHMARK(BM_RsaSign2048)->Apply(BackEndArguments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RsaVerify2048)->Apply(BackEndArguments)->Unit(benchmark::kMicrosecond);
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
    for (size_t i = 0; i < BackEnds().size(); i++) {
        std::string arg = "/" + std::to_string(i);
        std::string sign = "RSA-2048 sign, " + BackEnds()[i].name;
        std::string verify = "RSA-2048 verify, " + BackEnds()[i].name;
        Bench_PrintRatio(sign.c_str(), reporter.Rate("BM_RsaSign2048" + arg), rsa.size() >= 4 ? rsa[2] : 0, "ops/s");
        Bench_PrintRatio(verify.c_str(), reporter.Rate("BM_RsaVerify2048" + arg), rsa.size() >= 4 ? rsa[3] : 0,
                         "ops/s");
    }
    printf("(RSA arithmetic of this build: %s; openssl speed signs with its own 2048-bit key, e = 65537, "
           "the same sizes as ours)\n",
           ComKey_MathName());
    Bench_PrintRatio("AES-256-CBC 16 KiB", reporter.Rate("BM_Aes256CbcEncrypt/16384") / 1e6,
               aes.size() >= 3 ? aes.back() / 1e6 : 0, "MB/s");
    Bench_PrintRatio("PBKDF2-SHA256 x200000", reporter.Rate("BM_Pbkdf2Sha256_200000/iterations:5"), kdf, "keys/s");
    printf("(openssl genrsa and kdf are timed as whole commands, process start included)\n");
    benchmark::Shutdown();
    return 0;
}
