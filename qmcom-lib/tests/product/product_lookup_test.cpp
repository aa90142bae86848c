// Lookups of the product configuration: name keys, hex ids, sizes, OIDs and
// the vendor/product table.
#include "product/TLProductSet.h"
#include "product_test_util.h"

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

TLProductSet &Set()
{
    return TLProductSet::GetInstance();
}

TEST(ProductHex, Values)
{
    struct Case {
        const char *text;
        uint32_t expected;
    };
    const Case cases[] = {
        {"2e2b", 0x2E2B},      {"0x2E2B", 0x2E2B},     {" 0x 2E 2A", 0x2E2A}, {"2b", 0x2B},
        {"0X1F01", 0x1F01},    {"ffff", 0xFFFF},       {"0", 0},              {"ab0x12", 0x12},
        {"0x12345", 0xFFFFFFFF}, {"0x", 0xFFFFFFFF},   {"xyz", 0xFFFFFFFF},   {"", 0xFFFFFFFF},
        {"   ", 0xFFFFFFFF},   {"0x-1", 0xFFFFFFFF},   {"12\t", 0xFFFFFFFF},  {"0x0x12", 0xFFFFFFFF},
        // Only 25 characters are looked at: the last digit falls off, five remain.
        {"0x0000000000000000000000001", 0xFFFFFFFF},
        {"                         0x12", 0x12}, // blanks are not counted
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TLProductSet::HexStrToUInt16(c.text), c.expected);
    }
    EXPECT_EQ(TLProductSet::HexStrToUInt16(nullptr), 0xFFFFFFFFu);
}

TEST(ProductNames, FilterKeys)
{
    struct Case {
        std::string name;
        std::string key;
    };
    const Case cases[] = {
        {"ORVANE XY-100 Series", "xy100"},
        {"xy100", "xy100"},
        {"Orvane XY100-Series (USB)", "xy100usb"},
        {"KP-3100DN", "kp3100dn"},
        {"A~B_C(D)E-F G", "abcdefg"},
        {"orvorvaneane x", "x"},        // a removal joins another occurrence
        {"serorvaneies", ""},           // the brand goes first, then "series"
        {"seriesorvane", ""},
        {"orvaneseries2", "2"},
        {std::string(200, 'a'), std::string(128, 'a')},
        {std::string(100, ' ') + "Kp", "kp"}, // blanks are not counted toward 128
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> buf(c.name.begin(), c.name.end());
        buf.push_back('\0');
        TLProductSet::FilterModelName(buf.data());
        EXPECT_EQ(std::string(buf.data()), c.key);
    }
}

TEST(ProductLookups, SizesOidsAndModules)
{
    const std::string cfg = R"({"printer_info": [
        {"device_name": "xy100usb", "series_name": "9346", "static_size": 320, "dynamic_size": "392",
         "clr600dpi_size": 320.0, "clr600_1200dpi_size": -1, "clr2400dpi_size": 4294967295,
         "audit_size": 2147483647, "static_oid": "1.3.6.1.4.1.99999.10.4.1", "dynamic_oid": 7,
         "audit_oid": ")" + std::string(200, '9') + R"("},
        {"device_name": "XY100 USB", "series_name": "second"},
        {"device_name": "KC-3200CDW", "series_name": "c9"}
    ]})";
    ASSERT_EQ(Set().ParseProductJson(cfg.c_str(), "/mods", true), QM_Success);

    // Blanks, parentheses, dash, brand word and "series" all vanish; first match wins.
    EXPECT_EQ(Set().GetModuleFile("Orvane XY100-Series (USB)"), "/mods/libmodule_9346.so");
    EXPECT_EQ(Set().GetModuleFile("kc3200cdw"), "/mods/libmodule_c9.so");
    EXPECT_EQ(Set().GetModuleFile("KC3200"), "");
    EXPECT_EQ(Set().GetModuleFile(nullptr), "");

    struct SizeCase {
        StatusType type;
        uint32_t size;
    };
    const SizeCase sizes[] = {{StatusType_QueryStatic, 320},
                              {StatusType_QueryDynamic, 0},                 // a string
                              {StatusType_QueryColorCollect600DPI, 0},      // a fraction
                              {StatusType_QueryColorCollect600X1200DPI, 0xFFFFFFFF}, // -1 as its pattern
                              {StatusType_QueryColorCollect2400DPI, 0},     // beyond a signed int
                              {StatusType_QueryAudit, 2147483647},
                              {6, 0}};
    for (const auto &c : sizes) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(Set().GetStatusSize("XY100USB", c.type), c.size);
    }
    EXPECT_EQ(Set().GetStatusOID("xy100usb", StatusType_QueryStatic), "1.3.6.1.4.1.99999.10.4.1");
    EXPECT_EQ(Set().GetStatusOID("xy100usb", StatusType_QueryDynamic), ""); // not a string
    EXPECT_EQ(Set().GetStatusOID("xy100usb", StatusType_QueryAudit), std::string(128, '9'));
    EXPECT_EQ(Set().GetStatusOID("xy100usb", 6), "");
    EXPECT_EQ(Set().GetStatusOID("unknown", StatusType_QueryStatic), "");
    EXPECT_EQ(Set().GetStatusSize("unknown", StatusType_QueryStatic), 0u);
}

