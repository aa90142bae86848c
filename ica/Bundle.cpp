#include "Bundle.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/imagecapture/PropertyList.h"

namespace foxglove::bundle {

namespace {
std::string ValueOf(const std::string &file, const std::string &key) {
    ica::Dict d;
    const std::string path = pathForResource(file);
    if (path.empty() || !ica::readPropertyList(path, d) || !d.is_object())
        return {};
    auto it = d.find(key);
    return (it != d.end() && it->is_string()) ? it->get<std::string>() : std::string();
}
} // namespace

std::string resourceFolder() {
    if (const char *env = std::getenv("KELMAR_ICA_RESOURCES"); env && *env)
        return env;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("foxglove-resources") : (exe.parent_path() / "foxglove-resources").string();
}

std::string pathForResource(const std::string &name) {
    const std::string path = resourceFolder() + "/" + name;
    return ::access(path.c_str(), R_OK) == 0 ? path : std::string();
}

std::string identifier() { return ValueOf("Info.plist", "CFBundleIdentifier"); }
std::string shortVersion() { return ValueOf("Info.plist", "CFBundleShortVersionString"); }
std::string localizedString(const std::string &key) { return ValueOf("en.lproj/Localizable.strings", key); }

} // namespace foxglove::bundle
