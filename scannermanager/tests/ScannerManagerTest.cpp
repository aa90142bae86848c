// The scanner manager against the simulated scanner on the simulated USB
// bus: device names and lock files, whole scans through the engine into
// page files, duplex order, cancel, the lock order between processes, the
// button listener.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "ImageEffectTables.h"
#include "CUSBStream.h"
#include "ScannerConfig.h"
#include "platform/lockfile/testing/planted_locks.h"
#include "platform/lockfile/testing/protected_regular.h"
#include "platform/dnssd/testing/fake_browser.h"
#include "platform/usb/testing/sim_bus.h"
#include "platform/usb/usb.h"
#include "scannermanager/FileLocker.h"
#include "scannermanager/ImageFileHelpers.h"
#include "scannermanager/ScanLog.h"
#include "scannermanager/ScannerManager.h"
#include "scannermanager/ScanedImgEffectManager.h"
#include "scannermanager/common/DeviceInterface.h"
#include "TestSupport.h"
#include "testenv/peer.h"
#include "testenv/peer_process.h"

using namespace scannermanager;
using scannermanager::test::LogCapture;
using nlohmann::json;
using scannermanager::test::ReadFile;
using scannermanager::test::JpegPage;
using scannermanager::test::Djpeg;

namespace {

const uint32_t kLocation = platform::usb::locationId(1, std::vector<uint8_t>{1});

std::string Hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
}

std::string UsbUri() { return "usb://34fa/3190/" + Hex(kLocation) + "/scan"; }


// Another process of ours (LockPeer.cpp, a peer of the test), talked to through pipes.
class Peer {
public:
    explicit Peer(const std::vector<std::string> &args) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> all = {std::string(std::getenv("KELMAR_BUILD_DIR")) + "/tests/scannermanager_lock_peer"};
        all.insert(all.end(), args.begin(), args.end());
        kelmar::testenv::PeerOptions options;
        options.in = in[0];
        options.out = out[1];
        m_pid = kelmar::testenv::startPeer(all, options);
        close(in[0]);
        close(out[1]);
        m_stdin = in[1];
        m_stdout = out[0];
    }
    ~Peer() { end(); }
    // The peer's first line (it blocks until the peer has done its part).
    std::string line() {
        std::string s;
        char c;
        while (read(m_stdout, &c, 1) == 1 && c != '\n')
            s.push_back(c);
        return s;
    }
    // Closes its input: the peer lets go and exits.
    void end() {
        if (m_stdin >= 0)
            close(m_stdin);
        m_stdin = -1;
        if (m_pid > 0) {
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
        if (m_stdout >= 0)
            close(m_stdout);
        m_stdout = -1;
    }

private:
    pid_t m_pid = -1;
    int m_stdin = -1, m_stdout = -1;
};

// Equal bytes, or where they part (no dump of whole pages).
::testing::AssertionResult SameBytes(const std::string &got, const std::string &want) {
    if (got == want)
        return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        ++i;
    auto at = [i](const std::string &v) { return i < v.size() ? int(uint8_t(v[i])) : -1; };
    return ::testing::AssertionFailure() << got.size() << " bytes instead of " << want.size() << ", first difference at "
                                         << i << ": " << at(got) << " instead of " << at(want);
}

struct Recorder {
    std::vector<int> phases;
    std::vector<size_t> listedAtPageEnd;
    ScanedImages *pages = nullptr;
};

int RecordPhase(void *context, int phase, ScanDataBlock *, long) {
    auto *r = static_cast<Recorder *>(context);
    if (phase != ScanPhase_progress)
        r->phases.push_back(phase);
    if (phase == ScanPhase_page_end && r->pages)
        r->listedAtPageEnd.push_back(r->pages->images.size());
    return 0;
}

