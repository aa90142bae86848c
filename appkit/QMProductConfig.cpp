#include "appkit/QMProductConfig.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <sys/stat.h>
#include <type_traits>

#include "appkit/AtomicFile.h"
#include "appkit/QMUtility.h"
#include "platform/json/bounded_json.h"
#include "platform/log/log.h"
#include "platform/paths/paths.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

std::string textOf(const Json &entry, const char *key)
{
    auto it = entry.find(key);
    if (it == entry.end())
        return {};
    if (it->is_string())
        return it->get<std::string>();
    if (it->is_number_integer())
        return it->dump();
    return {};
}

std::int64_t numberOf(const Json &entry, const char *key)
{
    auto it = entry.find(key);
    if (it == entry.end())
        return 0;
    if (it->is_number_unsigned()) {
        auto v = it->get<std::uint64_t>();
        return v > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(v);
    }
    if (it->is_number_integer())
        return it->get<std::int64_t>();
    if (it->is_number_float()) {
        double d = it->get<double>();
        if (!(d > -9.2e18 && d < 9.2e18))
            return 0;
        return static_cast<std::int64_t>(d);
    }
    if (it->is_boolean())
        return it->get<bool>() ? 1 : 0;
    if (it->is_string()) {
        const auto &s = it->get_ref<const std::string &>();
        std::int64_t v = 0;
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (ec == std::errc() && p == s.data() + s.size())
            return v;
    }
    return 0;
}

// Adds value to result: an object's entries become top-level keys, anything
// else is stored under key.
void putFlattened(Json &result, const std::string &key, const Json &value)
{
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it)
            result[it.key()] = it.value();
    } else {
        result[key] = value;
    }
}

bool sameFile(const std::string &a, const std::string &b)
{
    struct stat sa
    {
    }, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev
        && sa.st_ino == sb.st_ino;
}

// printer_info: the destination's array with the source's entries replacing
// those of the same device_name, new ones appended.
void mergePrinterInfo(const Json &oldCfg, const Json &newCfg, Json &result)
{
    const Json &dst = oldCfg.at("printer_info");
    const Json &src = newCfg.at("printer_info");
    if (!dst.is_array() || !src.is_array()) {
        platform::log::facility()->info("printer_info is not array, skip");
        return;
    }
    Json merged = dst;
    std::size_t updated = 0, added = 0, skipped = 0;
    for (const auto &entry : src) {
        auto name = entry.is_object() ? entry.find("device_name") : entry.end();
        if (!entry.is_object() || name == entry.end() || !name->is_string()) {
            ++skipped;
            continue;
        }
        auto same = std::find_if(merged.begin(), merged.end(), [&](const Json &m) {
            if (!m.is_object())
                return false;
            auto n = m.find("device_name");
            return n != m.end() && n->is_string() && *n == *name;
        });
        const auto &deviceName = name->get_ref<const std::string &>();
        if (same != merged.end()) {
            *same = entry;
            ++updated;
            platform::log::facility()->info("printer_info update device: {}", deviceName);
        } else {
            merged.push_back(entry);
            ++added;
            platform::log::facility()->info("printer_info add device: {}", deviceName);
        }
    }
    platform::log::facility()->info(
        "printer_info done - update: {}, add: {}, skip: {}, total: {}", updated, added, skipped, merged.size());
    result["printer_info"] = std::move(merged);
}

// usb_printer: vendor ids of either side; one listed by both accepts any product.
void mergeUsbPrinter(const Json &oldCfg, const Json &newCfg, Json &result)
{
    const Json &dst = oldCfg.at("usb_printer");
    const Json &src = newCfg.at("usb_printer");
    if (!dst.is_object() || !src.is_object()) {
        platform::log::facility()->info("usb_printer is not dictionary, skip");
        return;
    }
    auto dv = dst.find("vid_pids");
    auto sv = src.find("vid_pids");
    if (dv == dst.end() || sv == src.end() || !dv->is_object() || !sv->is_object()) {
        platform::log::facility()->info("vid_pids is not dictionary, skip");
        return;
    }
    auto split = QMProductConfig::splitKeys(*dv, *sv);
    Json vidPids = Json::object();
    for (auto it = dv->begin(); it != dv->end(); ++it)
        vidPids[it.key()] = sv->contains(it.key()) ? Json::array() : it.value();
    for (auto it = sv->begin(); it != sv->end(); ++it)
        if (!dv->contains(it.key()))
            vidPids[it.key()] = it.value();
    platform::log::facility()->info(
        "vid_pids done - common: {}, unique: {}, total: {}", split.common.size(), split.unique.size(), vidPids.size());
    result["usb_printer"] = Json {{"vid_pids", std::move(vidPids)}};
}

} // namespace

