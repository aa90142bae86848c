// The session's desktop folder as xdg-user-dirs names it: the line
// XDG_DESKTOP_DIR="$HOME/..." or XDG_DESKTOP_DIR="/..." of
// "$XDG_CONFIG_HOME/user-dirs.dirs". The name is in the user's language
// ("~/桌面", "~/Schreibtisch"), so scans go where the desktop shows them.
#pragma once

#include <optional>
#include <string>

namespace summo {

// The XDG_DESKTOP_DIR value of a user-dirs.dirs text, "$HOME" replaced by
// `home` and backslash escapes undone; nullopt when no line names it in a
// form xdg-user-dirs writes (a relative path is not one).
std::optional<std::string> desktopFromUserDirs(const std::string &text, const std::string &home);

// The folder for `home`: XDG_DESKTOP_DIR of "<configHome>/user-dirs.dirs"
// (configHome empty: "<home>/.config"), else "<home>/Desktop".
std::string desktopFolder(const std::string &home, const std::string &configHome);

// $XDG_CONFIG_HOME when it is an absolute path, else "" (the default).
std::string configHomeFromEnvironment();

} // namespace summo
