// Where a network queue's printer is: the host of its device URI, the host
// name made from a Bonjour service name, and the name's IPv4 address.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace commandtoqm {

// The host part of a URI, percent escapes decoded (CUPS's URI reader);
// nullopt when the URI has none or does not parse.
std::optional<std::string> hostOfURI(const std::string &uri);

// True for a host text that is an IPv6 address as a whole: a zone suffix
// ("%en0") makes it a host name.
bool isIPv6Host(std::string_view host);

// "Kelmar kvt3190 series 1A2B3C._ipp._tcp.local." gives
// "Kelmar-1A2B3C.local.": the last blank-separated part of the service
// name, its text before the first "." as the name and the text after the
// last "_tcp." (else the last "_udp.") as the domain.
std::string hostNameFromServiceName(std::string_view serviceName);

// Result of looking up the first IPv4 address of a host name. On failure
// `address` is empty and `error` holds the line for standard error.
struct Resolution
{
    std::string address;
    std::string error;
};
Resolution resolveIPv4(const std::string &hostName);

} // namespace commandtoqm
