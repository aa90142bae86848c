#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "QMCOM/Code/Public/QMCPrinter.h"
#include "QMCOM/Code/Public/QMCUSBPrinter.h"

using namespace qmc;

namespace {

using Opt = std::optional<std::string>;

TEST(QMCPrinterRecords, UUIDFromSerialNumber)
{
    const struct
    {
        const char *serial;
        Opt uuid;
    } cases[] = {
        {"ABCDEFGHIJKLMNOP", "41424344-4546-4748-494A-4B4C4D4E4F50"},
        {"AB123456789012", "00004142-3132-3334-3536-373839303132"}, {"1", "00000000-0000-0000-0000-000000000031"},
        {"ABCDEFGHIJKLMNOPQ", std::nullopt}, // 17 characters
        {"", std::nullopt}, {"   ", std::nullopt},
        // One UTF-16 unit per character; its low byte is used.
        {"\xE6\x97\xA5", "00000000-0000-0000-0000-0000000000E5"}, // U+65E5
    };
    for (const auto &c : cases)
        EXPECT_EQ(QMCUSBPrinter::_UUIDFromSN(c.serial), c.uuid) << c.serial;
}

TEST(QMCPrinterRecords, USBURIBuilding)
{
    const struct
    {
        Opt manufacturer, product, serial;
        Opt uri;
    } cases[] = {
        {"Maker", "Model X", "AB12", "usb://Maker/Model%20X?serial=AB12"},
        {"Maker", "Model%20X", "AB12", "usb://Maker/Model%20X?serial=AB12"}, // already encoded
        {"Maker", "Model%2520X", "AB12", "usb://Maker/Model%20X?serial=AB12"}, // encoded twice
        {"Maker", "Model 100%", "AB12", std::nullopt}, // bad escape
        {"Maker", std::nullopt, "AB12", "usb://Maker/(null)?serial=AB12"},
        {"Ma ker", "P\xC3\xA9", "S/1", "usb://Ma%20ker/P%C3%A9?serial=S/1"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QMCUSBPrinter::_URIFromManufacturer(c.manufacturer, c.product, c.serial), c.uri)
            << c.product.value_or("<none>");
}

TEST(QMCPrinterRecords, InitWithURIParsesTheThreeParts)
{
    const struct
    {
        const char *uri;
        const char *manufacturer, *product, *serial;
    } cases[] = {
        {"usb://Maker/Model%20X?serial=AB12&interface=1", "Maker", "Model X", "AB12"},
        {"usb://Maker/A/B?serial=1", "Maker", "A/B", "1"},
        {"usb://Maker/Model?serial=%zz", "Maker", "Model", ""}, // bad escape leaves it empty
        {"socket://10.0.0.2", "", "", ""},
        {"usb://Maker/Model", "", "", ""},
        {"", "", "", ""},
    };
    for (const auto &c : cases) {
        auto printer = QMCUSBPrinter::initWithURI(c.uri);
        EXPECT_EQ(printer->URI(), c.uri);
        EXPECT_EQ(printer->manufacturer(), c.manufacturer) << c.uri;
        EXPECT_EQ(printer->product(), c.product) << c.uri;
        EXPECT_EQ(printer->serialNumber(), c.serial) << c.uri;
        EXPECT_EQ(printer->VID(), 0);
        EXPECT_EQ(printer->PID(), 0);
        EXPECT_EQ(printer->locationID(), 0u);
    }
}

TEST(QMCPrinterRecords, InitWithURIOnLongText)
{
    // Long but plausible: parsed. Far too long for a device URI: only kept.
    const std::string product(4000, 'p');
    auto parsed = QMCUSBPrinter::initWithURI("usb://M/" + product + "?serial=1");
    EXPECT_EQ(parsed->product(), product);
    const std::string huge = "usb://M/" + std::string(100000, 'p') + "?serial=1";
    auto kept = QMCUSBPrinter::initWithURI(huge);
    EXPECT_EQ(kept->URI(), huge);
    EXPECT_TRUE(kept->product().empty());
}

TEST(QMCPrinterRecords, InitWithManufacturerBuildsTheURIOnlyFromAllThree)
{
    auto full = QMCUSBPrinter::initWithManufacturer("Maker", "Model X?", "S N");
    EXPECT_EQ(full->URI(), "usb://Maker/Model%20X%3F?serial=S%20N");
    EXPECT_EQ(full->product(), "Model X?");
    EXPECT_TRUE(full->printerType().empty());
    EXPECT_TRUE(full->UUID().empty());

    auto noSerial = QMCUSBPrinter::initWithManufacturer("Maker", "Model X", std::nullopt);
    EXPECT_TRUE(noSerial->URI().empty());
    EXPECT_EQ(noSerial->manufacturer(), "Maker");

    auto ids = QMCUSBPrinter::initWithVID(0x34FA, 0x0102, 0x01230000);
    EXPECT_EQ(ids->VID(), 0x34FA);
    EXPECT_EQ(ids->PID(), 0x0102);
    EXPECT_EQ(ids->locationID(), 0x01230000u);
    EXPECT_TRUE(ids->URI().empty());
}

TEST(QMCPrinterRecords, DescriptionsNeverShowSecrets)
{
    auto snmp = std::make_shared<QMCSNMP>();
    snmp->setVersion(7);
    snmp->setV1Community("comm-one-secret");
    snmp->setV2cCommunity("comm-two-secret");
    snmp->setUserName("operator");
    snmp->setAuthKey("auth-pass-secret");
    snmp->setPrivKey("priv-pass-secret");
    snmp->setAuthProtocol(2);

    auto printer = std::make_shared<QMCNetPrinter>();
    printer->setIP("10.0.0.2");
    printer->setSNMPInfo(snmp);

    for (const std::string &text : {snmp->description(), printer->description()}) {
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
        EXPECT_NE(text.find("operator"), std::string::npos) << text;
        EXPECT_NE(text.find("***"), std::string::npos) << text;
    }
    EXPECT_NE(printer->description().find("10.0.0.2"), std::string::npos);
    // The value itself is still there for the code that needs it.
    EXPECT_EQ(snmp->authKey(), "auth-pass-secret");
}

TEST(QMCPrinterRecords, DescriptionSurvivesDeviceBytesThatAreNotUTF8)
{
    auto printer = QMCUSBPrinter::initWithVID(1, 2, 3);
    printer->setProduct("bad \xFF name");
    EXPECT_NO_THROW((void)printer->description());
}

TEST(QMCPrinterRecords, PropertiesReadWhileAnotherThreadWrites)
{
    auto printer = std::make_shared<QMCNetPrinter>();
    std::atomic<bool> stop {false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            printer->setIP(i % 2 ? "192.168.100.200" : "10.0.0.1");
            printer->setMDNSInfo(std::make_shared<QMCMDNS>());
        }
    });
    for (int i = 0; i < 3000; ++i) {
        std::string ip = printer->IP();
        ASSERT_TRUE(ip.empty() || ip == "192.168.100.200" || ip == "10.0.0.1") << ip;
        (void)printer->description();
    }
    stop = true;
    writer.join();
}

TEST(QMCPrinterRecords, EachUSBPrinterHasOneSerialQueue)
{
    auto a = QMCUSBPrinter::initWithVID(1, 2, 3);
    auto b = QMCUSBPrinter::initWithVID(1, 2, 3);
    EXPECT_TRUE(a->queue() == a->queue());
    EXPECT_FALSE(a->queue() == b->queue());
    EXPECT_EQ(a->queue().label(), "com.orvne.usb.manager.queue");
}

} // namespace
