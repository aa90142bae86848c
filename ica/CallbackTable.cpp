// Each handler adapts one host request to a device object. The registry
// holds one reference to every open object; a scan in progress holds
// another, so a close during a scan ends the object only once its scan has
// been handed over.
#include "CallbackTable.h"

#include <ctime>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "OrvaneScanner_new.h"
#include "scannermanager/ScanLog.h"

namespace foxglove {

using namespace ica;
using scannermanager::smLog;

namespace {

std::mutex g_registryMutex;
std::map<std::string, std::shared_ptr<OrvaneScanner_new>> *g_registry = nullptr;

std::string UsbKey(uint32_t location) { return "usb:" + std::to_string(location); }
std::string NetKey(const std::string &service) { return "net:" + service; }
std::string FwKey(uint64_t guid) { return "fw:" + std::to_string(guid); }

bool IsRegistered(const std::string &key) {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    return g_registry && g_registry->count(key) != 0;
}

void Register(const std::string &key, std::shared_ptr<OrvaneScanner_new> device) {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    if (g_registry)
        (*g_registry)[key] = std::move(device);
}

// Entry and exit lines of a handler.
struct Trace {
    const char *name;
    explicit Trace(const char *n) : name(n) { smLog("--> %s\n", name); }
    ~Trace() { smLog("<-- %s\n", name); }
};

OrvaneScanner_new *DeviceOf(const ScannerObjectInfo *info) {
    return info ? static_cast<OrvaneScanner_new *>(info->privateData) : nullptr;
}

void FillDeviceRecord(ScannerObjectInfo *info, OrvaneScanner_new *device) {
    info->privateData = device;
    info->flags = 0;
    info->thumbnailSize = 1;
    info->dataSize = 0;
    info->icaObjectInfo = {kICADevice, kICADeviceScanner};
    std::memset(info->name, 0, sizeof info->name);
    const std::string name = device->name();
    std::memcpy(info->name, name.data(), std::min(name.size(), sizeof info->name - 1));
    formatCreationDate(info->creationDate, std::time(nullptr));
    device->setDeviceObjectInfo(info);
}

ICAError OpenUSBDevice(uint32_t locationID, ScannerObjectInfo *info) {
    Trace t("_ICD_ScannerOpenUSBDevice");
    if (locationID == 0 || !info || IsRegistered(UsbKey(locationID)))
        return kICAParamErr;
    auto device = OrvaneScanner_new::initWithLocationID(locationID);
    if (!device)
        return kICAParamErr;
    FillDeviceRecord(info, device.get());
    Register(UsbKey(locationID), std::move(device));
    return kICANoErr;
}

ICAError OpenTCPIPDevice(Dict *params, ScannerObjectInfo *info) {
    Trace t("_ICD_ScannerOpenTCPIPDevice");
    if (!params || !params->is_object() || !info)
        return kICAParamErr;
    auto name = params->find(kICABonjourServiceNameKey);
    if (name == params->end() || !name->is_string())
        return kICAParamErr;
    const std::string key = NetKey(name->get<std::string>());
    if (IsRegistered(key))
        return kICAParamErr;
    auto device = OrvaneScanner_new::initWithParameters(*params);
    if (!device)
        return kICAParamErr;
    FillDeviceRecord(info, device.get());
    Register(key, std::move(device));
    return kICANoErr;
}

ICAError OpenFWDevice(uint64_t guid, const char *ioRegPath, ScannerObjectInfo *info) {
    Trace t("_ICD_ScannerOpenFWDevice");
    if (!info || IsRegistered(FwKey(guid)))
        return kICAParamErr;
    auto device = OrvaneScanner_new::initWithGUID(guid, ioRegPath ? ioRegPath : "");
    FillDeviceRecord(info, device.get());
    Register(FwKey(guid), std::move(device));
    return kICANoErr;
}

ICAError CloseDevice(ScannerObjectInfo *info) {
    Trace t("_ICD_ScannerCloseDevice");
    OrvaneScanner_new *device = DeviceOf(info);
    if (!device)
        return kICAParamErr;
    std::string key;
    if (device->usbLocationID() != 0)
        key = UsbKey(device->usbLocationID());
    else if (device->firewireGuid() != 0)
        key = FwKey(device->firewireGuid());
    else if (const Dict *p = device->networkParams(); p && p->contains(kICABonjourServiceNameKey))
        key = NetKey((*p)[kICABonjourServiceNameKey].get<std::string>());
    std::shared_ptr<OrvaneScanner_new> last;
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        if (g_registry) {
            auto it = g_registry->find(key);
            if (it != g_registry->end() && it->second.get() == device) {
                last = std::move(it->second);
                g_registry->erase(it);
            }
        }
    }
    info->privateData = nullptr;
    // `last` ends the object here, outside the lock, unless a scan still holds it.
    return kICANoErr;
}

ICAError PeriodicTask(ScannerObjectInfo *info) {
    OrvaneScanner_new *device = DeviceOf(info);
    return device ? device->checkForButtonPress() : ICAError(kICAParamErr);
}

ICAError GetObjectInfo(const ScannerObjectInfo *parent, uint32_t index, ScannerObjectInfo *out) {
    Trace t("_ICD_ScannerGetObjectInfo");
    OrvaneScanner_new *device = DeviceOf(parent);
    if (!device || parent->icaObjectInfo.objectType != kICADevice || !out)
        return kICAParamErr;
    if (index >= device->numberOfScannedImages())
        return kICAIndexOutOfRangeErr;
    return device->updateObjectInfo(out, index);
}

ICAError Cleanup(ICD_ScannerParamPB *) {
    Trace t("_ICD_ScannerCleanup");
    return kICANoErr;
}

ICAError ReadFileData(const ScannerObjectInfo *info, uint32_t, uint8_t *buffer, uint32_t offset, uint32_t *length) {
    Trace t("_ICD_ScannerReadFileData");
    // A record without its device is an error, never a read of nothing.
    OrvaneScanner_new *device = DeviceOf(info);
    if (!device)
        return kICAParamErr;
    return device->readFileData(info, buffer, offset, length);
}

ICAError SendMessage(const ScannerObjectInfo *info, ICD_ScannerSendMessagePB *pb, ICDCompletion completion) {
    Trace t("_ICD_ScannerSendMessage");
    OrvaneScanner_new *device = DeviceOf(info);
    if (!device || !pb)
        return kICAParamErr;
    const uint32_t type = pb->message.messageType;
    const char four[5] = {char(type >> 24), char(type >> 16), char(type >> 8), char(type), 0};
    smLog("--> _ICD_ScannerSendMessage pb->message.messageType:0x%x-%s\n", type, four);
    ICAError result = kICANoErr;
    if (type == FourCC("area")) {
        // The host hands the area as a dictionary (by the message type).
        const auto *area = static_cast<const Dict *>(pb->message.dataPtr);
        std::vector<uint8_t> image;
        uint32_t width = 0, height = 0;
        if (area && area->is_object() && device->newInvertedRect(*area, image, width, height)) {
            Dict n = *area;
            n["width"] = width;
            n["height"] = height;
            n[kICANotificationICAObjectKey] = info->icaObject;
            n[kICANotificationDataKey] = Dict::binary(std::move(image));
            n[kICANotificationTypeKey] = kICANotificationTypeScannerOverviewOverlayAvailable;
            result = ICDSendNotification(n);
        }
    } else if (type == FourCC("btn?")) {
        if (info->icaObjectInfo.objectType != kICADevice || !pb->message.dataPtr || pb->message.dataSize != 4) {
            result = kICAParamErr;
        } else {
            const uint32_t button = device->lastButtonPressed();
            std::memcpy(pb->message.dataPtr, &button, 4);
            pb->message.dataType = button;
        }
    } else if (type == FourCC("del1")) {
        result = device->removeObject(info);
    } else {
        pb->result = kICAParamErr;
        result = kICAParamErr;
    }
    pb->header.err = result;
    if (result == kICANoErr) {
        if (completion)
            completion(pb);
        return kICANoErr;
    }
    smLog("    _ICD_ScannerSendMessage error %d occured.\n", result);
    return result;
}

ICAError AddProperties(ScannerObjectInfo *info, Dict *dict) {
    Trace t("_ICD_ScannerAddPropertiesToCFDictionary");
    OrvaneScanner_new *device = DeviceOf(info);
    if (!device || info->icaObjectInfo.objectType != kICADevice || !dict)
        return kICAParamErr;
    device->addPropertiesToDictionary(*dict);
    return kICANoErr;
}

ICAError OpenSession(const ScannerObjectInfo *info, ICD_ScannerParamPB *pb) {
    Trace t("_ICD_ScannerOpenSession");
    OrvaneScanner_new *device = DeviceOf(info);
    return device ? device->openSessionWithParams(pb) : ICAError(kICAParamErr);
}

ICAError CloseSession(const ScannerObjectInfo *info, ICD_ScannerParamPB *pb) {
    OrvaneScanner_new *device = DeviceOf(info);
    return device ? device->closeSessionWithParams(pb) : ICAError(kICAParamErr);
}

ICAError GetParameters(const ScannerObjectInfo *info, ICD_ScannerParamPB *pb) {
    Trace t("_ICD_ScannerGetParameters");
    OrvaneScanner_new *device = DeviceOf(info);
    return device ? device->getSelectedFunctionalUnitParams(pb) : ICAError(kICAParamErr);
}

ICAError SetParameters(const ScannerObjectInfo *info, ICD_ScannerParamPB *pb) {
    Trace t("_ICD_ScannerSetParameters");
    OrvaneScanner_new *device = DeviceOf(info);
    return device ? device->setSelectedFunctionalUnitParams(pb) : ICAError(kICAParamErr);
}

ICAError Status(ICD_ScannerParamPB *) {
    Trace t("_ICD_ScannerStatus");
    return kICANoErr;
}

ICAError Start(const ScannerObjectInfo *info, ICD_ScannerParamPB *pb) {
    Trace t("_ICD_ScannerScannerStart");
    OrvaneScanner_new *device = DeviceOf(info);
    return device ? device->startScanningWithParams(pb) : ICAError(kICAParamErr);
}

} // namespace

