// The USB stream and the A3 exchanges against the simulated scanner on the
// simulated USB bus.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/paths/paths.h"
#include "A3Link.h"
#include "CUSBStream.h"
#include "SimScanner.h"
#include "TraceLines.h"
#include "platform/usb/usb.h"

using namespace swlld;
using swlld::test::SimScanner;
using swlld::test::TempDir;
using swlld::test::TraceLines;

namespace {

// Bus 1, port 1: where the simulator plugs its scanner.
const uint32_t kLocation = platform::usb::locationId(1, std::vector<uint8_t>{1});

class EngineOverUsb : public ::testing::Test {
protected:
    void SetUp() override {
        link.SetUnlockPauseMs(0);
        // Lock files under this test's own root.
        root = dir.path() + "/root";
        mkdir(root.c_str(), 0755);
        mkdir(platform::resolveIn(root, "/tmp").c_str(), 01777);
        setenv("KELMAR_ROOT", root.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("KELMAR_ROOT");
        unsetenv("KELMAR_USB_SIM");
    }
    void Start(const nlohmann::json &config) {
        sim = std::make_unique<SimScanner>("usb", config, dir.path());
        ASSERT_TRUE(sim->ready());
        setenv("KELMAR_USB_SIM", sim->busSocket().c_str(), 1);
    }
    static LLDDeviceInfo Info(const char *addr, uint16_t vid = 0x34FA, uint16_t pid = 0x3190) {
        LLDDeviceInfo info{};
        std::strcpy(info.DeviceAddr, addr);
        info.VendorId = vid;
        info.ProductId = pid;
        info.ConnectionType = 1;
        return info;
    }
    // Opens the stream the way a scanner class does: find and lock, open.
    void OpenStream(const nlohmann::json &config) {
        Start(config);
        LLDDeviceInfo info = Info(("usb=" + std::to_string(kLocation)).c_str());
        ASSERT_EQ(stream.GetUSBMfpDev(&info), 0);
        ASSERT_EQ(stream.Open(&info), 0);
        link.SetStream(&stream);
    }

    TempDir dir;
    std::string root;
    std::unique_ptr<SimScanner> sim;
    CUSBStream stream;
    A3Link link;
};

} // namespace

TEST_F(EngineOverUsb, LookupRoads) {
    Start(nlohmann::json::object());
    std::string loc = "usb=" + std::to_string(kLocation);
    struct Row {
        std::string addr;
        uint16_t pid;
        int expect;
        int road;
    } rows[] = {
        {loc, 0x3190, 0, 1},
        {"usb=999", 0x3190, 1, 1},      // nothing there: no other scanner instead
        {"usb=12x", 0x3190, 1, 1},
        {"ks3190sim01", 0x3190, 0, 2},  // serial number, case ignored
        {"KS3190SIM02", 0x3190, 1, 2},
        {"", 0x3190, 0, 0},
        {"", 0x1111, 1, 0},
    };
    for (const Row &r : rows) {
        CUSBStream s;
        LLDDeviceInfo info = Info(r.addr.c_str(), 0x34FA, r.pid);
        EXPECT_EQ(s.GetUSBMfpDev(&info), r.expect) << r.addr;
        EXPECT_EQ(s.OpenRoad(), r.road) << r.addr;
        if (r.expect == 0) {
            EXPECT_EQ(s.LocationId(), kLocation) << r.addr;
            EXPECT_EQ(s.Open(&info), 0) << r.addr;
            EXPECT_EQ(s.Close(), 0);
            s.UnlockScanner();
        }
    }
}

// Whether another process could take byte `byte` of `file` for writing now.
static int OtherProcessLocks(const std::string &file, int byte) {
    return test::Run({"/usr/bin/python3", "-c",
                      "import fcntl, os, struct, sys\n"
                      "fd = os.open(sys.argv[1], os.O_RDWR)\n"
                      "try:\n"
                      "    fcntl.fcntl(fd, 37, struct.pack('hhqqi', fcntl.F_WRLCK, 0, int(sys.argv[2]), 1, 0))\n"
                      "except OSError:\n"
                      "    sys.exit(1)\n",
                      file, std::to_string(byte)});
}

// The engine USB lock is byte 4 of the device's own file (the simulated
// bus's stand-in for /dev/bus/usb/BBB/DDD), never a file in /tmp.
TEST_F(EngineOverUsb, EngineLockIsAByteOfTheDeviceFile) {
    Start(nlohmann::json::object());
    LLDDeviceInfo info = Info(("usb=" + std::to_string(kLocation)).c_str());
    CUSBStream first;
    ASSERT_EQ(first.GetUSBMfpDev(&info), 0);
    const std::string file = first.LockFile();
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.rfind(sim->busSocket() + ".dev/", 0), 0u) << file;

