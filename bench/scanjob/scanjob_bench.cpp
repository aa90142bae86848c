// Pages per second, CPU seconds and peak memory of a 20-page feeder job of
// A4 300 dpi colour JPEG pages from the simulated scanner (TCP on
// loopback), beside the decode floor measured in the same run: djpeg as a
// process and libjpeg in one process with one reused buffer.
//
// scanjob_bench [pages]   (default 20)
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "A3Link.h"
#include "CTScanner_A3.h"
#include "ScanLLD.h"
#include "SimScanner.h"

using namespace swlld;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kW = 2480, kH = 3508;
constexpr double kRawPage = double(kW) * kH * 3;

// A document-like page: text lines, one photo block, light noise.
void WritePage(const std::string &ppm, int seed) {
    std::vector<uint8_t> px(size_t(kW) * kH * 3, 250);
    std::mt19937 rng{uint32_t(seed)};
    for (int y = 200; y < kH - 200; y += 48) {
        int len = 1200 + int(rng() % 900);
        for (int yy = y; yy < y + 22; ++yy)
            for (int x = 200; x < 200 + len; ++x)
                if ((x / 9 + seed) % 5 != 0) {
                    uint8_t *p = &px[(size_t(yy) * kW + x) * 3];
                    p[0] = p[1] = p[2] = 30;
                }
    }
    for (int y = 900; y < 1900; ++y)
        for (int x = 1300; x < 2200; ++x) {
            uint8_t *p = &px[(size_t(y) * kW + x) * 3];
            p[0] = uint8_t(x / 4 + seed);
            p[1] = uint8_t(y / 4);
            p[2] = uint8_t((x + y) / 8);
        }
    for (size_t i = 0; i < px.size(); i += 7)
        px[i] = uint8_t(px[i] + (rng() % 7) - 3);
    std::ofstream f(ppm, std::ios::binary);
    f << "P6\n" << kW << " " << kH << "\n255\n";
    f.write(reinterpret_cast<const char *>(px.data()), std::streamsize(px.size()));
}

double CpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// In-process decode of every page into one reused buffer.
double DecodeFloor(const std::vector<std::string> &files) {
    std::vector<uint8_t> out(size_t(kW) * kH * 3);
    auto t0 = Clock::now();
    for (const std::string &f : files) {
        FILE *in = std::fopen(f.c_str(), "rb");
        if (!in)
            continue;
        jpeg_decompress_struct c;
        jpeg_error_mgr err;
        c.err = jpeg_std_error(&err);
        jpeg_create_decompress(&c);
        jpeg_stdio_src(&c, in);
        jpeg_read_header(&c, TRUE);
        jpeg_start_decompress(&c);
        size_t row = size_t(c.output_width) * c.output_components;
        while (c.output_scanline < c.output_height) {
            JSAMPROW r = out.data() + size_t(c.output_scanline) * row;
            jpeg_read_scanlines(&c, &r, 1);
        }
        jpeg_finish_decompress(&c);
        jpeg_destroy_decompress(&c);
        std::fclose(in);
    }
    return Seconds(t0, Clock::now());
}

} // namespace