TEST(ProductLookups, ModulePathIsCutAtItsField)
{
    std::string folder = "/" + std::string(600, 'f');
    ASSERT_EQ(Set().ParseProductJson(R"({"printer_info": [{"device_name": "a", "series_name": "b"}]})",
                                     folder.c_str(), true),
              QM_Success);
    EXPECT_EQ(Set().GetModuleFile("a"), folder.substr(0, 511));
}

TEST(ProductVendors, ProductIdsPerVendor)
{
    const char *cfg = R"({
      "printer_info": [{"device_name": "a", "series_name": "b"}],
      "usb_printer": {"vid_pids": {
        "0x2E2B": [],
        "0x34fa": ["0x3100", 12, "zz", "3101"],
        "34FA": ["0x3150"],
        "not hex": ["0x1"],
        "0x1F01": "0x0001",
        "0x3EB8": ["0x0001", "0x0001"]
      }}
    })";
    ASSERT_EQ(Set().ParseProductJson(cfg, "/m", true), QM_Success);
    struct Case {
        uint16_t vid, pid;
        bool supported;
    };
    const Case cases[] = {
        {0x2E2B, 0x0000, true}, {0x2E2B, 0xFFFF, true},   // empty list: any product
        {0x34FA, 0x3100, true}, {0x34FA, 0x3101, true},   // both spellings of the vendor merge
        {0x34FA, 0x3150, true}, {0x34FA, 12, false},      // numbers are not product ids
        {0x34FA, 0x1234, false},
        {0x1F01, 0x0002, true},                           // not an array: any product
        {0x3EB8, 0x0001, true}, {0x3EB8, 0x0002, false},
        {0x2E07, 0x0001, false},                          // built-ins unused once vendors are configured
        {0x0001, 0x0001, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.vid << ":" << c.pid);
        EXPECT_EQ(Set().IsSupportedPrinter(c.vid, c.pid), c.supported);
    }
}

TEST(ProductVendors, EmptyVendorObjectFallsBackToBuiltIns)
{
    ASSERT_EQ(Set().ParseProductJson(
                  R"({"printer_info": [{"device_name": "a", "series_name": "b"}], "usb_printer": {"vid_pids": {}}})",
                  "/m", true),
              QM_Success);
    EXPECT_TRUE(Set().IsSupportedPrinter(0xFE30, 0x4242));
    EXPECT_FALSE(Set().IsSupportedPrinter(0x34FA, 0x3100));
}

TEST(ProductLookups, ReloadWhileLookingUp)
{
    // Readers must never see a half-built table while another thread reloads.
    const std::string a = R"({"printer_info": [{"device_name": "KP-1", "series_name": "aa"}]})";
    const std::string b = R"({"printer_info": [{"device_name": "KP-1", "series_name": "bb"},
                                                {"device_name": "KP-2", "series_name": "bb"}]})";
    ASSERT_EQ(Set().ParseProductJson(a.c_str(), "/m", true), QM_Success);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&] {
            while (!stop) {
                std::string f = Set().GetModuleFile("KP-1");
                if (f != "/m/libmodule_aa.so" && f != "/m/libmodule_bb.so")
                    ++bad;
                Set().IsSupportedPrinter(0x2E2B, 1);
            }
        });
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(Set().ParseProductJson((i % 2 ? a : b).c_str(), "/m", true), QM_Success);
    stop = true;
    for (auto &t : readers)
        t.join();
    EXPECT_EQ(bad, 0);
}

} // namespace