class ManagerOverSim : public ::testing::Test {
protected:
    void SetUp() override {
        // The engine's scanners, opened through lld_open_device, skip the
        // pause between jobs.
        swlld::ScannerConfig engine;
        engine.unlockPauseMs = 0;
        swlld::SetDefaultScannerConfig(engine);
        bus = std::make_unique<platform::usb::testing::SimBus>(
            std::vector<std::string>{std::string(std::getenv("KELMAR_SOURCE_DIR")) + "/tools/sim/scanner.py"});
        ASSERT_TRUE(bus->running());
        bus->exportEnvironment();
        transcript = bus->folder() + "/transcript.jsonl";
    }
    void TearDown() override {
        unsetenv("KELMAR_USB_SIM");
        swlld::SetDefaultScannerConfig(swlld::ScannerConfig{});
    }
    // Plugs the scanner at bus 1, port 1.
    void Plug(const json &config) {
        ASSERT_NE(bus->plug("a3scanner", json{{"config", config}, {"transcript", transcript}}.dump(), 1, {1}), 0u);
    }
    std::unique_ptr<ScannerManager> Manager(const std::string &uri = UsbUri(),
                                            const std::string &id = "LID:" + Hex(kLocation) + ";MDL:KM3190DN") {
        auto m = std::make_unique<ScannerManager>();
        m->setDevice(0, new DeviceInterface);
        m->setDevice(1, new DeviceInterface);
        m->setDataManager(new ScanedImgEffectManager);
        EXPECT_EQ(m->init(uri.c_str(), id.c_str()), 0);
        return m;
    }
    std::vector<json> Transcript() {
        std::vector<json> out;
        std::ifstream f(transcript);
        std::string line;
        while (std::getline(f, line))
            if (!line.empty())
                out.push_back(json::parse(line));
        return out;
    }
    // Waits (bounded) until the device has a host waiting on its interrupt pipe.
    bool WaitForInterruptWait(size_t count = 1) {
        for (int i = 0; i < 300; ++i) {
            size_t n = 0;
            for (const auto &r : Transcript())
                n += r.value("event", "") == "interrupt_wait";
            if (n >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    static ScanSetting Setting(int source, int w, int h) {
        ScanSetting s;
        initScanSetting(findDeviceInfoByName("KM3190DN"), &s);
        s.resolution = 100;
        s.source = source;
        s.windowRight = w;
        s.windowBottom = h;
        // No edge erase: pages come out as the decoder makes them.
        s.topPixelToFill = s.leftPixelToFill = s.bottomPixelToFill = s.rightPixelToFill = 0;
        return s;
    }

    test::TestRoot root;
    std::unique_ptr<platform::usb::testing::SimBus> bus;
    std::string transcript;
};

} // namespace

TEST_F(ManagerOverSim, InitNamesDevicesAndLocks) {
    Plug({});
    struct Case {
        const char *what;
        std::string uri, id;
        int result;
        std::string base; // lock file base under the root; "usb": bytes of the device file
    } cases[] = {
        {"location from the id", "usb://34fa/3190/0/scan", "LID:" + Hex(kLocation) + ";MDL:KM3190DN", 0, "usb"},
        {"model by USB ids", UsbUri(), "", 0, "usb"},
        {"no location anywhere", "usb://34fa/3190/0/scan", "MDL:KM3190DN", -1, ""},
        {"location 0 in the id", "usb://34fa/3190/0/scan", "LID:0;MDL:KM3190DN", -1, ""},
        {"nothing at that location", "usb://34fa/3190/2100000/scan", "MDL:KM3190DN", -1, ""},
        {"unknown model", "usb://34fa/9999/" + Hex(kLocation) + "/scan", "", -1, ""},
        {"unsupported model name", UsbUri(), "MDL:KM1", -1, ""},
        {"network", "net://192.168.1.20", "MDL:KM3190", 0, "/tmp/scanner192.168.1.20"},
        {"network address that is a path", "net://../../etc:9200", "MDL:KM3190", -1, ""},
        {"neither form", "lpd://x", "MDL:KM3190", -1, ""},
    };
    for (const Case &c : cases) {
        LogCapture log;
        ScannerManager m;
        m.setDevice(1, new DeviceInterface);
        m.setDataManager(new ScanedDataManager);
        EXPECT_EQ(m.init(c.uri.c_str(), c.id.c_str()), c.result) << c.what;
        if (c.result == 0) {
            // The global lock lives in the packages' lock folder.
            EXPECT_EQ(m.globalLockPath(), root.path() + "/run/lock/kelmar/kvt3190.locker") << c.what;
            for (int i = 0; i < 4; ++i) {
                if (c.base == "usb") {
                    // The simulated bus's stand-in for /dev/bus/usb/001/NNN.
                    EXPECT_EQ(m.lockPath(i).rfind(bus->socketPath() + ".dev/001/", 0), 0u) << m.lockPath(i);
                    EXPECT_EQ(m.lockByte(i), i) << c.what;
                } else {
                    EXPECT_EQ(m.lockPath(i), root.file(c.base + "_" + std::to_string(i) + ".locker")) << c.what;
                    EXPECT_EQ(m.lockByte(i), -1) << c.what;
                }
            }
        } else {
            EXPECT_EQ(m.scanDevice(), nullptr) << c.what;
            ScanSetting s = Setting(0, 100, 100);
            ScanedImages pages;
            EXPECT_EQ(m.scan(&s, RecordPhase, nullptr, &pages), -1) << c.what;
        }
        if (c.what == std::string("network")) {
            EXPECT_TRUE(log.has("ScannerManager device ip:192.168.1.20"));
        }
    }
}

TEST_F(ManagerOverSim, NetworkModelFromDnsSd) {
    struct Case {
        const char *address;
        int result;
    } cases[] = {{"192.168.1.20", 0}, {"10.1.1.1", -1}};
    for (const Case &c : cases) {
        LogCapture log;
        ScannerManager m;
        m.setDevice(1, new DeviceInterface);
        m.setBrowserFactory([] {
            auto b = std::make_unique<platform::dnssd::testing::FakeBrowser>();
            platform::dnssd::ServiceInfo s;
            s.name = "scanner";
            s.addresses.push_back({AF_INET, "192.168.1.20", 0});
            s.txt.push_back({"usb_MDL", "KM3190"});
            b->add(s);
            return std::unique_ptr<platform::dnssd::Browser>(std::move(b));
        });
        EXPECT_EQ(m.init((std::string("net://") + c.address).c_str(), ""), c.result) << c.address;
        if (c.result == 0) {
            EXPECT_STREQ(m.scanDevice()->model()->name, "KM3190");
        } else {
            EXPECT_TRUE(log.has("ScannerManager not orvane device"));
        }
    }
}

TEST_F(ManagerOverSim, FlatbedScanBecomesAPageFile) {
    const std::string jpg = JpegPage(bus->folder(), 0, 100, 100, 24);
    Plug({{"pages", {{{"jpeg", jpg}}}}});
    auto m = Manager();
    ScanSetting s = Setting(0, 100, 100);
    ScanedImages pages;
    Recorder rec;
    rec.pages = &pages;
    LogCapture log;
    ASSERT_EQ(m->scan(&s, RecordPhase, &rec, &pages), 0);
    EXPECT_TRUE(log.has("ScannerManager scan result:0"));
    // Phases in order (data blocks may come in any number).
    std::vector<int> phases;
    for (int p : rec.phases)
        if (phases.empty() || phases.back() != p)
            phases.push_back(p);
    EXPECT_EQ(phases, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 9}));
    EXPECT_EQ(rec.listedAtPageEnd, (std::vector<size_t>{1}));
    ASSERT_EQ(pages.images.size(), 1u);
    const ScanedImageStruct &img = pages.images[0];
    EXPECT_EQ(img.width, 100);
    EXPECT_EQ(img.height, 100);
    EXPECT_EQ(img.bytesPerRow, 300);
    EXPECT_EQ(img.length, 30000);
    EXPECT_EQ(img.depth, 3);
    EXPECT_EQ(img.colorType, 2);
    EXPECT_EQ(img.resolution, 100);
    const std::string expected = Djpeg(jpg);
    EXPECT_EQ(expected.size(), 30000u);
    EXPECT_TRUE(SameBytes(ReadFile(img.filename), expected));
    // The global lock file was made for every user; every lock is free again.
    EXPECT_EQ(std::filesystem::status(m->globalLockPath()).permissions(), std::filesystem::perms(0666));
    FileLocker global(m->globalLockPath());
    EXPECT_EQ(global.tryLock(), 0);
    for (int i : {1, 2, 3}) {
        FileLocker l(m->lockPath(i), m->lockByte(i));
        EXPECT_EQ(l.tryLock(), 0) << i;
    }
    clearScanedImages(pages);
    EXPECT_FALSE(std::filesystem::exists(img.filename));
}

