// A3 scan jobs against the simulated scanner: a fixture that opens the
// scanner over TCP on loopback or over the simulated USB bus (the test's
// parameter), and the helpers that read a whole job and make test pages.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/paths/paths.h"
#include "CTScanner_A3.h"
#include "ScanLLD.h"
#include "ScannerConfig.h"
#include "SimScanner.h"
#include "platform/usb/usb.h"

namespace swlld::test {

struct Page {
    std::vector<uint8_t> info; // 128-byte page header
    std::vector<uint8_t> data;
};

struct JobResult {
    int ret = 0; // first error status, 0 when the job ended normally
    std::vector<Page> pages;
    bool jobEnd = false;
};

// Reads a whole job the way the scan device does: a 1 MiB buffer, polling
// while the engine answers "no data yet".
inline JobResult ReadJob(LLDHandle h, const std::function<void(const JobResult &)> &afterHeader = {}) {
    JobResult r;
    std::vector<uint8_t> buf(1 << 20);
    bool inPage = false;
    for (int polls = 0; polls < 3000; ++polls) {
        uint32_t len = 0;
        uint8_t pageEnd = 0, jobEnd = 0;
        int ret = lld_read_scan(h, buf.data(), uint32_t(buf.size()), &len, &pageEnd, &jobEnd);
        if (ret == ERROR_IMAGE_INFO) {
            r.pages.push_back(Page{std::vector<uint8_t>(buf.begin(), buf.begin() + len), {}});
            inPage = true;
            if (afterHeader)
                afterHeader(r);
            continue;
        }
        if (ret == ERROR_NoDataYet)
            continue;
        if (ret != 0) {
            r.ret = ret;
            return r;
        }
        if (len > 0 && inPage)
            r.pages.back().data.insert(r.pages.back().data.end(), buf.begin(), buf.begin() + len);
        if (pageEnd)
            inPage = false;
        if (jobEnd) {
            r.jobEnd = true;
            return r;
        }
    }
    r.ret = -1;
    return r;
}

inline uint32_t LE32(const std::vector<uint8_t> &v, size_t off) {
    return uint32_t(v[off]) | uint32_t(v[off + 1]) << 8 | uint32_t(v[off + 2]) << 16 | uint32_t(v[off + 3]) << 24;
}

// A binary PPM with a pattern of its own; returns the path.
inline std::string WritePpm(const std::string &path, int w, int h, int seed) {
    std::ofstream f(path, std::ios::binary);
    f << "P6\n" << w << " " << h << "\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t px[3] = {uint8_t((x * 7 + seed) & 0xFF), uint8_t((y * 3 + x) & 0xFF),
                             uint8_t(((x / 16 + y / 16) % 2) ? 230 : 20)};
            f.write(reinterpret_cast<char *>(px), 3);
        }
    return path;
}

// Pixels of a binary PPM written by djpeg.
inline std::vector<uint8_t> ReadPpmPixels(const std::string &path, int *w, int *h) {
    std::ifstream f(path, std::ios::binary);
    std::string magic;
    int maxv = 0;
    f >> magic >> *w >> *h >> maxv;
    f.get();
    std::vector<uint8_t> px(size_t(*w) * size_t(*h) * 3);
    f.read(reinterpret_cast<char *>(px.data()), std::streamsize(px.size()));
    return px;
}

// Sets p on the open scanner h, runs the job, reads it whole and closes h.
inline JobResult ScanAndClose(LLDHandle h, LLDScanParam p,
                              const std::function<void(const JobResult &)> &afterHeader = {}) {
    EXPECT_EQ(lld_set_scan_param(h, &p), 0);
    EXPECT_EQ(lld_start_scan(h), 0);
    JobResult r = ReadJob(h, afterHeader);
    EXPECT_EQ(lld_close_device(h), 0);
    return r;
}

