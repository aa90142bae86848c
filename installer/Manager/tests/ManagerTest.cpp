// The discovery manager: receivers stored per kind, searches started and
// stopped by kind, and the framework's lists handed on as installer records.
#include <gtest/gtest.h>

#include "Printers.h"
#include "QMCOM/testing/FakeFramework.h"
#include "installer/Manager/QMPrinterManager.h"

namespace installer {
namespace {

class Manager : public ::testing::Test
{
protected:
    // The searches the manager started and stopped, as the framework saw them.
    std::vector<std::string> takeCalls()
    {
        auto lines = fake_.transcriptText();
        std::vector<std::string> calls(lines.begin() + static_cast<std::ptrdiff_t>(seen_), lines.end());
        seen_ = lines.size();
        return calls;
    }

    qmc::testing::FakeFramework fake_;
    std::size_t seen_ = 0;
};

TEST_F(Manager, ReceiversAndSearchesByKind)
{
    auto &manager = QMPrinterManager::sharedManager();
    std::vector<std::pair<uint64_t, std::vector<std::string>>> received;
    auto receiver = [&received](uint64_t kind, const QMPrinterList &printers) {
        std::vector<std::string> names;
        for (const auto &p : printers)
            names.push_back(p->printerName());
        received.emplace_back(kind, names);
    };

    manager.qm_startDiscoveryPrinter(kChannelNet | kChannelUSB, receiver);
    EXPECT_EQ(takeCalls(), (std::vector<std::string> {"net.search.start bonjour+slp", "usb.search.start 0x34fa:*"}));
    manager.refreshNetPrinterList({test::netPrinter({"Desk [A1]", "", "", "", "", "kvt3190", "N1", "", ""})});
    manager.refreshUSBPrinterList({test::usbPrinter("Kelmar", "kvt3190", "U1")});
    // The last printer gone: an empty list still reaches the receiver.
    manager.refreshNetPrinterList({});
    using Received = std::vector<std::pair<uint64_t, std::vector<std::string>>>;
    EXPECT_EQ(received, (Received {{kChannelNet, {"Desk [A1]"}}, {kChannelUSB, {"Kelmar kvt3190 U1"}}, {kChannelNet, {}}}));

    // An empty receiver changes nothing; stopping the network search leaves the USB one.
    received.clear();
    manager.qm_startDiscoveryPrinter(kChannelUSB, {});
    manager.qm_stopDiscoveryPrinter(kChannelNet);
    EXPECT_EQ(takeCalls(), (std::vector<std::string> {"usb.search.start 0x34fa:*", "net.search.stop"}));
    manager.refreshUSBPrinterList({});
    EXPECT_EQ(received, (Received {{kChannelUSB, {}}}));

    // A receiver for one kind only.
    std::vector<uint64_t> kinds;
    manager.qm_startDiscoveryPrinter(kChannelNet, [&kinds](uint64_t kind, const QMPrinterList &) { kinds.push_back(kind); });
    manager.refreshNetPrinterList({});
    manager.refreshUSBPrinterList({});
    EXPECT_EQ(kinds, std::vector<uint64_t> {kChannelNet});
    EXPECT_EQ(received.size(), 2u); // the USB list still went to the first receiver
}

} // namespace
} // namespace installer
