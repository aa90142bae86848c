#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "scannermanager/ScanDevice.h"
#include "scannermanager/ScanLog.h"
#include "scannermanager/common/DeviceUri.h"

namespace scannermanager {

void LldEngine::pauseMs(unsigned ms, CancelWait &cancel) { cancel.waitFor(ms); }

bool CancelWait::waitFor(unsigned ms) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_cancelled; });
}

void CancelWait::setCancelled(bool cancelled) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cancelled = cancelled;
    }
    m_wake.notify_all();
}

bool CancelWait::cancelled() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cancelled;
}

LldEngine &LldEngine::engine() {
    static LldEngine theEngine;
    return theEngine;
}

namespace {

constexpr int kOpenAttempts = 20;
constexpr uint32_t kReadBufferSize = 0x100000;
constexpr uint32_t kPageHeaderSize = 128;
// Page geometry a header may announce: beyond 12 x 18 inches at 2400 dpi
// something is wrong with the header.
constexpr uint32_t kMaxPixelsPerLine = 65535;
constexpr uint32_t kMaxLines = 1000000;

uint32_t LE32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

struct CustomPaper {
    uint32_t code;
    int width, height;
};
const CustomPaper kCustomPapers[] = {
    {18, 827, 1169}, {25, 1169, 827}, {1, 583, 827},   {2, 827, 583},   {11, 1012, 1433}, {3, 717, 1012},
    {12, 1012, 717}, {4, 1169, 1700}, {5, 850, 1100},  {19, 1100, 850}, {7, 850, 1402},   {8, 850, 1300},
    {9, 693, 984},   {13, 413, 582},  {14, 582, 413},  {15, 550, 850},  {16, 850, 550},   {17, 725, 1050},
    {10, 1169, 1653}, {20, 1100, 1700}, {21, 1063, 1535}, {31, 768, 1063}, {24, 1063, 768}, {30, 1050, 725},
    {27, 984, 693},  {22, 729, 1024}, {23, 1024, 729}, {28, 851, 1351},
};
const uint32_t kPaperCodes[26] = {18, 25, 10, 1,  2,  13, 3,  12, 5, 19, 7,  8,  11,
                                  20, 21, 31, 24, 15, 16, 9, 27, 17, 30, 28, 4, 4};

} // namespace

uint32_t enginePaperCode(const ScanSetting &s) {
    if (s.paperSize >= 0 && s.paperSize <= 25)
        return kPaperCodes[s.paperSize];
    if (s.paperSize != 26 || s.windowTop != 0 || s.windowLeft != 0)
        return 0;
    for (const CustomPaper &p : kCustomPapers)
        if (std::abs(p.width - s.windowRight) < 2 && std::abs(p.height - s.windowBottom) < 2)
            return p.code;
    return 0;
}

ScanL::ScanL(Device *device_, const Struct_DeviceInfo *row_, LldEngine &engine)
    : ScanDevice(device_, row_), m_engine(engine) {}

ScanL::~ScanL() {
    if (m_handle.load() != nullptr)
        close();
}

int ScanL::mapError(int status) {
    switch (status) {
    case 0:
        return 0;
    case 1:
    case 3:
        return ScanResult_ConnectionError;
    case 2:
        return ScanResult_CommandError;
    case 5:
        return ScanResult_Busy;
    case 6:
    case 22:
        return ScanResult_MissPick;
    case 7:
        return ScanResult_PaperJam;
    case 8:
        return ScanResult_CoverOpen;
    case 9:
        return ScanResult_FeederEmpty;
    case 16:
        return ScanResult_Cancelled;
    case 30:
        return ScanResult_NotReady;
    case 33:
        return ScanResult_DeviceError;
    case 34:
        return ScanResult_FlatbedCoverOpen;
    case 35:
        return ScanResult_FeederNotSupported;
    case 37:
        return ScanResult_ScanDisabled;
    default:
        return status;
    }
}