    // Taken again by the stream that holds it: fine.
    EXPECT_EQ(first.LockScanner(), 0);
    // Another process sees the device busy, and so does another stream of
    // this process, while the lock is held; the bytes of the scanner
    // manager's locks stay free.
    EXPECT_EQ(OtherProcessLocks(file, 4), 1);
    EXPECT_EQ(OtherProcessLocks(file, 0), 0);
    CUSBStream second;
    EXPECT_EQ(second.GetUSBMfpDev(&info), ScanDrv_STATUS_DEVICE_BUSY);
    first.UnlockScanner();
    EXPECT_EQ(OtherProcessLocks(file, 4), 0);
    EXPECT_EQ(second.GetUSBMfpDev(&info), 0);
    second.UnlockScanner();
}

// Files planted under the engine lock's old name in /tmp block nothing; a
// device file that cannot be opened is no busy scanner: the log names it.
TEST_F(EngineOverUsb, LockThatCannotBeOpenedIsNamed) {
    Start(nlohmann::json::object());
    const std::string old = platform::resolveIn(root, "/tmp/.kzq_scan_lock_usb_" + std::to_string(int32_t(kLocation)));
    ASSERT_EQ(mkdir(old.c_str(), 0), 0);
    LLDDeviceInfo info = Info(("usb=" + std::to_string(kLocation)).c_str());
    CUSBStream stream;
    ASSERT_EQ(stream.GetUSBMfpDev(&info), 0);
    const std::string file = stream.LockFile();
    stream.UnlockScanner();

    // The device file replaced by a folder: not a lock anyone can take.
    ASSERT_EQ(::unlink(file.c_str()), 0);
    ASSERT_EQ(mkdir(file.c_str(), 0700), 0);
    {
        TraceLines trace;
        CUSBStream second;
        EXPECT_EQ(second.GetUSBMfpDev(&info), ScanDrv_STATUS_UNCONNECT);
        EXPECT_GT(trace.Count("can not open the lock " + file + ": "), 0) << ::testing::PrintToString(trace.Lines());
    }
    ::rmdir(file.c_str());
}

TEST_F(EngineOverUsb, FeederStatusMessageSequence) {
    OpenStream(nlohmann::json::object());
    int paper = 0;
    EXPECT_EQ(link.FeederStatusBeforeJob(7, &paper), 0);
    EXPECT_EQ(paper, 2);
    EXPECT_EQ(link.cmdUnlockScanner(), 0);
    ASSERT_EQ(sim->messageCodes(), (std::vector<int>{0, 11, 1}));
    EXPECT_EQ(sim->messages()[1]["payload"], "07000000");
}

