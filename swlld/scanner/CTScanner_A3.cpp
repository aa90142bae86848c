// The A3 scanner outside a job: open and close with the in-use marker,
// reservation, feeder state and next-page wait, ability record, device
// information commands and the scan button.
#include "CTScanner_A3.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <mutex>

#include "CNetworkStream.h"
#include "CUSBStream.h"
#include "EnginePaths.h"
#include "ModelName.h"
#include "LLDLog.h"
#include "ScannerStream.h"
#include "searchMFP.h"

namespace swlld {

IScanner *NewScannerA3(uint8_t platformType, const ScannerConfig &config) {
    return new (std::nothrow) CTScanner_A3(platformType, config);
}

CTScanner_A3::CTScanner_A3(uint8_t platformType, const ScannerConfig &config)
    : m_config(config), m_platformType(platformType) {
    m_link.SetUnlockPauseMs(config.unlockPauseMs);
    // A stored error wakes whoever waits on the job.
    m_link.Status().SetListener([this] {
        m_pages.Wake();
        m_DataPoolFormMFP.Notify();
    });
}

CTScanner_A3::~CTScanner_A3() {
    m_cancel = true;
    m_link.SetCancel(true);
    m_state = 5;
    if (m_stream && (m_hThread.joinable() || m_adjThread.joinable()))
        m_stream->Interrupt();
    JoinThreads();
    m_link.Status().SetListener(nullptr);
    if (m_stream) {
        if (m_link.LockState() == 1)
            m_link.cmdUnlockScanner();
        m_stream->Close();
        if (m_usb)
            m_usb->UnlockScanner();
    }
}

void CTScanner_A3::JoinThreads() {
    if (m_hThread.joinable())
        m_hThread.join();
    if (m_adjThread.joinable())
        m_adjThread.join();
}

int CTScanner_A3::Open(LLDDeviceInfo *info) {
    if (info == nullptr)
        return ERROR_NULL_Point;
    char name[sizeof info->DeviceName + 1] = {};
    char addr[sizeof info->DeviceAddr + 1] = {};
    std::memcpy(name, info->DeviceName, sizeof info->DeviceName);
    std::memcpy(addr, info->DeviceAddr, sizeof info->DeviceAddr);
    LLDLog("int CTScanner_A3::Open(%s)\n", name);
    m_link.ResetForOpen();
    m_duplexWaitStatus = 0;
    m_name = name;
    m_addr = addr;

    int ret = 0;
    m_stream = NewScannerStream(info, m_config, &m_usb, &ret);
    if (!m_stream)
        return ERROR_NoEnoughMemory;
    if (m_usb) {
        m_vid = info->VendorId;
        m_pid = info->ProductId;
    }
    m_effect.SetDevicePlatform(11);
    if (ret == 0) {
        LLDLog("open %s(%s) ...\n", name, addr);
        m_strDeviceInUse = InUseMarkerPath(m_name, m_addr);
        LLDLog("Open(): check used file: m_strDeviceInUse=%s\n", m_strDeviceInUse.c_str());
        if (::access(m_strDeviceInUse.c_str(), F_OK) == 0) {
            LLDLog("CTScanner_A3::Open: Scan Execption last time and sleep 2s\n");
            SleepMs(2000);
            ::unlink(m_strDeviceInUse.c_str());
        }
        ret = m_stream->Open(info);
    }
    if (ret != 0) {
        LLDLog("int CTScanner_A3::Open(%s): fail(%d)\n", name, ret);
        if (m_usb)
            m_usb->UnlockScanner();
        m_usb = nullptr;
        m_stream.reset();
        return ret;
    }
    m_link.SetStream(m_stream.get());
    int fd = ::open(m_strDeviceInUse.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0)
        ::close(fd);
    LLDLog("Open(): Create used file: m_strDeviceInUse=%s\n", m_strDeviceInUse.c_str());
    m_state = 0;
    m_link.ClearLastError();
    m_paramSet = false;
    return 0;
}

int CTScanner_A3::Close() {
    LLDLog("int CTScanner_A3::Close()\n");
    m_duplexWaitStatus = 0;
    if (m_inLockStep) {
        LLDLog("CTScanner_A3::Close()  wait locking scanner in StartScan()\n");
        for (int i = 0; i < 200 && m_inLockStep && m_cancelInProgress; ++i)
            SleepMs(100);
        LLDLog("CTScanner_A3::Close()  wait locking scanner in StartScan() end\n");
    }
    if (m_hThread.joinable()) {
        // A job that delivered its pages waits for the device's own end of
        // the job (a slow carriage return) and is not cancelled. Any other
        // job is cancelled; when the device does not end it within a short
        // grace, the transfers are cut short so that closing never waits
        // out a stream time-out.
        const bool delivered = m_pages.EndDelivered() && m_link.LastError() == 0;
        if (!delivered) {
            if (m_state == 1 || m_state == 0)
                CancelScan();
            if (!m_hThread.WaitEnded(m_config.closeGraceMs) && m_stream) {
                LLDLog("CTScanner_A3::Close: the device does not end the job, transfers cut short\n");
                m_stream->Interrupt();
            }
        }
    }
    JoinThreads();
    if (m_link.LockState() == 1)
        m_link.cmdUnlockScanner();
    m_state = 5;
    for (int i = 0; i < 20 && m_cancelInProgress; ++i)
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
    if (!m_strDeviceInUse.empty() && ::access(m_strDeviceInUse.c_str(), F_OK) == 0) {
        LLDLog("CTScanner_A3::Close: Delete Used file\n");
        ::unlink(m_strDeviceInUse.c_str());
    }
    m_link.ClearLastError();
    m_name.clear();
    m_vid = 0;
    m_paramSet = false;
    LLDLog("close value \n");
    return 0;
}

int CTScanner_A3::LockScanner() {
    LLDLog("CTScanner_A3::LockScanner\n");
    return m_usb ? m_usb->LockScanner() : 0;
}

int CTScanner_A3::UnlockScanner() {
    if (m_usb)
        m_usb->UnlockScanner();
    m_state = 5;
    LLDLog("CTScanner_A3::UnlockScanner()\n");
    return 0;
}

int CTScanner_A3::GetADFStatus() {
    int state = m_state;
    if (state == 0) {
        uint32_t source = 2;
        if (m_paramSet)
            source = m_settings.Source == 1 ? 2 : m_settings.Source;
        int paper = 0;
        int ret = m_link.FeederStatusBeforeJob(source, &paper);
        if (ret == 0)
            m_ADFPaperStatus = paper;
        else if (m_link.LockState() != 1 && ret != ScanDrv_STATUS_NO_DOCS)
            m_state = 4; // the lock itself failed
        m_ADFPaperStatus = 0;
        LLDLog("GetADFStatus ret:%d\n", ret);
        return ret;
    }
    if (state != 1) {
        m_ADFPaperStatus = 0;
        LLDLog("GetADFStatus ret:%d\n", 0);
        return 0;
    }

    // A job runs: wait for the next page or the job's end.
    LLDLog("GetADFStatus A3_State_Start, wait for new page or end job event\n");
    if (m_link.LastError() == ERROR_DeviceAbortJob)
        return ERROR_DeviceAbortJob;
    const uint32_t start = GetTickMs();
    int result;
    for (;;) {
        int e = m_link.LastError();
        if (TickElapsed(start, GetTickMs()) >= 120000 || e != 0) {
            LLDLog("GetADFStatus: get next page TIMEOUT or m_nLastError = %d\n", e);
            if (e == 7 || e == 8 || e == 22 || e == 34)
                return e;
            result = ScanDrv_STATUS_NO_DOCS;
            break;
        }
        const int converted = m_pages.PagesPublished(), read = m_pages.PagesRead();
        LLDLog("GetADFStatus, m_PageNum = %d, m_ReadPages = %d\n", converted, read);
        if (m_pages.Ended() && converted <= read) {
            LLDLog("CTScanner_A3::GetADFStatus:  scan finished.\n");
            result = ScanDrv_STATUS_NO_DOCS;
            break;
        }
        if (converted > read) {
            result = 0;
            break;
        }
        m_pages.WaitChange(100);
        if (m_param.SummoFlag != 0 && m_pages.PagesPublished() <= m_pages.PagesRead()) {
            if (m_duplexWaitStatus == ERROR_ManualDuplexWait &&
                (m_duplexWaitState == 1 || m_duplexWaitState == 2))
                return ERROR_ManualDuplexWait;
            if (m_param.ImageMerge) {
                LLDLog("GetADFStatus, ImageMerge scan return OK\n");
                return 0;
            }
        }
        if (m_link.LastError() == ERROR_DeviceAbortJob)
            return ERROR_DeviceAbortJob;
    }
    m_ADFPaperStatus = 0;
    LLDLog("GetADFStatus ret:%d\n", result);
    return result;
}

int CTScanner_A3::CheckNextPage() {
    m_nextPageChecked = true;
    int ret = GetADFStatus();
    if (ret == 0 || ret == ERROR_ManualDuplexWait)
        return ret;
    return ERROR_DeviceAbortJob;
}

int CTScanner_A3::GetDeviceAbility(void *ability) {
    LLDLog("CTScanner_A3::GetDeviceAbility\n");
    if (ability == nullptr)
        return ERROR_NULL_Point;
    uint8_t *r = static_cast<uint8_t *>(ability);
    std::memset(r, 0, 672);
    std::memcpy(r, "A3_DEVICE", 9);
    if (!m_name.empty()) {
        std::memset(r, 0, 20);
        std::memcpy(r, m_name.data(), std::min<size_t>(m_name.size(), 19));
    }
    // The model: from the engine's device table (USB) or asked of the
    // device itself (network).
    const std::string model = AskModelName(m_usb != nullptr, m_vid, m_pid, m_addr, m_platformType, m_config);
    if (!model.empty()) {
        m_name = model;
        std::memset(r, 0, 20);
        std::memcpy(r, model.data(), std::min<size_t>(model.size(), 19));
    }
    LLDLog("CTScanner_A3::GetDeviceAbility: ModelName=%s(%s)\n", m_name.c_str(), m_addr.c_str());
    const bool flatbedOnly =
        m_usb != nullptr ? searchMFP::isFlatbedOnly(m_vid, m_pid) : (!model.empty() && searchMFP::isFlatbedOnly(model.c_str()));
    r[20] = flatbedOnly ? 1 : 7;
    r[21] = m_platformType;
    r[22] = 1;
    r[23] = 1;
    a3::PutLE16(r + 26, 775);
    const uint16_t v[8] = {600, 600, 152, 152, 152, 10500, 3300, 14800};
    for (int i = 0; i < 8; ++i)
        a3::PutLE16(r + 36 + 2 * i, v[i]);
    a3::PutLE16(r + 52, 3300);
    const uint32_t sizes[4] = {30000, 43200, 30000, 43200};
    for (int i = 0; i < 4; ++i)
        a3::PutLE32(r + 72 + 4 * i, sizes[i]);
    return 0;
}

int CTScanner_A3::GetImageDimension(uint32_t *a, uint32_t *b) {
    if (a != nullptr && b != nullptr && m_state <= 2) {
        *a = m_lastUnknown16;
        *b = m_lastDataType;
    }
    return 0;
}

// Device-information commands: one exchange each.
int CTScanner_A3::Exchange(uint16_t message, const uint8_t *payload, uint32_t size) {
    return m_link.CommandResponseWriteBuf(message, payload, size);
}

int CTScanner_A3::ResetTimeOut() {
    LLDLog("CTScanner_A3::ResetTimeOut\n");
    return m_link.CommandResponse(a3::kResetTimeOut);
}

int CTScanner_A3::LapControl(uint8_t on) {
    LLDLog("CTScanner_A3::LapControl\n");
    uint8_t p[4];
    a3::PutLE32(p, on ? 1 : 0);
    return Exchange(a3::kLapControl, p, 4);
}

int CTScanner_A3::SetSerialNumber(uint8_t *buffer, uint16_t length) {
    if (buffer == nullptr || length == 0)
        return ERROR_ParameterInvalid;
    LLDLog("CTScanner_A3::SetSerialNumber\n");
    return Exchange(a3::kSetSerialNumber, buffer, std::min<uint16_t>(length, 16));
}

int CTScanner_A3::GetSerialNumber(uint8_t *buffer, uint16_t length) {
    if (buffer == nullptr || length == 0)
        return ERROR_ParameterInvalid;
    LLDLog("CTScanner_A3::GetSerialNumber\n");
    uint8_t b[16] = {};
    int ret = m_link.CommandResponseReadBuf(a3::kGetSerialNumber, b, 16);
    if (ret == 0)
        std::memcpy(buffer, b, std::min<uint16_t>(length, 16));
    return ret;
}

int CTScanner_A3::SetSleepMode(uint16_t a, uint16_t b, uint16_t c) {
    if (a > 240 || b > 24 || c > 168 || (b != 0 && 60 * b < a) || (c != 0 && b > c))
        return ERROR_ParameterInvalid;
    LLDLog("CTScanner_A3::SetSleepMode\n");
    uint8_t p[8] = {};
    a3::PutLE16(p, a);
    a3::PutLE16(p + 2, b);
    a3::PutLE16(p + 4, c);
    return Exchange(a3::kSetSleepMode, p, 8);
}

int CTScanner_A3::GetSleepMode(uint16_t *a, uint16_t *b, uint16_t *c) {
    if (a == nullptr || b == nullptr || c == nullptr)
        return ERROR_ParameterInvalid;
    LLDLog("CTScanner_A3::GetSleepMode\n");
    uint8_t p[8] = {};
    int ret = m_link.CommandResponseReadBuf(a3::kGetSleepMode, p, 8);
    if (ret == 0) {
        *a = a3::GetLE16(p);
        *b = a3::GetLE16(p + 2);
        *c = a3::GetLE16(p + 4);
    }
    return ret;
}

int CTScanner_A3::SetLanguage(uint32_t language) {
    LLDLog("CTScanner_A3::SetLanguage\n");
    uint8_t p[4];
    a3::PutLE32(p, language);
    return Exchange(a3::kSetLanguage, p, 4);
}

int CTScanner_A3::GetLanguage(uint8_t *buffer) {
    if (buffer == nullptr)
        return ERROR_ParameterInvalid;
    LLDLog("CTScanner_A3::GetLanguage\n");
    return m_link.CommandResponseReadBuf(a3::kGetLanguage, buffer, 4);
}

int CTScanner_A3::CheckVersion(uint8_t *buffer) {
    if (buffer == nullptr)
        return ERROR_ParameterInvalid;
    LLDLog("CTScanner_A3::CheckVersion\n");
    return m_link.CommandResponseReadBuf(a3::kCheckVersion, buffer, 4);
}

int CTScanner_A3::GetFWVersion(uint8_t *buffer, uint16_t length) {
    if (buffer == nullptr || length == 0)
        return ERROR_ParameterInvalid;
    LLDLog("CTScanner_A3::GetFWVersion\n");
    uint8_t b[8] = {};
    int ret = m_link.CommandResponseReadBuf(a3::kGetFWVersion, b, 8);
    if (ret == 0)
        std::memcpy(buffer, b, std::min<uint16_t>(length, 8));
    return ret;
}

int CTScanner_A3::SetPIDVID(uint16_t first, uint16_t second) {
    if (first == 0 || second == 0)
        return ERROR_ParameterInvalid;
    LLDLog("CTScanner_A3::SetPIDVID\n");
    uint8_t p[4];
    a3::PutLE16(p, first);
    a3::PutLE16(p + 2, second);
    return Exchange(a3::kSetPIDVID, p, 4);
}

int CTScanner_A3::GetPIDVID(uint16_t *first, uint16_t *second) {
    if (first == nullptr || second == nullptr)
        return ERROR_ParameterInvalid;
    LLDLog("CTScanner_A3::GetPIDVID\n");
    uint8_t p[4] = {};
    int ret = m_link.CommandResponseReadBuf(a3::kGetPIDVID, p, 4);
    if (ret == 0) {
        *first = a3::GetLE16(p);
        *second = a3::GetLE16(p + 2);
    }
    return ret;
}

int CTScanner_A3::SetOemName(uint8_t *buffer, uint16_t length) {
    if (buffer == nullptr || length == 0)
        return ERROR_ParameterInvalid;
    LLDLog("CTScanner_A3::SetOemName\n");
    return Exchange(a3::kSetOemName, buffer, std::min<uint16_t>(length, 16));
}

int CTScanner_A3::GetOemName(uint8_t *buffer, uint16_t length) {
    if (buffer == nullptr || length == 0)
        return ERROR_ParameterInvalid;
    LLDLog("CTScanner_A3::GetOemName\n");
    uint8_t b[16] = {};
    int ret = m_link.CommandResponseReadBuf(a3::kGetOemName, b, 16);
    if (ret == 0)
        std::memcpy(buffer, b, std::min<uint16_t>(length, 16));
    return ret;
}

int CTScanner_A3::GetDeviceInfo(uint32_t *a, uint32_t *b) {
    if (a == nullptr || b == nullptr)
        return ERROR_ParameterInvalid;
    LLDLog("CTScanner_A3::GetDeviceInfo\n");
    uint8_t p[8] = {};
    int ret = m_link.CommandResponseReadBuf(a3::kGetDeviceInfo, p, 8);
    if (ret == 0) {
        *a = a3::GetLE32(p);
        *b = a3::GetLE32(p + 4);
    }
    return ret;
}

int CTScanner_A3::SetTime(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second) {
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (second > 59 || minute > 59 || hour > 24 || day == 0 || day > 31 || year < 1900 || year > 2155 ||
        month < 1 || month > 12)
        return ERROR_ParameterInvalid;
    if ((month == 4 || month == 6 || month == 9 || month == 11) && day > 30)
        return ERROR_ParameterInvalid;
    if (month == 2 && day > (leap ? 29 : 28))
        return ERROR_ParameterInvalid;
    LLDLog("CTScanner_A3::SetTime\n");
    uint8_t p[8] = {};
    a3::PutLE16(p, year);
    p[2] = month;
    p[3] = day;
    p[4] = hour;
    p[5] = minute;
    p[6] = second;
    // The device's "set" code is the one before its "get" (39).
    return Exchange(38, p, 8);
}

int CTScanner_A3::GetTime(uint16_t *year, uint8_t *month, uint8_t *day, uint8_t *hour, uint8_t *minute,
                          uint8_t *second) {
    if (!year || !month || !day || !hour || !minute || !second)
        return ERROR_ParameterInvalid;
    LLDLog("CTScanner_A3::GetTime\n");
    uint8_t p[8] = {};
    int ret = m_link.CommandResponseReadBuf(a3::kGetTime, p, 8);
    if (ret == 0) {
        *year = a3::GetLE16(p);
        *month = p[2];
        *day = p[3];
        *hour = p[4];
        *minute = p[5];
        *second = p[6];
    }
    return ret;
}

int CTScanner_A3::CmdWrite(uint8_t *buffer, uint32_t length) {
    if (buffer == nullptr || length == 0)
        return ERROR_NULL_Point;
    return m_link.GuardedWrite(buffer, length);
}

int CTScanner_A3::CmdRead(uint8_t *buffer, uint32_t length) {
    if (buffer == nullptr || length == 0)
        return ERROR_NULL_Point;
    return m_link.GuardedRead(buffer, length);
}

int CTScanner_A3::SetScanCallBackFun(LLDScanCallback function, void *context) {
    LLDLog("CTScanner_A3::SetScanCallBackFun()\n");
    m_callback = function;
    m_callbackContext = context;
    return 0;
}

int CTScanner_A3::ReadUsbInterrupt(uint8_t *buffer) {
    if (m_stream && m_usb == nullptr)
        return ERROR_NotSupport;
    if (m_usb == nullptr) {
        LLDLog("ReadUsbInterrupt: No open device\n");
        return ScanDrv_STATUS_UNCONNECT;
    }
    return m_usb->ReadButton(buffer);
}

int CTScanner_A3::AbortUsbInterrupt() {
    // Another thread: the stream may be going away under a Close.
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

} // namespace swlld
