// Decodes per second of the status module (loaded from the built plug-in),
// printed against the floor: a straightforward cJSON object of the same
// shape built and printed in this process, as the ratio_to_floor counter
// (above 1: faster than the floor).
#include "module_api.h"

#include <benchmark/benchmark.h>
#include <cjson/cJSON.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <string>
#include <vector>

namespace {

module_parse_information_fn g_parse = nullptr;
module_mem_free_fn g_free = nullptr;

std::vector<unsigned char> StaticBlob()
{
    std::vector<unsigned char> b(320, 0);
    std::memcpy(b.data(), "V1.02", 5);
    std::memcpy(b.data() + 84, "KLM9346X0001", 12);
    b[116] = 192, b[117] = 168, b[118] = 1, b[119] = 10;
    for (size_t off = 120; off < 200; off += 4)
        b[off] = static_cast<unsigned char>(off), b[off + 1] = 0x12;
    return b;
}

std::vector<unsigned char> DynamicBlob()
{
    std::vector<unsigned char> b(392, 0);
    b[2] = 3, b[3] = 2, b[6] = 80, b[7] = 60;
    std::memcpy(b.data() + 22, "alice", 5);
    const unsigned char slots[] = {0x29, 0x20, 0x10, 0x30, 5, 0, 0, 0, 0x56, 0x04, 0, 0, 7, 0, 0, 0};
    std::memcpy(b.data() + 74, slots, sizeof slots);
    std::memcpy(b.data() + 360, "HOST-7", 6);
    return b;
}

// Floor: 40 fields (30 numbers, 10 short strings) into a cJSON object, printed.
void FloorOnce()
{
    cJSON *o = cJSON_CreateObject();
    char key[16];
    for (int i = 0; i < 30; ++i) {
        std::snprintf(key, sizeof key, "n%d", i);
        cJSON_AddNumberToObject(o, key, 4660.0 * i);
    }
    for (int i = 0; i < 10; ++i) {
        std::snprintf(key, sizeof key, "s%d", i);
        cJSON_AddStringToObject(o, key, "V1.02");
    }
    char *p = cJSON_PrintUnformatted(o);
    benchmark::DoNotOptimize(static_cast<const char *>(p));
    cJSON_free(p);
    cJSON_Delete(o);
}

double SecondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Times the decodes, then as many floor builds, and reports both rates and their ratio.
void Decode(benchmark::State &state, PRINTER_INFO_TYPE kind, std::vector<unsigned char> blob)
{
    int64_t n = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        char *text = nullptr;
        if (g_parse(kind, blob.data(), &text, nullptr) != 0 || text == nullptr) {
            state.SkipWithError("decode failed");
            return;
        }
        benchmark::DoNotOptimize(static_cast<const char *>(text));
        g_free(text);
        ++n;
    }
    double decodeSeconds = SecondsSince(t0);

    auto t1 = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < n; ++i)
        FloorOnce();
    double floorSeconds = SecondsSince(t1);

    if (n > 0 && decodeSeconds > 0 && floorSeconds > 0) {
        state.counters["decodes_per_s"] = n / decodeSeconds;
        state.counters["floor_per_s"] = n / floorSeconds;
        state.counters["ratio_to_floor"] = floorSeconds / decodeSeconds;
    }
}

void BM_StaticDecode(benchmark::State &state) { Decode(state, 0, StaticBlob()); }
void BM_DynamicDecode(benchmark::State &state) { Decode(state, 1, DynamicBlob()); }

BENCHMARK(BM_StaticDecode);
BENCHMARK(BM_DynamicDecode);

} // namespace

int main(int argc, char **argv)
{
    void *h = dlopen(KELMAR_MODULE_9346_PATH, RTLD_LAZY);
    if (h == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", KELMAR_MODULE_9346_PATH, dlerror());
        return 1;
    }
    g_parse = reinterpret_cast<module_parse_information_fn>(dlsym(h, "module_parse_information"));
    g_free = reinterpret_cast<module_mem_free_fn>(dlsym(h, "module_mem_free"));
    if (g_parse == nullptr || g_free == nullptr) {
        std::fprintf(stderr, "module entry points missing\n");
        return 1;
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    dlclose(h);
    return 0;
}
