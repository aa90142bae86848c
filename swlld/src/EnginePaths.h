// Paths of the engine: fixed paths under KELMAR_ROOT, the user's private
// temporary folder, and file names made from device names.
#pragma once

#include <string>

namespace swlld {

// A fixed path ("/tmp/...") resolved under $KELMAR_ROOT (empty: real root).
std::string FixedPath(const std::string &path);

// The user's private temporary folder (mode 0700, owned by the user),
// created when missing. Empty when none can be had.
std::string UserTempDir();

// A text reduced to a safe file-name part: letters, digits, '-', '_' and
// '.' stay, other bytes become '_', leading dots are dropped; fallback when
// nothing remains. At most 64 characters.
std::string SafeFileName(const std::string &text, const std::string &fallback);

// Path of the in-use marker of an open scanner: the user's temporary folder,
// then ".", the device name without white space, "_", the address without
// '.', ':', '/' and '\\', and "_inUse". Both parts come from the device or
// the caller and are reduced to safe file names. "/tmp" (under the root)
// serves when the user has no private folder.
std::string InUseMarkerPath(const std::string &deviceName, const std::string &deviceAddr);

} // namespace swlld
