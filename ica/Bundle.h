// The module's bundle: its resource folder, identity and string table.
// Resources live in "foxglove-resources" beside the program, or in the
// folder $KELMAR_ICA_RESOURCES names.
#pragma once

#include <string>

namespace foxglove::bundle {

std::string resourceFolder();
// Path of a resource when the file exists, else empty.
std::string pathForResource(const std::string &name);
// "CFBundleIdentifier" and "CFBundleShortVersionString" of Info.plist.
std::string identifier();
std::string shortVersion();
// The text of `key` in the default string table ("en.lproj/Localizable.strings"),
// or "" when it has none.
std::string localizedString(const std::string &key);

} // namespace foxglove::bundle
