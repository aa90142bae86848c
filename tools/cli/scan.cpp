// kelmar-scan: lists the scanners it can reach, or opens one through the
// scan engine, shows what it knows about it and runs one flatbed scan,
// writing every page into a folder.
#include <ScanLLD.h>

#include "ScannerConfig.h"  // network port of the stream (a simulator listens elsewhere)
#include "searchMFP.h"      // the engine's USB walk and model table

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr uint8_t kPlatformA3 = 11;

struct Options {
    std::string device;
    bool listUsb = false, listNet = false;
    std::string outDir = ".";
    std::string model = "KM3190DN";
    std::string format = "png";
    int resolution = 100;
    int colorMode = 4;  // 0 black and white, 2 gray, 4 colour
    int width = 0;      // pixels; 0: the device's full width
    int height = 0;
    unsigned vid = 0x34FA, pid = 0x3190;
    unsigned timeoutS = 120;
    bool infoOnly = false;
    std::string log;
};

void Usage(FILE* out)
{
    std::fputs(
        "usage: kelmar-scan [options] DEVICE\n"
        "       kelmar-scan --list [usb|net]\n"
        "  DEVICE is net://IP[:PORT] or usb=LOCATION_ID: the USB location id in hexadecimal,\n"
        "         as --list and the other programs write it (a leading 0x is allowed)\n"
        "  --list [usb|net]   list the scanners on USB and, by an SLP search on every\n"
        "                     network interface (about 3 s), on the network; then exit\n"
        "  --out DIR          folder for the pages (default .)\n"
        "  --resolution DPI   75 100 150 200 300 600 1200 (default 100)\n"
        "  --mode MODE        color, gray or bw (default color)\n"
        "  --size WxH         scan window in pixels (default: the whole flatbed)\n"
        "  --format FMT       png or pnm (default png)\n"
        "  --model NAME       model name handed to the engine (default KM3190DN)\n"
        "  --vid HEX --pid HEX  USB identity (default 34fa:3190)\n"
        "  --timeout S        give up when no page data arrives for S seconds (default 120)\n"
        "  --log FILE         write the engine's trace into FILE\n"
        "  --info             open, show device information and feeder status, no scan\n",
        out);
}

bool ParseInt(const char* s, long lo, long hi, long& v, int base = 10)
{
    char* end = nullptr;
    errno = 0;
    v = std::strtol(s, &end, base);
    return *s != '\0' && *end == '\0' && errno == 0 && v >= lo && v <= hi;
}

uint32_t LE32(const std::vector<uint8_t>& v, size_t off)
{
    return uint32_t(v[off]) | uint32_t(v[off + 1]) << 8 | uint32_t(v[off + 2]) << 16 | uint32_t(v[off + 3]) << 24;
}

struct Page {
    std::vector<uint8_t> info;  // page header of the engine
    std::vector<uint8_t> data;
};

bool WritePng(const fs::path& path, const Page& pg, uint32_t w, uint32_t h, uint32_t bpl, int bits)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    std::vector<uint8_t> row(bpl);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    const int type = bits == 24 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
    png_set_IHDR(png, info, w, h, bits == 24 ? 8 : bits, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < h; ++y) {
        std::memcpy(row.data(), pg.data.data() + size_t(y) * bpl, bpl);
        if (bits == 1)  // the engine's set bits are black, PNG's are white
            for (auto& b : row) b = uint8_t(~b);
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

bool WritePnm(const fs::path& path, const Page& pg, uint32_t w, uint32_t h, uint32_t bpl, int bits)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const char* magic = bits == 24 ? "P6" : bits == 8 ? "P5" : "P4";
    if (bits == 1)
        std::fprintf(f, "%s\n%u %u\n", magic, w, h);
    else
        std::fprintf(f, "%s\n%u %u\n255\n", magic, w, h);
    const size_t used = bits == 24 ? size_t(w) * 3 : bits == 8 ? w : (w + 7) / 8;
    bool ok = true;
    for (uint32_t y = 0; y < h && ok; ++y)
        ok = std::fwrite(pg.data.data() + size_t(y) * bpl, 1, used, f) == used;
    return std::fclose(f) == 0 && ok;
}

