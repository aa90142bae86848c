// The peers an application's benchmark drives its flow against: a private
// cupsd whose "usb" backend is a stand-in, and a private simulated USB bus
// with one printer; both are used by this process once ready() answers.
#pragma once

#include <optional>
#include <string>

#include "appkit/qt/testing/AppBench.h"
#include "platform/usb/testing/sim_bus.h"
#include "testenv/private_cupsd.h"

namespace qm::testing {

class AppBenchPeers
{
public:
    explicit AppBenchPeers(const std::string &printerSim)
        : cupsd(options())
        , bus({printerSim})
    {
    }

    // Plugs the printer (its simulator's arguments as JSON). The exit status
    // the benchmark ends with when a peer is missing or the printer cannot be
    // plugged; nothing when ready.
    std::optional<int> ready(const std::string &printer)
    {
        if (!cupsd.running() || !bus.running())
            return peerMissing("a private cupsd or the simulated USB bus could not be started");
        cupsd.useInThisProcess();
        bus.exportEnvironment();
        if (!bus.plug("printer", printer))
            return 1;
        return std::nullopt;
    }

    kelmar::testenv::PrivateCupsd cupsd;
    platform::usb::testing::SimBus bus;

private:
    static kelmar::testenv::CupsdOptions options()
    {
        kelmar::testenv::CupsdOptions o;
        o.standInBackends = {"usb"};
        return o;
    }
};

} // namespace qm::testing
