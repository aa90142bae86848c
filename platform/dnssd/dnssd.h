// Service discovery by DNS-SD (Bonjour): browse service types, resolve a
// found service to its host, addresses and TXT record, and follow its TXT
// record while it lives.
//
// Two shapes of one layer:
//   - Session: callbacks on the session's own event thread, any number of
//     browses and resolutions at once (the framework's printer search);
//   - Browser: one browse pulled event by event on the caller's thread (the
//     scanner manager's lookup), built on a Session.
// The system back end is the Avahi daemon (avahi-client over D-Bus);
// testing/fake_session.h and testing/fake_browser.h script both for tests.
//
// Names follow Bonjour's forms whatever the back end says: types, domains and
// host names end with a dot ("_ipp._tcp.", "local.", "PRN-1.local.").
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::dnssd {

struct Address {
    int family = 0;            // AF_INET or AF_INET6
    std::string text;          // numeric form, without scope
    uint32_t scopeId = 0;      // interface index of a link-local IPv6 address
    std::string interfaceName; // its interface name ("eth0"), empty otherwise

    // The numeric host text: "fe80::1%eth0" for a link-local address with
    // its interface, else `text`.
    std::string hostText() const;
};

struct ServiceInfo {
    std::string name, type, domain;
    std::string hostTarget;          // "PRN-1.local."; empty when the service gave none
    uint16_t port = 0;
    std::vector<Address> addresses;  // in the order they were reported
    // The raw TXT record: length-prefixed strings in record order.
    std::string txtRecord;
    // Its entries in record order; values are bytes (may hold zeros).
    std::vector<std::pair<std::string, std::string>> txt;

    // The value of the first TXT entry named `key` (case-insensitive).
    std::optional<std::string> txtValue(const std::string &key) const;
};

// The entries of a raw TXT record in order ("key=value", "key" alone gives an
// empty value); entries with an empty key and a length running past the end
// are dropped.
std::vector<std::pair<std::string, std::string>> parseTxtRecord(const std::string &record);
// Makes the trailing dot of a DNS name explicit: "local" -> "local.".
std::string withTrailingDot(const std::string &name);

struct BrowseEvent {
    // AllForNow: what the network holds now has been reported (a batch ends).
    enum Kind { Found, Removed, Failed, AllForNow } kind = Found;
    std::string name, type, domain;
    bool moreComing = false; // more events of the same batch follow at once
};

struct ResolveEvent {
    // Resolved: the service's host and addresses are known (again, when they
    // changed). TxtUpdated: the TXT record changed after a resolution.
    enum Kind { Resolved, TxtUpdated } kind = Resolved;
    ServiceInfo service;
};

// A running browse or resolution; destroying it stops it. Once the
// destructor has returned no callback of it runs any more, and destroying it
// from inside one of its own callbacks is allowed.
class Operation {
public:
    virtual ~Operation() = default;
};

// One connection to the system's DNS-SD service with its event thread. Every
// callback of a session runs on that thread, one at a time. Its operations
// may be started and ended from any thread, also from inside callbacks.
class Session {
public:
    using BrowseHandler = std::function<void(const BrowseEvent &)>;
    using ResolveHandler = std::function<void(const ResolveEvent &)>;

    virtual ~Session() = default;

    // Browses `type` ("_ipp._tcp.") in `domain` (empty: the default domains).
    // A service is Found once, however many interfaces and protocols it is
    // seen on, and Removed when the last of them lost it. Null when the
    // browse cannot start.
    virtual std::unique_ptr<Operation> browse(const std::string &type, const std::string &domain,
                                              BrowseHandler handler) = 0;

    // Resolves a found service. A resolution that gives nothing within
    // `limit` ends without a callback. After the first Resolved the service
    // is followed until the operation ends: Resolved again when its
    // addresses change, TxtUpdated when its TXT record changes. Null when
    // the resolution cannot start.
    virtual std::unique_ptr<Operation> resolve(const std::string &name, const std::string &type,
                                               const std::string &domain, std::chrono::milliseconds limit,
                                               ResolveHandler handler) = 0;

    // False once the connection to the system service is lost; its
    // operations then report nothing more.
    virtual bool running() const = 0;
};

// Connects to the system's DNS-SD service (the Avahi daemon on the system
// D-Bus). Null, with the reason in `error`, when it does not run.
std::shared_ptr<Session> createSession(std::string &error);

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

// A Browser pulling from a session.
std::unique_ptr<Browser> createBrowser(std::shared_ptr<Session> session);
// The system's browser, or null when no DNS-SD service runs.
std::unique_ptr<Browser> createBrowser();

} // namespace platform::dnssd
