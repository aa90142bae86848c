// The host functions a module calls, over the installed back end.
#include <atomic>
#include <cstring>
#include <thread>

#include "platform/imagecapture/HostBackend.h"

namespace ica {

const char *const kICANotificationICAObjectKey = "ICAObject";
const char *const kICANotificationTypeKey = "ICANotificationType";
const char *const kICANotificationSubTypeKey = "ICANotificationSubType";
const char *const kICANotificationDataKey = "ICANotificationData";
const char *const kICANotificationImageKey = "ICANotificationImage";
const char *const kICANotificationScannerDocumentNameKey = "ICANotificationScannerDocumentName";
const char *const kICANotificationTypeScanProgressStatus = "ScanProgressStatus";
const char *const kICANotificationTypeScannerPageDone = "ScannerPageDone";
const char *const kICANotificationTypeScannerScanDone = "ScannerScanDone";
const char *const kICANotificationTypeTransactionCanceled = "TransactionCanceled";
const char *const kICANotificationTypeObjectAdded = "ObjectAdded";
const char *const kICANotificationTypeDeviceStatusError = "DeviceStatusError";
const char *const kICANotificationTypeScannerOverviewOverlayAvailable = "ScannerOverviewOverlayAvailable";
const char *const kICABonjourServiceNameKey = "ICABonjourServiceName";
const char *const kICABonjourTXTRecordKey = "ICABonjourTXTRecordKey";
const char *const kICAUserAssignedDeviceNameKey = "ICAUserAssignedDeviceName";

namespace {
std::atomic<HostBackend *> g_backend{nullptr};

Dict Bytes(const void *data, uint32_t size) {
    const auto *p = static_cast<const uint8_t *>(data);
    return Dict::binary(std::vector<uint8_t>(p, p + size));
}
} // namespace

void setHostBackend(HostBackend *backend) { g_backend = backend; }
HostBackend *hostBackend() { return g_backend; }

ICAError ICDSendNotification(const Dict &notification) {
    HostBackend *b = g_backend;
    return b ? b->notify(notification, false, nullptr) : ICAError(kICACommunicationErr);
}

ICAError ICDSendNotificationAndWaitForReply(const Dict &notification, int32_t *reply) {
    int32_t dummy = 0;
    HostBackend *b = g_backend;
    return b ? b->notify(notification, true, reply ? reply : &dummy) : ICAError(kICACommunicationErr);
}

ICAError ICDAddImageInfoToNotificationDictionary(Dict &n, uint32_t width, uint32_t height, uint32_t bytesPerRow,
                                                 uint32_t dataStartRow, uint32_t dataNumberOfRows, uint32_t dataSize,
                                                 const void *dataBuffer) {
    Dict info = {{"width", width},
                 {"height", height},
                 {"bytesPerRow", bytesPerRow},
                 {"dataStartRow", dataStartRow},
                 {"dataNumberOfRows", dataNumberOfRows},
                 {"dataSize", dataSize}};
    if (dataBuffer)
        info["data"] = Bytes(dataBuffer, dataSize);
    n[kICANotificationImageKey] = std::move(info);
    return kICANoErr;
}

ICAError ICDAddBandInfoToNotificationDictionary(Dict &n, uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                                                uint32_t bitsPerComponent, uint32_t numComponents,
                                                uint32_t endianness, uint32_t pixelDataType, uint32_t bytesPerRow,
                                                uint32_t dataStartRow, uint32_t dataNumberOfRows, uint32_t dataSize,
                                                const void *dataBuffer) {
    Dict band = {{"width", width},
                 {"height", height},
                 {"bitsPerPixel", bitsPerPixel},
                 {"bitsPerComponent", bitsPerComponent},
                 {"numComponents", numComponents},
                 {"endianness", endianness},
                 {"pixelDataType", pixelDataType},
                 {"bytesPerRow", bytesPerRow},
                 {"dataStartRow", dataStartRow},
                 {"dataNumberOfRows", dataNumberOfRows},
                 {"dataSize", dataSize}};
    if (dataBuffer)
        band["data"] = Bytes(dataBuffer, dataSize);
    n["ICANotificationBand"] = std::move(band);
    return kICANoErr;
}

ICDAddBandInfoFunction ICDLookupAddBandInfoFunction() {
    // A host that cannot take band information says so in the environment.
    const char *off = std::getenv("KELMAR_ICA_NO_BAND_INFO");
    if (off && *off && std::strcmp(off, "0") != 0)
        return nullptr;
    return &ICDAddBandInfoToNotificationDictionary;
}

ICAError ICDScannerNewObjectInfoCreated(const ScannerObjectInfo *parent, uint32_t, ICAObject *newObject) {
    HostBackend *b = g_backend;
    if (!parent || !newObject)
        return kICAParamErr;
    return b ? b->newObject(newObject) : ICAError(kICACommunicationErr);
}

const ICAColorSpace *ICDCreateColorSpace(uint32_t, uint32_t samplesPerPixel, ICAObject, const std::string &,
                                         const std::string &) {
    // The host's profiles are plain device spaces: the sample count chooses.
    static const ICAColorSpace kGray{0, 1}, kRgb{1, 3}, kCmyk{2, 4};
    switch (samplesPerPixel) {
    case 1:
        return &kGray;
    case 3:
        return &kRgb;
    case 4:
        return &kCmyk;
    default:
        return nullptr;
    }
}

void ICDRunLoopRunOnce(double seconds) {
    HostBackend *b = g_backend;
    if (b)
        b->runOnce(seconds);
    else if (seconds > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

} // namespace ica
