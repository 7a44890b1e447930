/* ComValue wire encode and decode, in values a second, beside a memcpy of
 * the same bytes. Every message header is a handful of wire values, so this
 * is the per-field cost of the network layer; the "x_memcpy" counter is the
 * codec's time over memcpy's for the same bytes, measured in the same run so
 * it holds on a noisy machine. */
#include "Libs/Communication/Buffer.h"
#include "Libs/Communication/ComValue.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string.h>

namespace {

/* The fields of a typical header: id, sequence, network, function,
 * channel, method, and a point value. */
constexpr int kValues = 8;

struct HeaderValues {
    ComValue values[kValues];
    HeaderValues()
    {
        const char *texts[kValues] = {
            "UUID(a3d1e733-0000-0000-0000-001122334455)", "UI64(123456789)",
            "UUID(01234567-89ab-cdef-fedc-ba9876543210)", "STRING(Core)",
            "STRING(VirtualDevice)", "STRING(point)", "DOUBLE(21.5)", "BOOL(True)"};
        for (int i = 0; i < kValues; i++)
            ComValue_Parse(texts[i], &values[i]);
    }
};

uint32_t Encode(const HeaderValues &h, uint8_t *storage, uint32_t size)
{
    Buffer buffer;
    Buffer_Set(&buffer, storage, size);
    for (int i = 0; i < kValues; i++)
        Buffer_AddComValue(&buffer, &h.values[i]);
    return buffer.length;
}

/* Nanoseconds per memcpy of n bytes, timed here so both figures share the
 * machine's state. */
double MemcpyNanoseconds(const uint8_t *source, uint32_t n)
{
    static uint8_t target[1024];
    const int rounds = 200000;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; i++) {
        benchmark::DoNotOptimize(source);
        memcpy(target, source, n);
        benchmark::ClobberMemory();
    }
    auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(end - start).count() / rounds;
}

void Finish(benchmark::State &state, double nanoseconds, const uint8_t *bytes, uint32_t n)
{
    state.SetItemsProcessed((int64_t)state.iterations() * kValues);
    state.SetBytesProcessed((int64_t)state.iterations() * n);
    double perCopy = MemcpyNanoseconds(bytes, n);
    double perRound = nanoseconds / (double)state.iterations();
    state.counters["x_memcpy"] = perCopy > 0 ? perRound / perCopy : 0;
}

} // namespace

static void BM_ComValue_WireEncode(benchmark::State &state)
{
    HeaderValues h;
    uint8_t storage[1024];
    uint32_t n = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        n = Encode(h, storage, sizeof(storage));
        benchmark::DoNotOptimize(storage);
        benchmark::ClobberMemory();
    }
    auto end = std::chrono::steady_clock::now();
    Finish(state, std::chrono::duration<double, std::nano>(end - start).count(), storage, n);
}

static void BM_ComValue_WireDecode(benchmark::State &state)
{
    HeaderValues h;
    uint8_t storage[1024];
    uint32_t n = Encode(h, storage, sizeof(storage));
    ComValue out[kValues];
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        Buffer buffer;
        Buffer_Set(&buffer, storage, sizeof(storage));
        Buffer_ForwardWrite(&buffer, n);
        for (int i = 0; i < kValues; i++)
            Buffer_ReadComValue(&buffer, &out[i]);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    auto end = std::chrono::steady_clock::now();
    Finish(state, std::chrono::duration<double, std::nano>(end - start).count(), storage, n);
}

/* The reference alone, in the same units. */
static void BM_ComValue_Memcpy(benchmark::State &state)
{
    HeaderValues h;
    uint8_t storage[1024];
    uint8_t target[1024];
    uint32_t n = Encode(h, storage, sizeof(storage));
    for (auto _ : state) {
        benchmark::DoNotOptimize(storage);
        memcpy(target, storage, n);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * kValues);
    state.SetBytesProcessed((int64_t)state.iterations() * n);
}

BENCHMARK(BM_ComValue_WireEncode);
BENCHMARK(BM_ComValue_WireDecode);
BENCHMARK(BM_ComValue_Memcpy);
