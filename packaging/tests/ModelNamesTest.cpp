// One model per device id, whoever reads it: for each model of the installed
// product configuration, the device id of its installed PPD (as the printer
// reports it) leads the installer to that PPD and to the model's entry, the
// command filter and the Wi-Fi tool to the same name, and the status monitor,
// reading the queue's make-and-model (the PPD's *NickName), to the same
// entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "appkit/QMProductConfig.h"
#include "commandfilter/DeviceID.h"
#include "installer/Manager/QMApp.h"
#include "installer/Manager/QMCommonUtils.h"
#include "installer/Manager/tests/Printers.h"
#include "lanyard/Manager/QMPrinter.h"
#include "lanyard/Manager/QMProductList.h"
#include "lookout/QMApp.h"
#include "lookout/QMPrinter.h"
#include "packaging/tests/PpdValue.h"
#include "testenv/staged_install.h"

namespace fs = std::filesystem;
using kelmar::packaging_test::ppdValue;

namespace {

std::string readAll(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ModelNames, EveryReaderFindsTheSameModelForEachDeviceID)
{
    kelmar::testenv::StagedInstall stage({"common", "cupsfilter"});
    ASSERT_TRUE(stage.ok()) << stage.error();
    const std::string cfg = stage.path("/Library/Printers/Kelmar/Agents/ProductModules/product.cfg");
    const std::string resources = stage.prefix() + "/share/kelmar/resources";
    auto &installer = installer::QMApp::shared();
    installer.setPath_resources(resources);
    const auto products = lanyard::loadProductList(cfg);
    ASSERT_FALSE(products.empty());
    const lookout::QMApp monitor(stage.path("/Library/Printers/Kelmar/Agents/ProductModules"), "9346", cfg);

    // The installer lists what is installed.
    std::vector<std::string> listed, installed;
    for (const auto &m : installer.list_product())
        listed.push_back(m.device_name);
    for (const auto &m : products)
        installed.push_back(m.device_name);
    EXPECT_EQ(listed, installed);

    for (const auto &entry : products) {
        const std::string model = entry.device_name;
        SCOPED_TRACE(model);
        const fs::path ppdPath = resources + "/Projects/" + entry.series_name + "/PPDs/Kelmar-" + model + ".ppd";
        const std::string ppd = readAll(ppdPath);
        const std::string deviceID = ppdValue(ppd, "1284DeviceID");
        ASSERT_FALSE(deviceID.empty()) << ppdPath;
        const auto keys = commandtoqm::deviceIDKeys(deviceID);
        ASSERT_TRUE(keys && keys->count("MDL"));
        const std::string mdl = keys->at("MDL");

        // Installer: a USB printer reporting the model chooses the model's PPD and entry.
        lanyard::QMPrinter usb;
        usb.setPrinterType(mdl); // the framework's cut, as the USB search gives it
        auto printer = installer::test::record(
            installer::test::usbPrinter("Kelmar", mdl, "SN1", usb.printerType()), installer::kInstallUSB);
        EXPECT_EQ(installer::QMCommonUtils::qm_PPDPath(*printer), ppdPath.string());
        EXPECT_TRUE(installer::QMCommonUtils::qm_isSupportedMDL(mdl));
        EXPECT_EQ(installer::QMCommonUtils::qm_modelByPrinterType(printer->printerType()).device_name, model);

        // Command filter.
        EXPECT_EQ(commandtoqm::modelFromDeviceID(deviceID), model);

        // Status monitor, from the queue's make-and-model.
        const std::string makeAndModel = ppdValue(ppd, "NickName");
        EXPECT_EQ(lookout::QMPrinter::printerTypeFromModel(makeAndModel), model);
        EXPECT_TRUE(lookout::QMPrinter::isSupportedWithPrinterType(makeAndModel, monitor));

        // Wi-Fi tool: the printer is listed, and the model's own entry (and
        // only it) decides whether it can take a network.
        EXPECT_EQ(usb.printerType(), model);
        EXPECT_TRUE(lanyard::isVaildFile(products, usb.printerType()));
        for (const auto &other : products) {
            qm::QMCFGModel wifi = other;
            wifi.supportWifi = 1;
            EXPECT_EQ(lanyard::isWifiPrinter({wifi}, usb.printerType()), other.device_name == model) << other.device_name;
        }
    }
    installer.setPath_resources("");
}

} // namespace
