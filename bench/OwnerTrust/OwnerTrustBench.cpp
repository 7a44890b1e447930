/* The enrolment's costs beside openssl on the same machine in the same run:
 * arming the verifier from a fresh code (PBKDF2 with 10000 iterations and
 * one base-point multiplication) beside `openssl kdf` PBKDF2 with as many
 * iterations; one SPAKE2+ step of the controller (the prover share in,
 * Y and cB out) beside one P-256 ECDH, the tree's own (the same mbedTLS
 * arithmetic) and `openssl speed ecdhp256`, one multiplication each; sealed messages (AES-128-CCM, 13-byte nonce, the method name as
 * associated data, 16-byte tag) beside `openssl speed -evp aes-128-ccm`. */
#include "Libs/OwnerTrust/OwnerTrust_Passcode.h"
#include "Libs/OwnerTrust/crypto.h"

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

constexpr uint32_t kIterations = 10000;
constexpr size_t kSmallMessage = 32;
constexpr size_t kFullMessage = 448 - 24;     /* the largest sealed plaintext on the default carrier */

void BM_ArmFromCode(benchmark::State &state)
{
    for (auto _ : state)
        if (OwnerTrust_Passcode_ArmFromCode("ABCD-EFGH-JKMN-PQRS", kIterations) != 0)
            state.SkipWithError("arming failed");
    OwnerTrust_Passcode_DisarmSessionVerifier();
    state.counters["ops_per_second"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

/* Begins a session and answers a prover share: what one "OtPake1" costs. */
void BM_Spake2pStep(benchmark::State &state)
{
    OwnerTrust_Passcode_ArmFromCode("ABCD-EFGH-JKMN-PQRS", kIterations);
    uint8_t x[32], X[65], out[OWNERTRUST_PASSCODE_STEP_MAX];
    MatterCrypto_P256_RandomScalar(x);
    MatterCrypto_P256_MulG(x, X);
    OwnerTrustPasscodeSession session;
    for (auto _ : state) {
        size_t length = 0;
        if (OwnerTrust_Passcode_BeginSession(&session) != 0 ||
            OwnerTrust_Passcode_Step(&session, X, sizeof(X), out, &length) != 0)
            state.SkipWithError("step failed");
    }
    OwnerTrust_Passcode_EndSession(&session);
    OwnerTrust_Passcode_DisarmSessionVerifier();
    state.counters["ops_per_second"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

/* One ECDH through the same primitives: a private scalar times the peer's
 * point, the x coordinate out. */
void BM_Ecdh(benchmark::State &state)
{
    uint8_t ours[97], peer[97], secret[32];
    MatterCrypto_P256_GenerateKeypair(ours);
    MatterCrypto_P256_GenerateKeypair(peer);
    for (auto _ : state) {
        if (MatterCrypto_P256_ECDH(ours, peer + 32, secret) != 0)
            state.SkipWithError("ECDH failed");
        benchmark::DoNotOptimize(secret);
    }
    state.counters["ops_per_second"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

void BM_SealMessage(benchmark::State &state)
{
    uint8_t key[16] = {7}, nonce[13] = {2}, tag[16];
    const char *method = "OtInfoRsp";
    std::vector<uint8_t> plain((size_t)state.range(0), 0x5A), cipher(plain.size());
    uint64_t counter = 0;
    for (auto _ : state) {
        for (int i = 0; i < 8; i++)
            nonce[1 + i] = (uint8_t)(counter >> (56 - 8 * i));
        counter++;
        if (MatterCrypto_AES128CCM_Encrypt(key, nonce, sizeof(nonce), (const uint8_t *)method, strlen(method),
                                           plain.data(), plain.size(), cipher.data(), tag, sizeof(tag)) != 0)
            state.SkipWithError("seal failed");
        benchmark::DoNotOptimize(cipher.data());
    }
    state.counters["ops_per_second"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ArmFromCode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Spake2pStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ecdh)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SealMessage)->Arg(kSmallMessage)->Arg(kFullMessage);

std::string KdfCommand(uint32_t iterations)
{
    return "openssl kdf -keylen 80 -kdfopt digest:SHA256 -kdfopt pass:ABCDEFGHJKMNPQRS "
           "-kdfopt hexsalt:00112233445566778899aabbccddeeff -kdfopt iter:" +
           std::to_string(iterations) + " PBKDF2";
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    /* openssl kdf runs as a whole process: its start-up, measured with one
     * iteration, is taken off so the figure is the derivation alone. */
    double kdfFull = Bench_SecondsPerCommand(KdfCommand(kIterations), 20);
    double kdfStart = Bench_SecondsPerCommand(KdfCommand(1), 20);
    double kdf = kdfFull > kdfStart ? 1.0 / (kdfFull - kdfStart) : 0;
    std::vector<double> ecdh = Bench_MachineReadable(Bench_Run("openssl speed -mr -seconds 1 ecdhp256"), "+F5:");
    double ecdhRate = ecdh.size() >= 3 ? ecdh[2] : 0;

    printf("\n");
    Bench_PrintRatio("Arm from a code (PBKDF2 x10000)", reporter.Rate("BM_ArmFromCode"), kdf, "ops/s");
    printf("%-34s (openssl kdf whole command: %.1f ops/s, process start %.1f ms)\n", "", 1.0 / kdfFull,
           kdfStart * 1e3);
    Bench_PrintRatio("SPAKE2+ step vs one ECDH", reporter.Rate("BM_Spake2pStep"), reporter.Rate("BM_Ecdh"), "ops/s",
                     "mbedTLS ECDH");
    Bench_PrintRatio("SPAKE2+ step vs one ECDH", reporter.Rate("BM_Spake2pStep"), ecdhRate, "ops/s");
    Bench_PrintRatio("P-256 ECDH (mbedTLS)", reporter.Rate("BM_Ecdh"), ecdhRate, "ops/s");
    for (size_t size : {kSmallMessage, kFullMessage}) {
        std::vector<double> ccm = Bench_MachineReadable(
            Bench_Run("openssl speed -mr -seconds 1 -bytes " + std::to_string(size) + " -evp aes-128-ccm"), "+F:");
        double messages = ccm.size() >= 3 ? ccm.back() / (double)size : 0;
        std::string what = "Sealed messages of " + std::to_string(size) + " B";
        Bench_PrintRatio(what.c_str(), reporter.Rate("BM_SealMessage/" + std::to_string(size)), messages, "msg/s");
    }
    benchmark::Shutdown();
    return 0;
}
