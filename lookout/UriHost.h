// The host part of a device URI, read as a URL would read it.
#pragma once

#include <string>

namespace lookout {

// "ipp://[fe80::1%25en0]:631/x" gives "fe80::1%25en0"; "usb://A/B" gives "A";
// a text without "://" gives "".
std::string uriHost(const std::string &uri);

// The host of a "dnssd://" URI without a cached host name: the service name's
// first and last words joined by "-", in ".local".
std::string dnssdHost(const std::string &uri);

} // namespace lookout
