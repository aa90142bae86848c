#include "platform/dnssd/dnssd.h"

#include <strings.h>

namespace platform::dnssd {

std::string Address::hostText() const {
    if (interfaceName.empty())
        return text;
    return text + "%" + interfaceName;
}

std::optional<std::string> ServiceInfo::txtValue(const std::string &key) const {
    for (const auto &[k, v] : txt)
        if (k.size() == key.size() && strncasecmp(k.c_str(), key.c_str(), k.size()) == 0)
            return v;
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> parseTxtRecord(const std::string &record) {
    std::vector<std::pair<std::string, std::string>> entries;
    size_t at = 0;
    while (at < record.size()) {
        const size_t length = static_cast<unsigned char>(record[at++]);
        if (length > record.size() - at)
            break;
        const std::string entry = record.substr(at, length);
        at += length;
        const size_t equals = entry.find('=');
        std::string key = entry.substr(0, equals);
        if (key.empty())
            continue;
        entries.emplace_back(std::move(key), equals == std::string::npos ? std::string() : entry.substr(equals + 1));
    }
    return entries;
}

std::string withTrailingDot(const std::string &name) {
    if (name.empty() || name.back() == '.')
        return name;
    return name + ".";
}

} // namespace platform::dnssd
