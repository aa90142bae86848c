#include "summo/core/DesktopFolder.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace summo {

namespace {

constexpr size_t kMaxFile = 64 * 1024;

} // namespace

std::optional<std::string> desktopFromUserDirs(const std::string &text, const std::string &home) {
    // The last line wins, as when the file is read by a shell.
    std::optional<std::string> found;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t p = line.find_first_not_of(" \t");
        if (p == std::string::npos || line.compare(p, 15, "XDG_DESKTOP_DIR") != 0)
            continue;
        p = line.find_first_not_of(" \t", p + 15);
        if (p == std::string::npos || line[p] != '=')
            continue;
        p = line.find_first_not_of(" \t", p + 1);
        if (p == std::string::npos || line[p] != '"')
            continue;
        ++p;
        std::string value;
        if (line.compare(p, 5, "$HOME") == 0) {
            value = home;
            p += 5;
            if (p < line.size() && line[p] != '/' && line[p] != '"')
                continue; // "$HOMEx" is some other variable
        } else if (p >= line.size() || line[p] != '/') {
            continue; // relative paths are not allowed there
        }
        bool closed = false;
        for (; p < line.size(); ++p) {
            if (line[p] == '"') {
                closed = true;
                break;
            }
            if (line[p] == '\\' && p + 1 < line.size())
                ++p;
            value += line[p];
        }
        if (!closed)
            continue;
        while (value.size() > 1 && value.back() == '/')
            value.pop_back();
        found = value;
    }
    return found;
}

std::string desktopFolder(const std::string &home, const std::string &configHome) {
    const std::string file = (configHome.empty() ? home + "/.config" : configHome) + "/user-dirs.dirs";
    struct stat st{};
    if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) <= kMaxFile) {
        std::ifstream f(file, std::ios::binary);
        std::ostringstream text;
        text << f.rdbuf();
        if (auto desktop = desktopFromUserDirs(text.str(), home))
            return *desktop;
    }
    return home + "/Desktop";
}

std::string configHomeFromEnvironment() {
    const char *v = std::getenv("XDG_CONFIG_HOME");
    return v != nullptr && v[0] == '/' ? std::string(v) : std::string();
}

} // namespace summo
