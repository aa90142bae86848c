// Host-name look-ups with a time limit. getaddrinfo cannot be stopped: it runs
// on a thread of its own, and the caller stops waiting when the limit is up
// (the thread ends with the resolver and its answer is dropped).
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace platform::dnssd {

struct HostAddress
{
    int family = 0; // AF_INET or AF_INET6
    std::string text; // numeric form, with "%zone" for a scoped IPv6 address
};

struct HostLookup
{
    std::vector<HostAddress> addresses; // in the resolver's order, each once
    bool timedOut = false;
    std::string error; // the resolver's reason, or "timed out"; empty on success
};

// The addresses of `name` of the family (AF_UNSPEC, AF_INET or AF_INET6) for
// stream sockets, as the system's resolver gives them, within `limit`.
HostLookup lookupHost(const std::string &name, int family, std::chrono::milliseconds limit);

} // namespace platform::dnssd
