// The module's object for one open scanner: its identity (USB location id or
// network address) and model row, its own scanner manager, the capability
// dictionaries of its functional units, the settings of the next scan, and
// the scan itself with the pages it hands to the host.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ImageFiles.h"
#include "PageFormat.h"
#include "ScannedImage.h"
#include "platform/imagecapture/ICADevices.h"
#include "platform/imagecapture/Wire.h"
#include "scannermanager/ScanedDataManager.h"
#include "scannermanager/ScannerManager.h"
#include "scannermanager/ScannerModelTable.h"

namespace foxglove {

using ica::Dict;

// The scoped forms an IPv6 address without a scope is tried in, one per
// network interface.
std::vector<std::string> linkLocalScopes(const std::string &address);

// The most pixel bytes one notification carries (a band or an overlay): a
// frame's limit less room for the keys.
constexpr size_t kMaxBandBytes = ica::wire::kMaxFrame - (1u << 20);

// A dictionary as one log line; bytes of texts that are not UTF-8 become U+FFFD.
inline std::string logText(const Dict &d) { return d.dump(-1, ' ', false, Dict::error_handler_t::replace); }

// The message the host shows for a scanner result other than 0 and 501.
std::string messageForResult(int result);

class OrvaneScanner_new : public std::enable_shared_from_this<OrvaneScanner_new> {
public:
    // Null when no object can be made (see each).
    static std::shared_ptr<OrvaneScanner_new> initWithLocationID(uint32_t locationID);
    static std::shared_ptr<OrvaneScanner_new> initWithParameters(const Dict &params);
    static std::shared_ptr<OrvaneScanner_new> initWithGUID(uint64_t guid, const std::string &ioRegPath);
    ~OrvaneScanner_new();
    OrvaneScanner_new(const OrvaneScanner_new &) = delete;
    OrvaneScanner_new &operator=(const OrvaneScanner_new &) = delete;

    // Identity and properties.
    std::string name() const;
    void addPropertiesToDictionary(Dict &dict) const;
    uint32_t usbLocationID() const { return m_usbLocationID; }
    uint64_t firewireGuid() const { return m_firewireGuid; }
    const Dict *networkParams() const { return m_hasNetworkParams ? &m_networkParams : nullptr; }
    void setDeviceObjectInfo(const ica::ScannerObjectInfo *info);
    ica::ICAObject icaObject() const { return m_icaObject; }
    const scannermanager::Struct_Device &currentDevice() const { return m_currentDevice; }
    const Dict &propertyListDictionary() const { return m_propertyListDictionary; }
    const Dict &functionalUnitSettings() const { return m_functionalUnitSettings; }
    const std::string &selectedFunctionalUnitTypeString() const { return m_selectedUnit; }
    uint32_t lastButtonPressed() const { return m_lastButtonPressed; }
    ica::ICAError checkForButtonPress() { return ica::kICANoErr; } // the push-scan application has the button

    // Sessions and parameters.
    ica::ICAError openSessionWithParams(ica::ICD_ScannerParamPB *pb);
    ica::ICAError closeSessionWithParams(ica::ICD_ScannerParamPB *pb);
    ica::ICAError getSelectedFunctionalUnitParams(ica::ICD_ScannerParamPB *pb);
    ica::ICAError setSelectedFunctionalUnitParams(ica::ICD_ScannerParamPB *pb);
    // Capability value of a key of the selected unit (none: null).
    Dict getValueForKey(const std::string &key) const;
    Dict getValueForVendorFeature(const std::string &feature) const;
    void updateScanParamsUsingValuesInDictionary(const Dict &request);
    const scannermanager::ScanSetting &scanSetting() const { return m_scanSetting; }
    bool isDocumentUTI_ICA_RAW() const;
    const std::string &documentUTI() const { return m_documentUTI; }
    const std::string &documentExtension() const { return m_documentExtension; }
    uint32_t maxProgressBandSize() const { return m_maxProgressBandSize; }