// Writes one page; JPEG data goes out as it came.
bool SavePage(const Options& opt, const Page& pg, int index, std::string& written)
{
    char base[32];
    std::snprintf(base, sizeof base, "page-%03d", index);
    if (pg.info.size() < 40) {
        std::fprintf(stderr, "kelmar-scan: page %d: short page header (%zu bytes)\n", index, pg.info.size());
        return false;
    }
    if (pg.info[0] != 0) {
        fs::path p = fs::path(opt.outDir) / (std::string(base) + ".jpg");
        FILE* f = std::fopen(p.c_str(), "wb");
        bool ok = f && std::fwrite(pg.data.data(), 1, pg.data.size(), f) == pg.data.size();
        if (f) ok = std::fclose(f) == 0 && ok;
        written = p.string();
        return ok;
    }
    const int bits = pg.info[2];
    const uint32_t bpl = LE32(pg.info, 20), w = LE32(pg.info, 24);
    const size_t need = bits == 24 ? size_t(w) * 3 : bits == 8 ? w : (size_t(w) + 7) / 8;
    if ((bits != 1 && bits != 8 && bits != 24) || w == 0 || bpl < need) {
        std::fprintf(stderr, "kelmar-scan: page %d: unsupported layout (%d bits, %u pixels, %u bytes a line)\n", index,
                     bits, w, bpl);
        return false;
    }
    // Lines that arrived, not what the header promised: a cut page stays readable.
    uint32_t h = uint32_t(pg.data.size() / bpl);
    if (h != LE32(pg.info, 28))
        std::fprintf(stderr, "kelmar-scan: page %d: %u of %u lines arrived\n", index, h, LE32(pg.info, 28));
    if (h == 0) {
        std::fprintf(stderr, "kelmar-scan: page %d: no image data\n", index);
        return false;
    }
    const bool png = opt.format == "png";
    const char* ext = png ? ".png" : bits == 24 ? ".ppm" : bits == 8 ? ".pgm" : ".pbm";
    fs::path p = fs::path(opt.outDir) / (std::string(base) + ext);
    written = p.string();
    return png ? WritePng(p, pg, w, h, bpl, bits) : WritePnm(p, pg, w, h, bpl, bits);
}

// The scanners this program can scan from: USB devices of the engine's
// models of the A3 family, and those that answer the network search.
int List(bool usb, bool net)
{
    int found = 0;
    if (usb) {
        std::vector<swlld::UsbDeviceSeen> devices;
        if (!swlld::DefaultUsbWalker(&devices))
            std::fputs("kelmar-scan: the USB bus cannot be read\n", stderr);
        for (const auto& d : devices) {
            LLDDeviceInfo info{};
            if (!swlld::searchMFP::isSupportScanner(d.vid, d.pid, kPlatformA3, &info)) continue;
            std::printf("usb=%x\t%s\t%04x:%04x%s%s\n", d.locationId, info.DeviceName, d.vid, d.pid,
                        d.serial.empty() ? "" : "\tserial ", d.serial.c_str());
            ++found;
        }
    }
    if (net) {
        const int32_t n = lld_find_devices(kPlatformA3, 2);
        std::vector<LLDDeviceInfo> records(size_t(std::max(n, 0)));
        const int32_t listed = n > 0 ? lld_get_devices_list(records.data(), n) : 0;
        for (int32_t i = 0; i < listed; ++i) {
            const LLDDeviceInfo& r = records[size_t(i)];
            const bool v6 = std::strchr(r.DeviceAddr, ':') != nullptr;
            std::printf("net://%s%s%s\t%s%s%s\n", v6 ? "[" : "", r.DeviceAddr, v6 ? "]" : "", r.DeviceName,
                        r.NetName[0] ? "\t" : "", r.NetName);
            ++found;
        }
    }
    if (found == 0) std::fputs("kelmar-scan: no scanner found\n", stderr);
    return found > 0 ? 0 : 1;
}