// The global lock file belongs to another user (the packages make it as
// root): with fs.protected_regular at 2 it cannot be opened with O_CREAT,
// even by root, where its folder is sticky.
TEST_F(ManagerOverSim, ScansWithLockFilesOfAnotherUser) {
    platform::testing::ProtectedRegular protect(2);
    KELMAR_REQUIRE_PEER(protect.ok(), "fs.protected_regular cannot be set here (/proc/sys is read-only)");
    chmod((root.path() + "/run/lock/kelmar").c_str(), 01777);
    const std::string jpg = JpegPage(bus->folder(), 0, 60, 60, 24);
    Plug({{"pages", {{{"jpeg", jpg}}}}});
    auto m = Manager();
    for (const std::string &path : {m->globalLockPath()}) {
        std::ofstream(path).flush();
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0) << path;
        chmod(path.c_str(), 0666);
    }
    ScanSetting s = Setting(0, 60, 60);
    ScanedImages pages;
    Recorder rec;
    EXPECT_EQ(m->startInterruptThread([](void *, ScanInterruptPara *) {}, nullptr), 0);
    EXPECT_EQ(m->scan(&s, RecordPhase, &rec, &pages), 0);
    EXPECT_EQ(pages.images.size(), 1u);
    m->stopInterruptThread();
    clearScanedImages(pages);
}

