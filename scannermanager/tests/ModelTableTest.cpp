// The model table, its lookups, the per-model values and the settings made
// from a button event.
#include <gtest/gtest.h>

#include <cstring>

#include "scannermanager/ScannerModelTable.h"

using namespace scannermanager;

namespace {
const Struct_DeviceInfo *Row(int i) { return &scannerModelTable()[size_t(i)]; }
} // namespace

TEST(ModelTable, LookupsByNameAndIds) {
    struct Row_ {
        const char *name;
        int row;
        bool supported;
    } rows[] = {
        {"KM3190", 1, true},          {"km3190dn", 2, true}, {"UNKNOWN DEVICE", 0, false},
        {"KM9999", 0, false},         {"", 0, false},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(findDeviceInfoByName(r.name), Row(r.row)) << r.name;
        EXPECT_EQ(isSupportedModel(r.name), r.supported) << r.name;
    }
    EXPECT_EQ(findDeviceInfoByName(nullptr), Row(0));
    EXPECT_FALSE(isSupportedModel(nullptr));

    EXPECT_EQ(findDeviceInfoByIds(Row(2)->pid, kProductVendorId), Row(2));
    EXPECT_EQ(findDeviceInfoByIds(Row(2)->pid, 0x1234), Row(0));
    EXPECT_TRUE(isSupportedDevice(Row(1)->pid, kProductVendorId));
    EXPECT_FALSE(isSupportedDevice(Row(1)->pid, 0x1234));
    EXPECT_FALSE(isSupportedDevice(kUnknownProductId, kProductVendorId));

    char name[16];
    EXPECT_EQ(getModelNameByIds(name, sizeof name, Row(2)->pid, kProductVendorId), 0);
    EXPECT_STREQ(name, "KM3190DN");
    char cut[8];
    EXPECT_EQ(getModelNameByIds(cut, sizeof cut, 1, 2), 0);
    EXPECT_EQ(std::string(cut, sizeof cut), "unknown "); // cut like strncpy, unterminated
}

TEST(ModelTable, WildcardSupportList) {
    const std::vector<std::string> wildcard = {"all orvane scanner"};
    EXPECT_TRUE(isSupportedModel("KM3190", wildcard));
    EXPECT_TRUE(isSupportedModel("KM3190DN", wildcard));
    EXPECT_FALSE(isSupportedModel("unknown device", wildcard));
    EXPECT_FALSE(isSupportedModel("KM3190", {"KM3190DN"}));
    // Only the first two entries of a list count.
    EXPECT_FALSE(isSupportedModel("KM3190", {"a", "b", "KM3190"}));
}

TEST(ModelTable, RowValues) {
    for (int i = 1; i <= 2; ++i) {
        const Struct_DeviceInfo *r = Row(i);
        int w = 0, l = 0;
        for (int source : {0, 1, 2, 4}) {
            EXPECT_EQ(getMaxScanArea(r, source, &w, &l), 0);
            EXPECT_EQ(w, 1169);
            EXPECT_EQ(l, 1700);
        }
        ValueList res = getFlatbedResolutions(r);
        EXPECT_EQ(std::vector<int>(res.values, res.values + res.count), (std::vector<int>{200, 300, 600}));
        EXPECT_TRUE(isPaperClassA3(r));
        EXPECT_TRUE(isPaperClassBelow4(r));
        EXPECT_TRUE(hasLegalFlatbed(r));
        EXPECT_TRUE(supportsDuplexAt600dpi(r));
        EXPECT_FALSE(hasManualDuplex(r));
        EXPECT_EQ(getDefaultGamma(r), 10);
        EXPECT_EQ(getDefaultThreshold(r), 127);
    }
    EXPECT_FALSE(hasFeeder(Row(1)));
    EXPECT_EQ(getDuplexMode(Row(1)), 0);
    EXPECT_TRUE(hasFeeder(Row(2)));
    EXPECT_EQ(getDuplexMode(Row(2)), 1);

    // Rows of other classes and source kinds.
    struct Case {
        uint32_t sourceIndex, paperClass;
        int source;
        int width, length, duplex;
        bool manual, legal;
    } cases[] = {
        {3, 0, 0, 850, 1169, 2, true, false},  {5, 4, 0, 850, 1169, 0, true, false},
        {2, 1, 0, 850, 1400, 1, false, true},   {0, 0, 1, 850, 1400, 0, false, false},
        {uint32_t(-3), 6, 0, 850, 1400, 0, false, true},
    };
    for (const Case &c : cases) {
        Struct_DeviceInfo r = *Row(1);
        r.sourceListIndex = c.sourceIndex;
        r.paperClass = c.paperClass;
        int w = 0, l = 0;
        getMaxScanArea(&r, c.source, &w, &l);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(l, c.length) << c.sourceIndex << "/" << c.paperClass;
        EXPECT_EQ(getDuplexMode(&r), c.duplex);
        EXPECT_EQ(hasManualDuplex(&r), c.manual);
        EXPECT_EQ(hasLegalFlatbed(&r), c.legal);
    }
    // A negative list index reads as 0.
    Struct_DeviceInfo neg = *Row(1);
    neg.sourceListIndex = uint32_t(-1);
    neg.flatbedResolutionIndex = uint32_t(-2);
    EXPECT_EQ(getSourceList(&neg).count, 1);
    EXPECT_EQ(getFlatbedResolutions(&neg).count, 5);
    EXPECT_FALSE(hasFeeder(&neg));
}

