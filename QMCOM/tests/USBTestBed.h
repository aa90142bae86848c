// What the USB tests of the framework share: a private simulated bus with the
// printer simulator (tools/sim/printer.py), a module folder holding the model
// module, product.cfg loaded into the framework and the library, waiting on
// callbacks, and a capture of the framework's log lines.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/sinks/ostream_sink.h>

#include "QMCOM/Code/Private/QMCCommon.h"
#include "QMCOM/Code/Public/QMCServer.h"
#include "QMCOM/Code/Public/QMCUSBPrinter.h"
#include "QMCOM/QMCLog/QMCLog.h"
#include "TempDir.h"
#include "TestBytes.h"
#include "testenv/completion.h"
#include "platform/usb/testing/sim_bus.h"

namespace qmc::test {

using Clock = std::chrono::steady_clock;

inline long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

inline std::string text(const Bytes &bytes) { return std::string(bytes.begin(), bytes.end()); }

// One ACL command packet as the applications build it: PJL language switch,
// 16-byte head (0x00 0xAC, command, payload length, zeros), payload, PJL end.
inline Bytes aclPacket(uint16_t command, const Bytes &payload)
{
    const std::string uel = "\x1b%-12345X";
    const std::string enter = "@PJL ENTER LANGUAGE=ACL\r\n";
    Bytes out(uel.begin(), uel.end());
    out.insert(out.end(), enter.begin(), enter.end());
    Bytes head(16, 0);
    head[1] = 0xAC;
    head[2] = static_cast<uint8_t>(command >> 8);
    head[3] = static_cast<uint8_t>(command);
    head[4] = static_cast<uint8_t>(payload.size() >> 8);
    head[5] = static_cast<uint8_t>(payload.size());
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), uel.begin(), uel.end());
    return out;
}

// Waits for the one call of a completion callback.
using kelmar::testenv::Completion;

struct InfoResult
{
    Bytes data;
    uint64_t format = 0;
    std::optional<QMCError> error;
    std::thread::id thread;
};

inline QMCInfoCallback infoInto(std::shared_ptr<Completion<InfoResult>> done)
{
    return [done](const Bytes &data, uint64_t format, const std::optional<QMCError> &error) {
        done->set({data, format, error, std::this_thread::get_id()});
    };
}

struct ACLResult
{
    Bytes data;
    std::optional<QMCError> error;
};

inline QMC_ACLDataCallback aclInto(std::shared_ptr<Completion<ACLResult>> done)
{
    return [done](const Bytes &data, const std::optional<QMCError> &error) { done->set({data, error}); };
}

// A head callback that takes the data size from head bytes 6-7 (big-endian)
// and records every head it sees.
struct HeadReader
{
    std::shared_ptr<std::vector<Bytes>> heads = std::make_shared<std::vector<Bytes>>();
    QMC_ACLHeadCallback callback()
    {
        return [heads = heads](const Bytes &head, uint32_t *dataSize, char *) {
            heads->push_back(head);
            if (head.size() >= 8)
                *dataSize = static_cast<uint32_t>(head[6] << 8 | head[7]);
        };
    }
};

// The framework's budget clock while it lives, moved only by advance().
class TestBudgetClock
{
public:
    TestBudgetClock()
    {
        QMCCommon::shared().setBudgetClock([nanos = nanos_] { return nanos->load(); });
    }
    ~TestBudgetClock() { QMCCommon::shared().setBudgetClock(nullptr); }
    void advance(std::chrono::milliseconds by)
    {
        *nanos_ += static_cast<uint64_t>(std::chrono::nanoseconds(by).count());
    }

private:
    std::shared_ptr<std::atomic<uint64_t>> nanos_ = std::make_shared<std::atomic<uint64_t>>(1'000'000'000);
};

// The framework's log lines while it lives (every level).
class LogCapture
{
public:
    LogCapture()
    {
        qmc::log::addLogger(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_), spdlog::level::trace);
    }
    ~LogCapture() { qmc::log::removeAllLoggers(); }
    std::string text()
    {
        qmc::log::flush();
        return stream_.str();
    }

private:
    std::ostringstream stream_;
};

// The simulated printer on a private bus. ctest runs each test in its own
// process, so every test gets its own bus and framework state.
class USBPrinterTest : public ::testing::Test
{
protected:
    static constexpr uint16_t kVendor = 0x34FA;
    static constexpr uint16_t kProduct = 0x3100;

    static void SetUpTestSuite()
    {
        dir_ = new TempDir();
        bus_ = new platform::usb::testing::SimBus({KELMAR_PRINTER_SIM});
        ASSERT_TRUE(bus_->running());
        bus_->exportEnvironment();

        // product.cfg binds the simulator's model to the module; the other
        // models name a module that is absent and one that is not a plain name.
        std::filesystem::path modules = std::filesystem::path(dir_->path()) / "modules";
        std::filesystem::create_directories(modules);
        std::filesystem::create_symlink(KELMAR_MODULE_9346_PATH, modules / "libmodule_9346.so");
        const std::string cfg = R"({"printer_info": [
            {"device_name": "KP-3100DN", "series_name": "9346", "static_size": 320, "dynamic_size": 392},
            {"device_name": "KP-ABSENT", "series_name": "absent", "static_size": 320, "dynamic_size": 392},
            {"device_name": "KP-CLIMB", "series_name": "../9346", "static_size": 320, "dynamic_size": 392}
        ], "usb_printer": {"vid_pids": {"0x34FA": ["0x3100"]}}})";
        QMCServer::shared().setCfgPath(cfg, modules.string());
    }

    static void TearDownTestSuite()
    {
        delete bus_;
        bus_ = nullptr;
        delete dir_;
        dir_ = nullptr;
    }

    void TearDown() override
    {
        for (uint64_t id : plugged_)
            bus_->unplug(id);
    }

    // Plugs a printer with its settings (JSON object members without braces).
    uint64_t plug(const std::string &members = "", uint8_t port = 0)
    {
        const std::string json = "{" + members + "}";
        const uint64_t id = port ? bus_->plug("printer", json, 1, {port}) : bus_->plug("printer", json);
        EXPECT_NE(id, 0u) << json;
        if (id)
            plugged_.push_back(id);
        return id;
    }

    // The location id of a printer plugged at root port `port` of bus 1.
    static uint32_t locationAt(uint8_t port)
    {
        const uint8_t ports[] = {port};
        return platform::usb::locationId(1, ports);
    }

    static std::string file(const std::string &name) { return (*dir_) / name; }

    static std::vector<nlohmann::json> transcript(const std::string &path)
    {
        std::vector<nlohmann::json> lines;
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);)
            lines.push_back(nlohmann::json::parse(line));
        return lines;
    }

    static std::shared_ptr<QMCUSBPrinter> printerAt(uint8_t port)
    {
        return QMCUSBPrinter::initWithVID(kVendor, kProduct, locationAt(port));
    }

    static platform::usb::testing::SimBus &bus() { return *bus_; }

private:
    static inline TempDir *dir_ = nullptr;
    static inline platform::usb::testing::SimBus *bus_ = nullptr;
    std::vector<uint64_t> plugged_;
};

} // namespace qmc::test
