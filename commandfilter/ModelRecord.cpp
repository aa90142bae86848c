#include "commandfilter/ModelRecord.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "QMCOM/Code/Public/NSString+QMC.h"
#include "platform/json/bounded_json.h"

namespace commandtoqm {

namespace {

constexpr off_t kMaxCfgBytes = 16 << 20;

std::string textOr(const nlohmann::json &entry, const char *key)
{
    auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

std::optional<ModelRecord> modelRecordFromText(std::string_view cfgText, const std::string &model,
    const std::string &defaultOID)
{
    nlohmann::json cfg;
    if (!platform::json::parseBounded(cfgText, cfg) || !cfg.is_object())
        return std::nullopt;
    auto list = cfg.find("printer_info");
    if (list == cfg.end() || !list->is_array())
        return std::nullopt;
    for (const auto &entry : *list) {
        if (!entry.is_object())
            continue;
        const std::string name = textOr(entry, "device_name");
        if (name.empty() || name != model)
            continue;
        ModelRecord record;
        record.colorType = textOr(entry, "color_type");
        std::transform(record.colorType.begin(), record.colorType.end(), record.colorType.begin(),
            [](unsigned char c) { return std::toupper(c); });
        record.dynamicOID = textOr(entry, "dynamic_oid");
        if (!qmc::_isSafe(record.dynamicOID))
            record.dynamicOID = defaultOID;
        return record;
    }
    return std::nullopt;
}

std::optional<ModelRecord> modelRecordFromFile(const std::string &cfgPath, const std::string &model,
    const std::string &defaultOID)
{
    struct stat st {};
    if (::stat(cfgPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxCfgBytes)
        return std::nullopt;
    std::ifstream in(cfgPath, std::ios::binary);
    if (!in)
        return std::nullopt;
    // One byte more than stat() saw: a file that grew since then is refused.
    std::string text(static_cast<size_t>(st.st_size) + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad() || in.gcount() > st.st_size)
        return std::nullopt;
    text.resize(static_cast<size_t>(in.gcount()));
    return modelRecordFromText(text, model, defaultOID);
}

} // namespace commandtoqm
