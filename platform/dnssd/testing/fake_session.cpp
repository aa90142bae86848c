#include "platform/dnssd/testing/fake_session.h"

namespace platform::dnssd::testing {

class FakeSession::Op : public Operation {
public:
    Op(std::shared_ptr<FakeSession> session, int id) : m_session(std::move(session)), m_id(id) {}
    ~Op() override { m_session->end(m_id); }

private:
    std::shared_ptr<FakeSession> m_session;
    int m_id;
};

std::unique_ptr<Operation> FakeSession::browse(const std::string &type, const std::string &, BrowseHandler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_running || m_refuseBrowse)
        return nullptr;
    Entry e;
    e.browse = true;
    e.type = type;
    e.onBrowse = std::move(handler);
    const int id = m_next++;
    m_live[id] = std::move(e);
    return std::make_unique<Op>(shared_from_this(), id);
}

std::unique_ptr<Operation> FakeSession::resolve(const std::string &name, const std::string &type,
                                                const std::string &domain, std::chrono::milliseconds limit,
                                                ResolveHandler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_running)
        return nullptr;
    Entry e;
    e.name = name;
    e.type = type;
    e.domain = domain;
    e.onResolve = std::move(handler);
    const int id = m_next++;
    m_live[id] = std::move(e);
    m_resolutions.emplace_back(name, limit);
    return std::make_unique<Op>(shared_from_this(), id);
}

void FakeSession::end(int id) {
    std::lock_guard<std::recursive_mutex> dispatch(m_dispatch);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_live.erase(id);
}

template <class Handler, class Event, class Match>
int FakeSession::deliver(Handler Entry::*handler, const Event &e, Match match) {
    std::lock_guard<std::recursive_mutex> dispatch(m_dispatch);
    std::vector<int> ids;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running)
            return 0;
        for (const auto &[id, entry] : m_live)
            if (match(entry))
                ids.push_back(id);
    }
    int heard = 0;
    for (int id : ids) {
        Handler h;
        {
            // An earlier handler may have ended this one.
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_live.find(id);
            if (it == m_live.end())
                continue;
            h = it->second.*handler;
        }
        h(e);
        ++heard;
    }
    return heard;
}

int FakeSession::deliverBrowse(BrowseEvent::Kind kind, const std::string &type, const std::string &name,
                               const std::string &domain) {
    BrowseEvent e;
    e.kind = kind;
    e.name = name;
    e.type = type;
    e.domain = domain;
    return deliver(&Entry::onBrowse, e, [&](const Entry &entry) {
        return entry.browse && withTrailingDot(entry.type) == withTrailingDot(type);
    });
}

int FakeSession::deliverResolve(const ServiceInfo &service, ResolveEvent::Kind kind) {
    ResolveEvent e;
    e.kind = kind;
    e.service = service;
    if (e.service.txt.empty())
        e.service.txt = parseTxtRecord(e.service.txtRecord);
    return deliver(&Entry::onResolve, e, [&](const Entry &entry) {
        return !entry.browse && entry.name == service.name &&
               withTrailingDot(entry.type) == withTrailingDot(service.type) &&
               withTrailingDot(entry.domain) == withTrailingDot(service.domain);
    });
}

int FakeSession::found(const std::string &type, const std::string &name, const std::string &domain) {
    return deliverBrowse(BrowseEvent::Found, type, name, domain);
}

int FakeSession::removed(const std::string &type, const std::string &name, const std::string &domain) {
    return deliverBrowse(BrowseEvent::Removed, type, name, domain);
}

int FakeSession::allForNow(const std::string &type) { return deliverBrowse(BrowseEvent::AllForNow, type); }

int FakeSession::browseFailed(const std::string &type) { return deliverBrowse(BrowseEvent::Failed, type); }

int FakeSession::resolved(const ServiceInfo &service) { return deliverResolve(service, ResolveEvent::Resolved); }

int FakeSession::txtUpdated(const ServiceInfo &service) { return deliverResolve(service, ResolveEvent::TxtUpdated); }

std::vector<std::string> FakeSession::browsing() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> types;
    for (const auto &[id, entry] : m_live)
        if (entry.browse)
            types.push_back(entry.type);
    return types;
}

std::vector<std::string> FakeSession::resolving() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> names;
    for (const auto &[id, entry] : m_live)
        if (!entry.browse)
            names.push_back(entry.name);
    return names;
}

std::vector<std::pair<std::string, std::chrono::milliseconds>> FakeSession::resolutions() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_resolutions;
}

} // namespace platform::dnssd::testing
