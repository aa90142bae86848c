// The engine's C interface: argument checks, trace lines and the mapping of
// scanner results onto the caller's flags. The scanner object does the work.
#include "ScanLLD.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "IScanner.h"
#include "LLDLog.h"
#include "ScannerConfig.h"
#include "searchMFP.h"

using swlld::IScanner;
using swlld::LLDLog;

namespace {

constexpr int kVerMajor = 1, kVerMinor = 0, kVerBuild = 79;
constexpr const char *kVerSuffix = ".15-oem";

char g_lldPath[1024];

// Engine-wide discovery object, alive for the whole process.
swlld::searchMFP &EngineSearch() {
    static swlld::searchMFP search;
    return search;
}

// A null handle is the caller's programming error: traced and answered 20
// rather than dereferenced.
IScanner *Scanner(LLDHandle handle, const char *function) {
    if (handle == nullptr)
        LLDLog("%s: scanner handle is null\n", function);
    return static_cast<IScanner *>(handle);
}

int Low8(int value) { return value & 0xFF; }

} // namespace

namespace swlld {

IScanner *NewScannerA3(uint8_t platformType, const ScannerConfig &config);
IScanner *NewScannerM(uint8_t platformType, const ScannerConfig &config);
IScanner *NewScannerBase(uint8_t platformType, const ScannerConfig &config);

namespace {
std::mutex g_configLock;
ScannerConfig &DefaultConfig() {
    static ScannerConfig config;
    return config;
}
} // namespace

void SetDefaultScannerConfig(const ScannerConfig &config) {
    std::lock_guard<std::mutex> guard(g_configLock);
    DefaultConfig() = config;
}

ScannerConfig DefaultScannerConfig() {
    std::lock_guard<std::mutex> guard(g_configLock);
    return DefaultConfig();
}

IScanner *CreateScanner(uint8_t platformType, const ScannerConfig &config) {
    if (config.maker)
        return config.maker(platformType, config);
    // The platform types of the A3 command family.
    switch (platformType) {
    case 11: case 13: case 14: case 15: case 17: case 20:
        return NewScannerA3(platformType, config);
    // The base command family.
    case 1: case 9: case 10: case 12: case 16:
        return NewScannerM(platformType, config);
    case 7:
        return NewScannerBase(platformType, config);
    default:
        return nullptr;
    }
}

int OpenScanner(const ScannerConfig &config, LLDDeviceInfo *info, LLDHandle *handle) {
    LLDLog("-->lld_open_device(Version=%d.%d.%d%s)\n", kVerMajor, kVerMinor, kVerBuild, kVerSuffix);
    if (info == nullptr || handle == nullptr) {
        LLDLog("<--lld_open_device() with ERROR_NULL_Point\n");
        return ERROR_NULL_Point;
    }
    // The record comes from the caller: never trust its texts to be terminated.
    char name[sizeof info->DeviceName + 1] = {};
    char addr[sizeof info->DeviceAddr + 1] = {};
    std::memcpy(name, info->DeviceName, sizeof info->DeviceName);
    std::memcpy(addr, info->DeviceAddr, sizeof info->DeviceAddr);
    LLDLog("lld_open_device(DeviceName=%s; DeviceAddr=%s; PlatformType=%d)\n", name, addr,
           info->PlatformType);

    IScanner *scanner = CreateScanner(info->PlatformType, config);
    if (scanner == nullptr) {
        LLDLog("<--lld_open_device() NoEnoughMemory\n");
        return ERROR_NoEnoughMemory;
    }
    int ret = scanner->Open(info);
    if (ret != 0) {
        delete scanner;
        LLDLog("<--lld_open_device() ret=%d\n", Low8(ret));
        return Low8(ret);
    }
    *handle = scanner;
    LLDLog("<--lld_open_device() ret=%d\n", 0);
    return 0;
}

} // namespace swlld