// A black-and-white scan asks the scanner for gray and stores packed bits:
// each gray byte through the gray tone table (gamma 1.0), then the threshold,
// eight pixels a byte at the start of each width-byte row.
TEST_F(ManagerOverSim, BlackAndWhiteScanStoresBits) {
    const std::string jpg = JpegPage(bus->folder(), 2, 100, 40, 8);
    Plug({{"pages", {{{"jpeg", jpg}}}}});
    auto m = Manager();
    ScanSetting s = Setting(0, 100, 40);
    s.colorType = 0;
    ScanedImages pages;
    Recorder rec;
    ASSERT_EQ(m->scan(&s, RecordPhase, &rec, &pages), 0);
    ASSERT_EQ(pages.images.size(), 1u);
    const ScanedImageStruct &img = pages.images[0];
    EXPECT_EQ(img.colorType, 0);
    EXPECT_EQ(img.depth, 1);
    EXPECT_EQ(img.width, 100);
    EXPECT_EQ(img.height, 40);
    EXPECT_EQ(img.bytesPerRow, 100);
    const std::string gray = Djpeg(jpg), stored = ReadFile(img.filename);
    ASSERT_EQ(gray.size(), 4000u);
    ASSERT_EQ(stored.size(), 4000u);
    const auto tone = effects::buildToneTable8();
    std::string bits;
    for (int y = 0; y < 40; ++y)
        for (int byte = 0; byte < 13; ++byte) {
            uint8_t b = 0;
            for (int i = 0; i < 8 && byte * 8 + i < 100; ++i)
                if (tone[uint8_t(gray[size_t(y * 100 + byte * 8 + i)])] >= 127)
                    b |= uint8_t(0x80 >> i);
            // The last byte's four unused bits keep the gray of that row's pixel 12.
            if (byte == 12)
                b |= uint8_t(tone[uint8_t(gray[size_t(y * 100 + 12)])] & 0x0F);
            bits.push_back(char(b));
        }
    std::string storedBits;
    for (int y = 0; y < 40; ++y)
        storedBits += stored.substr(size_t(y * 100), 13);
    EXPECT_TRUE(SameBytes(storedBits, bits));
    clearScanedImages(pages);
}

TEST_F(ManagerOverSim, DuplexJobInReadingOrder) {
    // The feeder takes pages of at least 3.74 inches.
    json list = json::array();
    std::vector<std::string> files;
    for (int i = 0; i < 5; ++i) {
        files.push_back(JpegPage(bus->folder(), i, 400, 400, 8));
        list.push_back({{"jpeg", files.back()}});
    }
    Plug({{"pages", list}});
    auto m = Manager();
    ScanSetting s = Setting(2, 400, 400);
    s.colorType = 1;
    ScanedImages pages;
    Recorder rec;
    ASSERT_EQ(m->scan(&s, RecordPhase, &rec, &pages), 0);
    ASSERT_EQ(pages.images.size(), 5u);
    // F1 B1 F2 B2 F3: fronts and backs alternate, each page its own data.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(pages.images[size_t(i)].page, i);
        EXPECT_EQ(pages.images[size_t(i)].duplexSide, i % 2);
        EXPECT_TRUE(SameBytes(ReadFile(pages.images[size_t(i)].filename), Djpeg(files[size_t(i)]))) << i;
    }
    EXPECT_TRUE(pages.images_front.empty());
    EXPECT_TRUE(pages.images_back.empty());
    clearScanedImages(pages);
}