TEST(ModelTable, ScannerNames) {
    char buf[64];
    EXPECT_STREQ(formatScannerName(Row(2), buf, sizeof buf), "Kelmar KM3190DN");
    Struct_DeviceInfo other = *Row(1);
    other.oemCode = 42;
    EXPECT_STREQ(formatScannerName(&other, buf, sizeof buf), "Orvane KM3190");
    char small[8];
    EXPECT_STREQ(formatScannerName(Row(2), small, sizeof small), "Kelmar ");
    EXPECT_EQ(formatScannerName(Row(2), nullptr, 10), nullptr);
}

TEST(ModelTable, PaperSizes) {
    struct Case {
        int code, w, h;
    } cases[] = {{0, 827, 1169}, {2, 1169, 1653}, {29, 354, 217}, {57, 827, 47}, {-1, 827, 1169}, {58, 827, 1169}};
    for (const Case &c : cases) {
        int w = 0, h = 0;
        EXPECT_EQ(getPaperSizeDims(c.code, &w, &h), 0);
        EXPECT_EQ(w, c.w) << c.code;
        EXPECT_EQ(h, c.h) << c.code;
    }
}

TEST(ModelTable, InitScanSetting) {
    EXPECT_EQ(initScanSetting(Row(2), nullptr), -1);
    ScanSetting s;
    std::memset(&s, 0x5A, sizeof s);
    ASSERT_EQ(initScanSetting(Row(2), &s), 0);
    EXPECT_EQ(s.colorType, 2);
    EXPECT_EQ(s.resolution, 300);
    EXPECT_EQ(s.windowTop, 0);
    EXPECT_EQ(s.windowLeft, 0);
    EXPECT_EQ(s.windowBottom, 1169);
    EXPECT_EQ(s.windowRight, 827);
    EXPECT_EQ(s.topPixelToFill + s.leftPixelToFill + s.bottomPixelToFill + s.rightPixelToFill, 100);
    EXPECT_EQ(s.colorCorrection, 2);
    EXPECT_EQ(s.threshold, 127);
    EXPECT_EQ(s.gamma, 10);
    EXPECT_EQ(s.source, 0);
    EXPECT_EQ(s.scanFlags, 0);
    EXPECT_EQ(s.outputBuffer, nullptr);
}

TEST(ModelTable, EventToScanSetting) {
    struct Case {
        const char *what;
        ScanInterruptPara in;
        int save, merge; // expected fileType and isMergeScan of the event
        int colorType, resolution, source, paper, right, bottom, flags;
    } cases[] = {
        {"tiff", {3, 2, 1, 0, 1, 1}, 1, 0, 2, 300, 0, 3, 583, 827, 5},
        {"jpeg gray", {0, 1, 0, 1, 2, 0}, 0, 0, 1, 75, 1, 0, 827, 1169, 5},
        {"pdf keeps merge", {4, 2, 0, 2, 0, 1}, 4, 1, 2, 600, 4, 0, 827, 1169, 5},
        {"merged tiff", {1, 2, 0, 6, 3, 0}, 1, 1, 2, 150, 3, 0, 827, 1169, 5},
        {"password pdf", {2, 0, 0, 9, 4, 0}, 8, 0, 0, 200, 2, 0, 827, 1169, 7},
        {"unknown merged", {5, 7, 4, 11, 9, 1}, 4, 1, 2, 300, 0, 25, 1169, 1700, 5},
        {"unknown single", {9, 2, 58, 12, 7, 0}, 1, 0, 2, 300, 2, 0, 827, 1169, 5},
        {"paper 45 kept", {3, 2, 45, 5, 1, 1}, 3, 0, 2, 300, 0, 45, 800, 1000, 5},
        {"paper 18 custom", {3, 2, 18, 7, 1, 1}, 6, 1, 2, 300, 0, 26, 850, 1169, 5},
    };
    for (Case c : cases) {
        ScanSetting s{};
        ScanInterruptPara p = c.in;
        EXPECT_EQ(eventToScanSetting(&scannerModelTable()[2], &p, &s), 0);
        EXPECT_EQ(p.fileType, c.save) << c.what;
        EXPECT_EQ(p.isMergeScan, c.merge) << c.what;
        EXPECT_EQ(s.imageMerge, c.merge) << c.what;
        EXPECT_EQ(s.colorType, c.colorType) << c.what;
        EXPECT_EQ(s.resolution, c.resolution) << c.what;
        EXPECT_EQ(s.source, c.source) << c.what;
        EXPECT_EQ(s.paperSize, c.paper) << c.what;
        EXPECT_EQ(s.windowRight, c.right) << c.what;
        EXPECT_EQ(s.windowBottom, c.bottom) << c.what;
        EXPECT_EQ(s.scanFlags, c.flags) << c.what;
        EXPECT_EQ(s.gamma, 10) << c.what;
    }
    // No settings record: the event is left alone too.
    ScanInterruptPara p{0, 0, 0, 6, 0, 0};
    EXPECT_EQ(eventToScanSetting(&scannerModelTable()[2], &p, nullptr), 0);
    EXPECT_EQ(p.fileType, 6);
    EXPECT_EQ(p.isMergeScan, 0);
}