QMCFGModel QMCFGModel::fromJson(const Json &entry)
{
    QMCFGModel m;
    if (!entry.is_object())
        return m;
    m.device_name = textOf(entry, "device_name");
    m.series_name = textOf(entry, "series_name");
    m.ResourcesDir = textOf(entry, "ResourcesDir");
    m.color_type = textOf(entry, "color_type");
    m.scaner_locker = textOf(entry, "scaner_locker");
    m.dynamic_oid = textOf(entry, "dynamic_oid");
    m.supportWifi = numberOf(entry, "supportWifi");
    m.isOldACL = numberOf(entry, "isOldACL");
    const std::int64_t version = numberOf(entry, "LK_dynamic_version");
    m.LK_dynamic_version = version > 0 ? static_cast<std::uint64_t>(version) : 0;
    if (auto snmp = entry.find("SNMP_OID"); snmp != entry.end() && snmp->is_object())
        m.SNMP_dynamic_oid = textOf(*snmp, "dynamic_oid");
    m.PurchaseButtonTitle = textOf(entry, "PurchaseButtonTitle");
    if (auto usb = entry.find("usb_request_parameters"); usb != entry.end() && usb->is_object()) {
        QMUsbRequestParameters p;
        // A field keeps its default unless it holds a whole number of its width.
        auto field = [&usb](const char *key, auto &out, std::uint64_t max) {
            auto it = usb->find(key);
            if (it != usb->end() && it->is_number_integer()) {
                const std::int64_t v = numberOf(*usb, key);
                if (v >= 0 && static_cast<std::uint64_t>(v) <= max)
                    out = static_cast<std::remove_reference_t<decltype(out)>>(v);
            }
        };
        field("bmRequestType", p.bmRequestType, 0xFF);
        field("bRequest", p.bRequest, 0xFF);
        field("wValue", p.wValue, 0xFFFF);
        field("wIndex", p.wIndex, 0xFFFF);
        field("wLength", p.wLength, 0xFFFF);
        m.usb_request_parameters = p;
    }
    return m;
}

std::string QMCFGModel::dynamicStatusOid(const std::string &defaultOid) const
{
    if (isSafe(dynamic_oid))
        return dynamic_oid;
    if (isSafe(SNMP_dynamic_oid))
        return SNMP_dynamic_oid;
    return defaultOid;
}

