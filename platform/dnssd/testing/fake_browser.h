// A scripted Browser for tests: services come in batches, in the order
// they were added; services marked unresolvable never resolve.
#pragma once

#include <deque>
#include <map>
#include <mutex>

#include "platform/dnssd/dnssd.h"

namespace platform::dnssd::testing {

class FakeBrowser : public Browser {
public:
    // Adds a service to the current batch.
    void add(ServiceInfo service, bool resolvable = true);
    // Later services form a new batch (the one before ends without
    // "more coming").
    void endBatch();
    // A browse error is reported after the events added so far.
    void failHere();
    void refuseStart() { m_refuseStart = true; }

    bool start(const std::string &type, const std::string &domain) override;
    std::optional<BrowseEvent> next(std::chrono::milliseconds wait) override;
    void stop() override;
    bool resolve(const std::string &name, const std::string &type, const std::string &domain,
                 std::chrono::milliseconds limit, ServiceInfo &out) override;

    // What the code under test asked for.
    std::string startedType, startedDomain;
    std::vector<std::string> resolved;
    bool stopped = false;
    std::chrono::milliseconds waited{0}; // sum of next() waits that found nothing

private:
    struct Entry {
        BrowseEvent event;
        bool endsBatch = false;
    };
    std::deque<Entry> m_events;
    std::map<std::string, std::pair<ServiceInfo, bool>> m_services;
    bool m_refuseStart = false;
    bool m_running = false;
};

} // namespace platform::dnssd::testing
