#include "scannermanager/ScannerModelTable.h"

#include <strings.h>

#include "scannermanager/NetScannerLookup.h"
#include "scannermanager/common/UsbEnumeration.h"

#include <cstdio>
#include <cstring>

namespace scannermanager {

namespace {

// Rows of the product: both models are A3-class scanners driven by the
// engine's A3 class (platform type 11) with the same resolutions.
const std::vector<Struct_DeviceInfo> kTable = {
    {"unknown device", kProductVendorId, kUnknownProductId, kProductOemCode, 11, 1, 1, 3, 3, 2, 3},
    {"KM3190", kProductVendorId, 0x3191, kProductOemCode, 11, 1, 0, 3, 3, 2, 3},
    {"KM3190DN", kProductVendorId, 0x3190, kProductOemCode, 11, 1, 4, 3, 3, 2, 3},
};

const std::vector<std::string> kSupported = {"KM3190", "KM3190DN"};

const int kRes0[] = {75, 150, 300, 600, 1200};
const int kRes1[] = {75, 150, 300, 600};
const int kRes2[] = {200, 300, 600, 1200};
const int kRes3[] = {200, 300, 600};
const int kRes4[] = {75, 150, 200, 300, 600, 1200};
const int kRes5[] = {75, 150, 200, 300, 600};
const int kRes6[] = {75, 100, 150, 200, 300, 600, 1200, 2400};
const int kRes7[] = {75, 100, 150, 200, 300, 600};
const int kRes8[] = {75, 100, 150, 200, 300, 600, 1200};
#define LIST(a) ValueList{a, int(sizeof(a) / sizeof(a[0]))}
const ValueList kResolutionLists[] = {LIST(kRes0), LIST(kRes1), LIST(kRes2), LIST(kRes3), LIST(kRes4),
                                      LIST(kRes5), LIST(kRes6), LIST(kRes7), LIST(kRes8)};

const int kSrc0[] = {0};
const int kSrc1[] = {0, 1};
const int kSrc2[] = {0, 1, 2};
const int kSrc3[] = {0, 1, 3};
const int kSrc4[] = {0, 1, 2, 4};
const int kSrc5[] = {0, 1, 3, 4};
const ValueList kSourceLists[] = {LIST(kSrc0), LIST(kSrc1), LIST(kSrc2), LIST(kSrc3), LIST(kSrc4), LIST(kSrc5)};

const int kPaper0[] = {0, 3, 5, 6, 8, 25, 26};
const int kPaper1[] = {0, 3, 5, 6, 8, 10, 11};
const int kPaper2[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 25, 26};
const int kPaper3[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
const int kPaper4[] = {0, 3, 6, 8, 25, 26};
const int kPaper5[] = {0, 3, 6, 8, 10, 11};
const int kPaper6[] = {0, 3, 5, 6, 8, 10, 25, 26};
const ValueList kPaperLists[] = {LIST(kPaper0), LIST(kPaper1), LIST(kPaper2), LIST(kPaper3),
                                 LIST(kPaper4), LIST(kPaper5), LIST(kPaper6)};
#undef LIST

// A negative index reads as 0; one past the end is refused the same way
// (the table's rows never hold one).
template <size_t N> ValueList At(const ValueList (&lists)[N], uint32_t index) {
    const int32_t i = int32_t(index);
    return lists[(i < 0 || size_t(i) >= N) ? 0 : size_t(i)];
}

// Paper-size table in hundredths of an inch, codes 0..57.
const int kPaperDims[58][2] = {
    {827, 1169}, {1169, 827}, {1169, 1653}, {583, 827},  {827, 583},  {413, 582},  {717, 1012}, {1012, 717},
    {850, 1100}, {1100, 850}, {850, 1402},  {850, 1300}, {1012, 1433}, {1100, 1700}, {1063, 1535}, {728, 1024},
    {1024, 728}, {550, 850},  {850, 550},   {683, 984},  {984, 683},  {725, 1050}, {1050, 725}, {851, 1351},
    {850, 1169}, {850, 1169}, {850, 1169},  {768, 1063}, {1063, 768}, {354, 217},  {582, 413},  {1260, 1772},
    {492, 693},  {693, 492},  {504, 717},   {717, 504},  {512, 728},  {728, 512},  {531, 768},  {768, 531},
    {551, 787},  {787, 551},  {400, 600},   {600, 400},  {1100, 1400}, {800, 1000}, {1000, 800}, {387, 750},
    {750, 387},  {433, 866},  {866, 433},   {638, 902},  {902, 638},  {450, 638},  {638, 450},  {413, 950},
    {950, 413},  {827, 47},
};

bool EqualNoCase(const char *a, const char *b) { return a && b && strcasecmp(a, b) == 0; }

} // namespace

const std::vector<Struct_DeviceInfo> &scannerModelTable() { return kTable; }
const std::vector<std::string> &supportedModelList() { return kSupported; }

ValueList getFlatbedResolutions(const Struct_DeviceInfo *row) {
    return At(kResolutionLists, row->flatbedResolutionIndex);
}
ValueList getAdfResolutions(const Struct_DeviceInfo *row) { return At(kResolutionLists, row->adfResolutionIndex); }
ValueList getSourceList(const Struct_DeviceInfo *row) { return At(kSourceLists, row->sourceListIndex); }
ValueList getFlatbedPaperList(const Struct_DeviceInfo *row) { return At(kPaperLists, row->paperClass); }
ValueList getAdfPaperList(const Struct_DeviceInfo *row) { return At(kPaperLists, row->adfPaperListIndex); }

bool hasFeeder(const Struct_DeviceInfo *row) { return int32_t(row->sourceListIndex) > 0; }

int getDuplexMode(const Struct_DeviceInfo *row) {
    switch (row->sourceListIndex) {
    case 2:
    case 4:
        return 1;
    case 3:
        return 2;
    default:
        return 0;
    }
}

bool isPaperClassA3(const Struct_DeviceInfo *row) { return row->paperClass == 2; }
bool isPaperClassBelow4(const Struct_DeviceInfo *row) { return int32_t(row->paperClass) < 4; }
bool hasLegalFlatbed(const Struct_DeviceInfo *row) { return row->paperClass != 0 && row->paperClass != 4; }
// Only models of other makers lack duplex at 600 dpi; none is in this table.
bool supportsDuplexAt600dpi(const Struct_DeviceInfo *) { return true; }
bool hasManualDuplex(const Struct_DeviceInfo *row) { return row->sourceListIndex == 3 || row->sourceListIndex == 5; }

int getMaxScanArea(const Struct_DeviceInfo *row, int source, int *width, int *length) {
    int w, l;
    if (row->paperClass == 2) {
        w = 1169;
        l = 1700;
    } else {
        w = 850;
        l = (source != 0 || hasLegalFlatbed(row)) ? 1400 : 1169;
    }
    if (width)
        *width = w;
    if (length)
        *length = l;
    return 0;
}

int getDefaultGamma(const Struct_DeviceInfo *) { return 10; }
int getDefaultThreshold(const Struct_DeviceInfo *) { return 127; }

char *formatScannerName(const Struct_DeviceInfo *row, char *buffer, size_t length) {
    if (buffer == nullptr)
        return nullptr;
    if (length == 0)
        return buffer;
    std::memset(buffer, 0, length);
    const char *brand = row && row->oemCode == kProductOemCode ? "Kelmar" : "Orvane";
    std::snprintf(buffer, length, "%s %s", brand, row && row->name ? row->name : "");
    return buffer;
}

const Struct_DeviceInfo *findDeviceInfoByName(const char *name) {
    if (name != nullptr)
        for (const auto &row : kTable)
            if (EqualNoCase(row.name, name))
                return &row;
    return &kTable[0];
}

const Struct_DeviceInfo *findDeviceInfoByIds(uint32_t pid, uint32_t vid) {
    for (const auto &row : kTable)
        if (row.pid == pid && row.vid == vid)
            return &row;
    return &kTable[0];
}

int getModelNameByIds(char *buffer, size_t length, uint32_t pid, uint32_t vid) {
    const Struct_DeviceInfo *row = findDeviceInfoByIds(pid, vid);
    if (row->name == nullptr || buffer == nullptr)
        return -1;
    std::strncpy(buffer, row->name, length);
    return 0;
}

bool isSupportedModel(const char *name, const std::vector<std::string> &list) {
    if (findDeviceInfoByName(name)->pid == kUnknownProductId)
        return false;
    if (!list.empty() && EqualNoCase(list[0].c_str(), kAllScannersWildcard))
        return true;
    for (size_t i = 0; i < list.size() && i < 2; ++i)
        if (EqualNoCase(list[i].c_str(), name))
            return true;
    return false;
}

bool isSupportedModel(const char *name) { return isSupportedModel(name, kSupported); }

bool isSupportedDevice(uint32_t pid, uint32_t vid) { return isSupportedModel(findDeviceInfoByIds(pid, vid)->name); }

namespace {

struct LocationQuery {
    uint32_t location;
    const Struct_DeviceInfo *row;
};

int32_t MatchLocation(void *context, uint32_t pid, uint32_t vid, uint32_t location) {
    auto *q = static_cast<LocationQuery *>(context);
    if (isSupportedDevice(pid, vid) && location == q->location) {
        q->row = findDeviceInfoByIds(pid, vid);
        return 0;
    }
    return 1;
}

struct ListQuery {
    Struct_Device *devices;
    int max;
    int *count;
};

int32_t CollectUsb(void *context, uint32_t pid, uint32_t vid, uint32_t location) {
    auto *q = static_cast<ListQuery *>(context);
    if (*q->count >= q->max)
        return 0;
    if (isSupportedDevice(pid, vid)) {
        Struct_Device &d = q->devices[(*q->count)++];
        d = Struct_Device{};
        d.type = 0;
        d.info = findDeviceInfoByIds(pid, vid);
        d.usb = {int32_t(pid), int32_t(vid), int32_t(location)};
    }
    return *q->count < q->max ? 1 : 0;
}

int32_t CollectNet(void *context, NetScannerRecord *record) {
    auto *q = static_cast<ListQuery *>(context);
    if (*q->count >= q->max)
        return 0;
    if (isSupportedModel(record->model)) {
        Struct_Device &d = q->devices[(*q->count)++];
        d = Struct_Device{};
        d.type = 1;
        d.info = findDeviceInfoByName(record->model);
        std::snprintf(d.ip, sizeof d.ip, "%s", record->ipv4[0] ? record->ipv4 : record->ipv6);
    }
    return *q->count < q->max ? 1 : 0;
}

constexpr int kMaxListed = 10;

} // namespace

const Struct_DeviceInfo *findUsbDeviceByLocation(uint32_t locationID) {
    LocationQuery q{locationID, &kTable[0]};
    enumerateUsbDevices(&q, MatchLocation);
    return q.row;
}

int listUsbScanners(Struct_Device *devices, int max, int *count) {
    if (devices == nullptr || count == nullptr || max < 1)
        return -1;
    *count = 0;
    ListQuery q{devices, std::min(max, kMaxListed), count};
    return enumerateUsbDevices(&q, CollectUsb);
}

int listNetScanners(platform::dnssd::Browser *browser, Struct_Device *devices, int max, int *count) {
    if (devices == nullptr || count == nullptr || max < 1)
        return -1;
    *count = 0;
    ListQuery q{devices, std::min(max, kMaxListed), count};
    return browseNetScanners(browser, &q, CollectNet);
}

int listNetScanners(Struct_Device *devices, int max, int *count) {
    if (devices == nullptr || count == nullptr || max < 1)
        return -1;
    *count = 0;
    ListQuery q{devices, std::min(max, kMaxListed), count};
    return browseNetScanners(&q, CollectNet);
}

int initScanSetting(const Struct_DeviceInfo *row, ScanSetting *setting) {
    if (setting == nullptr)
        return -1;
    std::memset(setting, 0, sizeof *setting);
    setting->colorType = 2;
    setting->resolution = 300;
    setting->windowBottom = 1169;
    setting->windowRight = 827;
    setting->topPixelToFill = setting->leftPixelToFill = setting->bottomPixelToFill = setting->rightPixelToFill = 25;
    setting->colorCorrection = 2;
    setting->threshold = getDefaultThreshold(row);
    setting->gamma = 10;
    setting->isHalfTone = 0;
    return 0;
}

int getPaperSizeDims(int paper, int *width, int *height) {
    int w = 827, h = 1169;
    if (paper >= 0 && paper <= 57) {
        w = kPaperDims[paper][0];
        h = kPaperDims[paper][1];
    }
    if (width)
        *width = w;
    if (height)
        *height = h;
    return 0;
}

int eventToScanSetting(const Struct_DeviceInfo *row, ScanInterruptPara *para, ScanSetting *setting) {
    if (para == nullptr || initScanSetting(row, setting) != 0)
        return 0;
    constexpr int kPushFlags = 5, kPasswordPdfFlags = 7;
    setting->scanFlags = kPushFlags;

    // Device file type -> save format; some formats decide merging.
    struct Format {
        int save;
        int merge; // -1 keep, else the value
    };
    static const Format kFormats[] = {{1, 0}, {0, 0}, {4, -1}, {5, -1}, {2, 0}, {3, 0},
                                      {1, 1}, {6, -1}, {7, -1}, {8, -1}, {9, -1}};
    if (para->fileType >= 0 && para->fileType <= 10) {
        const Format &f = kFormats[para->fileType];
        if (para->fileType == 9)
            setting->scanFlags = kPasswordPdfFlags;
        para->fileType = f.save;
        if (f.merge >= 0)
            para->isMergeScan = f.merge;
    } else {
        para->fileType = para->isMergeScan != 0 ? 4 : 1;
    }
    setting->imageMerge = para->isMergeScan;

    if (para->colorType == 1) {
        setting->colorType = 1;
    } else if (para->colorType == 0) {
        setting->colorType = 0;
        setting->gamma = getDefaultGamma(row);
    } else {
        setting->colorType = 2;
    }

    static const int kResolutions[] = {75, 150, 200, 300, 600};
    setting->resolution = (para->resolution >= 0 && para->resolution < 5) ? kResolutions[para->resolution] : 300;

    static const int kSources[] = {4, 0, 1, 3, 2, 2, 2, 2};
    setting->source = (para->source >= 0 && para->source < 8) ? kSources[para->source] : 0;

    static const int kPapers[32] = {0,  3,  4,  6,  25, 8,  29, 10, 11, 19, 2,  12, 7,  5,  30, 17,
                                    18, 21, 26, 9,  13, 14, 15, 16, 28, 1,  31, 20, 23, 24, 22, 27};
    const int paper = para->paperType;
    setting->paperSize = (paper >= 1 && paper <= 31) ? kPapers[paper] : (paper >= 32 && paper <= 57) ? paper : 0;

    getPaperSizeDims(setting->paperSize, &setting->windowRight, &setting->windowBottom);
    if (setting->paperSize == 25) {
        setting->windowRight = 1169;
        setting->windowBottom = 1700;
    }
    return 0;
}

} // namespace scannermanager
