// Engine device table and discovery: the USB walk and the SLP search on
// every interface address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ScanLLD.h"

namespace swlld {

struct LLDDeviceEntry {
    char ModelName[64];
    uint32_t Vid;
    uint32_t Pid;
    uint8_t PlatformType;
    uint8_t Flags;
    uint8_t Supported;
    uint8_t reserved;
};
static_assert(sizeof(LLDDeviceEntry) == 76, "LLDDeviceEntry is 76 bytes");

// The table, ending with an all-zero row.
const LLDDeviceEntry *LLDDeviceTable();
// Replaces the table (tests); nullptr restores the built-in one.
void SetLLDDeviceTableForTest(const LLDDeviceEntry *table);

// One USB device as the bus walk sees it.
struct UsbDeviceSeen {
    uint16_t vid = 0, pid = 0;
    uint32_t locationId = 0;
    std::string serial;
};
// The bus walk used by the USB search (set by the USB layer; tests may set
// their own). Returns false when the bus cannot be walked.
using UsbWalker = bool (*)(std::vector<UsbDeviceSeen> *out);
void SetUsbWalker(UsbWalker walker);
// The walk over platform/usb (default).
bool DefaultUsbWalker(std::vector<UsbDeviceSeen> *out);

class searchMFP {
public:
    searchMFP() = default;
    void init(uint8_t platformType, bool usbSearch, bool netSearch);
    int32_t SearchDevices(int32_t *count);
    void SearchUsbMFP();
    void SearchNetMFPAll();
    int32_t getDevicesList(LLDDeviceInfo *records, uint8_t *count);

    static bool getUSBDeviceName(uint32_t vid, uint32_t pid, char *name, int32_t size);
    // Models that scan from the flatbed only (no feeder): by USB ids, or by
    // a model name found in the text (case ignored).
    static bool isFlatbedOnly(uint32_t vid, uint32_t pid);
    static bool isFlatbedOnly(const char *modelText);
    static bool isSupportScanner(const char *modelText, uint8_t platformType, LLDDeviceInfo *info);
    static bool isSupportScanner(uint32_t vid, uint32_t pid, uint8_t platformType, LLDDeviceInfo *info);

    // UDP port of the SLP probes (427); tests on loopback may change it.
    static void SetSlpPortForTest(uint16_t port);

private:
    uint8_t m_PlatformType = 255;
    bool bUsbSearch = false, bNetSearch = false;
    std::vector<LLDDeviceInfo> m_usbDevices;
    int32_t m_usbCount = 0;
    std::vector<LLDDeviceInfo> m_netDevices;
    int32_t m_netCount = 0;
    std::vector<LLDDeviceInfo> m_devices;
};

} // namespace swlld