TEST_F(EngineOverUsb, FeederEmptyLockWith33AndBusy) {
    struct Row {
        nlohmann::json config;
        int expect;
        std::vector<int> codes;
    } rows[] = {
        {{{"feeder_status", 5}}, ScanDrv_STATUS_NO_DOCS, {0, 11, 1}},
        {{{"lock_status", 33}}, 0, {0, 46, 11}},
        {{{"lock_status", 2}}, ScanDrv_STATUS_DEVICE_BUSY, {0}},
        {{{"feeder_status", 3}}, ERROR_FeederNotSupport, {0, 11}},
    };
    for (Row &r : rows) {
        // Each row has a scanner, bus and transcript of its own.
        TempDir rowDir;
        SimScanner rowSim("usb", r.config, rowDir.path());
        ASSERT_TRUE(rowSim.ready());
        setenv("KELMAR_USB_SIM", rowSim.busSocket().c_str(), 1);
        CUSBStream s;
        LLDDeviceInfo info = Info(("usb=" + std::to_string(kLocation)).c_str());
        ASSERT_EQ(s.GetUSBMfpDev(&info), 0);
        ASSERT_EQ(s.Open(&info), 0);
        A3Link l(&s);
        EXPECT_EQ(l.FeederStatusBeforeJob(2, nullptr), r.expect) << r.config.dump();
        EXPECT_EQ(rowSim.messageCodes(), r.codes) << r.config.dump();
        s.Close();
        s.UnlockScanner();
    }
}

TEST_F(EngineOverUsb, DeviceLeavingDuringAnExchange) {
    OpenStream({{"drop_on", 11}});
    EXPECT_EQ(link.FeederStatusBeforeJob(2, nullptr), ScanDrv_STATUS_UNCONNECT);
    EXPECT_EQ(link.LastError(), ScanDrv_STATUS_UNCONNECT);
    EXPECT_EQ(link.CommandResponse(a3::kResetTimeOut), ScanDrv_STATUS_UNCONNECT);
    EXPECT_EQ(sim->messageCodes(), (std::vector<int>{0, 11}));
}

TEST_F(EngineOverUsb, SilentDeviceTimesOut) {
    OpenStream(nlohmann::json::object());
    stream.SetMFPTimeOut(1);
    uint8_t buf[12];
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(stream.Read(buf, sizeof buf), 2);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 900);
    EXPECT_EQ(stream.Read(nullptr, 4), ERROR_NULL_Point);
    EXPECT_EQ(stream.Read(buf, 0), ERROR_NULL_Point);
}

TEST_F(EngineOverUsb, ButtonPackets) {
    struct Row {
        std::string packet;
        std::vector<uint8_t> expect;
    } rows[] = {
        {"5603020104010000", {0x01, 0x56, 3, 2, 1, 4, 1, 0}},
        {"56030201", {0x01, 0x56, 3, 2, 1, 0, 0, 0}},
        {"4100000000000000", {0x00, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
    };
    std::vector<std::string> packets;
    for (const Row &r : rows)
        packets.push_back(r.packet);
    OpenStream({{"button", packets}, {"button_delay", 0.05}});
    for (const Row &r : rows) {
        uint8_t buf[8];
        std::memset(buf, 0xEE, sizeof buf);
        EXPECT_EQ(stream.ReadButton(buf), 0) << r.packet;
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + 8), r.expect) << r.packet;
    }
}

TEST_F(EngineOverUsb, AbortEndsAWaitingInterruptRead) {
    OpenStream(nlohmann::json::object());
    std::thread aborter([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stream.AbortInterrupt();
    });
    uint8_t buf[8];
    std::memset(buf, 0xEE, sizeof buf);
    // The aborted read is a failure, and the buffer keeps what it held.
    EXPECT_EQ(stream.ReadButton(buf), 2);
    aborter.join();
    EXPECT_EQ(buf[0], 0xEE);
    uint32_t zero = 0;
    EXPECT_EQ(stream.ReadInterrupt(buf, &zero), ERROR_NULL_Point);
}

TEST_F(EngineOverUsb, ClosedStream) {
    CUSBStream s;
    uint8_t buf[4];
    EXPECT_EQ(s.Close(), 0);
    EXPECT_EQ(s.Read(buf, 4), ScanDrv_STATUS_UNCONNECT);
    EXPECT_EQ(s.Write(buf, 4), ScanDrv_STATUS_UNCONNECT);
    EXPECT_EQ(s.AbortInterrupt(), ScanDrv_STATUS_UNCONNECT);
    EXPECT_EQ(s.UnlockScanner(), 0);
}
