// The machine's own addresses and the classification of typed addresses.
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

#include <regex>

#include "installer/Manager/QMCommonUtils.h"
#include "installer/Manager/QMLog.h"

namespace installer {

namespace {

// Longest texts of each kind; longer ones are refused before a pattern runs
// (the standard library's matcher recurses per character).
constexpr std::size_t kMaxIPv4 = 15;
constexpr std::size_t kMaxIPv6 = 45;
constexpr std::size_t kMaxHostName = 253;

const std::regex &ipv4Pattern()
{
    static const std::regex re(R"(^(?!0\.0\.0\.0|255\.255\.255\.255)((((2([0-4][0-9]|5[0-5]))|1[0-9]{2}|[0-9]{1,2})\.){3}(((2([0-4][0-9]|5[0-5]))|1[0-9]{2}|[0-9]{1,2})))$)");
    return re;
}

const std::regex &ipv6Pattern()
{
    // Full, compressed and IPv4-embedded forms.
    static const std::string v4 = R"((\d|[1-9]\d|1\d{2}|2[0-4]\d|25[0-5])(\.(\d|[1-9]\d|1\d{2}|2[0-4]\d|25[0-5])){3})";
    static const std::string h = "[0-9A-Fa-f]{1,4}";
    static const std::regex re("^(((" + h + ":){7}" + h + ")|((" + h + ":){1,7}:)|((" + h + ":){6}:" + h + ")|((" + h
        + ":){5}(:" + h + "){1,2})|((" + h + ":){4}(:" + h + "){1,3})|((" + h + ":){3}(:" + h + "){1,4})|((" + h
        + ":){2}(:" + h + "){1,5})|(" + h + ":(:" + h + "){1,6})|(:(:" + h + "){1,7})|((" + h + ":){6}" + v4 + ")|(("
        + h + ":){5}:" + v4 + ")|((" + h + ":){4}(:" + h + "){0,1}:" + v4 + ")|((" + h + ":){3}(:" + h + "){0,2}:" + v4
        + ")|((" + h + ":){2}(:" + h + "){0,3}:" + v4 + ")|(" + h + ":(:" + h + "){0,4}:" + v4 + ")|(:(:" + h
        + "){0,5}:" + v4 + "))$");
    return re;
}

const std::regex &hostNamePattern()
{
    static const std::regex re(
        R"(^(([a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9\-]*[a-zA-Z0-9])\.)*([A-Za-z0-9]|[A-Za-z0-9][A-Za-z0-9\-]*[A-Za-z0-9])$)");
    return re;
}

} // namespace

bool QMCommonUtils::qm_enableInterface(const std::string &name, unsigned flags)
{
    if (flags & (IFF_LOOPBACK | IFF_POINTOPOINT))
        return false;
    // Loopback, tunnels and peer-to-peer links by name, wherever in the name.
    for (const char *part : {"lo0", "utun", "awdl0", "bridge", "llw"})
        if (name.find(part) != std::string::npos)
            return false;
    // Linux's tunnels, containers and bridges by their name's beginning.
    for (const char *kind : {"tun", "tap", "wg", "docker", "veth", "virbr", "br-"})
        if (name.rfind(kind, 0) == 0)
            return false;
    return true;
}

std::map<std::string, std::vector<std::string>> QMCommonUtils::qm_getLocalIPAddrs()
{
    std::map<std::string, std::vector<std::string>> addresses {{"IPv4", {}}, {"IPv6", {}}};
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0) {
        qmLog().error("qm_getLocalIPAddrs: the interface list cannot be read");
        return addresses;
    }
    for (ifaddrs *a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || !a->ifa_name || !qm_enableInterface(a->ifa_name, a->ifa_flags))
            continue;
        const int family = a->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6)
            continue;
        char host[NI_MAXHOST];
        const socklen_t size = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        if (::getnameinfo(a->ifa_addr, size, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
            continue;
        addresses[family == AF_INET ? "IPv4" : "IPv6"].push_back(host);
    }
    ::freeifaddrs(list);
    return addresses;
}

uint64_t QMCommonUtils::localSupportedIPType(const std::map<std::string, std::vector<std::string>> &addresses)
{
    auto has = [&addresses](const char *key) {
        auto it = addresses.find(key);
        return it != addresses.end() && !it->second.empty();
    };
    const bool v4 = has("IPv4"), v6 = has("IPv6");
    return v4 && v6 ? kLocalIPBoth : v4 ? kLocalIPv4 : v6 ? kLocalIPv6 : kLocalIPNone;
}

uint64_t QMCommonUtils::qm_getLocalSupportedIPType()
{
    const uint64_t type = localSupportedIPType(qm_getLocalIPAddrs());
    qmLog().info("qm_getLocalSupportedIPType:{}", type);
    return type;
}

uint64_t QMCommonUtils::qm_checkSearchStrType(const std::string &text)
{
    uint64_t type = kSearchInvalid;
    if (text.empty())
        type = kSearchInvalid;
    else if (text.size() <= kMaxIPv4 && std::regex_match(text, ipv4Pattern()))
        type = kSearchIPv4;
    else if (text.size() <= kMaxIPv6 && std::regex_match(text, ipv6Pattern()))
        type = kSearchIPv6;
    else if (text.size() <= kMaxHostName && std::regex_match(text, hostNamePattern()))
        type = kSearchHostName;
    qmLog().info("qm_checkSearchStrType:{} -> {}", text, type);
    return type;
}

} // namespace installer
