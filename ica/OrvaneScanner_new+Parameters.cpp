// Sessions, the selected functional unit's capabilities, and the settings
// of the next scan made from a set-parameters request.
#include <chrono>
#include <cmath>
#include <thread>

#include "Bundle.h"
#include "OrvaneScanner_new.h"
#include "platform/imagecapture/UTTypes.h"
#include "scannermanager/ScanLog.h"

namespace foxglove {

using namespace scannermanager;

namespace {

const Dict kNone;

// A request's text (missing or of another type: empty).
std::string Text(const Dict &d, const char *key) {
    auto it = d.find(key);
    return (it != d.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

// The capability value of one capability dictionary (none: null).
Dict CapabilityValue(const Dict &cap) {
    if (!cap.is_object())
        return kNone;
    const std::string type = Text(cap, "type");
    auto value = cap.find("value");
    if (type == "TWON_ONEVALUE")
        return value != cap.end() ? *value : kNone;
    if (type == "TWON_ENUMERATION") {
        auto current = cap.find("current");
        if (value == cap.end() || !value->is_array() || current == cap.end() || !current->is_number_integer())
            return kNone;
        const int64_t i = current->get<int64_t>();
        return (i >= 0 && size_t(i) < value->size()) ? (*value)[size_t(i)] : kNone;
    }
    if (type == "TWON_RANGE") {
        auto current = cap.find("current");
        return current != cap.end() ? *current : kNone;
    }
    return kNone;
}

bool Truth(const Dict &d, const char *key) {
    auto it = d.find(key);
    if (it == d.end())
        return false;
    if (it->is_boolean())
        return it->get<bool>();
    if (it->is_number())
        return it->get<double>() != 0;
    return false;
}

// A request's number as an integer (missing or not a number: 0).
long Integer(const Dict &d, const char *key) {
    auto it = d.find(key);
    if (it == d.end() || !it->is_number())
        return 0;
    const double v = it->get<double>();
    if (!std::isfinite(v) || std::fabs(v) > 1e9)
        return 0;
    return long(v);
}

// The "value" of a request entry that is a capability dictionary, or the
// entry itself.
Dict EntryValue(const Dict &d, const char *key) {
    auto it = d.find(key);
    if (it == d.end())
        return kNone;
    if (it->is_object()) {
        auto v = it->find("value");
        return v != it->end() ? *v : kNone;
    }
    return *it;
}

double Number(const Dict &v) { return v.is_number() ? v.get<double>() : 0.0; }

// Sets "current" of an enumeration to the index of the first element equal
// to `wanted`, or of a range to `wanted` when it lies within its bounds.
void ApplyToCapability(Dict &cap, const std::string &type, const Dict &wanted) {
    if (type == "TWON_ENUMERATION") {
        auto list = cap.find("value");
        if (list == cap.end() || !list->is_array())
            return;
        for (size_t i = 0; i < list->size(); ++i)
            if ((*list)[i] == wanted) {
                cap["current"] = i;
                return;
            }
    } else if (type == "TWON_RANGE") {
        if (!wanted.is_number() || Number(wanted) < 0)
            return;
        const double v = std::trunc(Number(wanted)); // taken as unsigned
        const double lo = Number(cap.value("min", Dict(0))), hi = Number(cap.value("max", Dict(0)));
        if (v >= lo && v <= hi)
            cap["current"] = uint64_t(v);
    }
}

} // namespace

Dict *OrvaneScanner_new::selectedUnit() {
    auto it = m_functionalUnitSettings.find(m_selectedUnit);
    return (it != m_functionalUnitSettings.end() && it->is_object()) ? &*it : nullptr;
}
const Dict *OrvaneScanner_new::selectedUnit() const {
    auto it = m_functionalUnitSettings.find(m_selectedUnit);
    return (it != m_functionalUnitSettings.end() && it->is_object()) ? &*it : nullptr;
}

ica::ICAError OrvaneScanner_new::openSessionWithParams(ica::ICD_ScannerParamPB *) {
    if (m_scannerSessionOpened)
        return ica::kICAInvalidSessionErr;
    m_scannerSessionOpened = true;
    return ica::kICANoErr;
}

ica::ICAError OrvaneScanner_new::closeSessionWithParams(ica::ICD_ScannerParamPB *) {
    if (!m_scannerSessionOpened)
        return ica::kICAInvalidSessionErr;
    m_scannerSessionOpened = false;
    return ica::kICANoErr;
}

ica::ICAError OrvaneScanner_new::getSelectedFunctionalUnitParams(ica::ICD_ScannerParamPB *pb) {
    if (!pb || !pb->theDict)
        return ica::kICAParamErr;
    const Dict *unit = selectedUnit();
    (*pb->theDict)["device"] = unit ? *unit : Dict::object();
    smLog("Parameters Sent:%s\n", logText((*pb->theDict)["device"]).c_str());
    return ica::kICANoErr;
}

Dict OrvaneScanner_new::getValueForKey(const std::string &key) const {
    const Dict *unit = selectedUnit();
    if (!unit)
        return kNone;
    auto cap = unit->find(key);
    return cap != unit->end() ? CapabilityValue(*cap) : kNone;
}

Dict OrvaneScanner_new::getValueForVendorFeature(const std::string &feature) const {
    const Dict *unit = selectedUnit();
    if (!unit)
        return kNone;
    auto features = unit->find("vendor features");
    if (features == unit->end() || !features->is_array())
        return kNone;
    for (const Dict &f : *features)
        if (f.is_object() && Text(f, "feature") == feature)
            return CapabilityValue(f);
    return kNone;
}

void OrvaneScanner_new::setValueForKey(const std::string &key, const Dict &request) {
    Dict *unit = selectedUnit();
    auto entry = request.find(key);
    if (!unit || entry == request.end())
        return;
    auto cap = unit->find(key);
    const std::string type = (cap != unit->end() && cap->is_object()) ? Text(*cap, "type") : std::string();
    if (cap == unit->end() || type == "TWON_ONEVALUE") {
        (*unit)[key] = *entry;
        return;
    }
    const Dict wanted = entry->is_object() ? entry->value("value", Dict()) : *entry;
    ApplyToCapability(*cap, type, wanted);
}

void OrvaneScanner_new::setValuesForVendorFeaturesFromDictionary(const Dict &request) {
    Dict *unit = selectedUnit();
    auto asked = request.find("vendor features");
    if (!unit || asked == request.end() || !asked->is_array())
        return;
    auto features = unit->find("vendor features");
    if (features == unit->end() || !features->is_array())
        return;
    for (Dict &f : *features) {
        if (!f.is_object())
            continue;
        const std::string name = Text(f, "feature");
        for (const Dict &a : *asked) {
            if (!a.is_object() || Text(a, "feature") != name)
                continue;
            const std::string type = Text(f, "type");
            if (type == "TWON_ONEVALUE") {
                if (a.contains("value"))
                    f["value"] = a["value"];
            } else {
                ApplyToCapability(f, type, a.value("value", Dict()));
            }
            break;
        }
    }
}

void OrvaneScanner_new::updateScanParamsUsingValuesInDictionary(const Dict &request) {
    for (const char *key : {"ICAP_BITDEPTH", "ICAP_PIXELTYPE", "ICAP_UNITS", "ICAP_XRESOLUTION", "ICAP_YRESOLUTION",
                            "ICAP_XSCALING", "ICAP_YSCALING"})
        setValueForKey(key, request);
    setValuesForVendorFeaturesFromDictionary(request);
}

ica::ICAError OrvaneScanner_new::setSelectedFunctionalUnitParams(ica::ICD_ScannerParamPB *pb) {
    if (!pb || !pb->theDict)
        return -1;
    // The scan thread reads the scan settings and the delivery the options:
    // they change between scans only.
    if (m_scanning || m_delivering) {
        smLog("Scan parameters refused: a scan runs\n");
        return ica::kICADeviceBusyErr;
    }
    const Dict &dict = *pb->theDict;
    smLog("Scan Parameters Passed In:%s\n", logText(dict).c_str());
    auto areaIt = dict.find("userScanArea");
    if (areaIt == dict.end())
        return ica::kICANoErr;
    Dict area = *areaIt;
    if (area.is_array())
        area = area.size() > 1 ? area[1] : Dict::object(); // too short: nothing to apply
    if (!area.is_object())
        return ica::kICANoErr;

    if (auto unit = area.find("selectedFunctionalUnitType"); unit != area.end()) {
        smLog("    Changing Functional Unit\n");
        const std::string wanted = std::to_string(unit->is_number() ? unit->get<long>() : 0);
        if (wanted == m_selectedUnit)
            return ica::kICANoErr;
        m_selectedUnit = wanted;
        auto delay = m_functionalUnitSettings.find(wanted + "-Delay");
        if (delay != m_functionalUnitSettings.end() && delay->is_number()) {
            // The unit needs time to get ready; a few seconds at most.
            const double seconds = std::clamp(delay->get<double>(), 0.0, 30.0);
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        }
        return ica::kICANoErr;
    }

    smLog("   Update scan parameters: \n");
    updateScanParamsUsingValuesInDictionary(area);

    m_withOverviewData = Truth(area, "progressNotificationWithData");
    m_withoutData = Truth(area, "progressNotificationNoData");
    m_withScanData = Truth(area, "progressNotificationWithScanData");
    m_maxProgressBandSize = 0x80000;
    if (area.contains("progressNotificationWithScanDataMaxBandSize")) {
        const long band = Integer(area, "progressNotificationWithScanDataMaxBandSize");
        // A size of 0 or below is no size: bands of one row each. A band and
        // its keys go in one frame.
        m_maxProgressBandSize = band > 0 ? uint32_t(std::min<long>(band, long(kMaxBandBytes))) : 0;
    }

    m_colorSyncMode = Text(area, "ColorSyncMode");
    m_documentName = Text(area, "document name");
    m_documentFolderPath = Text(area, "document folder");
    m_documentUTI = Text(area, "document format");
    if (m_documentUTI.empty() && m_withoutData)
        m_documentUTI = ica::kUTTypeTIFF;
    m_documentExtension = Text(area, "document extension");
    if (m_documentExtension.empty() && m_withoutData)
        m_documentExtension = ica::preferredFilenameExtension(m_documentUTI);
    auto metadata = area.find("metadata");
    m_scannedImageMetadata = (metadata != area.end() && metadata->is_object()) ? *metadata : Dict::object();

    static const struct {
        const char *request, *setting;
    } kImage[] = {{"height", "scanImageHeight"}, {"width", "scanImageWidth"}, {"offsetX", "offsetX"},
                  {"offsetY", "offsetY"}};
    for (const auto &k : kImage)
        if (area.contains(k.request))
            m_scanImageSettings[k.setting] = area[k.request];

    initScanSetting(m_currentDevice.info, &m_scanSetting);
    m_scanSetting.paperSize = 26;

    if (!area.contains("CAP_FEEDERENABLED")) {
        m_scanSetting.source = 0;
    } else if (!area.contains("CAP_DUPLEXENABLED") || Number(EntryValue(area, "CAP_DUPLEXENABLED")) == 0) {
        m_scanSetting.source = 1;
    } else {
        const Dict duplexValue = getValueForKey("CAP_DUPLEX");
        const double duplex = std::trunc(Number(duplexValue));
        m_scanSetting.source = duplex == 1 ? 2 : duplex == 2 ? 3 : 1;
        if (duplex != 0 && Number(getValueForKey("ICAP_XRESOLUTION")) == 600.0 &&
            !supportsDuplexAt600dpi(m_currentDevice.info)) {
            showDuplexNotSupport60dpi();
            return ica::kICAPropertyNotSupportedErr;
        }
    }

    m_scanSetting.colorType = Number(EntryValue(area, "ICAP_PIXELTYPE")) == 2 ? 2 : 1;
    // A resolution of 0 (or none) keeps the default of the settings.
    const double resolution = Number(EntryValue(area, "ICAP_XRESOLUTION"));
    if (resolution >= 1 && resolution <= 19200)
        m_scanSetting.resolution = int32_t(resolution);
    else
        smLog("scan resolution %g refused; %d dpi kept", resolution, m_scanSetting.resolution);

    // Pixels of the request to hundredths of an inch, through the unit's
    // horizontal resolutions in both directions.
    Window w{};
    if (computeWindow(Integer(area, "offsetX"), Integer(area, "offsetY"), Integer(area, "width"),
                      Integer(area, "height"), Number(getValueForKey("ICAP_XRESOLUTION")),
                      Number(getValueForKey("ICAP_XNATIVERESOLUTION")), w)) {
        m_scanSetting.windowTop = w.top;
        m_scanSetting.windowLeft = w.left;
        m_scanSetting.windowBottom = w.bottom;
        m_scanSetting.windowRight = w.right;
    } else {
        smLog("scan area without a usable resolution; default window kept");
    }

    if (area.contains("evenPageOrientation")) {
        m_evenPageOrientation = int32_t(Integer(area, "evenPageOrientation"));
    } else if (m_scannedImageMetadata.contains("Orientation")) {
        const long o = Integer(m_scannedImageMetadata, "Orientation");
        if (o == 6 || o == 8)
            m_evenPageOrientation = 3;
    } else {
        m_evenPageOrientation = 1;
    }
    m_oddPageOrientation = area.contains("oddPageOrientation") ? int32_t(Integer(area, "oddPageOrientation")) : 1;
    if (isDocumentUTI_ICA_RAW()) {
        if (area.contains("evenPageOrientation") && (m_evenPageOrientation == 6 || m_evenPageOrientation == 8))
            m_evenPageOrientation = 3;
        if (area.contains("oddPageOrientation") && (m_oddPageOrientation == 6 || m_oddPageOrientation == 8))
            m_oddPageOrientation = 3;
    }
    return ica::kICANoErr;
}

void OrvaneScanner_new::showDuplexNotSupport60dpi() {
    // No window of our own here: the host shows the alert's text.
    Dict n = notification(ica::kICANotificationTypeDeviceStatusError);
    n[ica::kICANotificationSubTypeKey] = bundle::localizedString("DUPLEX_NOT_SUPPORT_600dpi_MSG");
    n["alert"] = true;
    int32_t reply = 0;
    ica::ICDSendNotificationAndWaitForReply(n, &reply);
}

} // namespace foxglove
