// An A4 300 dpi colour page (2480 x 3508) through each rotation and through the
// whole effect chain, in MB/s, each beside a plain memcpy of the same page timed
// in the same benchmark (the memory-bandwidth floor), as a ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "CImageEffect.h"

namespace {

constexpr uint32_t kWidth = 2480, kHeight = 3508;
constexpr size_t kPageBytes = size_t {kWidth} * kHeight * 3;

// A document-like page: white paper with light noise, lines of dark "text" and a photo block.
const std::vector<uint8_t> &Page()
{
    static const std::vector<uint8_t> page = [] {
        std::vector<uint8_t> p(kPageBytes);
        std::mt19937 rng(42);
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x) {
                uint8_t *px = &p[(size_t {y} * kWidth + x) * 3];
                const int noise = static_cast<int>(rng() % 7) - 3;
                int r = 245 + noise, g = 243 + noise, b = 238 + noise;
                const bool textLine = (y / 40) % 2 == 1 && y > 200 && y < 1600 && x > 150 && x < 2330;
                if (textLine && ((x / 9) % 4 != 3) && ((x * 7 + y * 3) % 11 < 6))
                    r = g = b = 30 + noise;
                if (y >= 1800 && y < 3000 && x >= 300 && x < 2200) { // photo block
                    r = (x * 255 / 2200 + noise) & 0xFF;
                    g = (y * 255 / 3000 + noise) & 0xFF;
                    b = ((x + y) * 255 / 5200 + noise) & 0xFF;
                }
                px[0] = static_cast<uint8_t>(std::clamp(r, 0, 255));
                px[1] = static_cast<uint8_t>(std::clamp(g, 0, 255));
                px[2] = static_cast<uint8_t>(std::clamp(b, 0, 255));
            }
        return p;
    }();
    return page;
}

using Clock = std::chrono::steady_clock;

// CPU time of this thread: on a shared, loaded machine it varies less than wall time.
double ThreadSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs `op` on the page each iteration (timed) and a memcpy of the page into a reused
// buffer (timed separately), then reports MB/s of both and op time / memcpy time.
template <typename Op> void RunAgainstFloor(benchmark::State &state, std::vector<uint8_t> &work, bool restore, Op op)
{
    std::vector<uint8_t> copyTarget(kPageBytes, 1);
    const auto &page = Page();
    double opSeconds = 0, copySeconds = 0, opCpu = 0, copyCpu = 0;
    // One untimed run first: effects keep their scratch memory between pages, so the
    // steady state per page is what a scan sees.
    if (restore)
        std::memcpy(work.data(), page.data(), kPageBytes);
    op();
    for (auto _ : state) {
        if (restore)
            std::memcpy(work.data(), page.data(), kPageBytes);
        const double c0 = ThreadSeconds();
        auto t0 = Clock::now();
        op();
        auto t1 = Clock::now();
        const double c1 = ThreadSeconds();
        std::memcpy(copyTarget.data(), page.data(), kPageBytes);
        benchmark::ClobberMemory();
        auto t2 = Clock::now();
        const double c2 = ThreadSeconds();
        opCpu += c1 - c0;
        copyCpu += c2 - c1;
        const double s = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(s);
        opSeconds += s;
        copySeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["MB/s"] = kPageBytes / 1e6 / (opSeconds / n);
    state.counters["memcpy_MB/s"] = kPageBytes / 1e6 / (copySeconds / n);
    state.counters["x_memcpy"] = opSeconds / copySeconds;
    state.counters["ms/page"] = opSeconds / n * 1e3;
    state.counters["cpu_ms/page"] = opCpu / n * 1e3;
    state.counters["cpu_x_memcpy"] = opCpu / copyCpu;
}

void BM_Memcpy(benchmark::State &state)
{
    std::vector<uint8_t> work(kPageBytes, 0);
    RunAgainstFloor(state, work, false, [&] {
        std::memcpy(work.data(), Page().data(), kPageBytes);
        benchmark::ClobberMemory();
    });
}

void BM_Rotate180(benchmark::State &state)
{
    std::vector<uint8_t> work = Page();
    CImageEffect fx;
    RunAgainstFloor(state, work, false, [&] { fx.Rotate_180(kHeight, kWidth, 24, work.data()); });
}

void BM_Rotate90(benchmark::State &state)
{
    std::vector<uint8_t> work = Page();
    CImageEffect fx;
    uint32_t h = kHeight, w = kWidth;
    RunAgainstFloor(state, work, false, [&] {
        fx.Rotate90(h, w, 24, work.data());
        std::swap(h, w);
    });
}

void BM_Rotate270(benchmark::State &state)
{
    std::vector<uint8_t> work = Page();
    CImageEffect fx;
    uint32_t h = kHeight, w = kWidth;
    RunAgainstFloor(state, work, false, [&] {
        fx.Rotate270(h, w, 24, work.data());
        std::swap(h, w);
    });
}

SrcImgInfo PageInfo()
{
    SrcImgInfo info {};
    info.bitsPerPixel = 24;
    info.ImageWidth = kWidth;
    info.ImageHeight = kHeight;
    info.ImageLineBytes = kWidth * 3;
    info.iResolution = 300;
    return info;
}

// Every colour effect of the chain switched on.
void BM_ColorAdjustAllColour(benchmark::State &state)
{
    std::vector<uint8_t> work(kPageBytes);
    CImageEffect fx;
    ColorAdjust a {};
    a.Brightness[0] = 20;
    a.Brightness[1] = -10;
    a.Contrast[0] = 30;
    a.ColorCurse[2] = 1;
    a.Gamma = 18;
    a.Threshold = 128;
    a.iDescreen = 1;
    a.iFade = 1;
    a.iImgOpposite = 1;
    a.Saturation = 25;
    RunAgainstFloor(state, work, true, [&] {
        SrcImgInfo info = PageInfo();
        fx.ColorAdjustAll(4, &info, work.data(), a);
    });
}

// Colour page to gray with descreen and gamma.
void BM_ColorAdjustAllGray(benchmark::State &state)
{
    std::vector<uint8_t> work(kPageBytes);
    CImageEffect fx;
    ColorAdjust a {};
    a.Gamma = 18;
    a.iDescreen = 1;
    RunAgainstFloor(state, work, true, [&] {
        SrcImgInfo info = PageInfo();
        fx.ColorAdjustAll(2, &info, work.data(), a);
    });
}

// Colour page to black and white through the halftone screen.
void BM_ColorAdjustAllHalftone(benchmark::State &state)
{
    std::vector<uint8_t> work(kPageBytes);
    CImageEffect fx;
    ColorAdjust a {};
    a.Gamma = 10;
    a.Threshold = -1;
    RunAgainstFloor(state, work, true, [&] {
        SrcImgInfo info = PageInfo();
        fx.ColorAdjustAll(0, &info, work.data(), a);
    });
}

} // namespace

BENCHMARK(BM_Memcpy)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rotate180)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rotate90)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rotate270)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColorAdjustAllColour)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColorAdjustAllGray)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColorAdjustAllHalftone)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
