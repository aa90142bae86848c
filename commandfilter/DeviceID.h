// The printer model named by an IEEE 1284 device id ("MFG:...;MDL:...;").
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace commandtoqm {

// The keys of a device id: pieces split at ";", each at ":" with its last
// part recorded under its first (a later key replaces an earlier one).
// nullopt when the percent escapes of the id do not decode.
std::optional<std::map<std::string, std::string>> deviceIDKeys(std::string_view deviceID);

// The model of a device id: its "MDL" value with brand and series cut off
// (qmc_extractPrinterType). nullopt for no MDL key, an empty model or an id
// that does not decode.
std::optional<std::string> modelFromDeviceID(std::string_view deviceID);

} // namespace commandtoqm
