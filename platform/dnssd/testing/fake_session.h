// A scripted Session for tests: the test says what the network does
// (services found, resolved, TXT records changed, services removed) and the
// session's handlers hear of it at once, on the test's thread.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dnssd/dnssd.h"

namespace platform::dnssd::testing {

class FakeSession : public Session, public std::enable_shared_from_this<FakeSession> {
public:
    // What a test scripts. Each call reaches every live operation it concerns
    // and returns how many heard of it.
    int found(const std::string &type, const std::string &name, const std::string &domain = "local.");
    int removed(const std::string &type, const std::string &name, const std::string &domain = "local.");
    int allForNow(const std::string &type);
    int browseFailed(const std::string &type);
    // Reaches the resolutions of service.name/type/domain.
    int resolved(const ServiceInfo &service);
    int txtUpdated(const ServiceInfo &service);
    // The connection to the system service is lost (running() turns false).
    void fail() { m_running = false; }
    void refuseBrowse(bool refuse) { m_refuseBrowse = refuse; }

    // What the code under test has running now.
    std::vector<std::string> browsing() const; // types, in start order
    std::vector<std::string> resolving() const; // service names, in start order
    // Every resolution ever started: name and time limit.
    std::vector<std::pair<std::string, std::chrono::milliseconds>> resolutions() const;

    std::unique_ptr<Operation> browse(const std::string &type, const std::string &domain,
                                      BrowseHandler handler) override;
    std::unique_ptr<Operation> resolve(const std::string &name, const std::string &type, const std::string &domain,
                                       std::chrono::milliseconds limit, ResolveHandler handler) override;
    bool running() const override { return m_running; }

private:
    struct Entry {
        bool browse = false;
        std::string name, type, domain;
        BrowseHandler onBrowse;
        ResolveHandler onResolve;
    };
    class Op;

    template <class Handler, class Event, class Match>
    int deliver(Handler Entry::*handler, const Event &e, Match match);
    int deliverBrowse(BrowseEvent::Kind kind, const std::string &type, const std::string &name = {},
                      const std::string &domain = {});
    int deliverResolve(const ServiceInfo &service, ResolveEvent::Kind kind);
    void end(int id);

    mutable std::mutex m_mutex;
    // Held while a handler runs, so ending an operation from another thread
    // waits it out (and from the handler's own thread goes straight through).
    std::recursive_mutex m_dispatch;
    std::map<int, Entry> m_live;
    int m_next = 1;
    std::vector<std::pair<std::string, std::chrono::milliseconds>> m_resolutions;
    bool m_running = true;
    bool m_refuseBrowse = false;
};

} // namespace platform::dnssd::testing
