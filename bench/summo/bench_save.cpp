// Saving a 20-page A4 300 dpi scan as one PDF and as one TIFF, beside the
// tools that do the same on the same pages in the same run:
//   PDF:  our writer over the 20 JPEG pages (embedded as they are) against
//         img2pdf on the same JPEG files (which embeds them unchanged too);
//   TIFF: our TIFF document from the 20 raw pages against tiffcp joining
//         the same pages, each an uncompressed one-page TIFF, into one.
// Each figure is the best of three runs; ratios are printed as x_floor.
//   bench_summo_save [pages]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "scannermanager/ImageFileHelpers.h"
#include "summo/writers/ImageEncoders.h"
#include "summo/writers/PdfWriter.h"

extern char **environ;

namespace {

constexpr int kWidth = 2480, kHeight = 3508, kDpi = 300;

// A document-like page: text lines, a photo block, light noise.
std::vector<uint8_t> Page(int index) {
    std::vector<uint8_t> p(size_t(kWidth) * kHeight * 3, 0xF4);
    uint32_t noise = 12345u + uint32_t(index);
    for (int y = 0; y < kHeight; ++y) {
        uint8_t *row = p.data() + size_t(y) * kWidth * 3;
        const bool textLine = (y / 40) % 2 == 0 && y % 40 < 22 && y > 300 && y < 3200;
        for (int x = 0; x < kWidth; ++x) {
            uint8_t *px = row + x * 3;
            noise = noise * 1103515245u + 12345u;
            const int n = int((noise >> 16) & 7) - 3;
            if (y > 400 && y < 1400 && x > 1300 && x < 2200) {
                px[0] = uint8_t((x + index * 9) & 0xFF);
                px[1] = uint8_t((y * 2) & 0xFF);
                px[2] = uint8_t(((x ^ y) >> 2) & 0xFF);
            } else if (textLine && x > 200 && x < 2280 && ((x / 11) * 7 + y / 40) % 5 != 0 && x % 11 < 8) {
                px[0] = px[1] = px[2] = uint8_t(30 + n);
            } else {
                px[0] = px[1] = px[2] = uint8_t(0xF4 + n);
            }
        }
    }
    return p;
}

double Seconds(const std::function<bool()> &work) {
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!work())
            return -1;
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

bool RunTool(std::vector<std::string> args) {
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Line(const char *name, double ours, const char *floorName, double floor) {
    if (ours < 0 || floor < 0) {
        std::printf("%-28s %s\n", name, ours < 0 ? "failed" : "floor tool failed or missing");
        return;
    }
    std::printf("%-28s %8.3f s   %-10s %8.3f s   x_floor %.2f\n", name, ours, floorName, floor, ours / floor);
}

} // namespace

int main(int argc, char **argv) {
    const int pages = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const std::string dir = std::filesystem::temp_directory_path().string() + "/bench-summo-" +
                            std::to_string(getpid());
    std::filesystem::create_directories(dir);

    // The pages: JPEG files (quality 90, as the save code writes them) and
    // one-page uncompressed TIFFs of the raw rows.
    std::vector<summo::PdfPage> jpegs;
    std::vector<std::string> tiffs;
    std::vector<std::vector<uint8_t>> raw;
    for (int i = 0; i < pages; ++i) {
        raw.push_back(Page(i));
        scannermanager::ImageBuffer im{raw.back().data(), kWidth, kHeight, kWidth * 3,
                                       int64_t(raw.back().size()), kDpi, 24};
        const std::string jpg = dir + "/p" + std::to_string(i) + ".jpg";
        scannermanager::imageFormat_jpeg_encode_file(jpg.c_str(), &im, 90);
        jpegs.push_back({jpg, kWidth, kHeight, kDpi, 24});
        summo::TiffDocument one;
        tiffs.push_back(dir + "/p" + std::to_string(i) + ".tiff");
        one.open(tiffs.back());
        one.addPage(im);
        one.close();
    }
    std::printf("%d pages of %d x %d at %d dpi, JPEG %.1f MB each\n", pages, kWidth, kHeight, kDpi,
                double(std::filesystem::file_size(jpegs[0].path)) / 1e6);

    const std::string ourPdf = dir + "/ours.pdf", toolPdf = dir + "/img2pdf.pdf";
    const double pdf = Seconds([&] {
        std::filesystem::remove(ourPdf);
        return summo::writePdf(ourPdf, jpegs, summo::PdfMode_Plain, nullptr, 0) == 0;
    });
    const double pdfFloor = Seconds([&] {
        std::vector<std::string> args = {"img2pdf", "-o", toolPdf};
        for (const auto &p : jpegs)
            args.push_back(p.path);
        return RunTool(args);
    });
    Line("PDF, 20 JPEG pages", pdf, "img2pdf", pdfFloor);

    const std::string ourTiff = dir + "/ours.tiff", toolTiff = dir + "/tiffcp.tiff";
    const double tiff = Seconds([&] {
        summo::TiffDocument doc;
        if (doc.open(ourTiff) != 0)
            return false;
        for (auto &r : raw) {
            scannermanager::ImageBuffer im{r.data(), kWidth, kHeight, kWidth * 3, int64_t(r.size()), kDpi, 24};
            if (doc.addPage(im) != 0)
                return false;
        }
        return doc.close() == 0;
    });
    const double tiffFloor = Seconds([&] {
        std::filesystem::remove(toolTiff);
        std::vector<std::string> args = {"tiffcp"};
        args.insert(args.end(), tiffs.begin(), tiffs.end());
        args.push_back(toolTiff);
        return RunTool(args);
    });
    Line("TIFF, 20 raw pages", tiff, "tiffcp", tiffFloor);

    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
