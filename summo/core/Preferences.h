// The push-scan preferences: a property list in the user's home folder that
// the companion scanning application writes and Summo reads at every button
// press. XML property lists are read by a small reader of our own, binary
// ones through libplist.
#pragma once

#include <map>
#include <string>
#include <variant>

namespace summo {

constexpr const char *kPreferencesFile = "Library/Preferences/com.kelmar.Gleaner.kvt3190.plist";

// The top-level dictionary's plain values (strings, booleans, integers);
// nested containers are skipped. Returns false for a file that cannot be
// read, is larger than 1 MiB or is not a property list (XML or binary) with
// a dictionary at its top; `out` is then empty.
using PlistValue = std::variant<std::string, bool, long long>;
bool readPlistDictionary(const std::string &path, std::map<std::string, PlistValue> &out);
bool parsePlistDictionary(const std::string &text, std::map<std::string, PlistValue> &out);
bool isBinaryPlist(const std::string &data);
bool parseBinaryPlistDictionary(const std::string &data, std::map<std::string, PlistValue> &out);

struct SummoPreferences {
    std::string destPath;  // tilde expanded, absolute
    bool openImage = false;
    bool openImageFolder = true;
};

// "~" and "~/..." become the home folder; a relative path is made absolute
// against the current folder.
std::string expandDestination(const std::string &path, const std::string &home);

// Reads "~/<kPreferencesFile>" of `home`; missing file or keys give the
// defaults: the session's desktop folder (desktopFolder: XDG_DESKTOP_DIR of
// user-dirs.dirs in `configHome`, else "~/Desktop"), NO, YES.
SummoPreferences readPreferences(const std::string &home, const std::string &configHome = "");

} // namespace summo
