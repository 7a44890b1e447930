/* The JSON body codec on a 200-byte document (plain text) and a 10 KB one
 * (compressed), beside zlib's compress2 at level 6 of the same bytes. Each
 * codec run also measures zlib on the same text in the same process and
 * prints the ratio as "x_zlib", so the figure holds on a noisy machine. */
#include "Libs/Communication/ComMessage.h"

#include <benchmark/benchmark.h>
#include <jansson.h>
#include <zlib.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

/* A device-list reply of about the given size. */
std::string DocumentText(size_t approximate)
{
    std::string text = "{\"code\":0,\"data\":[";
    for (int i = 0; text.size() < approximate; i++) {
        if (i)
            text += ",";
        text += "{\"id\":\"dev" + std::to_string(i) + "\",\"value\":" + std::to_string(i * 3) + ",\"on\":true}";
    }
    return text + "]}";
}

std::string Compact(json_t *doc)
{
    char *text = json_dumps(doc, JSON_COMPACT);
    std::string out = text;
    json_malloc_t allocate;
    json_free_t release;
    json_get_alloc_funcs(&allocate, &release);
    release(text);
    return out;
}

/* Seconds of one zlib compress2 (level 6) of the text, averaged. */
double ZlibSecondsPerCall(const std::string &text)
{
    std::vector<Bytef> out(compressBound((uLong)text.size()));
    const int reps = 200;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; i++) {
        uLongf size = (uLongf)out.size();
        compress2(out.data(), &size, (const Bytef *)text.data(), (uLong)text.size(), 6);
        benchmark::DoNotOptimize(out.data());
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / reps;
}

void BM_ComMessage_SetJSON(benchmark::State &state)
{
    json_t *doc = json_loads(DocumentText((size_t)state.range(0)).c_str(), 0, nullptr);
    std::string text = Compact(doc);
    double zlib = ZlibSecondsPerCall(text);
    ComMessage m;
    ComMessage_Initialize(&m, ComMessage_Type_Request, -1);
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        Buffer_Reset(&m.body);
        benchmark::DoNotOptimize(ComMessage_SetJSON(&m, doc));
    }
    double each = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                  (double)state.iterations();
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
    state.counters["text_bytes"] = (double)text.size();
    state.counters["body_bytes"] = (double)m.body.length;
    state.counters["x_zlib"] = each / zlib;
    ComMessage_Dispose(&m);
    json_decref(doc);
}

void BM_ComMessage_ReadJSON(benchmark::State &state)
{
    json_t *doc = json_loads(DocumentText((size_t)state.range(0)).c_str(), 0, nullptr);
    std::string text = Compact(doc);
    double zlib = ZlibSecondsPerCall(text);
    ComMessage m;
    ComMessage_Initialize(&m, ComMessage_Type_Request, -1);
    ComMessage_SetJSON(&m, doc);
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        Buffer_ResetRead(&m.body);
        json_t *value = ComMessage_ReadJSON(&m);
        benchmark::DoNotOptimize(value);
        json_decref(value);
    }
    double each = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                  (double)state.iterations();
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
    state.counters["x_zlib"] = each / zlib;
    ComMessage_Dispose(&m);
    json_decref(doc);
}

/* The reference on its own line: zlib's compress2 of the same text. */
void BM_zlib_compress2(benchmark::State &state)
{
    json_t *doc = json_loads(DocumentText((size_t)state.range(0)).c_str(), 0, nullptr);
    std::string text = Compact(doc);
    std::vector<Bytef> out(compressBound((uLong)text.size()));
    for (auto _ : state) {
        uLongf size = (uLongf)out.size();
        benchmark::DoNotOptimize(compress2(out.data(), &size, (const Bytef *)text.data(), (uLong)text.size(), 6));
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
    json_decref(doc);
}

} // namespace

BENCHMARK(BM_ComMessage_SetJSON)->Arg(200)->Arg(10 * 1024);
BENCHMARK(BM_ComMessage_ReadJSON)->Arg(200)->Arg(10 * 1024);
BENCHMARK(BM_zlib_compress2)->Arg(200)->Arg(10 * 1024);