extern "C" {

int lld_open_device(LLDDeviceInfo *info, LLDHandle *handle) {
    return swlld::OpenScanner(swlld::DefaultScannerConfig(), info, handle);
}

int lld_close_device(LLDHandle handle) {
    LLDLog("-->lld_close_device()\n");
    IScanner *s = Scanner(handle, "lld_close_device");
    if (s == nullptr)
        return ERROR_NULL_Point;
    int ret = s->Close();
    delete s;
    LLDLog("<--lld_close_device()\n");
    return Low8(ret);
}

int lld_get_adf_status(LLDHandle handle, uint8_t *ADFstatus) {
    LLDLog("-->lld_get_adf_status()\n");
    IScanner *s = Scanner(handle, "lld_get_adf_status");
    if (s == nullptr)
        return ERROR_NULL_Point;
    if (ADFstatus == nullptr) {
        LLDLog("<--lld_get_adf_status() with ERROR_NULL_Point\n");
        return ERROR_NULL_Point;
    }
    int ret = Low8(s->GetADFStatus());
    if (ret == ScanDrv_STATUS_NO_DOCS) {
        *ADFstatus = 1;
        ret = 0;
    } else if (ret == 0) {
        *ADFstatus = 0;
    }
    LLDLog("<--lld_get_adf_status(ret=%d,  *ADFstatus=%d)\n", ret, *ADFstatus);
    return ret;
}

int lld_set_scan_param(LLDHandle handle, LLDScanParam *param) {
    LLDLog("-->lld_set_scan_param()\n");
    IScanner *s = Scanner(handle, "lld_set_scan_param");
    if (s == nullptr)
        return ERROR_NULL_Point;
    if (param == nullptr) {
        LLDLog("<--lld_set_scan_param() with ERROR_ParameterInvalid\n");
        return ERROR_ParameterInvalid;
    }
    int ret = Low8(s->SetScanParameter(param));
    LLDLog("<--lld_set_scan_param()\n");
    return ret;
}

int lld_get_scan_param(LLDHandle handle, LLDScanParam *param) {
    LLDLog("-->lld_get_scan_param()\n");
    IScanner *s = Scanner(handle, "lld_get_scan_param");
    if (s == nullptr)
        return ERROR_NULL_Point;
    if (param == nullptr) {
        LLDLog("<--lld_get_scan_param() with ERROR_NULL_Point\n");
        return ERROR_NULL_Point;
    }
    int ret = Low8(s->GetScanParameter(param));
    LLDLog("<--lld_get_scan_param()\n");
    return ret;
}

int lld_start_scan(LLDHandle handle) {
    LLDLog("-->lld_start_scan()\n");
    IScanner *s = Scanner(handle, "lld_start_scan");
    if (s == nullptr)
        return ERROR_NULL_Point;
    int ret = Low8(s->StartScan());
    LLDLog("<--lld_start_scan()\n");
    return ret;
}

int lld_read_scan(LLDHandle handle, uint8_t *buffer, uint32_t size, uint32_t *length,
                  uint8_t *pageEnd, uint8_t *jobEnd) {
    IScanner *s = Scanner(handle, "lld_read_scan");
    if (s == nullptr)
        return ERROR_NULL_Point;
    if (length == nullptr || pageEnd == nullptr || jobEnd == nullptr)
        return ERROR_NULL_Point;
    *pageEnd = 0;
    *jobEnd = 0;
    *length = 0;
    uint32_t count = 0;
    int ret = Low8(s->ReadScanData(buffer, size, &count));
    *length = count;
    if (ret == ERROR_PAGE_END) {
        *pageEnd = 1;
        return 0;
    }
    if (ret == ERROR_SCAN_FINISHED) {
        *pageEnd = 1;
        *jobEnd = 1;
        return 0;
    }
    return ret;
}

int lld_end_scan(LLDHandle handle) {
    LLDLog("-->lld_end_scan()\n");
    (void)handle;
    LLDLog("<--lld_end_scan()\n");
    return 0;
}

int lld_cancel_scan(LLDHandle handle) {
    LLDLog("-->lld_cancel_scan()\n");
    IScanner *s = Scanner(handle, "lld_cancel_scan");
    if (s == nullptr)
        return ERROR_NULL_Point;
    int ret = Low8(s->AbortScan());
    LLDLog("<--lld_cancel_scan()\n");
    return ret;
}

int lld_read_usb_interrupt(LLDHandle handle, uint8_t *buffer) {
    LLDLog("-->lld_read_usb_interrupt()\n");
    IScanner *s = Scanner(handle, "lld_read_usb_interrupt");
    if (s == nullptr)
        return ERROR_NULL_Point;
    if (buffer == nullptr) {
        LLDLog("<--lld_read_usb_interrupt() with error\n");
        return ERROR_NULL_Point;
    }
    int ret = Low8(s->ReadUsbInterrupt(buffer));
    LLDLog("<--lld_read_usb_interrupt()\n");
    return ret;
}

int lld_abort_usb_interrupt(LLDHandle handle) {
    LLDLog("-->lld_abort_usb_interrupt()\n");
    IScanner *s = Scanner(handle, "lld_abort_usb_interrupt");
    if (s == nullptr)
        return ERROR_NULL_Point;
    int ret = Low8(s->AbortUsbInterrupt());
    LLDLog("<--lld_abort_usb_interrupt()\n");
    return ret;
}

int32_t lld_find_devices(uint32_t platformType, int32_t flags) {
    LLDLog("-->lld_find_devices(Version=%d.%d.%d%s)\n", kVerMajor, kVerMinor, kVerBuild, kVerSuffix);
    swlld::searchMFP &search = EngineSearch();
    search.init(static_cast<uint8_t>(platformType), (flags & 1) != 0, (flags & 2) != 0);
    int32_t count = 0;
    int32_t ret = search.SearchDevices(&count);
    LLDLog("<--lld_find_devices(%d)\n", ret != 0 ? -ret : count);
    return ret != 0 ? -ret : count;
}

int32_t lld_get_devices_list(LLDDeviceInfo *records, int32_t count) {
    LLDLog("-->lld_get_devices_list()\n");
    uint8_t n = static_cast<uint8_t>(count);
    int32_t ret = EngineSearch().getDevicesList(records, &n);
    int32_t result = ret != 0 ? -ret : n;
    LLDLog("<--lld_get_devices_list(%d)\n", result);
    return result;
}

int lld_get_device_ability(LLDHandle handle, void *ability) {
    LLDLog("-->lld_get_device_ability()\n");
    IScanner *s = Scanner(handle, "lld_get_device_ability");
    if (s == nullptr)
        return ERROR_NULL_Point;
    if (ability == nullptr) {
        LLDLog("<--lld_get_device_ability() with ERROR_NULL_Point\n");
        return ERROR_NULL_Point;
    }
    int ret = Low8(s->GetDeviceAbility(ability));
    LLDLog("<--lld_get_device_ability()\n");
    return ret;
}

int lld_get_last_error(void) { return 0; }

uint32_t lld_get_lld_version(void) {
    LLDLog("-->lld_get_lld_version()\n");
    uint32_t v = (kVerMajor << 24) | (kVerMinor << 16) | kVerBuild;
    LLDLog("<--lld_get_lld_version(0x%08x)\n", v);
    return v;
}

// The plain pass-through functions share one shape.
#define LLD_PASS(fn, call)                                       \
    LLDLog("-->" #fn "()\n");                                   \
    IScanner *s = Scanner(handle, #fn);                         \
    if (s == nullptr)                                           \
        return ERROR_NULL_Point;                                \
    int ret = Low8(s->call);                                    \
    LLDLog("<--" #fn "() ret=%d\n", ret);                       \
    return ret

int lld_reset_timeout(LLDHandle handle) { LLD_PASS(lld_reset_timeout, ResetTimeOut()); }
int lld_lap_control(LLDHandle handle, uint8_t on) { LLD_PASS(lld_lap_control, LapControl(on)); }
int lld_set_serial_number(LLDHandle handle, uint8_t *buffer, uint16_t length) {
    LLD_PASS(lld_set_serial_number, SetSerialNumber(buffer, length));
}
int lld_get_serial_number(LLDHandle handle, uint8_t *buffer, uint16_t length) {
    LLD_PASS(lld_get_serial_number, GetSerialNumber(buffer, length));
}
int lld_set_sleep_mode(LLDHandle handle, uint16_t a, uint16_t b, uint16_t c) {
    LLD_PASS(lld_set_sleep_mode, SetSleepMode(a, b, c));
}
int lld_get_sleep_mode(LLDHandle handle, uint16_t *a, uint16_t *b, uint16_t *c) {
    LLD_PASS(lld_get_sleep_mode, GetSleepMode(a, b, c));
}
int lld_set_language(LLDHandle handle, uint32_t language) {
    LLD_PASS(lld_set_language, SetLanguage(language));
}
int lld_get_language(LLDHandle handle, uint8_t *buffer) { LLD_PASS(lld_get_language, GetLanguage(buffer)); }
int lld_check_version(LLDHandle handle, uint8_t *buffer) { LLD_PASS(lld_check_version, CheckVersion(buffer)); }
int lld_get_fw_version(LLDHandle handle, uint8_t *buffer, uint16_t length) {
    LLD_PASS(lld_get_fw_version, GetFWVersion(buffer, length));
}
int lld_set_vid_pid(LLDHandle handle, uint16_t vid, uint16_t pid) { LLD_PASS(lld_set_vid_pid, SetPIDVID(vid, pid)); }
int lld_get_vid_pid(LLDHandle handle, uint16_t *vid, uint16_t *pid) {
    LLD_PASS(lld_get_vid_pid, GetPIDVID(vid, pid));
}
int lld_set_oem_name(LLDHandle handle, uint8_t *buffer, uint16_t length) {
    LLD_PASS(lld_set_oem_name, SetOemName(buffer, length));
}
int lld_get_oem_name(LLDHandle handle, uint8_t *buffer, uint16_t length) {
    LLD_PASS(lld_get_oem_name, GetOemName(buffer, length));
}
int lld_get_device_info(LLDHandle handle, uint32_t *a, uint32_t *b) {
    LLD_PASS(lld_get_device_info, GetDeviceInfo(a, b));
}

int lld_set_device_time(LLDHandle handle, const LLDDateTime *time) {
    LLDLog("-->lld_set_device_time()\n");
    IScanner *s = Scanner(handle, "lld_set_device_time");
    if (s == nullptr)
        return ERROR_NULL_Point;
    if (time == nullptr) {
        LLDLog("<--lld_set_device_time() with error\n");
        return ERROR_NULL_Point;
    }
    int ret = Low8(s->SetTime(time->year, time->month, time->day, time->hour, time->minute, time->second));
    LLDLog("<--lld_set_device_time() ret=%d\n", ret);
    return ret;
}

int lld_get_device_time(LLDHandle handle, LLDDateTime *time) {
    LLDLog("-->lld_get_device_time()\n");
    IScanner *s = Scanner(handle, "lld_get_device_time");
    if (s == nullptr)
        return ERROR_NULL_Point;
    if (time == nullptr) {
        LLDLog("<--lld_get_device_time() with error\n");
        return ERROR_NULL_Point;
    }
    uint16_t year = 0;
    uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int ret = Low8(s->GetTime(&year, &month, &day, &hour, &minute, &second));
    time->year = year;
    time->month = month;
    time->day = day;
    time->hour = hour;
    time->minute = minute;
    time->second = second;
    LLDLog("<--lld_get_device_time() ret=%d\n", ret);
    return ret;
}

int lld_cmd_read(LLDHandle handle, uint8_t *buffer, uint32_t count) {
    LLDLog("-->lld_cmd_read()\n");
    IScanner *s = Scanner(handle, "lld_cmd_read");
    if (s == nullptr)
        return ERROR_NULL_Point;
    if (buffer == nullptr) {
        LLDLog("<--lld_cmd_read() with error\n");
        return ERROR_NULL_Point;
    }
    if (count == 0) {
        LLDLog("<--lld_cmd_read() with error(ReadCount <= 0)\n");
        return ERROR_ParameterInvalid;
    }
    int ret = Low8(s->CmdRead(buffer, count));
    LLDLog("<--lld_cmd_read() ret=%d\n", ret);
    return ret;
}

int lld_cmd_write(LLDHandle handle, uint8_t *buffer, uint32_t count) {
    LLDLog("-->lld_cmd_write()\n");
    IScanner *s = Scanner(handle, "lld_cmd_write");
    if (s == nullptr)
        return ERROR_NULL_Point;
    if (buffer == nullptr) {
        LLDLog("<--lld_cmd_write() with error\n");
        return ERROR_NULL_Point;
    }
    if (count == 0) {
        LLDLog("<--lld_cmd_write() with error\n");
        return ERROR_ParameterInvalid;
    }
    int ret = Low8(s->CmdWrite(buffer, count));
    LLDLog("<--lld_cmd_write() ret=%d\n", ret);
    return ret;
}

int lld_set_callback_fun(LLDHandle handle, LLDScanCallback function, void *context) {
    LLDLog("-->lld_set_callback_fun()\n");
    IScanner *s = Scanner(handle, "lld_set_callback_fun");
    if (s == nullptr)
        return ERROR_NULL_Point;
    if (function == nullptr) {
        LLDLog("<--lld_set_callback_fun() with error\n");
        return ERROR_NULL_Point;
    }
    int ret = Low8(s->SetScanCallBackFun(function, context));
    LLDLog("<--lld_set_callback_fun() ret=%d\n", ret);
    return ret;
}

void lld_set_lldlog_lever(int32_t nLogLever, const char *LogPath) {
    swlld::SetLLDLog(1, nullptr);
    LLDLog("<--lld_set_lldlog_lever(nLogLever=%d, LogPath=%s), \n", nLogLever,
           LogPath ? LogPath : "NULL");
    swlld::SetLLDLog(nLogLever, LogPath);
}

int lld_init_imgdata_process(void) {
    LLDLog("-->lld_init_imgdata_process() unsupport now<--\n");
    return ERROR_NotSupport;
}

void lld_uninit_imgdata_process(void) { LLDLog("-->lld_imgdata_process() unsupport now<--\n"); }

int lld_set_lld_path(const char *path) {
    if (path == nullptr) {
        LLDLog("lld_set_lld_path(): lldpath==NULL\n");
        return 0;
    }
    // A path that does not fit is refused rather than cut into another path.
    if (std::strlen(path) >= sizeof g_lldPath) {
        LLDLog("lld_set_lld_path(): path too long, ignored\n");
        return ERROR_ParameterInvalid;
    }
    std::memset(g_lldPath, 0, sizeof g_lldPath);
    std::memcpy(g_lldPath, path, std::strlen(path));
    LLDLog("lld_set_lld_path():%s\n", g_lldPath);
    return 0;
}

const char *lld_get_lld_path(void) {
    LLDLog("lld_get_lld_path():%s\n", g_lldPath);
    return g_lldPath;
}

} // extern "C"