    // Scans and their pages.
    ica::ICAError startScanningWithParams(ica::ICD_ScannerParamPB *pb);
    size_t numberOfScannedImages() const { return m_scannedImages.size(); }
    ica::ICAError updateObjectInfo(ica::ScannerObjectInfo *info, uint32_t index) const;
    ica::ICAError readFileData(const ica::ScannerObjectInfo *info, uint8_t *buffer, uint32_t offset,
                               uint32_t *length) const;
    ica::ICAError removeObject(const ica::ScannerObjectInfo *info);
    // The inverted overview image of an area: width x height x 3 bytes, or
    // none. An area too large for one notification gets a smaller image of
    // its shape (its size in width and height).
    bool newInvertedRect(const Dict &area, std::vector<uint8_t> &out, uint32_t &width, uint32_t &height) const;
    bool isScanning() const { return m_scanning != 0; }
    int scanResult() const { return m_scanResult; }

    // Tests: the 600-dpi duplex check of the model (the product's models all
    // pass it) and where the scan thread runs.
    bool (*supportsDuplexAt600dpi)(const scannermanager::Struct_DeviceInfo *) = scannermanager::supportsDuplexAt600dpi;
    scannermanager::ScannerManager *scannerManager() { return m_scannerManager.get(); }
    const std::string &privateFolder() const { return m_folder; }

private:
    OrvaneScanner_new() = default;
    bool init();
    void readProperties();
    Dict *selectedUnit();
    const Dict *selectedUnit() const;
    void setValueForKey(const std::string &key, const Dict &request);
    void setValuesForVendorFeaturesFromDictionary(const Dict &request);
    void showDuplexNotSupport60dpi();
    // Scan.
    void scanWithThread();
    static int icaScanPhaseCallback(void *context, int phase, scannermanager::ScanDataBlock *block, long value);
    ica::ICAError deliverPage(const scannermanager::ScanedImageStruct &page, bool &cancelled);
    ica::ICAError endScan(bool cancelled);
    int saveBMP(const std::string &path, const scannermanager::ScanedImageStruct *page, int rotation) const;
    bool setOutputFilePath();
    // Removes the page's document and raw cache files and forgets them.
    void discardPageFiles();
    void showIcaMsg(const std::string &text);
    Dict notification(const char *type) const;
    std::string folder();

    // Identity.
    uint32_t m_usbLocationID = 0;
    uint64_t m_firewireGuid = 0;
    Dict m_networkParams;
    bool m_hasNetworkParams = false;
    ica::ICAObject m_icaObject = 0;
    scannermanager::Struct_Device m_currentDevice{};
    // Properties and units.
    bool m_scannerSessionOpened = false;
    std::string m_propertyListPath, m_deviceInfoPath, m_sampleImageFilePath;
    Dict m_propertyListDictionary = Dict::object();
    Dict m_functionalUnitSettings = Dict::object();
    Dict m_scanImageSettings = Dict::object();
    std::string m_selectedUnit = "0";
    std::vector<std::unique_ptr<ScannedImage>> m_scannedImages;
    // Document and delivery options of the last set-parameters request.
    std::string m_documentFolderPath, m_documentName, m_documentUTI, m_documentExtension, m_documentFilePath;
    std::string m_colorSyncMode;
    Dict m_scannedImageMetadata = Dict::object();
    bool m_withOverviewData = false, m_withScanData = false, m_withoutData = false;
    uint32_t m_maxProgressBandSize = 0x80000;
    uint32_t m_lastButtonPressed = 0;
    int32_t m_evenPageOrientation = 1, m_oddPageOrientation = 1;
    std::string m_rawImageFileCachePath;
    // The scanner manager (it owns the device interface and data manager).
    std::unique_ptr<scannermanager::ScannerManager> m_scannerManager;
    // Scan state shared with the scan thread.
    std::atomic<int> m_scanning{0}, m_scanResult{0}, m_pageCounter{0};
    bool m_delivering = false;
    std::thread m_scanThread;
    scannermanager::ScanedImages m_scanedImages;
    std::mutex m_pagesMutex;
    std::vector<scannermanager::ScanedImageStruct> m_finishedPages; // copies, in scan order
    scannermanager::ScanSetting m_scanSetting{};
    std::string m_folder; // private folder of the page, cache and document files
};

} // namespace foxglove