TEST_F(ManagerOverSim, CancelBeforeScanTouchesNothing) {
    Plug({{"pages", {{{"jpeg", JpegPage(bus->folder(), 1, 40, 20, 8)}}}}});
    auto m = Manager();
    ScanSetting s = Setting(0, 40, 20);
    s.colorType = 1;
    ScanedImages pages;
    Recorder rec;
    m->cancel(1);
    EXPECT_EQ(m->scan(&s, RecordPhase, &rec, &pages), 501);
    EXPECT_TRUE(rec.phases.empty());
    for (const auto &r : Transcript())
        EXPECT_FALSE(r.contains("message")) << r.dump();
    m->cancel(0);
    EXPECT_EQ(m->scan(&s, RecordPhase, &rec, &pages), 0);
    EXPECT_EQ(pages.images.size(), 1u);
    clearScanedImages(pages);
    EXPECT_EQ(m->stopInterruptThread(), 0); // none running
}

// A job that ends inside its second page, cancelled once the page began or
// failing in the device's data: the page it finished is listed and is all
// that stays in the temporary folder; once it is cleared, nothing of the job
// is left. (The engine hands whole pages over, so the manager sees the
// failure before the second page or at its start.)
TEST_F(ManagerOverSim, JobEndedInsideAPageLeavesOnlyItsFinishedPages) {
    test::TempFolder tmp;
    struct TmpDir {
        explicit TmpDir(const std::string &path) { setenv("TMPDIR", path.c_str(), 1); }
        ~TmpDir() { unsetenv("TMPDIR"); }
    } tmpdir(tmp.path());
    struct Cancel {
        ScannerManager *manager = nullptr;
        int starts = 0;
        bool cancelInPage2 = false;
        std::vector<int> phases;
    };
    const struct {
        const char *what;
        bool cancel;
    } rows[] = {{"cancelled in page 2", true}, {"device error in page 2", false}};
    for (const auto &r : rows) {
        // Gray pages in blocks of 20 rows; the feeder takes pages of at
        // least 3.74 inches.
        const json first = {{"lines", 400}, {"pixels", 400}, {"datatype", 2}, {"fill", 90}, {"block_lines", 20}};
        json second = first;
        second["fill"] = 170;
        if (!r.cancel)
            second["error_after_blocks"] = 1;
        const uint64_t device = bus->plug(
            "a3scanner",
            json{{"config", {{"pages", {first, second}}}},
                 {"transcript", transcript}}
                .dump(),
            1, {1});
        ASSERT_NE(device, 0u);
        auto m = Manager();
        ScanSetting s = Setting(1, 400, 400);
        s.colorType = 1;
        ScanedImages pages;
        Cancel c{m.get(), 0, r.cancel, {}};
        const int result = m->scan(
            &s,
            [](void *context, int phase, ScanDataBlock *, long) {
                auto *c = static_cast<Cancel *>(context);
                c->starts += phase == ScanPhase_page_start;
                c->phases.push_back(phase);
                if (phase == ScanPhase_page_start && c->starts == 2 && c->cancelInPage2)
                    c->manager->cancel(1);
                return 0;
            },
            &c, &pages);
        EXPECT_NE(result, 0) << r.what;
        if (r.cancel) {
            ASSERT_EQ(c.starts, 2) << r.what << ", result " << result;
        }
        ASSERT_EQ(pages.images.size(), 1u) << r.what << ::testing::PrintToString(c.phases);
        std::vector<std::string> left;
        for (const auto &e : std::filesystem::recursive_directory_iterator(tmp.path()))
            if (!e.is_directory())
                left.push_back(e.path().string());
        EXPECT_EQ(left, std::vector<std::string>{pages.images[0].filename}) << r.what;
        clearScanedImages(pages);
        EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << r.what;
        m->cancel(0);
        ASSERT_TRUE(bus->unplug(device)) << r.what;
    }
}

