// The M scanner outside a job: open and close, the device lock, model
// flags and the ability record, and the scan button.
#include "CTScanner_M.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "A3Protocol.h"
#include "CNetworkStream.h"
#include "CUSBStream.h"
#include "LLDLog.h"
#include "ModelName.h"
#include "ScannerStream.h"
#include "searchMFP.h"

namespace swlld {

namespace {

constexpr uint16_t kVendor = 0x34FA;

struct ModelList {
    std::vector<const char *> names;
    std::vector<uint16_t> pids;          // with any vendor id
    uint16_t rangeFirst = 0, rangeLast = 0; // a range of product ids, any vendor
    std::vector<uint16_t> vendorPids;    // only with kVendor
};

// 1: long flatbed; 2: low black-and-white gamma; 3: flatbed only; 4: two-
// sided feeder; 5: platform 12 models with a feeder.
const ModelList &List(int n) {
    static const ModelList lists[5] = {
        {{"KM1450L", "KM1460L"}, {0x1450, 0x1460, 0x1461}, 0, 0, {}},
        {{"KM1410", "KM1420", "KM1430", "KM1440", "KM1450", "KM1460", "KM2210", "KM2220", "KM2230", "KM2240",
          "KM2250"},
         {0x2210, 0x2220, 0x2230, 0x2240, 0x2250},
         0x1410,
         0x1419,
         {0x1450, 0x1460, 0x1461}},
        {{"KM1100F", "KM1110F", "KM1120F"}, {0x1100, 0x1110, 0x1120}, 0, 0, {}},
        {{"KM1700D", "KM1710D", "KM1720D", "KM1730D", "KM1740D"}, {0x1700, 0x1710, 0x1720, 0x1730, 0x1740}, 0, 0,
         {}},
        {{"KM1200A", "KM1210A", "KM1220A", "KM1230A", "KM1240A", "KM1250A", "KM1260A", "KM1270A", "KM1280A",
          "KM1290A", "KM1300A"},
         {0x1200, 0x1210, 0x1220, 0x1230, 0x1240, 0x1250, 0x1260, 0x1270, 0x1280, 0x1290, 0x1300},
         0,
         0,
         {}},
    };
    return lists[n - 1];
}

} // namespace

bool CTScanner_M::InModelList(int list, const char *name, uint16_t vid, uint16_t pid) {
    const ModelList &l = List(list);
    // A name decides when it matches; an empty or unknown name falls back
    // to the USB product id.
    if (name != nullptr && name[0] != '\0')
        for (const char *n : l.names)
            if (StrStrNoCase(name, n) != nullptr)
                return true;
    if (vid == 0 && pid == 0)
        return false;
    if (std::find(l.pids.begin(), l.pids.end(), pid) != l.pids.end())
        return true;
    if (l.rangeLast != 0 && pid >= l.rangeFirst && pid <= l.rangeLast)
        return true;
    return vid == kVendor && std::find(l.vendorPids.begin(), l.vendorPids.end(), pid) != l.vendorPids.end();
}

IScanner *NewScannerM(uint8_t platformType, const ScannerConfig &config) {
    return new (std::nothrow) CTScanner_M(platformType, config);
}

IScanner *NewScannerBase(uint8_t platformType, const ScannerConfig &config) {
    MScannerVariant v;
    v.name = "CTScanner";
    v.base = true;
    return new (std::nothrow) CTScanner_M(platformType, config, v);
}

CTScanner_M::CTScanner_M(uint8_t platformType, const ScannerConfig &config, const MScannerVariant &variant)
    : m_config(config), m_variant(variant), m_platformType(platformType), m_link(variant.name) {
    m_link.SetLockRetry(config.lockPauseMs, config.lockLimitMs);
    // A stored error wakes whoever waits on the job.
    m_link.Status().SetListener([this] {
        m_pages.Wake();
        m_DataPoolFormMFP.Notify();
    });
}

CTScanner_M::~CTScanner_M() {
    m_bCancel = true;
    m_link.SetCancel(true);
    m_state = 5;
    if (m_stream && (m_hThread.joinable() || m_adjThread.joinable()))
        m_stream->Interrupt();
    JoinThreads();
    m_link.Status().SetListener(nullptr);
    if (m_JpegFileB != nullptr) {
        std::fclose(m_JpegFileB);
        std::remove(strFileNameB.c_str());
    }
    if (m_stream) {
        if (m_link.LockState() == 1)
            m_link.cmdUnlockScanner();
        m_stream->Close();
        if (m_usb)
            m_usb->UnlockScanner();
    }
}

void CTScanner_M::JoinThreads() {
    if (m_hThread.joinable())
        m_hThread.join();
    if (m_adjThread.joinable())
        m_adjThread.join();
}

int CTScanner_M::Open(LLDDeviceInfo *info) {
    if (info == nullptr)
        return ERROR_NULL_Point;
    char name[sizeof info->DeviceName + 1] = {};
    char addr[sizeof info->DeviceAddr + 1] = {};
    std::memcpy(name, info->DeviceName, sizeof info->DeviceName);
    std::memcpy(addr, info->DeviceAddr, sizeof info->DeviceAddr);
    LLDLog("int %s::Open(%s)\n", m_variant.name, name);
    m_link.ResetForOpen();
    m_duplexWaitStatus = 0;
    if (!m_variant.base) {
        m_DeviceName = name;
        m_DeviceAddr = addr;
    }

    int ret = 0;
    m_stream = NewScannerStream(info, m_config, &m_usb, &ret);
    if (!m_stream)
        return ERROR_NoEnoughMemory;
    if (m_usb && !m_variant.base) {
        m_vid = info->VendorId;
        m_pid = info->ProductId;
    }
    m_bLongFlatbed = m_bBWGammaLow = false;
    m_ImageEffect.SetDevicePlatform(info->PlatformType);
    if (!m_variant.base && info->PlatformType == 10) {
        const uint16_t vid = m_usb ? m_vid : 0, pid = m_usb ? m_pid : 0;
        m_bLongFlatbed = InModelList(1, name, vid, pid);
        m_bBWGammaLow = m_bLongFlatbed || InModelList(2, name, vid, pid);
    }
    if (ret == 0)
        ret = m_stream->Open(info);
    if (ret != 0) {
        LLDLog("int %s::Open(%s): fail(%d)\n", m_variant.name, name, ret);
        if (m_usb)
            m_usb->UnlockScanner();
        m_usb = nullptr;
        m_stream.reset();
        return ret;
    }
    m_link.SetStream(m_stream.get());
    m_platformType = info->PlatformType;
    m_state = 0;
    m_paramSet = false;
    return 0;
}

int CTScanner_M::Close() {
    LLDLog("int %s::Close()\n", m_variant.name);
    m_duplexWaitStatus = 0;
    if (m_hThread.joinable()) {
        // A job that delivered its pages ends with the device; any other is
        // cancelled, and when the device does not end it within a short
        // grace the transfers are cut short: closing never waits out a
        // stream time-out.
        const bool delivered = m_pages.EndDelivered() && m_link.LastError() == 0;
        if (!delivered) {
            if (m_state == 1 || m_state == 0)
                CancelScan();
            if (!m_hThread.WaitEnded(m_config.closeGraceMs) && m_stream) {
                LLDLog("%s::Close: the device does not end the job, transfers cut short\n", m_variant.name);
                m_stream->Interrupt();
            }
        }
    }
    JoinThreads();
    if (m_link.LockState() == 1)
        m_link.cmdUnlockScanner();
    if (!m_variant.base)
        m_state = 5;
    for (int i = 0; i < 20 && m_bCancelling; ++i)
        SleepMs(50);
    m_readBuffer.Release();
    m_image.Release();
    m_pages.Release();
    if (m_stream) {
        if (m_usb)
            m_usb->UnlockScanner();
        m_stream->Close();
        m_link.SetStream(nullptr);
        std::lock_guard<std::mutex> guard(m_jobLock);
        m_stream.reset();
        m_usb = nullptr;
    }
    m_link.ClearLastError();
    m_paramSet = false;
    LLDLog("close value \n");
    return 0;
}

int CTScanner_M::LockScanner() {
    LLDLog("%s::LockScanner\n", m_variant.name);
    return m_usb ? m_usb->LockScanner() : 0;
}

int CTScanner_M::UnlockScanner() {
    if (m_usb)
        m_usb->UnlockScanner();
    m_state = 5;
    LLDLog("%s::UnlockScanner()\n", m_variant.name);
    return 0;
}

int CTScanner_M::GetImageSize(uint32_t *pixels, uint32_t *lines) {
    if (pixels)
        *pixels = uint32_t(m_geo.outWidth);
    if (lines)
        *lines = uint32_t(m_geo.outLength);
    return 0;
}

int CTScanner_M::GetScanParameter(LLDScanParam *param) {
    if (param == nullptr)
        return ERROR_NULL_Point;
    std::memcpy(param, &m_param, sizeof m_param);
    return 0;
}

int CTScanner_M::GetDeviceAbility(void *ability) {
    LLDLog("%s::GetDeviceAbility\n", m_variant.name);
    if (ability == nullptr)
        return ERROR_NULL_Point;
    uint8_t *r = static_cast<uint8_t *>(ability);
    std::memset(r, 0, 672);
    static const char kDefaultName[] = "KM_SCANNER";
    std::memcpy(r, kDefaultName, sizeof kDefaultName - 1);
    uint16_t v[8] = {1200, 600, 405, 149, 0, 10500, 3300, 14800};
    uint32_t sizes[4] = {21590, 29700, 21590, 35560};
    uint8_t sources = 3;
    bool quad405 = false;

    if (m_variant.base) {
        // One record for every device of the type.
        const uint16_t b[8] = {1200, 600, 413, 157, 157, 10500, 3300, 14800};
        std::copy(b, b + 8, v);
        sources = 7;
    } else {
        // The model's name: from the engine's device table (USB) or asked
        // of the device (network).
        const std::string model =
            AskModelName(m_usb != nullptr, m_vid, m_pid, m_DeviceAddr, m_platformType, m_config);
        if (!model.empty())
            m_DeviceName = model;
        if (!m_DeviceName.empty()) {
            std::memset(r, 0, 20);
            std::memcpy(r, m_DeviceName.data(), std::min<size_t>(m_DeviceName.size(), 19));
        }
        const char *name = m_DeviceName.c_str();
        const uint16_t vid = m_usb ? m_vid : 0, pid = m_usb ? m_pid : 0;
        switch (m_platformType) {
        case 1:
        case 16:
            if (InModelList(3, name, vid, pid)) {
                sources = 1;
            } else if (InModelList(4, name, vid, pid)) {
                sources = 7;
                v[4] = 21;
            }
            break;
        case 10:
            sources = 7;
            v[4] = 21;
            if (m_bLongFlatbed)
                sizes[1] = 35560;
            break;
        case 12:
            sources = 1;
            quad405 = true;
            v[4] = 0;
            if (InModelList(5, name, vid, pid)) {
                sources = 3;
                v[1] = 600;
                v[3] = 149;
            }
            break;
        default:
            break;
        }
    }
    LLDLog("%s::GetDeviceAbility: ModelName=%s(%s)\n", m_variant.name, reinterpret_cast<char *>(r),
           m_DeviceAddr.c_str());
    r[20] = sources;
    r[21] = m_platformType;
    a3::PutLE32(r + 22, 1);
    a3::PutLE16(r + 26, 775);
    for (int i = 0; i < 8; ++i)
        a3::PutLE16(r + 36 + 2 * i, v[i]);
    if (quad405 && sources == 1)
        a3::PutLE32(r + 40, 405); // the third value written as 32 bits: the fourth becomes 0
    a3::PutLE16(r + 52, 3300);
    for (int i = 0; i < 4; ++i)
        a3::PutLE32(r + 72 + 4 * i, sizes[i]);
    return 0;
}

int CTScanner_M::CmdWrite(uint8_t *buffer, uint32_t length) {
    if (!m_stream)
        return ScanDrv_STATUS_UNCONNECT;
    return m_stream->Write(buffer, length);
}

int CTScanner_M::CmdRead(uint8_t *buffer, uint32_t length) {
    if (!m_stream)
        return ScanDrv_STATUS_UNCONNECT;
    return m_stream->Read(buffer, length);
}

int CTScanner_M::SetScanCallBackFun(LLDScanCallback function, void *context) {
    m_ScanCallBackFun = function;
    m_callbackContext = context;
    return 0;
}

int CTScanner_M::ReadUsbInterrupt(uint8_t *buffer) {
    if (m_stream && m_usb == nullptr)
        return ERROR_NotSupport;
    if (m_usb == nullptr) {
        LLDLog("ReadUsbInterrupt: No open device\n");
        return ScanDrv_STATUS_UNCONNECT;
    }
    // Platform types 12 and 16 send 8-byte packets, the others 7.
    const uint32_t length = (!m_variant.base && (m_platformType == 12 || m_platformType == 16)) ? 8 : 7;
    return m_usb->ReadButton(buffer, length);
}

int CTScanner_M::AbortUsbInterrupt() {
    std::lock_guard<std::mutex> guard(m_jobLock);
    if (m_stream && m_usb == nullptr)
        return ERROR_NotSupport;
    if (m_usb == nullptr) {
        LLDLog("ReadUsbInterrupt: No open device\n");
        return ScanDrv_STATUS_UNCONNECT;
    }
    m_usb->AbortInterrupt();
    return 0;
}

int CTScanner_M::GetImageDimension(uint32_t *lineOffset, uint32_t *dataType) {
    if (lineOffset && dataType && m_state < 3) {
        *lineOffset = m_lastLineOffset;
        *dataType = m_lastDataType;
    }
    return 0;
}

} // namespace swlld
