/* crc16 against zlib's crc32 over the same buffers. zlib's CRC is the
 * reference: the ratio printed at the end is what the link and time-series
 * code pays per byte compared with a well-tuned checksum on this machine. */
#include "Libs/Checksum/crc16.h"
#include "Libs/Checksum/crc32.h"

#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <stdio.h>
#include <string.h>
#include <map>
#include <string>
#include <vector>

static std::vector<uint8_t> MakeBuffer(size_t n)
{
    std::vector<uint8_t> data(n);
    for (size_t i = 0; i < n; i++)
        data[i] = (uint8_t)(i * 131 + (i >> 7));
    return data;
}

static void BM_crc16(benchmark::State &state)
{
    std::vector<uint8_t> data = MakeBuffer((size_t)state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(crc16(0xFFFF, data.data(), (uint32_t)data.size()));
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

static void BM_zlib_crc32(benchmark::State &state)
{
    std::vector<uint8_t> data = MakeBuffer((size_t)state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0, data.data(), (uInt)data.size()));
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

/* 500 bytes is the largest link frame body; 64 KiB stands for files. */
BENCHMARK(BM_crc16)->Arg(500)->Arg(65536);
BENCHMARK(BM_zlib_crc32)->Arg(500)->Arg(65536);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char *size : {"500", "65536"}) {
        double crc16Rate = reporter.Rate(std::string("BM_crc16/") + size);
        double crc32Rate = reporter.Rate(std::string("BM_zlib_crc32/") + size);
        if (crc16Rate > 0 && crc32Rate > 0)
            printf("%6s bytes: crc16 %8.1f MB/s, zlib crc32 %8.1f MB/s, crc16/crc32 = %.3f\n", size,
                   crc16Rate / 1e6, crc32Rate / 1e6, crc16Rate / crc32Rate);
    }
    benchmark::Shutdown();
    return 0;
}
