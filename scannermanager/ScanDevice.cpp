#include "scannermanager/ScanDevice.h"

#include <algorithm>
#include <cstring>

#include "scannermanager/ScanedDataManager.h"

namespace scannermanager {

ScanDevice::ScanDevice(Device *device_, const Struct_DeviceInfo *row_) : device(device_), row(row_) {
    block.job = &job;
}

ScanDevice::~ScanDevice() = default;

int ScanDevice::attach(const char *uri) { return device ? device->attach(uri) : 0; }
int ScanDevice::detach() { return device ? device->detach() : 0; }
int ScanDevice::open(const char *uri) { return device ? device->open(uri) : 0; }
int ScanDevice::close() {
    if (device)
        device->close();
    return 0;
}
int ScanDevice::abortInterrupt() { return device ? device->abortInterrupt() : 0; }
bool ScanDevice::canListen(ScanEventCallback, void *) { return device ? device->canListen() : false; }
int ScanDevice::mapError(int status) { return status; }

int ScanDevice::setCancel(int flag) {
    cancelFlag = flag;
    return 0;
}

int ScanDevice::setParam(const ScanSetting *setting) {
    clearBlockFields(block);
    job = ScanJob{};
    if (setting != nullptr)
        job.setting = *setting;
    return computeWindow(&job.setting, &job, row);
}

namespace {

// Bounds of a window, so that no request (a host's offsets and sizes, an
// absurd resolution) reaches an overflow or a conversion out of range:
// edges in hundredths of an inch (1000 inches, longer than any feeder's
// page) and pixels per edge (a row of these still fits the int fields).
constexpr int32_t kMaxWindowEdge = 100000;
constexpr int32_t kMaxPixels = 1 << 24;

// v hundredths of an inch at the resolution, plus `add`, rounded down to a
// multiple of `align` (a power of two); within 0 .. kMaxPixels.
int32_t ToPixels(int32_t v, int32_t resolution, int add, int align) {
    const float factor = float(resolution) / 100.0f;
    const float pixels = float(v) * factor + float(add);
    if (!(pixels > 0.0f))
        return 0;
    if (pixels >= float(kMaxPixels))
        return kMaxPixels;
    return int32_t(pixels) & ~(align - 1);
}

} // namespace

int ScanDevice::computeWindow(ScanSetting *s, ScanJob *j, const Struct_DeviceInfo *r) {
    if (s == nullptr || j == nullptr)
        return -1;
    j->bytesPerPixel = (s->colorType == 2 || s->colorType == 3) ? 3 : 1;
    if (s->windowLeft < 0) {
        s->windowLeft = 0;
        s->autoDetectADFSize = 1;
    }
    // Nothing lies above the glass either; no edge lies beyond any glass.
    s->windowTop = std::clamp(s->windowTop, 0, kMaxWindowEdge);
    s->windowLeft = std::min(s->windowLeft, kMaxWindowEdge);
    int right = std::max(s->windowRight, s->windowLeft + 10);
    int bottom = std::max(s->windowBottom, s->windowTop + 10);
    int maxWidth = kMaxWindowEdge, maxLength = kMaxWindowEdge;
    if (r != nullptr)
        getMaxScanArea(r, s->source, &maxWidth, &maxLength);
    if (right > maxWidth) {
        s->windowLeft = std::max(0, s->windowLeft - (right - maxWidth));
        right = maxWidth;
    }
    if (bottom > maxLength) {
        s->windowTop = std::max(0, s->windowTop - (bottom - maxLength));
        bottom = maxLength;
    }
    s->windowRight = right;
    s->windowBottom = bottom;

    PixelWindow &pw = j->pixel_window;
    pw.top = ToPixels(s->windowTop, s->resolution, 31, 32);
    pw.left = ToPixels(s->windowLeft, s->resolution, 31, 32);
    pw.bottom = ToPixels(s->windowBottom, s->resolution, 31, 32);
    pw.right = ToPixels(s->windowRight, s->resolution, 31, 32);
    j->pixelsPerLine = pw.right;
    j->lines = pw.bottom;
    j->bytesPerLine = j->pixelsPerLine * j->bytesPerPixel;
    j->totalBytes = int64_t(j->bytesPerLine) * j->lines;
    j->windowWidth = pw.right - pw.left;
    j->windowHeight = pw.bottom - pw.top;
    j->windowBytesPerLine = j->windowWidth * j->bytesPerPixel;
    j->windowTotalBytes = int64_t(j->windowBytesPerLine) * j->windowHeight;
    j->scaned_source = s->source;
    if (s->colorType == 0 && r != nullptr)
        s->gamma = getDefaultGamma(r);
    const uint64_t need = j->totalBytes > 0 ? uint64_t(j->totalBytes) * 3 : 0;
    const int result = getFileSystemFreeSize() < need ? ScanResult_NoDiskSpace : 0;
    j->manualDuplex = r != nullptr && hasManualDuplex(r) ? 1 : 0;
    return result;
}

int ScanL::computeWindow(ScanSetting *s, ScanJob *j, const Struct_DeviceInfo *r) {
    const int result = ScanDevice::computeWindow(s, j, r);
    if (s == nullptr || j == nullptr)
        return result;
    j->area = 0;
    // The device delivers exactly the window.
    PixelWindow &pw = j->pixel_window;
    pw.top = ToPixels(s->windowTop, s->resolution, 3, 4);
    pw.left = ToPixels(s->windowLeft, s->resolution, 3, 4);
    pw.bottom = ToPixels(s->windowBottom, s->resolution, 3, 4);
    pw.right = ToPixels(s->windowRight, s->resolution, 3, 4);
    j->pixelsPerLine = j->windowWidth = pw.right - pw.left;
    j->lines = j->windowHeight = pw.bottom - pw.top;
    j->bytesPerLine = j->windowBytesPerLine = j->bytesPerPixel * j->pixelsPerLine;
    j->totalBytes = j->windowTotalBytes = int64_t(j->bytesPerLine) * j->lines;
    return result;
}

} // namespace scannermanager
