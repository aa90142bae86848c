// The product configuration "product.cfg": one model entry as a record, the
// product list gathered from the installer's project folders, and the merge
// of a project's configuration into the installer's working copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qm {

using Json = nlohmann::ordered_json;

// The USB control request for a model's status block ("usb_request_parameters").
struct QMUsbRequestParameters
{
    std::uint8_t bmRequestType = 0xC1;
    std::uint8_t bRequest = 0x00;
    std::uint16_t wValue = 0x0000;
    std::uint16_t wIndex = 0x0000;
    std::uint16_t wLength = 0x0200;
    bool operator==(const QMUsbRequestParameters &) const = default;
};

// One entry of "printer_info". Absent keys leave texts empty and numbers 0;
// other keys of the entry are ignored.
struct QMCFGModel
{
    std::string device_name;
    std::string series_name;
    std::string ResourcesDir;
    std::string color_type;
    std::string scaner_locker;
    std::string dynamic_oid;
    std::int64_t supportWifi = 0;
    std::int64_t isOldACL = 0;
    // Read by the status monitor.
    std::uint64_t LK_dynamic_version = 0; // a negative or non-number value counts as absent
    std::string SNMP_dynamic_oid; // "dynamic_oid" inside the entry's "SNMP_OID" object
    std::string PurchaseButtonTitle;
    // Present when the entry has the object; each of its fields that is not a
    // number fitting the field's width keeps its default.
    std::optional<QMUsbRequestParameters> usb_request_parameters;

    // The OID of the dynamic status block: dynamic_oid, else the one inside
    // SNMP_OID, else the given default (blank texts count as absent).
    std::string dynamicStatusOid(const std::string &defaultOid) const;
    // usb_request_parameters or the defaults.
    QMUsbRequestParameters usbRequestParameters() const { return usb_request_parameters.value_or(QMUsbRequestParameters {}); }

    // Texts also take numbers (as their decimal text); numbers also take
    // booleans and texts that hold a whole number; anything else counts as absent.
    static QMCFGModel fromJson(const Json &entry);
    // One-line description for the log.
    std::string description() const;
    bool operator==(const QMCFGModel &) const = default;
};

class QMProductConfig
{
public:
    // The installed configuration, as a fixed path (resolve it with platform::resolve).
    static constexpr const char *kInstalledPath = "/Library/Printers/Kelmar/Agents/ProductModules/product.cfg";
    // Where a project folder holds its copy.
    static constexpr const char *kProjectCopy = "Library/Printers/Kelmar/Agents/ProductModules/product.cfg";
    // Largest configuration file read.
    static constexpr std::size_t kMaxFileSize = 16u << 20;

    // The installer's working copy: "product.cfg" in the user's private
    // temporary folder (platform::userTempDir()).
    static std::string workingCopyPath();

    // Every model entry of every project copy under projectsDir, projects in
    // name order, entries in file order. Missing or malformed copies add nothing.
    static std::vector<QMCFGModel> fetchAllSeriesDeviceList(const std::string &projectsDir);

    // Merges the configuration at src into the one at dst and replaces dst
    // atomically with the result. True when dst was written. Empty paths, equal
    // paths (or two names of one file), unreadable or malformed input leave dst
    // untouched and give false.
    static bool updateCFG(const std::string &src, const std::string &dst);

    // Steps of the merge.
    static std::optional<std::string> readFile(const std::string &path);
    static std::optional<Json> parseJSON(std::string_view data, const std::string &path);
    struct KeySplit
    {
        std::vector<std::string> common; // a's keys that b also has
        std::vector<std::string> unique; // a's keys that b lacks, then b's keys that a lacks
    };
    static KeySplit splitKeys(const Json &a, const Json &b);
    static void handleUniqueKeys(
        const std::vector<std::string> &keys, const Json &oldCfg, const Json &newCfg, Json &result);
    static void handleCommonKeys(
        const std::vector<std::string> &keys, const Json &oldCfg, const Json &newCfg, Json &result);
};

} // namespace qm