void installCallbackTable() {
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        if (!g_registry)
            g_registry = new std::map<std::string, std::shared_ptr<OrvaneScanner_new>>;
    }
    ICD_ScannerCallbackFunctions &t = gICDScannerCallbackFunctions;
    t.scannerOpenUSBDevice = OpenUSBDevice;
    t.scannerCloseDevice = CloseDevice;
    t.scannerPeriodicTask = PeriodicTask;
    t.scannerGetObjectInfo = GetObjectInfo;
    t.scannerCleanup = Cleanup;
    t.scannerReadFileData = ReadFileData;
    t.scannerSendMessage = SendMessage;
    t.scannerAddPropertiesToCFDictionary = AddProperties;
    t.scannerOpenFWDevice = OpenFWDevice;
    t.scannerOpenSession = OpenSession;
    t.scannerCloseSession = CloseSession;
    t.scannerGetParameters = GetParameters;
    t.scannerSetParameters = SetParameters;
    t.scannerStatus = Status;
    t.scannerStart = Start;
    t.scannerOpenTCPIPDevice = OpenTCPIPDevice;
}

void releaseRegistry() {
    std::map<std::string, std::shared_ptr<OrvaneScanner_new>> *registry = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        std::swap(registry, g_registry);
    }
    delete registry; // device teardown runs outside the lock
}

size_t registeredDeviceCount() {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    return g_registry ? g_registry->size() : 0;
}

} // namespace foxglove
