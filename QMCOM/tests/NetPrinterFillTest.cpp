// Filling network printer records from SLP discovery records and Bonjour
// services, and the text normalisers they use.
#include <gtest/gtest.h>

#include <cstring>

#include "QMCOM/Code/Private/QMCNetPrinter+Private.h"
#include "QMCOM/Code/Public/QMCPrinter.h"
#include "TestNetwork.h"
#include "qmcom.h"

using namespace qmc;

namespace {

using Bytes = std::vector<uint8_t>;

TEST(NetPrinterText, HandleMAC)
{
    const struct
    {
        std::string in;
        std::optional<std::string> out;
    } cases[] = {
        {"00-11-22-aa-bb-cc", "00:11:22:AA:BB:CC"},
        {"001122aabbcc", "00:11:22:AA:BB:CC"},
        {"00:11:22:aa:bb:cc", "00:11:22:AA:BB:CC"},
        {"0011.22aa.bbcc", "0011.22aa.bbcc"}, // neither form: unchanged
        {"printer", "printer"},
        {"", std::nullopt},
        {" \n", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QMCNetPrinter::_handleMAC(c.in), c.out) << c.in;
}

TEST(NetPrinterText, HostNames)
{
    const struct
    {
        std::string in, removed, appended;
    } cases[] = {
        {"PRN-1.local.", "PRN-1", "PRN-1.local"},
        {"PRN-1.LOCAL", "PRN-1", "PRN-1.LOCAL"},
        {"PRN-1", "PRN-1", "PRN-1.local"},
        {"PRN-1.local", "PRN-1", "PRN-1.local"},
        {"192.168.1.5", "192.168.1.5", "192.168.1.5"},
        {"prn.office.example", "prn.office.example", "prn.office.example"},
        {"  ", "  ", "  .local"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(QMCNetPrinter::_handleHostNameRemoveLocal(c.in), c.removed) << c.in;
        EXPECT_EQ(QMCNetPrinter::_handleHostNameAppendingLocal(c.in), c.appended) << c.in;
    }
}

TEST(NetPrinterText, URINormalisation)
{
    const struct
    {
        std::string in;
        std::optional<std::string> out;
    } cases[] = {
        {"dnssd://Printer X._ipp._tcp.local./?uuid=1234", "dnssd://Printer%20X._ipp._tcp.local./?uuid=1234"},
        {"dnssd://Printer%20X._ipp._tcp.local./?uuid=1234", "dnssd://Printer%20X._ipp._tcp.local./?uuid=1234"},
        {"dnssd://Printer%2520X._ipp._tcp.local./", "dnssd://Printer%20X._ipp._tcp.local./"},
        {"dnssd://Büro 1._pdl-datastream._tcp.local./", "dnssd://B%C3%BCro%201._pdl-datastream._tcp.local./"},
        {"socket://192.168.1.5", "socket://192.168.1.5"},
        {"socket://[fe80::1]", "socket://[fe80::1]"},
        {"socket://[2001:db8::5]", "socket://[2001:db8::5]"},
        {"dnssd://Office [2]._ipp._tcp.local./", "dnssd://Office%20%5B2%5D._ipp._tcp.local./"},
        {"dnssd://100%._ipp._tcp.local./", std::nullopt}, // an invalid escape
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qmc_normalisedURI(c.in), c.out) << c.in;
}

TEST(NetPrinterText, SLPAttributeList)
{
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    const struct
    {
        std::string in;
        Pairs out;
    } cases[] = {
        {"(printer-name=PRN-1.local),(ieee-1284-device-id=MFG:Maker;MDL:Model X;),(x-mac-addr=001122AABBCC),(sn=AB12)",
            {{"printer-name", "PRN-1.local"}, {"ieee-1284-device-id", "MFG:Maker;MDL:Model X;"},
                {"x-mac-addr", "001122AABBCC"}, {"sn", "AB12"}}},
        {"(sn=AB12)", {{"sn", "AB12"}}},
        {"(a=b=c),(novalue),(k=v)", {{"k", "v"}}}, // not exactly one '='
        {"(x=),(=y)", {{"x", ""}, {"", "y"}}},
        {"", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qmc_parseSLPAttributes(c.in), c.out) << c.in;
}

Bytes txt(const std::vector<std::string> &strings)
{
    Bytes out;
    for (const auto &s : strings) {
        out.push_back(static_cast<uint8_t>(s.size()));
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

TEST(NetPrinterText, TXTRecord)
{
    using Map = std::map<std::string, Bytes>;
    auto b = [](const std::string &s) { return Bytes(s.begin(), s.end()); };
    EXPECT_EQ(qmc_parseTXTRecord(txt({"UUID=1234", "product=(X)", "flag"})),
        (Map {{"UUID", b("1234")}, {"product", b("(X)")}, {"flag", {}}}));
    EXPECT_EQ(qmc_parseTXTRecord(txt({"sn=first", "sn=second"})), (Map {{"sn", b("first")}}));
    EXPECT_EQ(qmc_parseTXTRecord({}), Map {});
    EXPECT_EQ(qmc_parseTXTRecord({0}), Map {});
    EXPECT_EQ(qmc_parseTXTRecord({5, 'a', '=', 'b'}), std::nullopt); // a length past the end
}

// A discovery record as the library's SLP search fills it.
struct DeviceRecord
{
    _NET_Device_st record {};
    std::string attr;

    DeviceRecord(uint32_t family, const char *ip, const char *model, const char *serial, const char *mac,
        const char *name, std::string attrList)
        : attr(std::move(attrList))
    {
        record.Size = sizeof record;
        record.Family = family;
        std::strncpy(record.IP, ip, sizeof record.IP - 1);
        std::strncpy(record.ModelName, model, sizeof record.ModelName - 1);
        std::strncpy(record.SerialNumber, serial, sizeof record.SerialNumber - 1);
        std::strncpy(record.MAC, mac, sizeof record.MAC - 1);
        std::strncpy(record.DeviceName, name, sizeof record.DeviceName - 1);
        record.tail.slp.AttrLength = static_cast<uint32_t>(attr.size());
        record.tail.slp.AttrList = attr.empty() ? nullptr : attr.data();
    }
};

const char kAttrs[]
    = "(printer-name=PRN-1.local),(ieee-1284-device-id=MFG:Maker;MDL:Model X;),(x-mac-addr=001122AABBCC),(sn=AB12),"
      "(x-ip-addr=10.9.8.7),(snmp_ver=3)";

TEST(NetPrinterFill, FromSLPRecords)
{
    const struct
    {
        const char *name;
        DeviceRecord device;
        std::function<void(QMCNetPrinter &)> before;
        std::string printerType, IP, SN, MAC, hostName, URI, snmp_ver;
        uint64_t family;
    } cases[] = {
        {"record fields empty: the attributes fill them",
            DeviceRecord(1, "192.168.1.5", "Orvane XY-100 Series", "", "", "", kAttrs), nullptr, "XY-100",
            "192.168.1.5", "AB12", "00:11:22:AA:BB:CC", "PRN-1", "socket://192.168.1.5", "3", 1},
        {"record fields win over the attributes",
            DeviceRecord(1, "192.168.1.5", "XY-100", "REC1", "a0b1c2d3e4f5", "OFFICE.local", kAttrs), nullptr, "XY-100",
            "192.168.1.5", "REC1", "A0:B1:C2:D3:E4:F5", "OFFICE", "socket://192.168.1.5", "3", 1},
        {"IPv6 address in brackets", DeviceRecord(2, "fe80::1", "XY-100", "S", "", "", ""), nullptr, "XY-100",
            "fe80::1", "S", "", "", "socket://[fe80::1]", "", 2},
        {"unknown family: no URI", DeviceRecord(0, "", "XY-100", "", "", "", "(x-ip-addr=10.9.8.7)"), nullptr, "XY-100",
            "10.9.8.7", "", "", "", "", "", 0},
        {"known printer keeps its fixed fields", DeviceRecord(1, "192.168.1.99", "Other", "S2", "", "", ""),
            [](QMCNetPrinter &p) {
                p.setPrinterType("XY-100");
                p.setIP("192.168.1.5");
                p.setIPAddrFamily(1);
            },
            "XY-100", "192.168.1.5", "", "", "", "socket://192.168.1.5", "", 1},
        {"a URI already set stays", DeviceRecord(1, "192.168.1.5", "XY-100", "", "", "", ""),
            [](QMCNetPrinter &p) { p.setURI("ipp://kept"); }, "XY-100", "192.168.1.5", "", "", "", "ipp://kept", "", 1},
        {"Bonjour facts give the dnssd form", DeviceRecord(1, "192.168.1.5", "XY-100", "", "", "", ""),
            [](QMCNetPrinter &p) {
                auto mdns = std::make_shared<QMCMDNS>();
                mdns->setName("Office Printer");
                mdns->setType("_ipp._tcp.");
                mdns->setDomain("local.");
                p.setMDNSInfo(mdns);
                p.setUUID("5678");
            },
            "XY-100", "192.168.1.5", "", "", "", "dnssd://Office%20Printer._ipp._tcp.local./?uuid=5678", "", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QMCNetPrinter printer;
        if (c.before)
            c.before(printer);
        printer._updateDevice(c.device.record, 4);
        EXPECT_EQ(printer.printerType(), c.printerType);
        EXPECT_EQ(printer.IP(), c.IP);
        EXPECT_EQ(printer.SN(), c.SN);
        EXPECT_EQ(printer.MAC(), c.MAC);
        EXPECT_EQ(printer.hostName(), c.hostName);
        EXPECT_EQ(printer.URI(), c.URI);
        EXPECT_EQ(printer.snmp_ver(), c.snmp_ver);
        EXPECT_EQ(printer.IPAddrFamily(), c.family);
        ASSERT_TRUE(printer.SLPInfo());
        EXPECT_EQ(printer.SLPInfo()->attr(), c.device.attr);
        if (c.device.attr == kAttrs) {
            EXPECT_EQ(printer.IEEE_1284_Device_ID(), "MFG:Maker;MDL:Model X;");
        }
    }
}

TEST(NetPrinterFill, FromBonjourServices)
{
    // No network: the MAC look-up fails at once and sends nothing anywhere.
    auto net = test::TestNetwork::empty();
    ASSERT_TRUE(net) << "needs root for a network namespace";
    const struct
    {
        const char *name;
        std::string ip;
        Bytes txt;
        std::string deviceName, printerType, SN, UUID, snmp_ver, URI;
        uint64_t family;
    } cases[] = {
        {"TXT with product, sn and UUID", "192.168.1.5",
            txt({"UUID=1234", "product=(Orvane XY-100 Series)", "sn=SN1", "snmp_ver=3"}), "Orvane XY-100 Series",
            "XY-100", "SN1", "1234", "3", "dnssd://Printer%20X._ipp._tcp.local./?uuid=1234", 1},
        {"lower-case uuid and usb_SN", "fe80::5%eth0", txt({"uuid=abcd", "usb_SN=U2", "product=XY"}), "XY", "XY", "U2",
            "abcd", "", "dnssd://Printer%20X._ipp._tcp.local./?uuid=abcd", 2},
        {"empty values are skipped; no UUID, no query", "192.168.1.5", txt({"product=", "sn=", "UUID="}), "", "", "",
            "", "", "dnssd://Printer%20X._ipp._tcp.local.", 1},
        {"a broken TXT record leaves TXT facts and URI", "192.168.1.5", {9, 'p'}, "", "", "", "", "", "", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QMCNetPrinter printer;
        printer._updateService({"Printer X", "_ipp._tcp.", "local.", "PRN-1.local.", c.txt}, c.ip);
        EXPECT_EQ(printer.IP(), c.ip);
        EXPECT_EQ(printer.hostName(), "PRN-1");
        EXPECT_EQ(printer.MAC(), "");
        EXPECT_EQ(printer.IPAddrFamily(), c.family);
        EXPECT_EQ(printer.deviceName(), c.deviceName);
        EXPECT_EQ(printer.printerType(), c.printerType);
        EXPECT_EQ(printer.SN(), c.SN);
        EXPECT_EQ(printer.UUID(), c.UUID);
        EXPECT_EQ(printer.snmp_ver(), c.snmp_ver);
        EXPECT_EQ(printer.URI(), c.URI);
        ASSERT_TRUE(printer.mDNSInfo());
        EXPECT_EQ(printer.mDNSInfo()->name(), "Printer X");
        EXPECT_EQ(printer.mDNSInfo()->hostName(), "PRN-1.local.");
        EXPECT_EQ(printer.mDNSInfo()->TXTRecordData(), c.txt);
    }
}

TEST(NetPrinterFill, LaterResolutionsOverwriteAndKeepWhatTheTXTLacks)
{
    auto net = test::TestNetwork::empty();
    ASSERT_TRUE(net) << "needs root for a network namespace";
    QMCNetPrinter printer;
    printer._updateService(
        {"Printer X", "_ipp._tcp.", "local.", "PRN-1.local.", txt({"UUID=1", "sn=A"})}, "192.168.1.5");
    printer._updateService({"Printer X", "_ipp._tcp.", "local.", "PRN-2.local.", txt({"sn=B"})}, "192.168.1.6");
    EXPECT_EQ(printer.IP(), "192.168.1.6");
    EXPECT_EQ(printer.hostName(), "PRN-2");
    EXPECT_EQ(printer.SN(), "B");
    EXPECT_EQ(printer.UUID(), "1");
    EXPECT_EQ(printer.URI(), "dnssd://Printer%20X._ipp._tcp.local./?uuid=1");
}

} // namespace
