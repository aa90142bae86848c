// An A4 300 dpi colour page (2480 x 3508) through the rotations, the colour
// chain and its steps. Each benchmark first times a memcpy of the page alone
// (the floor: a page copied into a reused buffer, nothing else running) and
// prints its own time as a ratio to it, beside its goal. It also keeps the
// older ratio to a memcpy timed right after each run, which finds the cache
// evicted by the effect and so flatters the ratio.
//
// Arguments: the threads that split the bands (0: as many as the library picks).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "BandPool.h"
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

// CPU time of the whole process: the band threads' work counts too.
double ProcessSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The floor: the median of several copies of the page into a reused buffer, timed alone.
double LoneMemcpySeconds()
{
    static std::vector<uint8_t> target(kPageBytes, 1);
    const auto &page = Page();
    std::vector<double> times;
    for (int i = 0; i < 9; ++i) {
        const auto t0 = Clock::now();
        std::memcpy(target.data(), page.data(), kPageBytes);
        benchmark::ClobberMemory();
        times.push_back(Since(t0));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Runs `op` each iteration (timed) and reports its time per page, its ratio to
// the lone memcpy and, beside it, `goal` (the ratio aimed at; 0: none). `prepare`
// runs untimed before each op (restoring the page).
template <typename Prepare, typename Op>
void RunAgainstFloor(benchmark::State &state, double goal, Prepare prepare, Op op)
{
    const unsigned threads = static_cast<unsigned>(state.range(0));
    const unsigned before = effects::detail::bandThreads();
    if (threads != 0)
        effects::detail::setBandThreads(threads);
    const double lone = LoneMemcpySeconds();
    std::vector<uint8_t> copyTarget(kPageBytes, 1);
    const auto &page = Page();
    double opSeconds = 0, afterSeconds = 0, cpu = 0;
    // One untimed run first: effects keep their scratch memory and threads between
    // pages, so the steady state per page is what a scan sees.
    prepare();
    op();
    for (auto _ : state) {
        prepare();
        const double c0 = ProcessSeconds();
        const auto t0 = Clock::now();
        op();
        const double s = Since(t0);
        cpu += ProcessSeconds() - c0;
        const auto t1 = Clock::now();
        std::memcpy(copyTarget.data(), page.data(), kPageBytes);
        benchmark::ClobberMemory();
        afterSeconds += Since(t1);
        state.SetIterationTime(s);
        opSeconds += s;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ms/page"] = opSeconds / n * 1e3;
    state.counters["cpu_ms/page"] = cpu / n * 1e3;
    state.counters["lone_memcpy_ms"] = lone * 1e3;
    state.counters["x_lone_memcpy"] = opSeconds / n / lone;
    state.counters["x_memcpy_after"] = opSeconds / afterSeconds;
    if (goal > 0)
        state.counters["goal_x"] = goal;
    state.counters["threads"] = effects::detail::bandThreads();
    effects::detail::setBandThreads(before);
}

void Nothing() { }

void BM_Memcpy(benchmark::State &state)
{
    std::vector<uint8_t> work(kPageBytes, 0);
    RunAgainstFloor(state, 0, Nothing, [&] {
        std::memcpy(work.data(), Page().data(), kPageBytes);
        benchmark::ClobberMemory();
    });
}

void BM_Rotate180(benchmark::State &state)
{
    std::vector<uint8_t> work = Page();
    CImageEffect fx;
    RunAgainstFloor(state, 0, Nothing, [&] { fx.Rotate_180(kHeight, kWidth, 24, work.data()); });
}

// In place: through the effect's scratch buffer and back.
void BM_Rotate90InPlace(benchmark::State &state)
{
    std::vector<uint8_t> work = Page();
    CImageEffect fx;
    uint32_t h = kHeight, w = kWidth;
    RunAgainstFloor(state, 0, Nothing, [&] {
        fx.Rotate90(h, w, 24, work.data());
        std::swap(h, w);
    });
}

void BM_Rotate270InPlace(benchmark::State &state)
{
    std::vector<uint8_t> work = Page();
    CImageEffect fx;
    uint32_t h = kHeight, w = kWidth;
    RunAgainstFloor(state, 0, Nothing, [&] {
        fx.Rotate270(h, w, 24, work.data());
        std::swap(h, w);
    });
}

// Into a second buffer, as the page pipeline turns a page into its next buffer.
// Goal: at most 5 lone memcpys of the page.
void BM_RotateInto(benchmark::State &state, uint32_t degrees)
{
    std::vector<uint8_t> target(kPageBytes, 0);
    CImageEffect fx;
    RunAgainstFloor(state, degrees == 180 ? 0 : 5, Nothing,
        [&] { fx.RotateInto(degrees, kHeight, kWidth, 24, Page().data(), kPageBytes, target.data(), kPageBytes); });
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

// Every colour effect of the chain switched on. Goal: under 30 ms, about 27
// lone memcpys of a page here.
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
    RunAgainstFloor(
        state, 27, [&] { std::memcpy(work.data(), Page().data(), kPageBytes); },
        [&] {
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
    RunAgainstFloor(
        state, 0, [&] { std::memcpy(work.data(), Page().data(), kPageBytes); },
        [&] {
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
    RunAgainstFloor(
        state, 0, [&] { std::memcpy(work.data(), Page().data(), kPageBytes); },
        [&] {
            SrcImgInfo info = PageInfo();
            fx.ColorAdjustAll(0, &info, work.data(), a);
        });
}

// The steps of the colour chain one at a time, to see where its time goes.
void BM_Step(benchmark::State &state, int step)
{
    std::vector<uint8_t> work(kPageBytes);
    CImageEffect fx;
    const SrcImgInfo info = PageInfo();
    const int curves[4] = {0, 0, 1, 0};
    RunAgainstFloor(
        state, 0, [&] { std::memcpy(work.data(), Page().data(), kPageBytes); },
        [&] {
            switch (step) {
            case 0:
                fx.Denoise(work.data(), kPageBytes, &info, 2);
                break;
            case 1:
                fx.GammaCorretion(work.data(), kPageBytes, 24, 1.8);
                break;
            case 2:
                fx.CorrectFading(work.data(), kPageBytes, &info, 1);
                break;
            case 3:
                fx.ColorCurse_Ajust(work.data(), kPageBytes, &info, curves);
                break;
            default:
                fx.DoSaturation(work.data(), kPageBytes, &info, 25);
                break;
            }
        });
}

} // namespace

BENCHMARK(BM_Memcpy)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rotate180)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rotate90InPlace)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rotate270InPlace)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RotateInto, 90, 90)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RotateInto, 270, 270)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RotateInto, 180, 180)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColorAdjustAllColour)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColorAdjustAllGray)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColorAdjustAllHalftone)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Step, Denoise, 0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Step, Gamma, 1)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Step, CorrectFading, 2)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Step, Curves, 3)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Step, Saturation, 4)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