namespace {

// The pieces of a device URI, with the USB location taken from the transport
// device when the URI gives 0. -1 (logged) for a URI of neither form.
struct UriParts {
    int kind = -1; // 0 USB, 1 network
    uint32_t vid = 0, pid = 0, location = 0;
    char host[kHostBufferSize] = {};
};

UriParts ReadUri(const char *uri, Device *device) {
    UriParts u;
    u.kind = parseDeviceUri(uri, &u.vid, &u.pid, &u.location, u.host);
    if (u.kind < 0) {
        smLog("ScanL invalid url");
    } else if (u.kind == 0 && u.location == 0 && device != nullptr) {
        char address[kHostBufferSize] = {};
        device->getAddress(address, &u.location);
    }
    return u;
}

} // namespace

int ScanL::attach(const char *uri) {
    const UriParts u = ReadUri(uri, device);
    if (u.kind < 0)
        return -1;
    if (u.kind == 1)
        return ScanDevice::attach(uri);
    return findUsbDeviceByLocation(u.location)->pid != kUnknownProductId ? 0 : -1;
}

int ScanL::open(const char *uri) {
    const UriParts u = ReadUri(uri, device);
    if (u.kind < 0)
        return -1;
    LLDDeviceInfo info{};
    std::snprintf(info.DeviceName, sizeof info.DeviceName, "%s", row && row->name ? row->name : "");
    if (u.kind == 0) {
        std::snprintf(info.DeviceAddr, sizeof info.DeviceAddr, "usb=%u", u.location);
        info.VendorId = uint16_t(u.vid);
        info.ProductId = uint16_t(u.pid);
        info.ConnectionType = LLD_CONNECTION_USB;
    } else {
        std::snprintf(info.DeviceAddr, sizeof info.DeviceAddr, "%s", u.host);
        info.ConnectionType = LLD_CONNECTION_NET;
    }
    info.PlatformType = uint8_t(row ? row->platformType : 0);

    // A busy engine is asked again each second; a cancel (the device's
    // removal) ends the waiting at once.
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        if (m_cancelWait.cancelled())
            return ScanResult_Cancelled;
        LLDHandle handle = nullptr;
        const int status = m_engine.openDevice(&info, &handle);
        if (status == 0)
            m_handle = handle;
        if (status != ScanDrv_STATUS_DEVICE_BUSY)
            return mapError(status);
        m_engine.pauseMs(1000, m_cancelWait);
    }
    return m_cancelWait.cancelled() ? int(ScanResult_Cancelled) : mapError(ScanDrv_STATUS_DEVICE_BUSY);
}

int ScanL::setCancel(int flag) {
    ScanDevice::setCancel(flag);
    m_cancelWait.setCancelled(flag != 0);
    return 0;
}

int ScanL::close() {
    LLDHandle handle = m_handle.exchange(nullptr);
    if (handle == nullptr)
        return 0;
    return mapError(m_engine.closeDevice(handle));
}

int ScanL::getADFStatus(int *status) {
    uint8_t state = 0xFF;
    const int r = m_engine.getAdfStatus(m_handle, &state);
    int value;
    int result = mapError(r);
    switch (state) {
    case 0:
        value = ScanResult_PaperInFeeder;
        break;
    case 3:
        value = result = ScanResult_CoverOpen;
        break;
    case 2:
        value = result = ScanResult_PaperJam;
        break;
    default:
        value = ScanResult_FeederEmpty;
        break;
    }
    if (status != nullptr)
        *status = value;
    return result;
}

int ScanL::startScan() { return mapError(m_engine.startScan(m_handle)); }
int ScanL::endScan() { return mapError(m_engine.endScan(m_handle)); }

