#include "IcaTestSupport.h"

#include <atomic>
#include <cstdlib>
#include <unistd.h>

#include "CallbackTable.h"
#include "ScannerConfig.h"
#include "platform/usb/usb.h"

namespace foxglove::test {

uint32_t Location(uint8_t port) { return platform::usb::locationId(1, std::vector<uint8_t>{port}); }

std::string HexText(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
}

std::string OwnLoopbackAddress() {
    static std::atomic<int> counter{0};
    const unsigned pid = unsigned(::getpid());
    const int n = counter++;
    return "127." + std::to_string(1 + (pid >> 16) % 250) + "." + std::to_string((pid >> 8) & 255) + "." +
           std::to_string(1 + ((pid & 255) + n * 37) % 254);
}

void IcaOverSim::SetUp() {
    // The engine's scanners, opened through lld_open_device, skip the pause between jobs.
    swlld::ScannerConfig engine;
    engine.unlockPauseMs = 0;
    swlld::SetDefaultScannerConfig(engine);
    setenv("KELMAR_ICA_RESOURCES", (std::string(std::getenv("KELMAR_SOURCE_DIR")) + "/ica/Resources").c_str(), 1);
    bus = std::make_unique<platform::usb::testing::SimBus>(
        std::vector<std::string>{std::string(std::getenv("KELMAR_SOURCE_DIR")) + "/tools/sim/scanner.py"});
    ASSERT_TRUE(bus->running());
    bus->exportEnvironment();
    installCallbackTable();
    host = std::make_unique<ica::testing::FakeHost>();
}

void IcaOverSim::TearDown() {
    host.reset();
    releaseRegistry();
    unsetenv("KELMAR_USB_SIM");
    swlld::SetDefaultScannerConfig(swlld::ScannerConfig{});
}

void IcaOverSim::Plug(const nlohmann::json &config, uint8_t port) {
    ASSERT_NE(bus->plug("a3scanner", nlohmann::json{{"config", config}}.dump(), 1, {port}), 0u);
}

uint32_t IcaOverSim::OpenUsb(uint32_t location, int *result) {
    Dict r = host->request({{"slot", 0}, {"location", location}});
    if (result)
        *result = r.value("result", 1);
    return r.value("object", 0u);
}

Dict IcaOverSim::Request(uint32_t slot, uint32_t object, const Dict &extra) {
    Dict body = extra;
    body["slot"] = slot;
    body["object"] = object;
    return host->request(body);
}

int IcaOverSim::SetArea(uint32_t object, const Dict &area) {
    return Request(18, object, {{"dict", {{"userScanArea", area}}}}).value("result", 1);
}

} // namespace foxglove::test
