// Shared by the module's tests: a private root, the simulated USB bus with
// the simulated scanner, the module's resources from the source tree, the
// module's table driven by an in-process host, and pages with known pixels.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "platform/imagecapture/ICADevices.h"
#include "platform/imagecapture/testing/FakeHost.h"
#include "platform/usb/testing/sim_bus.h"

namespace foxglove::test {

using ica::Dict;

// The location id of bus 1, root port `port`.
uint32_t Location(uint8_t port = 1);
std::string HexText(uint32_t v);

using scannermanager::test::Djpeg;
using scannermanager::test::JpegPage;

// A loopback address of our own (127.x.y.z from the pid and a counter),
// where a listener on the scanner's fixed port cannot meet another test's.
std::string OwnLoopbackAddress();

class IcaOverSim : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Plugs a scanner with the simulator's configuration at root port `port`.
    void Plug(const nlohmann::json &config, uint8_t port = 1);
    // Opens the USB scanner at `location`: its handle, or 0 (result in *result).
    uint32_t OpenUsb(uint32_t location, int *result = nullptr);
    Dict Request(uint32_t slot, uint32_t object, const Dict &extra = Dict::object());
    // A set-parameters request with this scan area; the result.
    int SetArea(uint32_t object, const Dict &area);

    scannermanager::test::TestRoot root;
    std::unique_ptr<platform::usb::testing::SimBus> bus;
    std::unique_ptr<ica::testing::FakeHost> host;
};

} // namespace foxglove::test
