#include "commandfilter/PrinterAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cups/http.h>

#include <chrono>

#include "QMCOM/Code/Public/NSString+QMC.h"
#include "platform/dnssd/host_lookup.h"

namespace commandtoqm {

namespace {

constexpr std::chrono::seconds kHostLookupLimit {5};

} // namespace

std::optional<std::string> hostOfURI(const std::string &uri)
{
    char scheme[HTTP_MAX_URI], user[HTTP_MAX_URI], host[HTTP_MAX_HOST], resource[HTTP_MAX_URI];
    int port = 0;
    if (httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof scheme, user, sizeof user, host,
            sizeof host, &port, resource, sizeof resource)
        < HTTP_URI_STATUS_OK)
        return std::nullopt;
    return std::string(host);
}

bool isIPv6Host(std::string_view host) { return host.find('%') == std::string_view::npos && qmc::_isIPv6(host); }

std::string hostNameFromServiceName(std::string_view serviceName)
{
    const size_t blank = serviceName.rfind(' ');
    const std::string_view part = blank == std::string_view::npos ? serviceName : serviceName.substr(blank + 1);
    const std::string_view name = part.substr(0, part.find('.'));
    std::string_view domain;
    for (std::string_view marker : {"_tcp.", "_udp."}) {
        const size_t at = part.rfind(marker);
        if (at != std::string_view::npos) {
            domain = part.substr(at + marker.size());
            break;
        }
    }
    return "Kelmar-" + std::string(name) + "." + std::string(domain);
}

Resolution resolveIPv4(const std::string &hostName)
{
    // A resolver that does not answer holds the job no longer than this.
    const platform::dnssd::HostLookup lookup = platform::dnssd::lookupHost(hostName, AF_INET, kHostLookupLimit);
    if (!lookup.error.empty())
        return {"", "ERROR: DNS解析失败，主机名: " + hostName};
    if (lookup.addresses.front().family != AF_INET)
        return {"", "ERROR: 获取IP地址失败"};
    return {lookup.addresses.front().text, ""};
}

} // namespace commandtoqm
