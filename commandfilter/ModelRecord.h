// What the filter needs of a model's product.cfg entry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace commandtoqm {

struct ModelRecord
{
    std::string colorType; // the entry's colour letters, upper case ("" when it has none)
    std::string dynamicOID; // the entry's dynamic_oid, else the default OID
    bool operator==(const ModelRecord &) const = default;
};

// The record of the first printer_info entry whose device_name equals
// `model` (exact, case counts). nullopt when the text is not JSON, has no
// such entry or no printer_info array. `defaultOID` stands in for a
// missing or blank dynamic_oid.
std::optional<ModelRecord> modelRecordFromText(std::string_view cfgText, const std::string &model,
    const std::string &defaultOID);

// The same for the file at `cfgPath`; nullopt also when it cannot be read
// or is larger than product.cfg files get (16 MiB).
std::optional<ModelRecord> modelRecordFromFile(const std::string &cfgPath, const std::string &model,
    const std::string &defaultOID);

} // namespace commandtoqm
