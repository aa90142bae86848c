#include "platform/dnssd/dnssd.h"

#include <strings.h>

namespace platform::dnssd {

std::optional<std::string> ServiceInfo::txtValue(const std::string &key) const {
    for (const auto &[k, v] : txt)
        if (k.size() == key.size() && strncasecmp(k.c_str(), key.c_str(), k.size()) == 0)
            return v;
    return std::nullopt;
}

// No system back end is built in yet: callers see a search that cannot start.
std::unique_ptr<Browser> createBrowser() { return nullptr; }

} // namespace platform::dnssd