int main(int argc, char **argv) {
    const int pages = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    swlld::test::TempDir dir;
    std::string root = dir.path() + "/root";
    mkdir(root.c_str(), 0755);
    mkdir((root + "/tmp").c_str(), 01777);
    std::filesystem::create_directories(root + "/run/lock/kelmar");
    setenv("KELMAR_ROOT", root.c_str(), 1);

    // Pages are made in a child so that their buffers do not count
    // towards this process's peak memory.
    std::vector<std::string> files;
    for (int i = 0; i < pages; ++i)
        files.push_back(dir.path() + "/page" + std::to_string(i) + ".jpg");
    pid_t child = fork();
    if (child == 0) {
        for (int i = 0; i < pages; ++i) {
            std::string ppm = dir.path() + "/page.ppm";
            WritePage(ppm, i);
            if (swlld::test::Run({"/bin/sh", "-c", "exec /usr/bin/cjpeg -quality 85 \"$0\" > \"$1\"", ppm,
                                  files[size_t(i)]}) != 0)
                _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "could not make the pages\n");
        return 1;
    }

    nlohmann::json pageList = nlohmann::json::array();
    for (const std::string &f : files)
        pageList.push_back({{"jpeg", f}});
    swlld::test::SimScanner sim("tcp", {{"pages", pageList}}, dir.path());
    if (!sim.ready()) {
        std::fprintf(stderr, "simulator did not start\n");
        return 1;
    }
    ScannerConfig config;
    config.networkPort = std::to_string(sim.port());
    config.unlockPauseMs = 0;

    // SCANJOB_TRACE=<file> writes the engine trace of the job there.
    if (const char *trace = std::getenv("SCANJOB_TRACE"))
        lld_set_lldlog_lever(1, trace);
    LLDDeviceInfo info{};
    info.PlatformType = 11;
    info.ConnectionType = LLD_CONNECTION_NET;
    std::strcpy(info.DeviceName, "orvane KM3190DN");
    std::strcpy(info.DeviceAddr, "127.0.0.1");
    LLDHandle h = nullptr;
    if (OpenScanner(config, &info, &h) != 0) {
        std::fprintf(stderr, "open failed\n");
        return 1;
    }
    LLDScanParam p{};
    p.scanSrc = 1;
    p.colorMode = 4;
    p.resX = p.resY = 300;
    p.Width = kW;
    p.Height = kH;
    lld_set_scan_param(h, &p);

    std::vector<uint8_t> buf(1 << 20);
    double cpu0 = CpuSeconds();
    auto t0 = Clock::now();
    int got = 0, ret = lld_start_scan(h);
    uint64_t bytes = 0;
    while (ret == 0) {
        uint32_t len = 0;
        uint8_t pageEnd = 0, jobEnd = 0;
        int r = lld_read_scan(h, buf.data(), uint32_t(buf.size()), &len, &pageEnd, &jobEnd);
        if (r == ERROR_IMAGE_INFO)
            ++got; // one page header per page
        if (r == ERROR_IMAGE_INFO || r == ERROR_NoDataYet)
            continue;
        if (r != 0) {
            ret = r;
            break;
        }
        bytes += len;
        if (jobEnd)
            break;
    }
    double job = Seconds(t0, Clock::now());
    double cpu = CpuSeconds() - cpu0;
    lld_close_device(h);
    if (ret != 0 || got != pages) {
        std::fprintf(stderr, "job failed: status %d, %d of %d pages\n", ret, got, pages);
        return 1;
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    double peakMiB = ru.ru_maxrss / 1024.0;

    // Floors, same pages, same run.
    auto d0 = Clock::now();
    for (const std::string &f : files)
        swlld::test::Run({"/usr/bin/djpeg", "-pnm", "-outfile", "/dev/null", f});
    double djpeg = Seconds(d0, Clock::now());
    double inproc = DecodeFloor(files);

    std::printf("scan job: %d pages, %.1f MB delivered, %.3f s, %.2f pages/s, %.2f CPU s, peak %.1f MiB\n", pages,
                bytes / 1e6, job, pages / job, cpu, peakMiB);
    std::printf("floor djpeg processes: %.3f s (%.1f ms/page); in-process decode: %.3f s (%.1f ms/page)\n", djpeg,
                djpeg * 1000 / pages, inproc, inproc * 1000 / pages);
    std::printf("ratio job / djpeg: %.2f   ratio job / in-process decode: %.2f   (goal <= 2)\n", job / djpeg,
                job / inproc);
    std::printf("peak memory / raw page: %.2f   (goal < 4 raw pages = %.1f MiB)\n", peakMiB * 1048576 / kRawPage,
                4 * kRawPage / 1048576);
    return 0;
}
