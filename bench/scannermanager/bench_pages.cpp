// One A4 300 dpi page (2480 x 3508) through the page assembly as the scan
// device hands it over: 1 MiB data blocks, effects on each block, page file
// and cache file. The floor, timed in the same iteration, writes the same
// bytes in the same blocks to two files and deletes them: what assembly must
// do at least. Ratios are printed as x_floor.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/paths/paths.h"
#include "scannermanager/ScanedImgEffectManager.h"

using namespace scannermanager;

namespace {

constexpr int kWidth = 2480, kHeight = 3508;
constexpr size_t kBlock = 0x100000;

std::vector<uint8_t> Page(int bpp) {
    std::vector<uint8_t> p(size_t(kWidth) * kHeight * size_t(bpp));
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = uint8_t((i * 131 + i / 7919) & 0xFF);
    return p;
}

int Quiet(void *, int, ScanDataBlock *, long) { return 0; }

// The page through the manager, block by block.
void Assemble(ScanedImgEffectManager &m, ScanJob &job, const std::vector<uint8_t> &page, std::vector<uint8_t> &buf,
              int bpp) {
    ScanDataBlock block{};
    block.job = &job;
    ScanedImages pages;
    m.phaseCallback = Quiet;
    m.scanedImages = &pages;
    job.pageCount = 0;
    m.beginScan(&block);
    block.dataType = bpp == 3 ? ScanData_RGB : ScanData_Gray;
    block.bytesPerPixel = bpp;
    block.width = kWidth;
    block.length = job.bytesPerLine;
    m.onScanPhase(ScanPhase_page_start, &block, 0);
    const size_t rowBytes = size_t(job.bytesPerLine);
    const size_t rowsPerBlock = kBlock / rowBytes;
    for (size_t row = 0; row < size_t(kHeight); row += rowsPerBlock) {
        const size_t rows = std::min(rowsPerBlock, size_t(kHeight) - row);
        std::copy(page.begin() + long(row * rowBytes), page.begin() + long((row + rows) * rowBytes), buf.begin());
        block.data = buf.data();
        block.lines = int(rows);
        block.length = int64_t(rows * rowBytes);
        m.onScanPhase(ScanPhase_page_scanning, &block, long(block.length));
        block.linesDone += int(rows);
    }
    clearBlockFields(block);
    m.onScanPhase(ScanPhase_page_end, &block, 0);
    m.endScan(true);
    clearScanedImages(pages);
}

// The same bytes in the same blocks into two files, then both deleted.
void Floor(const std::string &dir, const std::vector<uint8_t> &page) {
    const std::string a = dir + "/floor_a.raw", b = dir + "/floor_b.raw";
    for (size_t at = 0; at < page.size(); at += kBlock) {
        const size_t n = std::min(kBlock, page.size() - at);
        for (const std::string &path : {a, b}) {
            FILE *f = std::fopen(path.c_str(), "ab+");
            std::fwrite(page.data() + at, 1, n, f);
            std::fclose(f);
        }
    }
    std::remove(a.c_str());
    std::remove(b.c_str());
}

void Run(benchmark::State &state, int bpp, void (*configure)(ScanSetting &)) {
    const std::vector<uint8_t> page = Page(bpp);
    std::vector<uint8_t> buf(kBlock);
    const std::string dir = platform::makePrivateDir("bench-floor");
    ScanJob job{};
    job.bytesPerPixel = bpp;
    job.pixelsPerLine = kWidth;
    job.lines = kHeight;
    job.bytesPerLine = kWidth * bpp;
    job.totalBytes = int64_t(job.bytesPerLine) * kHeight;
    job.setting.resolution = 300;
    job.setting.gamma = 10;
    job.setting.threshold = 127;
    job.setting.colorType = bpp == 3 ? 2 : 1;
    configure(job.setting);
    ScanedImgEffectManager m;
    double ours = 0, floor = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        Assemble(m, job, page, buf, bpp);
        auto t1 = std::chrono::steady_clock::now();
        Floor(dir, page);
        auto t2 = std::chrono::steady_clock::now();
        const double s = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(s);
        ours += s;
        floor += std::chrono::duration<double>(t2 - t1).count();
    }
    ::rmdir(dir.c_str());
    const double n = double(state.iterations());
    state.counters["ms/page"] = ours / n * 1e3;
    state.counters["floor_ms/page"] = floor / n * 1e3;
    state.counters["x_floor"] = ours / floor;
}

void BM_ColourNoEffects(benchmark::State &state) {
    Run(state, 3, [](ScanSetting &) {});
}

void BM_ColourCurvesBrightnessFade(benchmark::State &state) {
    Run(state, 3, [](ScanSetting &s) {
        s.curver[2] = 3;
        s.bright[0] = 20;
        s.contrast[0] = 15;
        s.gamma = 18;
        s.fade = 1;
    });
}

void BM_ColourCurvesBrightness(benchmark::State &state) {
    Run(state, 3, [](ScanSetting &s) {
        s.curver[2] = 3;
        s.bright[0] = 20;
        s.contrast[0] = 15;
        s.gamma = 18;
    });
}

void BM_BlackAndWhiteThreshold(benchmark::State &state) {
    Run(state, 1, [](ScanSetting &s) { s.colorType = 0; });
}

void BM_BlackAndWhiteHalftone(benchmark::State &state) {
    Run(state, 1, [](ScanSetting &s) {
        s.colorType = 0;
        s.isHalfTone = 1;
    });
}

} // namespace

BENCHMARK(BM_ColourNoEffects)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColourCurvesBrightnessFade)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColourCurvesBrightness)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlackAndWhiteThreshold)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlackAndWhiteHalftone)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
