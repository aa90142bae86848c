#include "EnginePaths.h"

#include <cctype>

#include "platform/paths/paths.h"

namespace swlld {

std::string FixedPath(const std::string &path) {
    try {
        return platform::resolve(path);
    } catch (const platform::PathError &) {
        return {};
    }
}

std::string UserTempDir() {
    try {
        return platform::userTempDir();
    } catch (const platform::PathError &) {
        return {};
    }
}

std::string SafeFileName(const std::string &text, const std::string &fallback) {
    std::string s = platform::safeFileName(text);
    if (s == "_" && text.empty())
        return fallback;
    return s;
}

std::string InUseMarkerPath(const std::string &deviceName, const std::string &deviceAddr) {
    std::string dir = UserTempDir();
    if (dir.empty())
        dir = FixedPath("/tmp");
    if (dir.empty())
        return {};
    std::string name, addr;
    for (char c : deviceName)
        if (!std::isspace(static_cast<unsigned char>(c)))
            name.push_back(c);
    for (char c : deviceAddr)
        if (c != '.' && c != ':' && c != '/' && c != '\\')
            addr.push_back(c);
    name = name.empty() ? "scanner" : SafeFileName(name, "scanner");
    addr = addr.empty() ? "usb123456" : SafeFileName(addr, "usb123456");
    return dir + "/." + name + "_" + addr + "_inUse";
}

} // namespace swlld
