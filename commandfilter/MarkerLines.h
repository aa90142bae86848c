// The six CUPS marker attribute lines made from a printer's dynamic status.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commandfilter/ColorNames.h"
#include "commandfilter/ModelRecord.h"

namespace commandtoqm {

// The line written when the status text is not a JSON object.
inline constexpr const char *kStatusNotObjectLine = "NSData 转 NSDictionary 失败";

// "ATTR: marker-colors=...", then high-levels, low-levels, types, names and
// levels, one element per colour letter C, M, Y, K found in the record's
// colour type. nullopt when the text is not a JSON object.
std::optional<std::vector<std::string>> markerLines(
    std::string_view statusText, const ModelRecord &record, const ColorNames &names);

// A status value read as an integer, as the level of a marker: whole numbers
// as they are, other numbers cut toward zero (and held to 64 bits), texts by
// their leading decimal digits (0 when none), true 1; anything else,
// a missing key included, 0. No clamping to 0..100.
long long markerLevel(const nlohmann::json *value);

} // namespace commandtoqm