int ScanL::setParam(const ScanSetting *setting) {
    ScanDevice::setParam(setting);
    ScanSetting &s = job.setting;
    LLDScanParam p{};
    p.scanSrc = uint8_t(std::clamp(s.source, 0, 4));
    p.colorMode = s.colorType < 2 ? 2 : s.colorType == 2 ? 4 : 8;
    p.AutoSize = uint8_t(s.autoCrop);
    p.AutoDeskew = uint8_t(s.autoDeskew);
    p.ColorCorrection = uint8_t(s.colorCorrection);
    p.Denoise = uint8_t(s.denoise);
    p.ImageMerge = uint8_t(s.imageMerge);
    p.SideBySide = uint8_t(s.sideToSideScan);
    p.Threshold = s.denoise ? 128 : 0;
    p.NoiseSize = s.denoise ? 150 : 0;
    p.Gamma = 10;
    p.PaperSize = enginePaperCode(s);
    if (s.paperSize == 24)
        s.autoDetectADFSize = 1;
    p.startX = job.pixel_window.left;
    p.startY = job.pixel_window.top;
    p.Width = job.pixelsPerLine;
    p.Height = job.lines;
    p.MixedSize = s.autoDetectADFSize ? 1 : 0;
    p.resX = p.resY = uint16_t(s.resolution);
    p.EdgeEraseLeft = uint16_t(s.leftPixelToFill * 10);
    p.EdgeEraseTop = uint16_t(s.topPixelToFill * 10);
    p.EdgeEraseRight = uint16_t(s.rightPixelToFill * 10);
    p.EdgeEraseBottom = uint16_t(s.bottomPixelToFill * 10);
    p.RemoveBackGround = uint8_t(s.removeBackground);
    p.SummoFlag = uint8_t(s.scanFlags);
    p.PageFlipMode = uint8_t(s.pageFlipMode);
    p.DocumentOrientation = uint8_t(s.orientation);
    job.fillwhite = 0;
    m_param = p;
    const int status = m_engine.setScanParam(m_handle, &p);
    // The engine crops and deskews; the page assembly must not do it again.
    s.autoCrop = 0;
    s.autoDeskew = 0;
    return mapError(status);
}

int ScanL::scan(const ScanSetting *setting, ScanPhaseCallback callback, void *context) {
    if (setting == nullptr)
        return -1;
    if (setting->source != 0 && setting->source != 4) {
        int state = 0;
        const int r = getADFStatus(&state);
        if (r != 0)
            return r;
        if (state != ScanResult_PaperInFeeder)
            return state;
    }
    clearBlockFields(block);
    int r = setParam(setting);
    if (r != 0)
        return r;
    if (callback)
        callback(context, ScanPhase_job_start, &block, 0);
    r = startScan();
    if (r != 0)
        return r;
    const int result = readScan(callback, context);
    endScan();
    if (callback)
        callback(context, ScanPhase_job_end, &block, 0);
    return result;
}