class A3JobFixture : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        config.unlockPauseMs = 0;
        root = dir.path() + "/root";
        mkdir(root.c_str(), 0755);
        mkdir(platform::resolveIn(root, "/tmp").c_str(), 01777);
        setenv("KELMAR_ROOT", root.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("KELMAR_USB_SIM");
        unsetenv("KELMAR_ROOT");
    }
    bool Usb() const { return std::string(GetParam()) == "usb"; }

    LLDHandle Open(const nlohmann::json &simConfig, const char *deviceName = "orvane KM3190DN") {
        LLDHandle h = nullptr;
        EXPECT_EQ(TryOpen(simConfig, &h, deviceName), 0);
        return h;
    }

    // Starts the simulator and opens the scanner on it; the open's status.
    int TryOpen(const nlohmann::json &simConfig, LLDHandle *h, const char *deviceName = "orvane KM3190DN") {
        sim.reset();
        std::remove((dir.path() + "/transcript.jsonl").c_str());
        std::remove((dir.path() + "/ready").c_str());
        sim = std::make_unique<SimScanner>(GetParam(), simConfig, dir.path());
        EXPECT_TRUE(sim->ready());
        LLDDeviceInfo info{};
        info.PlatformType = platformType;
        std::snprintf(info.DeviceName, sizeof info.DeviceName, "%s", deviceName);
        if (Usb()) {
            setenv("KELMAR_USB_SIM", sim->busSocket().c_str(), 1);
            info.ConnectionType = LLD_CONNECTION_USB;
            info.VendorId = uint16_t(simConfig.value("vid", 0x34FA));
            info.ProductId = uint16_t(simConfig.value("pid", 0x3190));
            std::snprintf(info.DeviceAddr, sizeof info.DeviceAddr, "usb=%u",
                          platform::usb::locationId(1, std::vector<uint8_t>{1}));
        } else {
            config.networkPort = std::to_string(sim->port());
            info.ConnectionType = LLD_CONNECTION_NET;
            std::strcpy(info.DeviceAddr, "127.0.0.1");
        }
        lastInfo = info;
        return OpenScanner(config, &info, h);
    }

    static LLDScanParam Param(uint8_t src, int w, int h, bool raw) {
        LLDScanParam p{};
        p.scanSrc = src;
        p.colorMode = 4;
        p.resX = p.resY = 100;
        p.Width = w;
        p.Height = h;
        p.ScanDataType = raw ? 1 : 0;
        return p;
    }

    std::string Jpeg(int w, int h, int seed) {
        std::string ppm = WritePpm(dir.path() + "/p" + std::to_string(seed) + ".ppm", w, h, seed);
        std::string jpg = dir.path() + "/p" + std::to_string(seed) + ".jpg";
        EXPECT_EQ(swlld::test::Run({"/bin/sh", "-c", "exec /usr/bin/cjpeg -quality 85 \"$0\" > \"$1\"", ppm, jpg}), 0);
        return jpg;
    }

    std::vector<uint8_t> Djpeg(const std::string &jpg) {
        std::string out = jpg + ".djpeg.ppm";
        EXPECT_EQ(swlld::test::Run({"/usr/bin/djpeg", "-pnm", "-outfile", out, jpg}), 0);
        int w = 0, h = 0;
        return ReadPpmPixels(out, &w, &h);
    }

    // The gray rows djpeg makes of a JPEG file.
    std::vector<uint8_t> DjpegGray(const std::string &jpg) {
        std::string out = jpg + ".gray.pgm";
        EXPECT_EQ(swlld::test::Run({"/usr/bin/djpeg", "-grayscale", "-pnm", "-outfile", out, jpg}), 0);
        std::ifstream f(out, std::ios::binary);
        std::string magic;
        int w = 0, h = 0, maxv = 0;
        f >> magic >> w >> h >> maxv;
        f.get();
        std::vector<uint8_t> px(size_t(w) * size_t(h));
        f.read(reinterpret_cast<char *>(px.data()), std::streamsize(px.size()));
        return px;
    }

    // A file that claims to be a JPEG page and is not one.
    std::string Garbage() {
        std::string path = dir.path() + "/garbage.jpg";
        std::ofstream f(path, std::ios::binary);
        f << "\xff\xd8\xff\xe0 not a picture at all";
        return path;
    }

    uint8_t platformType = 11; // the scanner class opened
    TempDir dir;
    std::string root;
    std::unique_ptr<SimScanner> sim;
    ScannerConfig config;
    LLDDeviceInfo lastInfo{};
};


} // namespace swlld::test
