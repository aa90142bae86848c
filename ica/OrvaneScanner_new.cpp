// Opening a scanner: identity, model row, the scanner manager, and the
// property set built from the bundle's property list and the model.
#include "OrvaneScanner_new.h"

#include <net/if.h>

#include <cstring>
#include <filesystem>

#include "Bundle.h"
#include "platform/imagecapture/PropertyList.h"
#include "platform/imagecapture/UTTypes.h"
#include "scannermanager/NetScannerLookup.h"
#include "scannermanager/ScanLog.h"
#include "scannermanager/ScanedImgEffectManager.h"
#include "scannermanager/common/DeviceInterface.h"

namespace foxglove {

using namespace scannermanager;

namespace {

constexpr int kScanPort = 9200;

std::string TextOf(const Dict &d, const char *key) {
    auto it = d.find(key);
    if (it == d.end())
        return {};
    if (it->is_string())
        return it->get<std::string>();
    if (it->is_binary()) {
        const auto &b = it->get_binary();
        return std::string(b.begin(), b.end());
    }
    return {};
}

// The address text into the 64-byte field; false when it does not fit.
bool PutAddress(Struct_Device &device, const std::string &text) {
    if (text.empty() || text.size() >= sizeof device.ip)
        return false;
    std::memset(device.ip, 0, sizeof device.ip);
    std::memcpy(device.ip, text.data(), text.size());
    return true;
}

} // namespace

std::vector<std::string> linkLocalScopes(const std::string &address) {
    std::vector<std::string> out;
    if (struct if_nameindex *names = ::if_nameindex()) {
        for (const struct if_nameindex *n = names; n->if_index != 0 && n->if_name; ++n)
            out.push_back(address + "%" + n->if_name);
        ::if_freenameindex(names);
    }
    return out;
}

std::shared_ptr<OrvaneScanner_new> OrvaneScanner_new::initWithLocationID(uint32_t locationID) {
    std::shared_ptr<OrvaneScanner_new> self(new OrvaneScanner_new);
    self->m_currentDevice.type = 0;
    self->m_currentDevice.info = findUsbDeviceByLocation(locationID);
    self->m_currentDevice.usb.locationID = int32_t(locationID);
    self->m_currentDevice.usb.pid = int32_t(self->m_currentDevice.info->pid);
    self->m_currentDevice.usb.vid = int32_t(self->m_currentDevice.info->vid);
    if (!self->init())
        return nullptr;
    self->m_usbLocationID = locationID;
    return self;
}

std::shared_ptr<OrvaneScanner_new> OrvaneScanner_new::initWithParameters(const Dict &params) {
    smLog("net params:%s", logText(params).c_str());
    std::shared_ptr<OrvaneScanner_new> self(new OrvaneScanner_new);
    Struct_Device &device = self->m_currentDevice;
    const std::string v4 = TextOf(params, "ipAddress");
    bool found = false;
    if (!v4.empty() && v4.size() < sizeof device.ip && testTcpPort(v4.c_str(), kScanPort))
        found = PutAddress(device, v4);
    if (!found) {
        const std::string v6 = TextOf(params, "ipAddress_v6");
        if (v6.empty()) {
            smLog("no tcp ipv6 addresses!");
            return nullptr;
        }
        if (v6.find('%') != std::string::npos) {
            found = v6.size() < sizeof device.ip && testTcpPort(v6.c_str(), kScanPort) && PutAddress(device, v6);
        } else {
            // No scope: the interfaces in turn.
            for (const std::string &scoped : linkLocalScopes(v6)) {
                found = scoped.size() < sizeof device.ip && PutAddress(device, scoped) &&
                        testTcpPort(scoped.c_str(), kScanPort);
                if (found)
                    break;
            }
        }
        if (!found) {
            smLog("invalid tcp ip addresses");
            return nullptr;
        }
    }
    device.type = 1;
    std::string model;
    if (auto txt = params.find(ica::kICABonjourTXTRecordKey); txt != params.end() && txt->is_object())
        model = TextOf(*txt, "usb_MDL");
    smLog("usb_MDL is %s", model.c_str());
    device.info = findDeviceInfoByName(model.c_str());
    if (device.info->pid == kUnknownProductId) {
        smLog("can not find model from %s", device.ip);
        return nullptr;
    }
    if (!self->init())
        return nullptr;
    self->m_networkParams = params;
    self->m_hasNetworkParams = true;
    return self;
}

std::shared_ptr<OrvaneScanner_new> OrvaneScanner_new::initWithGUID(uint64_t guid, const std::string &) {
    std::shared_ptr<OrvaneScanner_new> self(new OrvaneScanner_new);
    self->m_firewireGuid = guid;
    self->m_currentDevice.info = &scannerModelTable()[0];
    return self;
}

bool OrvaneScanner_new::init() {
    m_propertyListPath = bundle::pathForResource("ScannerProperties.plist");
    m_deviceInfoPath = bundle::pathForResource("DeviceInfo.plist");
    m_sampleImageFilePath = bundle::pathForResource("test.tiff");
    if (m_propertyListPath.empty())
        return false;

    const Struct_DeviceInfo *row = m_currentDevice.info;
    m_scannerManager = std::make_unique<ScannerManager>();
    m_scannerManager->setDevice(m_currentDevice.type, new DeviceInterface);
    m_scannerManager->setDataManager(new ScanedImgEffectManager);
    char uri[160], id[160];
    if (m_currentDevice.type == 1) {
        std::snprintf(uri, sizeof uri, "net://%s:%d", m_currentDevice.ip, kScanPort);
        std::snprintf(id, sizeof id, "MDL:%s", row->name);
    } else {
        std::snprintf(uri, sizeof uri, "usb://%x/%x/%x/scan", uint32_t(m_currentDevice.usb.vid),
                      uint32_t(m_currentDevice.usb.pid), uint32_t(m_currentDevice.usb.locationID));
        std::snprintf(id, sizeof id, "LID:%x;MDL:%s", uint32_t(m_currentDevice.usb.locationID), row->name);
    }
    // A model the manager refuses still gets an object: its scans fail.
    m_scannerManager->init(uri, id);

    m_scanning = 0;
    m_scanResult = 0;
    m_scannedImages.clear();
    readProperties();
    return true;
}

OrvaneScanner_new::~OrvaneScanner_new() {
    // A scan still running stops before what it uses goes away.
    if (m_scanThread.joinable()) {
        if (m_scannerManager)
            m_scannerManager->cancel(1);
        m_scanThread.join();
    }
    m_scannerManager.reset();
    clearScanedImages(m_scanedImages);
    m_scannedImages.clear();
    if (!m_folder.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
    }
}

void OrvaneScanner_new::readProperties() {
    Dict plist;
    if (!ica::readPropertyList(m_propertyListPath, plist) || !plist.is_object())
        plist = Dict::object();
    m_propertyListDictionary = plist;
    m_functionalUnitSettings = Dict::object();
    m_scanImageSettings = Dict::object();
    const Struct_DeviceInfo *row = m_currentDevice.info;

    char display[256];
    formatScannerName(row, display, sizeof display);
    m_propertyListDictionary["Scanner Name"] = display;

    Dict *units = nullptr;
    if (auto sp = m_propertyListDictionary.find("Scanner Properties"); sp != m_propertyListDictionary.end() &&
                                                                       sp->is_object()) {
        auto u = sp->find("functionalUnitProperties");
        if (u != sp->end() && u->is_array())
            units = &*u;
    }
    if (!units || units->empty())
        return;

    if (!hasFeeder(row)) {
        Dict &first = (*units)[0];
        if (first.is_object() && first.contains("unitProperties")) {
            Dict &fu = first["unitProperties"]["functionalUnits"];
            if (!fu.is_object())
                fu = Dict::object();
            const std::string old = logText(fu.value("availableFunctionalUnitTypes", Dict()));
            fu["availableFunctionalUnitTypes"] = Dict::array({0});
            smLog("dict flatbed:%s -> %s", old.c_str(), logText(fu["availableFunctionalUnitTypes"]).c_str());
        }
        if (units->size() > 1)
            units->erase(units->size() - 1);
    }

    for (Dict &unit : *units) {
        if (!unit.is_object() || !unit.contains("unitProperties") || !unit["unitProperties"].is_object())
            continue;
        Dict &props = unit["unitProperties"];
        const long delay = unit.value("unitDelay", Dict(0)).is_number() ? unit["unitDelay"].get<long>() : 0;
        const long number = unit.value("unitNumber", Dict(0)).is_number() ? unit["unitNumber"].get<long>() : 0;
        if (hasLegalFlatbed(row))
            props["ICAP_PHYSICALHEIGHT"]["value"] = 2108;
        if (isPaperClassA3(row)) {
            props["ICAP_PHYSICALWIDTH"]["value"] = 1754;
            props["ICAP_PHYSICALHEIGHT"]["value"] = 2560;
        }
        const ValueList list = number == 0 ? getFlatbedResolutions(row) : getAdfResolutions(row);
        Dict resolutions = Dict::array();
        for (int i = 0; i < list.count; ++i)
            resolutions.push_back(list.values[i]);
        props["ICAP_XRESOLUTION"]["value"] = resolutions;
        props["ICAP_YRESOLUTION"]["value"] = resolutions;
        props["CAP_DUPLEX"]["value"] = getDuplexMode(row);
        Dict &sizes = props["ICAP_SUPPORTEDSIZES"]["value"];
        if (!sizes.is_array())
            sizes = Dict::array();
        if (isPaperClassBelow4(row))
            sizes.push_back(13);
        if (isPaperClassA3(row))
            for (int s : {11, 6, 4, 9, 52})
                sizes.push_back(s);
        if (hasLegalFlatbed(row))
            sizes.push_back(4);
        m_functionalUnitSettings[std::to_string(number)] = props;
        m_functionalUnitSettings[std::to_string(number) + "-Delay"] = delay;
        m_selectedUnit = "0";
    }
}

std::string OrvaneScanner_new::name() const {
    auto it = m_propertyListDictionary.find("Scanner Name");
    return (it != m_propertyListDictionary.end() && it->is_string()) ? it->get<std::string>() : "Unknown Scanner";
}

void OrvaneScanner_new::addPropertiesToDictionary(Dict &dict) const {
    if (!m_deviceInfoPath.empty()) {
        Dict info;
        if (ica::readPropertyList(m_deviceInfoPath, info) && info.is_object()) {
            auto devices = info.find("devices");
            if (devices != info.end() && devices->is_object()) {
                auto entry = devices->find(name());
                if (entry != devices->end() && entry->is_object() && entry->contains("ButtonTypes"))
                    dict["Buttons"] = (*entry)["ButtonTypes"];
            }
        }
    }
    dict[ica::kICAUserAssignedDeviceNameKey] = name();
    dict["supportsICARawFileFormat"] = 1;
}

void OrvaneScanner_new::setDeviceObjectInfo(const ica::ScannerObjectInfo *info) {
    m_icaObject = info ? info->icaObject : 0;
}

bool OrvaneScanner_new::isDocumentUTI_ICA_RAW() const { return m_documentUTI == ica::kICUTTypeRaw; }

} // namespace foxglove