TEST_F(ManagerOverSim, BusyLocksInAnotherProcess) {
    Plug({{"pages", {{{"jpeg", JpegPage(bus->folder(), 1, 40, 20, 8)}}}}});
    auto m = Manager();
    ScanSetting s = Setting(0, 40, 20);
    s.colorType = 1;
    struct Case {
        const char *what;
        std::vector<std::string> hold;
        const char *line;
    } cases[] = {
        {"global lock", {m->globalLockPath()}, "Other package lock scanner, maybe uninstall!"},
        {"one scan per device", {m->lockPath(1), std::to_string(m->lockByte(1))}, "ScannerManager can not get device"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"hold"};
        args.insert(args.end(), c.hold.begin(), c.hold.end());
        Peer peer(args);
        ASSERT_EQ(peer.line(), "held") << c.what;
        LogCapture log;
        ScanedImages pages;
        Recorder rec;
        EXPECT_EQ(m->scan(&s, RecordPhase, &rec, &pages), 507) << c.what;
        EXPECT_TRUE(log.has(c.line)) << c.what;
        EXPECT_TRUE(rec.phases.empty());
        peer.end();
        // The locks the failed scan took are free again: the next scan runs.
        EXPECT_EQ(m->scan(&s, RecordPhase, &rec, &pages), 0) << c.what;
        clearScanedImages(pages);
    }
}

TEST_F(ManagerOverSim, OneListenerPerDevice) {
    Plug({});
    const std::string id = "LID:" + Hex(kLocation) + ";MDL:KM3190DN";
    {
        Peer peer({"listen", UsbUri(), id});
        ASSERT_EQ(peer.line(), "listen 0");
        LogCapture log;
        auto m = Manager();
        EXPECT_EQ(m->startInterruptThread([](void *, ScanInterruptPara *) {}, nullptr), 507);
        EXPECT_TRUE(log.has("ScannerManager can not start event handler,there is one already"));
        EXPECT_EQ(m->lockFailure(), "");
        peer.end();
        EXPECT_EQ(m->startInterruptThread([](void *, ScanInterruptPara *) {}, nullptr), 0);
        // Now the other process is the second one.
        Peer second({"listen", UsbUri(), id});
        EXPECT_NE(second.line(), "listen 0");
        second.end();
        EXPECT_EQ(m->stopInterruptThread(), 0);
    }
}

TEST_F(ManagerOverSim, ButtonPressReachesTheCallback) {
    Plug({{"button", {"5603020401000000"}}, {"button_delay", 0.1}});
    auto m = Manager();
    struct Event {
        std::mutex mutex;
        std::condition_variable cv;
        std::vector<ScanInterruptPara> seen;
    } event;
    ASSERT_EQ(m->startInterruptThread(
                  [](void *ctx, ScanInterruptPara *p) {
                      auto *e = static_cast<Event *>(ctx);
                      std::lock_guard<std::mutex> lock(e->mutex);
                      e->seen.push_back(*p);
                      e->cv.notify_all();
                  },
                  &event),
              0);
    {
        std::unique_lock<std::mutex> lock(event.mutex);
        ASSERT_TRUE(event.cv.wait_for(lock, std::chrono::seconds(30), [&] { return !event.seen.empty(); }));
    }
    const ScanInterruptPara &p = event.seen[0];
    EXPECT_EQ(p.resolution, 3);
    EXPECT_EQ(p.colorType, 2);
    EXPECT_EQ(p.paperType, 4);
    EXPECT_EQ(p.fileType, 1);
    EXPECT_EQ(p.source, 0);
    EXPECT_EQ(p.isMergeScan, 0);
    // The listener waits on the pipe again; stopping ends that wait.
    ASSERT_TRUE(WaitForInterruptWait(2));
    EXPECT_EQ(m->stopInterruptThread(), 0);
}

TEST_F(ManagerOverSim, ScanTakesThePipeFromTheListener) {
    const std::string jpg = JpegPage(bus->folder(), 3, 40, 20, 8);
    Plug({{"pages", {{{"jpeg", jpg}}}}});
    auto m = Manager();
    ASSERT_EQ(m->startInterruptThread([](void *, ScanInterruptPara *) {}, nullptr), 0);
    ASSERT_TRUE(WaitForInterruptWait());
    // The listener holds _2 while it waits; the scan announces itself on
    // _3, the event thread aborts the pending read, the scan goes on.
    {
        FileLocker probe(m->lockPath(2), m->lockByte(2));
        EXPECT_NE(probe.tryLock(), 0);
    }
    ScanSetting s = Setting(0, 40, 20);
    s.colorType = 1;
    ScanedImages pages;
    Recorder rec;
    EXPECT_EQ(m->scan(&s, RecordPhase, &rec, &pages), 0);
    ASSERT_EQ(pages.images.size(), 1u);
    EXPECT_TRUE(SameBytes(ReadFile(pages.images[0].filename), Djpeg(jpg)));
    clearScanedImages(pages);
    // The listener takes the pipe again afterwards.
    ASSERT_TRUE(WaitForInterruptWait(2));
    EXPECT_EQ(m->stopInterruptThread(), 0);
}

