// The lld_ interface end to end against the simulated scanner, over TCP and
// over the simulated USB bus. The A3 scanner class is registered by its own
// work; here a small scanner made of the engine's streams and exchanges
// stands behind a test platform type.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/paths/paths.h"
#include "A3Link.h"
#include "CNetworkStream.h"
#include "CUSBStream.h"
#include "IScanner.h"
#include "ScanLLD.h"
#include "SimScanner.h"
#include "ScannerConfig.h"
#include "platform/usb/usb.h"

using namespace swlld;
using swlld::test::SimScanner;
using swlld::test::TempDir;

namespace {

constexpr uint8_t kTestPlatform = 210;
std::string g_tcpPort;

class StreamScanner : public IScanner {
public:
    StreamScanner() { m_link.SetUnlockPauseMs(0); }
    int Open(LLDDeviceInfo *info) override {
        if (info->ConnectionType == LLD_CONNECTION_USB) {
            auto s = std::make_unique<CUSBStream>();
            if (int e = s->GetUSBMfpDev(info))
                return e;
            if (int e = s->Open(info))
                return e;
            m_usb = s.get();
            m_stream = std::move(s);
        } else {
            auto s = std::make_unique<CNetworkStream>();
            s->SetPortForTest(g_tcpPort);
            if (int e = s->Open(info))
                return e;
            m_stream = std::move(s);
        }
        m_link.SetStream(m_stream.get());
        return 0;
    }
    int Close() override {
        m_link.cmdUnlockScanner();
        m_stream->Close();
        if (m_usb)
            m_usb->UnlockScanner();
        return 0;
    }
    int SetScanParameter(LLDScanParam *) override { return ERROR_NotSupport; }
    int GetScanParameter(LLDScanParam *) override { return ERROR_NotSupport; }
    int StartScan() override { return ERROR_NotSupport; }
    int AbortScan() override { return 0; }
    int ReadScanData(uint8_t *, uint32_t, uint32_t *) override { return ERROR_NotSupport; }
    int GetADFStatus() override { return m_link.FeederStatusBeforeJob(2, nullptr); }
    int ReadUsbInterrupt(uint8_t *buffer) override { return m_usb ? m_usb->ReadButton(buffer) : ERROR_NotSupport; }
    int AbortUsbInterrupt() override { return m_usb ? m_usb->AbortInterrupt() : ERROR_NotSupport; }

private:
    std::unique_ptr<ITStream> m_stream;
    CUSBStream *m_usb = nullptr;
    A3Link m_link;
};

IScanner *MakeStreamScanner(uint8_t, const ScannerConfig &) { return new StreamScanner; }

class EngineLldOverSim : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        std::string root = dir.path() + "/root";
        mkdir(root.c_str(), 0755);
        mkdir(platform::resolveIn(root, "/tmp").c_str(), 01777);
        setenv("KELMAR_ROOT", root.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("KELMAR_USB_SIM");
        unsetenv("KELMAR_ROOT");
    }
    bool Usb() const { return std::string(GetParam()) == "usb"; }

    // Starts the simulator and opens it as lld_open_device does, with the
    // test's scanner class.
    LLDHandle Open(const nlohmann::json &config) {
        sim = std::make_unique<SimScanner>(GetParam(), config, dir.path());
        EXPECT_TRUE(sim->ready());
        LLDDeviceInfo info{};
        info.PlatformType = kTestPlatform;
        std::strcpy(info.DeviceName, "orvane KM3190DN");
        if (Usb()) {
            setenv("KELMAR_USB_SIM", sim->busSocket().c_str(), 1);
            info.ConnectionType = LLD_CONNECTION_USB;
            info.VendorId = 0x34FA;
            info.ProductId = 0x3190;
            std::snprintf(info.DeviceAddr, sizeof info.DeviceAddr, "usb=%u",
                          platform::usb::locationId(1, std::vector<uint8_t>{1}));
        } else {
            g_tcpPort = std::to_string(sim->port());
            info.ConnectionType = LLD_CONNECTION_NET;
            std::strcpy(info.DeviceAddr, "127.0.0.1");
        }
        LLDHandle h = nullptr;
        ScannerConfig scanner;
        scanner.maker = MakeStreamScanner;
        EXPECT_EQ(OpenScanner(scanner, &info, &h), 0);
        return h;
    }

    TempDir dir;
    std::unique_ptr<SimScanner> sim;
};

} // namespace

TEST_P(EngineLldOverSim, FeederStatus) {
    struct Row {
        nlohmann::json config;
        int ret;
        uint8_t adf;
        std::vector<int> codes; // after close
    } rows[] = {
        {nlohmann::json::object(), 0, 0, {0, 11, 1}},
        {{{"feeder_status", 5}}, 0, 1, {0, 11, 1}},           // feeder empty
        {{{"lock_status", 33}}, 0, 0, {0, 46, 11, 1}},         // job information after the lock
        {{{"lock_status", 2}}, ScanDrv_STATUS_DEVICE_BUSY, 9, {0}}, // busy: nothing locked, nothing unlocked
        {{{"drop_on", 11}}, Usb() ? 1 : 2, 9, {0, 11}},       // connection lost: no unlock sent
    };
    for (Row &r : rows) {
        LLDHandle h = Open(r.config);
        ASSERT_NE(h, nullptr);
        uint8_t adf = 9;
        EXPECT_EQ(lld_get_adf_status(h, &adf), r.ret) << r.config.dump();
        EXPECT_EQ(adf, r.adf) << r.config.dump();
        EXPECT_EQ(lld_close_device(h), 0);
        EXPECT_EQ(sim->messageCodes(), r.codes) << r.config.dump();
        sim.reset();
        std::remove((dir.path() + "/transcript.jsonl").c_str());
        std::remove((dir.path() + "/ready").c_str());
    }
}

TEST_P(EngineLldOverSim, ScanButton) {
    if (!Usb()) {
        LLDHandle h = Open(nlohmann::json::object());
        uint8_t buf[8] = {7, 7, 7, 7, 7, 7, 7, 7};
        EXPECT_EQ(lld_read_usb_interrupt(h, buf), ERROR_NotSupport);
        EXPECT_EQ(buf[0], 7);
        lld_close_device(h);
        return;
    }
    LLDHandle h = Open({{"button", {"5601030204000100"}}, {"button_delay", 0.1}});
    uint8_t buf[8] = {};
    EXPECT_EQ(lld_read_usb_interrupt(h, buf), 0);
    const uint8_t expect[8] = {0x01, 0x56, 0x01, 0x03, 0x02, 0x04, 0x00, 0x01};
    EXPECT_EQ(0, std::memcmp(buf, expect, 8));
    // A second wait ends when another thread aborts it.
    std::thread t([h] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        lld_abort_usb_interrupt(h);
    });
    EXPECT_EQ(lld_read_usb_interrupt(h, buf), 2);
    t.join();
    lld_close_device(h);
}

INSTANTIATE_TEST_SUITE_P(EngineTransports, EngineLldOverSim, ::testing::Values("tcp", "usb"));
