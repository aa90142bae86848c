// The A3 job's page pipeline against the simulated scanner: faults in the
// middle of a job, closing and cancelling a job whose device is silent,
// the scan button's abort, and what the engine makes of the device's
// identity and interfaces.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "A3JobFixture.h"
#include "LLDLog.h"

using namespace swlld;
using swlld::test::JobResult;
using swlld::test::ReadJob;
using Clock = std::chrono::steady_clock;

namespace {

long MsSince(Clock::time_point t0) {
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

class A3Pipeline : public swlld::test::A3JobFixture {};

// The port a responder wrote into its ready file; empty when none came
// within five seconds.
std::string WaitPort(const std::string &file) {
    std::string port;
    for (int i = 0; i < 250 && port.empty(); ++i) {
        std::ifstream f(file);
        std::getline(f, port);
        if (port.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return port;
}

} // namespace

// A fault in the middle of a job is the job's status; the pages finished
// before it are delivered whole, and nothing after them. No fault ends as
// a normal job end.
TEST_P(A3Pipeline, MidJobFaults) {
    std::vector<std::string> jpg = {Jpeg(400, 400, 1), Jpeg(400, 400, 2), Jpeg(400, 400, 3)};
    auto pages = [&](nlohmann::json second) {
        return nlohmann::json::array({{{"jpeg", jpg[0]}}, second, {{"jpeg", jpg[2]}}});
    };
    struct Row {
        const char *what;
        nlohmann::json config;
        std::set<int> status;
        size_t pages;
    } rows[] = {
        {"bad JPEG on page 2 of 3", {{"pages", pages({{"jpeg", Garbage()}})}}, {ERROR_NoEnoughMemory}, 1},
        {"empty page 2 of 3", {{"pages", pages({{"empty", true}})}}, {ERROR_JpegOpen}, 1},
        {"device abort after page 1", {{"pages", pages({{"jpeg", jpg[1]}})}, {"abort_after", 1}},
         {ERROR_DeviceAbortJob}, 1},
        {"connection dropped in page 2", {{"pages", pages({{"jpeg", jpg[1]}})}, {"drop_in_page", 2}},
         {ScanDrv_STATUS_UNCONNECT, ERROR_WriteFail}, 1},
        {"error header right after a block of page 2",
         {{"pages", pages({{"jpeg", jpg[1]}, {"error_after_blocks", 1}, {"error_header", 7}})}},
         {ERROR_PaperJam}, 1},
        {"data header larger than the job", {{"pages", pages({{"bogus_length", 100000000}})}}, {ERROR_BadReply}, 1},
    };
    for (Row &row : rows) {
        row.config["jpeg_block"] = 8192;
        LLDHandle h = Open(row.config);
        ASSERT_NE(h, nullptr) << row.what;
        LLDScanParam p = Param(1, 400, 400, false);
        ASSERT_EQ(lld_set_scan_param(h, &p), 0) << row.what;
        ASSERT_EQ(lld_start_scan(h), 0) << row.what;
        JobResult r = ReadJob(h);
        EXPECT_EQ(lld_close_device(h), 0) << row.what;
        EXPECT_TRUE(row.status.count(r.ret)) << row.what << ": status " << r.ret;
        EXPECT_FALSE(r.jobEnd) << row.what;
        ASSERT_EQ(r.pages.size(), row.pages) << row.what;
        for (size_t i = 0; i < r.pages.size(); ++i)
            EXPECT_TRUE(r.pages[i].data == Djpeg(jpg[i])) << row.what << ", page " << i + 1;
    }
}

// A full disk: the job runs in a child whose files may not grow past 32 KiB,
// so the pool's page file cannot take the first page. The job fails with
// 13 (no room) and delivers nothing.
TEST_P(A3Pipeline, DiskFullIsAJobError) {
    std::string jpg = Jpeg(827, 1169, 5);
    // The simulator runs in this process's care; the scanner is opened in
    // the child (a USB connection's reader thread does not cross a fork).
    LLDHandle h = Open({{"pages", {{{"jpeg", jpg}}, {{"jpeg", jpg}}}}, {"jpeg_block", 16384}});
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(lld_close_device(h), 0);
    LLDDeviceInfo info = lastInfo;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        rlimit limit{32768, 32768};
        setrlimit(RLIMIT_FSIZE, &limit);
        signal(SIGXFSZ, SIG_IGN);
        int result[3] = {-1, 0, 0};
        LLDHandle c = nullptr;
        LLDScanParam p = Param(1, 827, 1169, false);
        if (OpenScanner(config, &info, &c) == 0 && lld_set_scan_param(c, &p) == 0)
            result[0] = lld_start_scan(c);
        h = c;
        if (result[0] == 0) {
            JobResult r = ReadJob(h);
            result[0] = r.ret;
            result[1] = int(r.pages.size());
            result[2] = r.jobEnd ? 1 : 0;
        }
        if (h)
            lld_close_device(h);
        ssize_t n = write(fds[1], result, sizeof result);
        _exit(n == sizeof result ? 0 : 1);
    }
    close(fds[1]);
    int result[3] = {-1, -1, -1};
    ssize_t n = read(fds[0], result, sizeof result);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(n, ssize_t(sizeof result));
    EXPECT_EQ(result[0], ERROR_NoEnoughSpace);
    EXPECT_EQ(result[1], 0);
    EXPECT_EQ(result[2], 0);
}

// A device that stops sending in the middle of a job: a cancel is answered
// at once, and closing does not wait out the stream's 120 s time limit.
TEST_P(A3Pipeline, SilentDeviceNeitherBlocksCancelNorClose) {
    struct Row {
        const char *what;
        bool cancelFirst;
    } rows[] = {{"close while the read is blocked", false}, {"cancel, then close", true}};
    for (const Row &row : rows) {
        LLDHandle h = Open({{"silent_after_request", true}});
        ASSERT_NE(h, nullptr);
        LLDScanParam p = Param(1, 400, 400, false);
        ASSERT_EQ(lld_set_scan_param(h, &p), 0);
        ASSERT_EQ(lld_start_scan(h), 0);
        uint8_t buf[4096];
        uint32_t len = 0;
        uint8_t pageEnd = 0, jobEnd = 0;
        EXPECT_EQ(lld_read_scan(h, buf, sizeof buf, &len, &pageEnd, &jobEnd), ERROR_NoDataYet) << row.what;
        if (row.cancelFirst) {
            EXPECT_EQ(lld_cancel_scan(h), 0);
            EXPECT_EQ(lld_read_scan(h, buf, sizeof buf, &len, &pageEnd, &jobEnd), ERROR_Abortscanjob);
        }
        auto t0 = Clock::now();
        EXPECT_EQ(lld_close_device(h), 0);
        long ms = MsSince(t0);
        EXPECT_LT(ms, 1000) << row.what;
        std::printf("%s: close took %ld ms\n", row.what, ms);
    }
}

// A flatbed job that has delivered its page waits for the device's own
// scan end (a slow carriage return): closing then sends no cancel.
TEST_P(A3Pipeline, CloseAfterTheLastPageWaitsForTheScanEnd) {
    LLDHandle h = Open({{"pages", {{{"lines", 120}, {"pixels", 240}, {"block_lines", 60}}}}, {"end_delay", 2.5}});
    ASSERT_NE(h, nullptr);
    LLDScanParam p = Param(0, 240, 120, true);
    ASSERT_EQ(lld_set_scan_param(h, &p), 0);
    ASSERT_EQ(lld_start_scan(h), 0);
    JobResult r = ReadJob(h);
    ASSERT_EQ(r.ret, 0);
    EXPECT_TRUE(r.jobEnd);
    EXPECT_EQ(lld_close_device(h), 0);
    EXPECT_EQ(sim->messageCodes(), (std::vector<int>{0, 8, 7, 2, 5, 4, 1}));
}

// A cancel that comes while the job is being started is never lost: the
// job ends cancelled, whatever moment the cancel hits.
TEST_P(A3Pipeline, CancelRacingTheStart) {
    for (int delayUs : {0, 200, 1000, 3000, 10000, 30000}) {
        LLDHandle h = Open({{"pages", {{{"lines", 400}, {"pixels", 400}, {"block_lines", 8}}}}, {"block_delay", 0.01}});
        ASSERT_NE(h, nullptr);
        LLDScanParam p = Param(1, 400, 400, true);
        ASSERT_EQ(lld_set_scan_param(h, &p), 0);
        std::thread canceller([h, delayUs] {
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
            lld_cancel_scan(h);
        });
        int start = lld_start_scan(h);
        canceller.join();
        int ret = start;
        if (start == 0)
            ret = ReadJob(h).ret;
        EXPECT_EQ(ret, ERROR_Abortscanjob) << "cancel after " << delayUs << " us";
        EXPECT_EQ(lld_close_device(h), 0);
    }
}

// Before the first data of a 1200 dpi colour flatbed scan the carriage
// travels to the window: the stream waits longer the lower the window
// starts, and 120 s again once the page starts.
TEST_P(A3Pipeline, TimeLimitsOfTallFlatbedScans) {
    struct Row {
        uint8_t colorMode;
        int top;
        int firstLimit;
    } rows[] = {{4, 9600, 120}, {4, 9601, 150}, {4, 12001, 180}, {4, 14401, 200}, {2, 14401, 120}};
    std::mutex lock;
    std::vector<int> limits;
    SetLLDLogSystemSink([&](const std::string &line) {
        unsigned v = 0;
        if (std::sscanf(line.c_str(), "CTScanner_A3::SetStreamTimeout(%u)", &v) == 1) {
            std::lock_guard<std::mutex> guard(lock);
            limits.push_back(int(v));
        }
    });
    for (const Row &row : rows) {
        LLDHandle h = Open({{"pages", {{{"lines", 480}, {"pixels", 480}, {"block_lines", 240},
                                        {"datatype", row.colorMode == 2 ? 2 : 0}}}}});
        ASSERT_NE(h, nullptr);
        LLDScanParam p = Param(0, 480, 480, true);
        p.resX = p.resY = 1200;
        p.colorMode = row.colorMode;
        p.startY = row.top;
        ASSERT_EQ(lld_set_scan_param(h, &p), 0);
        {
            std::lock_guard<std::mutex> guard(lock);
            limits.clear();
        }
        ASSERT_EQ(lld_start_scan(h), 0);
        JobResult r = ReadJob(h);
        EXPECT_EQ(lld_close_device(h), 0);
        EXPECT_EQ(r.ret, 0) << row.top;
        std::lock_guard<std::mutex> guard(lock);
        // Lock 45, then the job's first-data limit, then 120 at the page,
        // then 30 for the job's end.
        std::vector<int> expect = {45, row.firstLimit};
        if (row.firstLimit != 120)
            expect.push_back(120);
        expect.push_back(30);
        EXPECT_EQ(limits, expect) << "colour mode " << int(row.colorMode) << ", top " << row.top;
    }
    SetLLDLogSystemSink(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Transports, A3Pipeline, ::testing::Values("tcp", "usb"));

// The scan button over USB.
class A3Button : public swlld::test::A3JobFixture {};

// An abort that comes before the read has begun still ends it; and an
// abort racing the start of a read ends that read, whatever the moment.
TEST_P(A3Button, AbortBeforeOrRacingTheRead) {
    LLDHandle h = Open(nlohmann::json::object());
    ASSERT_NE(h, nullptr);
    auto readEnds = [h](uint32_t withinMs) {
        auto read = std::async(std::launch::async, [h] {
            uint8_t buf[8] = {};
            return lld_read_usb_interrupt(h, buf);
        });
        if (read.wait_for(std::chrono::milliseconds(withinMs)) == std::future_status::ready)
            return read.get();
        // Lost: end it so that the test can go on, and report the fault.
        while (read.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
            lld_abort_usb_interrupt(h);
        return -1;
    };
    EXPECT_EQ(lld_abort_usb_interrupt(h), 0);
    EXPECT_EQ(readEnds(5000), 2) << "an abort before the read";
    for (int delayUs : {0, 50, 200, 1000, 5000}) {
        std::thread aborter([h, delayUs] {
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
            lld_abort_usb_interrupt(h);
        });
        EXPECT_EQ(readEnds(5000), 2) << "abort after " << delayUs << " us";
        aborter.join();
    }
    // Aborts from another thread while the scanner closes.
    std::atomic<bool> stop{false};
    std::thread aborter([h, &stop] {
        while (!stop)
            lld_abort_usb_interrupt(h);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto *scanner = static_cast<CTScanner_A3 *>(static_cast<IScanner *>(h));
    EXPECT_EQ(scanner->Close(), 0);
    stop = true;
    aborter.join();
    EXPECT_EQ(lld_close_device(h), 0);
}

INSTANTIATE_TEST_SUITE_P(Usb, A3Button, ::testing::Values("usb"));

// What the engine makes of the device: its model and sources, the
// interface it claims on a printer-scanner, a device it may not open.
class A3Device : public swlld::test::A3JobFixture {};

TEST_P(A3Device, AbilityFollowsTheModel) {
    struct Row {
        const char *what;
        int pid;             // USB: the device's product id
        const char *model;   // network: what the device answers
        const char *name;    // ability record's name
        uint8_t sources;
    } rows[] = {
        {"scanner with a feeder", 0x3190, "orvane KM3190DN", "orvane KM3190DN", 7},
        {"flatbed-only scanner", 0x2800, "orvane KM2800", "orvane KM2800", 1},
    };
    for (const Row &row : rows) {
        nlohmann::json simConfig = {{"pid", row.pid}};
        pid_t slp = -1;
        if (!Usb()) {
            std::string ready = dir.path() + "/slp.port";
            std::remove(ready.c_str());
            slp = swlld::test::Spawn({"/usr/bin/python3", swlld::test::SimPath("scanner.py"), "slp", "--listen",
                                      "127.0.0.1:0", "--port-file", ready, "--config",
                                      nlohmann::json{{"model", row.model}}.dump()});
            config.slpPort = WaitPort(ready);
        }
        LLDHandle h = Open(simConfig, "Scanner at the door");
        ASSERT_NE(h, nullptr);
        uint8_t ability[672];
        std::memset(ability, 0xAA, sizeof ability);
        EXPECT_EQ(lld_get_device_ability(h, ability), 0);
        EXPECT_STREQ(reinterpret_cast<char *>(ability), row.name) << row.what;
        EXPECT_EQ(ability[20], row.sources) << row.what;
        EXPECT_EQ(ability[21], 11);
        EXPECT_EQ(lld_close_device(h), 0);
        swlld::test::Stop(slp);
    }
}

// The model name is taken only from the address that was asked: an answer
// from elsewhere leaves the name as it was.
// Cases of one transport only.
class A3NetworkDevice : public A3Device {};
class A3UsbDevice : public A3Device {};

TEST_P(A3NetworkDevice, ModelNameOnlyFromTheAddressAsked) {
    std::string ready = dir.path() + "/slp.port";
    std::string code =
        "import socket, sys\n"
        "sys.path.insert(0, sys.argv[1])\n"
        "import scanner\n"
        "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(('127.0.0.1', 0))\n"
        "o = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); o.bind(('127.0.0.2', 0))\n"
        "open(sys.argv[2] + '.tmp', 'w').write(str(s.getsockname()[1]))\n"
        "import os; os.rename(sys.argv[2] + '.tmp', sys.argv[2])\n"
        "while True:\n"
        "    data, peer = s.recvfrom(65536)\n"
        "    o.sendto(scanner.slp_reply({'model': 'orvane KM2800'}, data), peer)\n";
    std::string simDir = swlld::test::SimPath("");
    pid_t slp = swlld::test::Spawn({"/usr/bin/python3", "-c", code, simDir, ready});
    config.slpPort = WaitPort(ready);
    ASSERT_FALSE(config.slpPort.empty());
    LLDHandle h = Open(nlohmann::json::object(), "Scanner at the door");
    ASSERT_NE(h, nullptr);
    uint8_t ability[672];
    EXPECT_EQ(lld_get_device_ability(h, ability), 0);
    EXPECT_STREQ(reinterpret_cast<char *>(ability), "Scanner at the door");
    EXPECT_EQ(ability[20], 7);
    EXPECT_EQ(lld_close_device(h), 0);
    swlld::test::Stop(slp);
}

TEST_P(A3UsbDevice, PrinterScannerAndRefusedClaims) {
    // A printer-scanner: the scanner is interface 1; the printer's
    // interface 0 (class 7) is never claimed, and the job runs.
    LLDHandle h = Open({{"composite", true}, {"pages", {{{"lines", 60}, {"pixels", 240}}}}});
    ASSERT_NE(h, nullptr);
    LLDScanParam p = Param(0, 240, 60, true);
    p.Height = 60;
    ASSERT_EQ(lld_set_scan_param(h, &p), 0);
    ASSERT_EQ(lld_start_scan(h), 0);
    JobResult r = ReadJob(h);
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(r.pages.size(), 1u);
    EXPECT_EQ(lld_close_device(h), 0);
    // A device we may not open is not "busy": the caller would retry it.
    struct Row {
        const char *error;
        int status;
    } rows[] = {{"access", ScanDrv_STATUS_UNCONNECT}, {"busy", ScanDrv_STATUS_DEVICE_BUSY}};
    for (const Row &row : rows) {
        LLDHandle refused = nullptr;
        EXPECT_EQ(TryOpen({{"claim_error", row.error}}, &refused), row.status) << row.error;
        EXPECT_EQ(refused, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, A3Device, ::testing::Values("tcp", "usb"));
INSTANTIATE_TEST_SUITE_P(Transports, A3NetworkDevice, ::testing::Values("tcp"));
INSTANTIATE_TEST_SUITE_P(Transports, A3UsbDevice, ::testing::Values("usb"));
