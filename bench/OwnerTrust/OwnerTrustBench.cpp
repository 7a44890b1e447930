/* The enrolment's costs beside openssl on the same machine in the same run:
 * arming the verifier from a fresh code (PBKDF2 with 10000 iterations and
 * one base-point multiplication) beside `openssl kdf` PBKDF2 with as many
 * iterations; one SPAKE2+ step of the controller (the prover share in,
 * Y and cB out) beside `openssl speed ecdhp256`, one P-256 multiplication
 * each; sealed messages (AES-128-CCM, 13-byte nonce, the method name as
 * associated data, 16-byte tag) beside `openssl speed -evp aes-128-ccm`. */
#include "Libs/OwnerTrust/OwnerTrust_Passcode.h"
#include "Libs/OwnerTrust/crypto.h"

#include <benchmark/benchmark.h>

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
BENCHMARK(BM_SealMessage)->Arg(kSmallMessage)->Arg(kFullMessage);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            auto it = run.counters.find("ops_per_second");
            if (it != run.counters.end())
                rates[run.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

std::string Run(const std::string &command)
{
    std::string out;
    FILE *pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

/* The fields after each ":" of the first line that starts with prefix. */
std::vector<double> MachineReadable(const std::string &out, const std::string &prefix)
{
    std::vector<double> fields;
    size_t at = out.find(prefix);
    if (at == std::string::npos)
        return fields;
    size_t end = out.find('\n', at);
    std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    size_t colon;
    while ((colon = line.find(':')) != std::string::npos) {
        line = line.substr(colon + 1);
        fields.push_back(atof(line.c_str()));
    }
    return fields;
}

double SecondsPerCommand(const std::string &command, int runs)
{
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; i++)
        Run(command);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

void PrintRatio(const char *what, double ours, double theirs, const char *unit)
{
    if (ours > 0 && theirs > 0)
        printf("%-34s ours %12.1f %s, openssl %12.1f %s, ours/openssl = %.3f\n", what, ours, unit, theirs, unit,
               ours / theirs);
    else
        printf("%-34s ours %12.1f %s, openssl unavailable\n", what, ours, unit);
}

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
    double kdfFull = SecondsPerCommand(KdfCommand(kIterations), 20);
    double kdfStart = SecondsPerCommand(KdfCommand(1), 20);
    double kdf = kdfFull > kdfStart ? 1.0 / (kdfFull - kdfStart) : 0;
    std::vector<double> ecdh = MachineReadable(Run("openssl speed -mr -seconds 1 ecdhp256"), "+F5:");
    double ecdhRate = ecdh.size() >= 3 ? ecdh[2] : 0;

    printf("\n");
    PrintRatio("Arm from a code (PBKDF2 x10000)", reporter.rates["BM_ArmFromCode"], kdf, "ops/s");
    printf("%-34s (openssl kdf whole command: %.1f ops/s, process start %.1f ms)\n", "", 1.0 / kdfFull,
           kdfStart * 1e3);
    PrintRatio("SPAKE2+ step vs one ECDH", reporter.rates["BM_Spake2pStep"], ecdhRate, "ops/s");
    for (size_t size : {kSmallMessage, kFullMessage}) {
        std::vector<double> ccm = MachineReadable(
            Run("openssl speed -mr -seconds 1 -bytes " + std::to_string(size) + " -evp aes-128-ccm"), "+F:");
        double messages = ccm.size() >= 3 ? ccm.back() / (double)size : 0;
        std::string what = "Sealed messages of " + std::to_string(size) + " B";
        PrintRatio(what.c_str(), reporter.rates["BM_SealMessage/" + std::to_string(size)], messages, "msg/s");
    }
    benchmark::Shutdown();
    return 0;
}
