// Service discovery by DNS-SD (Bonjour): browse a service type in a domain,
// then resolve a found service to its host, addresses and TXT record.
// One interface; the system back end sits behind createBrowser(), and
// testing/fake_browser.h scripts one for tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::dnssd {

struct Address {
    int family = 0;       // AF_INET or AF_INET6
    std::string text;     // numeric form, without scope
    uint32_t scopeId = 0; // interface index of an IPv6 address
};

struct ServiceInfo {
    std::string name, type, domain;
    std::string hostTarget;          // empty when the service gave none
    uint16_t port = 0;
    std::vector<Address> addresses;  // in the order they were reported
    // TXT entries in record order; values are bytes (may hold zeros).
    std::vector<std::pair<std::string, std::string>> txt;

    // The value of the first TXT entry named `key` (case-insensitive).
    std::optional<std::string> txtValue(const std::string &key) const;
};

struct BrowseEvent {
    enum Kind { Found, Removed, Failed } kind = Found;
    std::string name, type, domain;
    bool moreComing = false; // more events of the same batch follow at once
};

// One search at a time. Events arrive through next() on the caller's thread.
class Browser {
public:
    virtual ~Browser() = default;

    // Starts searching for `type` ("_ipps._tcp.") in `domain` ("local.");
    // false when the search cannot start.
    virtual bool start(const std::string &type, const std::string &domain) = 0;
    // The next event, waiting at most `wait`; nothing when none came.
    virtual std::optional<BrowseEvent> next(std::chrono::milliseconds wait) = 0;
    // Ends the search; later next() calls give nothing.
    virtual void stop() = 0;
    // Resolves a found service, waiting at most `limit`; false when it
    // did not resolve in time.
    virtual bool resolve(const std::string &name, const std::string &type, const std::string &domain,
                         std::chrono::milliseconds limit, ServiceInfo &out) = 0;
};

// The system's browser, or null when this build has no DNS-SD back end.
std::unique_ptr<Browser> createBrowser();

} // namespace platform::dnssd