// Files and folders planted under the old lock names in the shared /tmp
// (another user's, mode 000) block neither the listener nor a scan: a USB
// scanner's locks are bytes of its device file, the global lock a file in
// the packages' lock folder.
TEST_F(ManagerOverSim, PlantedLockNamesBlockNothing) {
    const std::string jpg = JpegPage(bus->folder(), 4, 40, 20, 8);
    Plug({{"pages", {{{"jpeg", jpg}}}}});
    chmod(root.file("/tmp").c_str(), 01777);
    ASSERT_FALSE(platform::testing::plantScannerLockNames(root.path() + "/tmp", kLocation).empty());
    auto m = Manager();
    ASSERT_EQ(m->startInterruptThread([](void *, ScanInterruptPara *) {}, nullptr), 0);
    ASSERT_TRUE(WaitForInterruptWait());
    ScanSetting s = Setting(0, 40, 20);
    s.colorType = 1;
    ScanedImages pages;
    Recorder rec;
    EXPECT_EQ(m->scan(&s, RecordPhase, &rec, &pages), 0);
    EXPECT_EQ(pages.images.size(), 1u);
    clearScanedImages(pages);
    EXPECT_EQ(m->stopInterruptThread(), 0);
}

// A lock that cannot be opened is no busy scanner: the scan (or the
// listener) fails with 502 and the lock's path and reason are told.
TEST_F(ManagerOverSim, LockThatCannotBeOpenedIsNamed) {
    Plug({{"pages", {{{"jpeg", JpegPage(bus->folder(), 5, 40, 20, 8)}}}}});
    auto m = Manager();
    const std::string lockFolder = root.path() + "/run/lock/kelmar";
    const std::string global = m->globalLockPath();
    const std::string device = m->lockPath(0);
    const struct {
        const char *what;
        std::function<void()> spoil, mend;
        std::string path, reason;
        bool listener; // the listener fails too
    } cases[] = {
        {"global lock a folder", [&] { mkdir(global.c_str(), 0755); }, [&] { rmdir(global.c_str()); }, global,
         "Is a directory", false},
        {"global lock a link", [&] { unlink(global.c_str()); symlink("/etc/passwd", global.c_str()); },
         [&] { unlink(global.c_str()); }, global, "a link is there", false},
        {"no lock folder (the packages' folder missing)", [&] { std::filesystem::remove_all(lockFolder); },
         [&] { mkdir(lockFolder.c_str(), 0755); }, global, "No such file or directory", false},
        {"device file a folder", [&] { unlink(device.c_str()); mkdir(device.c_str(), 0700); },
         [&] { rmdir(device.c_str()); std::ofstream(device).flush(); }, device, "Is a directory", true},
    };
    ScanSetting s = Setting(0, 40, 20);
    s.colorType = 1;
    for (const auto &c : cases) {
        c.spoil();
        LogCapture log;
        ScanedImages pages;
        Recorder rec;
        EXPECT_EQ(m->scan(&s, RecordPhase, &rec, &pages), 502) << c.what;
        EXPECT_TRUE(rec.phases.empty()) << c.what;
        const std::string failure = m->lockFailure();
        EXPECT_EQ(failure.rfind(c.path + ": ", 0), 0u) << c.what << ": " << failure;
        EXPECT_NE(failure.find(c.reason), std::string::npos) << c.what << ": " << failure;
        EXPECT_TRUE(log.has("ScannerManager can not open lock " + failure)) << c.what;
        EXPECT_FALSE(log.has("ScannerManager can not get device")) << c.what;
        EXPECT_FALSE(log.has("Other package lock scanner, maybe uninstall!")) << c.what;
        EXPECT_EQ(m->startInterruptThread([](void *, ScanInterruptPara *) {}, nullptr), c.listener ? 502 : 0)
            << c.what;
        m->stopInterruptThread();
        c.mend();
        // Mended: the next scan runs.
        EXPECT_EQ(m->scan(&s, RecordPhase, &rec, &pages), 0) << c.what;
        EXPECT_EQ(m->lockFailure(), "") << c.what;
        clearScanedImages(pages);
    }
}
