// The product's scanner models: the model table with its capability lists,
// the supported-model list, lookups by name, USB ids and USB location, the
// lists of attached scanners, per-model defaults, scan-area limits, the
// paper-size table and the scan settings made from a button event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "scannermanager/ScanSetting.h"
#include "scannermanager/ScanTypes.h"

namespace platform::dnssd {
class Browser;
}

namespace scannermanager {

constexpr uint32_t kProductVendorId = 0x34FA;
constexpr uint32_t kUnknownProductId = 0xFFFFFFFF;
constexpr uint32_t kProductOemCode = 3190;

// One row of the model table.
struct Struct_DeviceInfo {
    const char *name; // compared without regard to case
    uint32_t vid;
    uint32_t pid;     // kUnknownProductId marks the unknown-device row
    uint32_t oemCode;
    uint32_t platformType; // the engine's scanner class
    uint32_t useSafeUri;   // address the USB device with ".../scan_safe"
    uint32_t sourceListIndex;
    uint32_t flatbedResolutionIndex;
    uint32_t adfResolutionIndex;
    uint32_t paperClass; // flatbed paper list; 2 = the A3 class
    uint32_t adfPaperListIndex;
};

struct ValueList {
    const int *values;
    int count;
};

struct Struct_UsbDevice {
    int32_t pid;
    int32_t vid;
    int32_t locationID;
};

// One found device.
struct Struct_Device {
    int32_t type; // 0 USB, 1 network
    const Struct_DeviceInfo *info;
    union {
        Struct_UsbDevice usb;
        char ip[64];
    };
};

// The table's rows (row 0 is the unknown device) and the supported models.
const std::vector<Struct_DeviceInfo> &scannerModelTable();
const std::vector<std::string> &supportedModelList();
constexpr const char *kAllScannersWildcard = "All Orvane Scanner";

// Row accessors.
ValueList getFlatbedResolutions(const Struct_DeviceInfo *row);
ValueList getAdfResolutions(const Struct_DeviceInfo *row);
ValueList getSourceList(const Struct_DeviceInfo *row);
ValueList getFlatbedPaperList(const Struct_DeviceInfo *row);
ValueList getAdfPaperList(const Struct_DeviceInfo *row);
bool hasFeeder(const Struct_DeviceInfo *row);
int getDuplexMode(const Struct_DeviceInfo *row); // 0 none, 1 automatic, 2 manual
bool isPaperClassA3(const Struct_DeviceInfo *row);
bool isPaperClassBelow4(const Struct_DeviceInfo *row);
bool hasLegalFlatbed(const Struct_DeviceInfo *row);
bool supportsDuplexAt600dpi(const Struct_DeviceInfo *row);
bool hasManualDuplex(const Struct_DeviceInfo *row);
int getMaxScanArea(const Struct_DeviceInfo *row, int source, int *width, int *length);
int getDefaultGamma(const Struct_DeviceInfo *row);
int getDefaultThreshold(const Struct_DeviceInfo *row);
// Brand word, a blank and the model name, cut to fit `length` bytes.
char *formatScannerName(const Struct_DeviceInfo *row, char *buffer, size_t length);

// Lookups; they never fail: no match gives row 0.
const Struct_DeviceInfo *findDeviceInfoByName(const char *name);
const Struct_DeviceInfo *findDeviceInfoByIds(uint32_t pid, uint32_t vid);
int getModelNameByIds(char *buffer, size_t length, uint32_t pid, uint32_t vid);
bool isSupportedModel(const char *name);
bool isSupportedModel(const char *name, const std::vector<std::string> &supportedList);
bool isSupportedDevice(uint32_t pid, uint32_t vid);
const Struct_DeviceInfo *findUsbDeviceByLocation(uint32_t locationID);

// Lists of attached scanners: at most min(max, 10) entries; -1 for bad
// arguments (count untouched), else the walk's result.
int listUsbScanners(Struct_Device *devices, int max, int *count);
int listNetScanners(Struct_Device *devices, int max, int *count);
int listNetScanners(platform::dnssd::Browser *browser, Struct_Device *devices, int max, int *count);

// Settings.
int initScanSetting(const Struct_DeviceInfo *row, ScanSetting *setting);
int getPaperSizeDims(int paper, int *width, int *height);
// Fills the settings of a push scan; rewrites para's fileType into a save
// format code and adjusts its isMergeScan. Always 0.
int eventToScanSetting(const Struct_DeviceInfo *row, ScanInterruptPara *para, ScanSetting *setting);

} // namespace scannermanager