int ScanL::readScan(ScanPhaseCallback callback, void *context) {
    auto phase = [&](int p, long value) { return callback ? callback(context, p, &block, value) : 0; };
    std::vector<uint8_t> buffer(kReadBufferSize, 0x80);
    block.data = buffer.data();
    phase(ScanPhase_read_start, 0);

    int result = 0;
    bool pageOpen = false;
    bool cancelled = false;
    bool done = false;
    int page = 0;
    while (!done) {
        uint8_t pageEnd = 0, jobEnd = 0;
        ++page;
        block.width = job.pixelsPerLine;
        block.bytesPerPixel = job.setting.colorType == 2 ? 3 : 1;
        block.side = 0;
        block.lines = 1;
        block.dataType = job.setting.colorType == 2 ? ScanData_RGB : ScanData_Gray;
        block.length = job.bytesPerLine;
        block.linesDone = 0;
        block.data = buffer.data();

        // A job end also ends the page it comes with.
        while (!pageEnd && !jobEnd && !done) {
            if (cancelFlag && m_engine.cancelScan(m_handle) == 0) {
                cancelFlag = 0;
                cancelled = true;
                done = true;
                break;
            }
            uint32_t length = 0;
            const int status = m_engine.readScan(m_handle, buffer.data(), kReadBufferSize, &length, &pageEnd, &jobEnd);
            if (status == ERROR_IMAGE_INFO) {
                const uint8_t *h = buffer.data();
                const uint32_t bpl = length == kPageHeaderSize ? LE32(h + 20) : 0;
                const uint32_t ppl = length == kPageHeaderSize ? LE32(h + 24) : 0;
                const uint32_t lines = length == kPageHeaderSize ? LE32(h + 28) : 0;
                const int bpp = h[2] == 24 ? 3 : 1;
                // Device values are bounded before any size is made of them.
                if (length != kPageHeaderSize || ppl == 0 || ppl > kMaxPixelsPerLine || lines > kMaxLines ||
                    bpl == 0 || bpl > kReadBufferSize || (h[2] != 1 && bpl < ppl * uint32_t(bpp))) {
                    smLog("ScanL read_scan(%d) bad page header: %u bytes, %u pixels, %u bytes a line, %u lines",
                          page, length, ppl, bpl, lines);
                    result = -1;
                    done = true;
                    break;
                }
                job.pixelsPerLine = int32_t(ppl);
                job.lines = int32_t(lines);
                job.bytesPerLine = int32_t(bpl);
                job.totalBytes = int64_t(lines) * bpl;
                job.bytesPerPixel = bpp;
                block.dataType = h[0] != 0 ? ScanData_JPEG : (h[2] == 24 ? ScanData_RGB : ScanData_Gray);
                block.bytesPerPixel = bpp;
                block.width = int32_t(ppl);
                block.length = int32_t(bpl);
                if (job.scaned_source == 2)
                    block.side = job.pageCount % 2;
                else if (job.scaned_source == 4 && (h[39] == 1 || h[39] == 2))
                    job.scaned_source = h[39] == 2 ? 1 : 0;
                const int r = phase(ScanPhase_page_start, 0);
                if (r != 0) {
                    result = r;
                    done = true;
                    break;
                }
                pageOpen = true;
            } else if (status == ERROR_NoDataYet) {
                // read again at once: the engine's read waits by itself
            } else if (status == 0 || status == ERROR_ManualDuplexWait || status == 26) {
                if (status == ERROR_ManualDuplexWait) {
                    block.side = 1;
                    phase(ScanPhase_manual_duplex_wait, 0);
                } else if (status == 26) {
                    phase(ScanPhase_manual_duplex_resume, 0);
                }
                const bool hasData = pageOpen && length > 0;
                if (hasData) {
                    block.length = length;
                    block.lines = int32_t(length / uint32_t(job.bytesPerLine));
                    const int r = phase(ScanPhase_page_scanning, long(length));
                    if (r != 0) {
                        result = r;
                        done = true;
                        break;
                    }
                    block.linesDone += block.lines;
                }
                if (pageEnd && status != 0 && !hasData) {
                    result = status;
                    done = true;
                    break;
                }
                continue;
            } else if (status == ERROR_DeviceAbortJob) {
                cancelled = true;
                done = true;
                break;
            } else {
                smLog("ScanL read_scan(%d) err=%d", page, status);
                result = status;
                done = true;
                break;
            }
            if (pageEnd && (status == ERROR_IMAGE_INFO || status == ERROR_NoDataYet)) {
                result = status;
                done = true;
                break;
            }
        }
        if (done)
            break;
        // The page ended.
        clearBlockFields(block);
        if (pageOpen) {
            pageOpen = false;
            phase(ScanPhase_page_end, 0);
        }
        if (jobEnd) {
            result = 0;
            done = true;
        }
    }

    if (cancelled) {
        phase(ScanPhase_cancelled, 0);
        smLog("ScanL scan scanner canceled!!");
        result = ERROR_Abortscanjob;
    }
    smLog("ScanL Scan End");
    phase(ScanPhase_end, 0);
    if (result == 0)
        phase(ScanPhase_success, 0);
    block.data = nullptr;
    return mapError(result);
}

int ScanL::readInterrupt(ScanInterruptPara *para) {
    if (para == nullptr)
        return -1;
    uint8_t record[64] = {};
    const int status = m_engine.readUsbInterrupt(m_handle, record);
    if (status != 0)
        return status;
    if (record[1] != 'V')
        return -1;
    // The device's codes are bytes: read unsigned.
    para->resolution = record[2];
    para->colorType = record[3];
    para->paperType = record[4];
    para->fileType = record[5];
    para->source = record[6];
    para->isMergeScan = record[7];
    return 0;
}

int ScanL::abortInterrupt() {
    LLDHandle handle = m_handle;
    return handle != nullptr ? m_engine.abortUsbInterrupt(handle) : 0;
}

bool ScanL::canListen(ScanEventCallback, void *) { return true; }

ScanDevice *newScanDevice(Device *device, const char *name) {
    const Struct_DeviceInfo *row = findDeviceInfoByName(name);
    if (row->pid == kUnknownProductId)
        return nullptr;
    return new ScanL(device, row);
}

} // namespace scannermanager
