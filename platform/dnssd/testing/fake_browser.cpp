#include "platform/dnssd/testing/fake_browser.h"

namespace platform::dnssd::testing {

void FakeBrowser::add(ServiceInfo service, bool resolvable) {
    BrowseEvent e;
    e.kind = BrowseEvent::Found;
    e.name = service.name;
    e.type = service.type;
    e.domain = service.domain;
    m_events.push_back({e, false});
    const std::string name = service.name;
    m_services[name] = {std::move(service), resolvable};
}

void FakeBrowser::endBatch() {
    if (!m_events.empty())
        m_events.back().endsBatch = true;
}

void FakeBrowser::failHere() {
    BrowseEvent e;
    e.kind = BrowseEvent::Failed;
    m_events.push_back({e, true});
}

bool FakeBrowser::start(const std::string &type, const std::string &domain) {
    startedType = type;
    startedDomain = domain;
    if (m_refuseStart)
        return false;
    m_running = true;
    return true;
}

std::optional<BrowseEvent> FakeBrowser::next(std::chrono::milliseconds wait) {
    if (!m_running || m_events.empty()) {
        waited += wait;
        return std::nullopt;
    }
    Entry entry = m_events.front();
    m_events.pop_front();
    // Within a batch every event but the last says that more are coming.
    entry.event.moreComing = !entry.endsBatch && !m_events.empty();
    return entry.event;
}

void FakeBrowser::stop() {
    m_running = false;
    stopped = true;
}

bool FakeBrowser::resolve(const std::string &name, const std::string & /*type*/, const std::string & /*domain*/,
                          std::chrono::milliseconds /*limit*/, ServiceInfo &out) {
    resolved.push_back(name);
    auto it = m_services.find(name);
    if (it == m_services.end() || !it->second.second)
        return false;
    out = it->second.first;
    return true;
}

} // namespace platform::dnssd::testing
