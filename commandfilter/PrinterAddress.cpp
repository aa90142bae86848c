#include "commandfilter/PrinterAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cups/http.h>

#include "QMCOM/Code/Public/NSString+QMC.h"

namespace commandtoqm {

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
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    if (::getaddrinfo(hostName.c_str(), nullptr, &hints, &list) != 0 || list == nullptr) {
        if (list)
            ::freeaddrinfo(list);
        return {"", "ERROR: DNS解析失败，主机名: " + hostName};
    }
    Resolution result;
    const addrinfo *first = list;
    if (first->ai_addr == nullptr || first->ai_family != AF_INET) {
        result.error = "ERROR: 获取IP地址失败";
    } else {
        char text[INET_ADDRSTRLEN] = {};
        const auto *in = reinterpret_cast<const sockaddr_in *>(first->ai_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr)
            result.error = "ERROR: IP地址转换失败";
        else if (text[0] == '\0')
            result.error = "ERROR: 转换后的IP地址无效";
        else
            result.address = text;
    }
    ::freeaddrinfo(list);
    return result;
}

} // namespace commandtoqm