std::string QMCFGModel::description() const
{
    Json j = {{"device_name", device_name}, {"series_name", series_name}, {"ResourcesDir", ResourcesDir},
        {"color_type", color_type}, {"scaner_locker", scaner_locker}, {"dynamic_oid", dynamic_oid},
        {"supportWifi", supportWifi}, {"isOldACL", isOldACL}};
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string QMProductConfig::workingCopyPath() { return platform::userTempDir() + "/product.cfg"; }

std::vector<QMCFGModel> QMProductConfig::fetchAllSeriesDeviceList(const std::string &projectsDir)
{
    std::vector<QMCFGModel> list;
    std::vector<std::string> projects;
    std::error_code ec;
    for (fs::directory_iterator it(projectsDir, ec), end; !ec && it != end; it.increment(ec))
        projects.push_back(it->path().filename().string());
    std::sort(projects.begin(), projects.end());

    for (const auto &project : projects) {
        std::string path = projectsDir + "/" + project + "/" + kProjectCopy;
        std::error_code fec;
        if (!fs::is_regular_file(path, fec))
            continue;
        auto data = readWholeFile(path, kMaxFileSize);
        if (!data)
            continue;
        Json root;
        if (!platform::json::parseBounded(*data, root) || !root.is_object())
            continue;
        auto info = root.find("printer_info");
        if (info == root.end() || !info->is_array())
            continue;
        for (const auto &entry : *info) {
            if (!entry.is_object())
                continue;
            list.push_back(QMCFGModel::fromJson(entry));
            platform::log::facility()->info("QMCFGModel:{}", list.back().description());
        }
    }
    platform::log::facility()->info("All Supported Device Count:{}", list.size());
    return list;
}

std::optional<std::string> QMProductConfig::readFile(const std::string &path)
{
    if (path.empty())
        return std::nullopt;
    std::string error;
    auto data = readWholeFile(path, kMaxFileSize, &error);
    if (!data) {
        if (error.empty())
            platform::log::facility()->error("File not exist: {}", path);
        else
            platform::log::facility()->error("Read file failed: {}, err: {}", path, error);
    }
    return data;
}

std::optional<Json> QMProductConfig::parseJSON(std::string_view data, const std::string &path)
{
    Json root;
    bool tooDeep = false;
    if (!platform::json::parseBounded(data, root, platform::json::kMaxDepth, &tooDeep)) {
        platform::log::facility()->error("Parse JSON filed: {}, err: {}", path,
            tooDeep ? "nested deeper than the configuration allows" : "invalid JSON text");
        return std::nullopt;
    }
    if (!root.is_object()) {
        platform::log::facility()->error("JSON root is not a dictionary: {}", path);
        return std::nullopt;
    }
    return root;
}

QMProductConfig::KeySplit QMProductConfig::splitKeys(const Json &a, const Json &b)
{
    KeySplit split;
    for (auto it = a.begin(); it != a.end(); ++it)
        (b.contains(it.key()) ? split.common : split.unique).push_back(it.key());
    for (auto it = b.begin(); it != b.end(); ++it)
        if (!a.contains(it.key()))
            split.unique.push_back(it.key());
    return split;
}

void QMProductConfig::handleUniqueKeys(
    const std::vector<std::string> &keys, const Json &oldCfg, const Json &newCfg, Json &result)
{
    for (const auto &key : keys) {
        if (auto it = oldCfg.find(key); it != oldCfg.end())
            putFlattened(result, key, *it);
        if (auto it = newCfg.find(key); it != newCfg.end())
            putFlattened(result, key, *it);
    }
    platform::log::facility()->info("Unique keys done - count: {}", keys.size());
}

void QMProductConfig::handleCommonKeys(
    const std::vector<std::string> &keys, const Json &oldCfg, const Json &newCfg, Json &result)
{
    std::size_t printers = 0, usb = 0, other = 0;
    for (const auto &key : keys) {
        if (key == "printer_info") {
            ++printers;
            mergePrinterInfo(oldCfg, newCfg, result);
        } else if (key == "usb_printer") {
            ++usb;
            mergeUsbPrinter(oldCfg, newCfg, result);
        } else {
            ++other;
            putFlattened(result, key, newCfg.at(key));
        }
    }
    platform::log::facility()->info("Common keys summary - printer: {}, usb: {}, other: {}", printers, usb, other);
}

bool QMProductConfig::updateCFG(const std::string &src, const std::string &dst)
{
    auto log = platform::log::facility();
    if (src.empty() || dst.empty()) {
        log->error("Path invalid: src or dst is nil");
        return false;
    }
    if (src == dst || sameFile(src, dst)) {
        log->error("Src path == dst path: {}", src);
        return false;
    }
    auto srcData = readFile(src);
    if (!srcData) {
        log->error("Failed to read src file: {}", src);
        return false;
    }
    auto dstData = readFile(dst);
    std::error_code ec;
    if (!dstData && fs::symlink_status(dst, ec).type() != fs::file_type::not_found) {
        // Something is there that we cannot read: never replace it blindly.
        log->error("Failed to read dst file: {}", dst);
        return false;
    }
    if (!dstData) {
        log->info("Dst file not exit, copy src directly: {}", dst);
        std::string error;
        bool ok = writeFileAtomically(dst, *srcData, &error);
        log->info("Copy file result: {}", ok ? "✅" : "❌ " + error);
        return ok;
    }
    auto srcJson = parseJSON(*srcData, src);
    if (!srcJson) {
        log->error("Parse src JSON failed: {}", src);
        return false;
    }
    auto dstJson = parseJSON(*dstData, dst);
    if (!dstJson) {
        log->error("Parse dst JSON failed: {}", dst);
        return false;
    }

    Json result = Json::object();
    auto split = splitKeys(*dstJson, *srcJson);
    log->info("Split keys done - common: {}, unique: {}", split.common.size(), split.unique.size());
    handleUniqueKeys(split.unique, *dstJson, *srcJson, result);
    handleCommonKeys(split.common, *dstJson, *srcJson, result);

    std::string text;
    try {
        text = result.dump(2) + "\n";
    } catch (const Json::exception &e) {
        log->error("JSON serialize failed: {}", e.what());
        return false;
    }
    std::string error;
    bool ok = writeFileAtomically(dst, text, &error);
    if (ok)
        log->info("Update config finished, result: ✅");
    else
        log->error("Update config finished, result: ❌ {}", error);
    return ok;
}

} // namespace qm
