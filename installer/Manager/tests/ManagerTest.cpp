// The discovery manager: receivers stored per kind, searches started and
// stopped by kind, and the framework's lists handed on as installer records.
#include <gtest/gtest.h>

#include "Printers.h"
#include "installer/Manager/QMPrinterManager.h"

namespace installer {
namespace {

class Manager : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QMPrinterManager::sharedManager().setSearchControl(SearchControl {
            [this] { calls_.push_back("registerNet"); },
            [this](const std::vector<std::string> &vids) { calls_.push_back("registerUSB " + vids.at(0)); },
            [this] { calls_.push_back("removeNet"); }, [this] { calls_.push_back("removeUSB"); }});
    }
    void TearDown() override { QMPrinterManager::sharedManager().setSearchControl(std::nullopt); }

    std::vector<std::string> calls_;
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
    EXPECT_EQ(calls_, (std::vector<std::string> {"registerNet", "registerUSB 0x34fa"}));
    manager.refreshNetPrinterList({test::netPrinter({"Desk [A1]", "", "", "", "", "kvt3190", "N1", "", ""})});
    manager.refreshUSBPrinterList({test::usbPrinter("Kelmar", "kvt3190", "U1")});
    // The last printer gone: an empty list still reaches the receiver.
    manager.refreshNetPrinterList({});
    using Received = std::vector<std::pair<uint64_t, std::vector<std::string>>>;
    EXPECT_EQ(received, (Received {{kChannelNet, {"Desk [A1]"}}, {kChannelUSB, {"Kelmar kvt3190 U1"}}, {kChannelNet, {}}}));

    // An empty receiver changes nothing; stopping the network search leaves the USB one.
    calls_.clear();
    received.clear();
    manager.qm_startDiscoveryPrinter(kChannelUSB, {});
    manager.qm_stopDiscoveryPrinter(kChannelNet);
    EXPECT_EQ(calls_, (std::vector<std::string> {"registerUSB 0x34fa", "removeNet"}));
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
