// Property-list files of a module's bundle (XML or binary), read into the
// dictionary type of the interface: integers, reals, booleans, texts, data,
// arrays and dictionaries; dates become their ISO text.
#pragma once

#include <string>

#include "platform/imagecapture/ICADevices.h"

namespace ica {

// The file's top-level value; false when it cannot be read or parsed.
bool readPropertyList(const std::string &path, Dict &out);
// The same for the text of a property list in memory.
bool parsePropertyList(const std::string &text, Dict &out);

} // namespace ica