int Fail(const char* what, int status)
{
    std::fprintf(stderr, "kelmar-scan: %s: engine status %d\n", what, status);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    Options opt;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "kelmar-scan: %s needs a value\n", argv[i]);
                std::exit(2);
            }
            return argv[++i];
        };
        long v = 0;
        if (a == "--list") {
            const std::string_view which = i + 1 < argc ? std::string_view(argv[i + 1]) : std::string_view();
            if (which == "usb" || which == "net") ++i;
            opt.listUsb = which != "net";
            opt.listNet = which != "usb";
        } else if (a == "--out") opt.outDir = value();
        else if (a == "--model") opt.model = value();
        else if (a == "--info") opt.infoOnly = true;
        else if (a == "--log") opt.log = value();
        else if (a == "--resolution") {
            const char* s = value();
            if (!ParseInt(s, 75, 2400, v)) {
                std::fprintf(stderr, "kelmar-scan: bad resolution '%s'\n", s);
                return 2;
            }
            opt.resolution = int(v);
        } else if (a == "--mode") {
            std::string_view m = value();
            if (m == "color" || m == "colour") opt.colorMode = 4;
            else if (m == "gray" || m == "grey") opt.colorMode = 2;
            else if (m == "bw") opt.colorMode = 0;
            else {
                std::fprintf(stderr, "kelmar-scan: mode is color, gray or bw\n");
                return 2;
            }
        } else if (a == "--format") {
            opt.format = value();
            if (opt.format != "png" && opt.format != "pnm") {
                std::fprintf(stderr, "kelmar-scan: format is png or pnm\n");
                return 2;
            }
        } else if (a == "--size") {
            std::string s = value();
            auto x = s.find('x');
            long w = 0, h = 0;
            if (x == std::string::npos || !ParseInt(s.substr(0, x).c_str(), 1, 32767, w) ||
                !ParseInt(s.substr(x + 1).c_str(), 1, 65535, h)) {
                std::fprintf(stderr, "kelmar-scan: bad size '%s' (WxH in pixels)\n", s.c_str());
                return 2;
            }
            opt.width = int(w);
            opt.height = int(h);
        } else if (a == "--vid" || a == "--pid") {
            const char* s = value();
            if (!ParseInt(s, 0, 0xFFFF, v, 16)) {
                std::fprintf(stderr, "kelmar-scan: bad %s '%s'\n", argv[i - 1], s);
                return 2;
            }
            (a == "--vid" ? opt.vid : opt.pid) = unsigned(v);
        } else if (a == "--timeout") {
            const char* s = value();
            if (!ParseInt(s, 1, 3600, v)) {
                std::fprintf(stderr, "kelmar-scan: bad timeout '%s'\n", s);
                return 2;
            }
            opt.timeoutS = unsigned(v);
        } else if (a == "-h" || a == "--help") {
            Usage(stdout);
            return 0;
        } else if (!a.empty() && a[0] != '-' && opt.device.empty()) {
            opt.device = a;
        } else {
            std::fprintf(stderr, "kelmar-scan: unexpected argument '%s'\n", argv[i]);
            Usage(stderr);
            return 2;
        }
    }
    if (opt.listUsb || opt.listNet) {
        if (!opt.device.empty()) {
            std::fputs("kelmar-scan: --list takes no device\n", stderr);
            return 2;
        }
        return List(opt.listUsb, opt.listNet);
    }
    if (opt.device.empty()) {
        Usage(stderr);
        return 2;
    }

    if (!opt.log.empty()) lld_set_lldlog_lever(1, opt.log.c_str());

    LLDDeviceInfo info{};
    swlld::ScannerConfig config;
    info.PlatformType = kPlatformA3;
    std::snprintf(info.DeviceName, sizeof info.DeviceName, "%s", opt.model.c_str());
    std::string_view dev = opt.device;
    uint32_t location = 0;  // USB
    if (dev.rfind("net://", 0) == 0) {
        std::string host(dev.substr(6));
        std::string port;
        if (auto c = host.rfind(':'); c != std::string::npos && host.find(':') == c) {
            port = host.substr(c + 1);
            host.resize(c);
            long p = 0;
            if (!ParseInt(port.c_str(), 1, 65535, p)) {
                std::fprintf(stderr, "kelmar-scan: bad port in '%s'\n", opt.device.c_str());
                return 2;
            }
        }
        if (host.empty() || host.size() >= sizeof info.DeviceAddr) {
            std::fprintf(stderr, "kelmar-scan: bad address in '%s'\n", opt.device.c_str());
            return 2;
        }
        info.ConnectionType = LLD_CONNECTION_NET;
        std::snprintf(info.DeviceAddr, sizeof info.DeviceAddr, "%s", host.c_str());
        config.networkPort = port;  // empty: the device's own port
    } else if (dev.rfind("usb=", 0) == 0) {
        // Hexadecimal, as every program and log line writes a location id.
        std::string text(dev.substr(4));
        if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0) text.erase(0, 2);
        long loc = 0;
        if (text.empty() || text.size() > 8 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos ||
            !ParseInt(text.c_str(), 1, 0xFFFFFFFFL, loc, 16)) {
            std::fprintf(stderr, "kelmar-scan: bad USB location id in '%s' (hexadecimal, see --list)\n",
                         opt.device.c_str());
            return 2;
        }
        info.ConnectionType = LLD_CONNECTION_USB;
        info.VendorId = uint16_t(opt.vid);
        info.ProductId = uint16_t(opt.pid);
        // The engine's own form: decimal.
        std::snprintf(info.DeviceAddr, sizeof info.DeviceAddr, "usb=%lu", static_cast<unsigned long>(loc));
        location = static_cast<uint32_t>(loc);
    } else {
        std::fprintf(stderr, "kelmar-scan: device is net://IP[:PORT] or usb=LOCATION_ID, not '%s'\n",
                     opt.device.c_str());
        return 2;
    }

    LLDHandle h = nullptr;
    std::fprintf(stderr, "kelmar-scan: opening %s\n", opt.device.c_str());
    if (int r = swlld::OpenScanner(config, &info, &h); r != ERROR_None || !h) return Fail("open", r);

    if (info.ConnectionType == LLD_CONNECTION_USB)
        std::printf("scanner: %s at usb=%x (USB)\n", info.DeviceName, location);
    else
        std::printf("scanner: %s at %s (network)\n", info.DeviceName, info.DeviceAddr);
    uint8_t fw[64] = {};
    if (lld_get_fw_version(h, fw, sizeof fw - 1) == ERROR_None && fw[0] != 0)
        std::printf("firmware: %.*s\n", int(sizeof fw - 1), reinterpret_cast<char*>(fw));
    // The engine reports 1 for "no documents" and 0 when paper waits in the feeder.
    if (opt.infoOnly) {
        uint8_t adf = 0;
        if (int r = lld_get_adf_status(h, &adf); r == ERROR_None)
            std::printf("feeder: %s\n", adf ? "empty" : "paper loaded");
        else
            std::printf("feeder: not available (engine status %d)\n", r);
        lld_close_device(h);
        return 0;
    }

    std::error_code ec;
    fs::create_directories(opt.outDir, ec);
    if (ec) {
        std::fprintf(stderr, "kelmar-scan: %s: %s\n", opt.outDir.c_str(), ec.message().c_str());
        lld_close_device(h);
        return 1;
    }

    LLDScanParam p{};
    p.scanSrc = 0;  // flatbed
    p.colorMode = uint8_t(opt.colorMode);
    p.resX = p.resY = uint16_t(opt.resolution);
    p.Width = opt.width;
    p.Height = opt.height;
    p.ScanDataType = 1;  // rows, not JPEG
    if (int r = lld_set_scan_param(h, &p); r != ERROR_None) {
        lld_close_device(h);
        return Fail("scan parameters", r);
    }
    if (int r = lld_start_scan(h); r != ERROR_None) {
        lld_close_device(h);
        return Fail("start", r);
    }

    std::vector<uint8_t> buf(1 << 20);
    std::vector<Page> pages;
    bool inPage = false, jobEnd = false;
    int status = ERROR_None;
    auto last = std::chrono::steady_clock::now();
    size_t total = 0;
    unsigned idle = 0;
    while (!jobEnd) {
        uint32_t len = 0;
        uint8_t pageEnd = 0, end = 0;
        int r = lld_read_scan(h, buf.data(), uint32_t(buf.size()), &len, &pageEnd, &end);
        if (r == ERROR_IMAGE_INFO) {
            pages.push_back(Page{std::vector<uint8_t>(buf.begin(), buf.begin() + len), {}});
            inPage = true;
            std::fprintf(stderr, "kelmar-scan: page %zu started\n", pages.size());
            last = std::chrono::steady_clock::now();
            continue;
        }
        if (r != ERROR_NoDataYet) idle = 0;
        if (r == ERROR_NoDataYet) {
            if (std::chrono::steady_clock::now() - last > std::chrono::seconds(opt.timeoutS)) {
                std::fprintf(stderr, "kelmar-scan: no data for %u s, cancelling\n", opt.timeoutS);
                lld_cancel_scan(h);
                status = ERROR_NoDataYet;
                break;
            }
            // Spin briefly first: the engine hands data over best when asked promptly.
            if (++idle < 2000)
                std::this_thread::yield();
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (r != ERROR_None) {
            status = r;
            break;
        }
        last = std::chrono::steady_clock::now();
        if (len > 0 && inPage) {
            pages.back().data.insert(pages.back().data.end(), buf.begin(), buf.begin() + len);
            total += len;
            std::fprintf(stderr, "\rkelmar-scan: %zu KiB received", total / 1024);
        }
        if (pageEnd && inPage) {
            inPage = false;
            std::fprintf(stderr, "\nkelmar-scan: page %zu done (%zu bytes)\n", pages.size(),
                         pages.back().data.size());
        }
        jobEnd = end != 0;
    }
    lld_end_scan(h);
    lld_close_device(h);

    bool ok = status == ERROR_None;
    if (!ok) std::fprintf(stderr, "kelmar-scan: scan ended with engine status %d\n", status);
    for (size_t i = 0; i < pages.size(); ++i) {
        if (pages[i].data.empty()) continue;
        std::string path;
        if (SavePage(opt, pages[i], int(i + 1), path)) {
            std::printf("%s\n", path.c_str());
        } else {
            std::fprintf(stderr, "kelmar-scan: could not write %s\n", path.empty() ? "a page" : path.c_str());
            ok = false;
        }
    }
    if (pages.empty()) {
        std::fputs("kelmar-scan: the scanner sent no page\n", stderr);
        ok = false;
    }
    return ok ? 0 : 1;
}
