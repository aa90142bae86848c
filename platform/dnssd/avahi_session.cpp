// The Session over the Avahi daemon: avahi-client on a threaded poll, whose
// thread is the session's event thread. Calls from other threads take the
// poll's lock; calls made inside a callback already hold it.
#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <tuple>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

#include "platform/dnssd/dnssd.h"

namespace platform::dnssd {

namespace {

class AvahiCore;

// The core whose callback runs on this thread, if any.
thread_local const AvahiCore *tl_dispatching = nullptr;

class AvahiCore {
public:
    ~AvahiCore() {
        if (!m_poll)
            return;
        AvahiThreadedPoll *poll = m_poll;
        AvahiClient *client = m_client;
        auto release = [poll, client] {
            avahi_threaded_poll_stop(poll);
            if (client)
                avahi_client_free(client);
            avahi_threaded_poll_free(poll);
        };
        // The poll thread cannot stop itself.
        if (tl_dispatching == this)
            std::thread(release).detach();
        else
            release();
    }

    static std::shared_ptr<AvahiCore> open(std::string &error) {
        auto core = std::shared_ptr<AvahiCore>(new AvahiCore());
        core->m_poll = avahi_threaded_poll_new();
        if (!core->m_poll) {
            error = "cannot make the Avahi event loop";
            return nullptr;
        }
        int code = 0;
        core->m_client =
            avahi_client_new(avahi_threaded_poll_get(core->m_poll), AvahiClientFlags(0), &AvahiCore::onState,
                             core.get(), &code);
        if (!core->m_client) {
            error = avahi_strerror(code);
            return nullptr;
        }
        if (avahi_threaded_poll_start(core->m_poll) < 0) {
            error = "cannot start the Avahi event thread";
            return nullptr;
        }
        core->m_running = true;
        return core;
    }

    AvahiClient *client() const { return m_client; }
    const AvahiPoll *pollApi() const { return avahi_threaded_poll_get(m_poll); }
    bool running() const { return m_running; }

    // Holds the poll's lock unless this thread is the poll thread itself.
    class Lock {
    public:
        explicit Lock(const AvahiCore &core) : m_poll(tl_dispatching == &core ? nullptr : core.m_poll) {
            if (m_poll)
                avahi_threaded_poll_lock(m_poll);
        }
        ~Lock() {
            if (m_poll)
                avahi_threaded_poll_unlock(m_poll);
        }
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;

    private:
        AvahiThreadedPoll *m_poll;
    };

    // Marks the running callback as this core's.
    class Dispatch {
    public:
        explicit Dispatch(const AvahiCore *core) : m_previous(tl_dispatching) { tl_dispatching = core; }
        ~Dispatch() { tl_dispatching = m_previous; }

    private:
        const AvahiCore *m_previous;
    };

private:
    AvahiCore() = default;

    static void onState(AvahiClient *, AvahiClientState state, void *userdata) {
        auto *core = static_cast<AvahiCore *>(userdata);
        if (state == AVAHI_CLIENT_FAILURE)
            core->m_running = false;
    }

    AvahiThreadedPoll *m_poll = nullptr;
    AvahiClient *m_client = nullptr;
    std::atomic<bool> m_running{false};
};

// Avahi names carry no trailing dot; Bonjour's do.
std::string withoutTrailingDot(const std::string &name) {
    if (!name.empty() && name.back() == '.')
        return name.substr(0, name.size() - 1);
    return name;
}

class AvahiBrowse : public Operation {
public:
    AvahiBrowse(std::shared_ptr<AvahiCore> core, Session::BrowseHandler handler)
        : m_core(std::move(core)), m_handler(std::move(handler)) {}

    ~AvahiBrowse() override {
        AvahiCore::Lock lock(*m_core);
        if (m_browser)
            avahi_service_browser_free(m_browser);
    }

    bool start(const std::string &type, const std::string &domain) {
        AvahiCore::Lock lock(*m_core);
        const std::string avahiDomain = withoutTrailingDot(domain);
        m_browser = avahi_service_browser_new(m_core->client(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                              withoutTrailingDot(type).c_str(),
                                              avahiDomain.empty() ? nullptr : avahiDomain.c_str(),
                                              AvahiLookupFlags(0), &AvahiBrowse::onEvent, this);
        return m_browser != nullptr;
    }

private:
    using Key = std::tuple<std::string, std::string, std::string>;

    // Avahi reports a service once per interface and protocol; callers hear
    // of it once: at its first sighting and when the last one is gone.
    static void onEvent(AvahiServiceBrowser *, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiBrowserEvent event, const char *name, const char *type, const char *domain,
                        AvahiLookupResultFlags, void *userdata) {
        auto *self = static_cast<AvahiBrowse *>(userdata);
        AvahiCore::Dispatch dispatch(self->m_core.get());
        BrowseEvent e;
        switch (event) {
        case AVAHI_BROWSER_NEW:
        case AVAHI_BROWSER_REMOVE: {
            e.name = name ? name : "";
            e.type = withTrailingDot(type ? type : "");
            e.domain = withTrailingDot(domain ? domain : "");
            auto &seen = self->m_instances[Key{e.name, e.type, e.domain}];
            const auto instance = std::make_pair(int(interface), int(protocol));
            if (event == AVAHI_BROWSER_NEW) {
                if (!seen.insert(instance).second || seen.size() != 1)
                    return;
                e.kind = BrowseEvent::Found;
            } else {
                if (seen.erase(instance) == 0 || !seen.empty())
                    return;
                self->m_instances.erase(Key{e.name, e.type, e.domain});
                e.kind = BrowseEvent::Removed;
            }
            break;
        }
        case AVAHI_BROWSER_ALL_FOR_NOW:
            e.kind = BrowseEvent::AllForNow;
            break;
        case AVAHI_BROWSER_FAILURE:
            e.kind = BrowseEvent::Failed;
            break;
        default:
            return;
        }
        // The handler may end this browse: nothing of it is touched afterwards.
        Session::BrowseHandler handler = self->m_handler;
        handler(e);
    }

    std::shared_ptr<AvahiCore> m_core;
    Session::BrowseHandler m_handler;
    AvahiServiceBrowser *m_browser = nullptr;
    std::map<Key, std::set<std::pair<int, int>>> m_instances;
};

// One resolver per address family, so that a printer with IPv4 and IPv6
// addresses is reported with both. Avahi calls a resolver again whenever the
// service's records change, which is how TXT changes are followed.
class AvahiResolve : public Operation {
public:
    AvahiResolve(std::shared_ptr<AvahiCore> core, Session::ResolveHandler handler)
        : m_core(std::move(core)), m_handler(std::move(handler)) {}

    ~AvahiResolve() override {
        AvahiCore::Lock lock(*m_core);
        release();
    }

    bool start(const std::string &name, const std::string &type, const std::string &domain,
               std::chrono::milliseconds limit) {
        AvahiCore::Lock lock(*m_core);
        const std::string avahiType = withoutTrailingDot(type);
        const std::string avahiDomain = withoutTrailingDot(domain);
        const AvahiProtocol families[2] = {AVAHI_PROTO_INET, AVAHI_PROTO_INET6};
        for (int i = 0; i < 2; ++i)
            m_resolvers[i] = avahi_service_resolver_new(
                m_core->client(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, name.c_str(), avahiType.c_str(),
                avahiDomain.empty() ? nullptr : avahiDomain.c_str(), families[i], AvahiLookupFlags(0),
                &AvahiResolve::onEvent, this);
        if (!m_resolvers[0] && !m_resolvers[1])
            return false;
        struct timeval when;
        avahi_elapse_time(&when, static_cast<unsigned>(limit.count()), 0);
        m_limit = m_core->pollApi()->timeout_new(m_core->pollApi(), &when, &AvahiResolve::onLimit, this);
        return true;
    }

private:
    void release() {
        for (auto *&r : m_resolvers) {
            if (r)
                avahi_service_resolver_free(r);
            r = nullptr;
        }
        if (m_limit)
            m_core->pollApi()->timeout_free(m_limit);
        m_limit = nullptr;
    }

    // Nothing within the limit: the resolution ends without a word.
    static void onLimit(AvahiTimeout *, void *userdata) {
        auto *self = static_cast<AvahiResolve *>(userdata);
        AvahiCore::Dispatch dispatch(self->m_core.get());
        self->m_core->pollApi()->timeout_free(self->m_limit);
        self->m_limit = nullptr;
        if (!self->m_delivered) {
            for (auto *&r : self->m_resolvers) {
                if (r)
                    avahi_service_resolver_free(r);
                r = nullptr;
            }
        }
    }

    static Address addressOf(AvahiIfIndex interface, const AvahiAddress &a) {
        Address out;
        char text[INET6_ADDRSTRLEN] = {};
        if (a.proto == AVAHI_PROTO_INET) {
            out.family = AF_INET;
            inet_ntop(AF_INET, &a.data.ipv4.address, text, sizeof text);
        } else {
            out.family = AF_INET6;
            inet_ntop(AF_INET6, a.data.ipv6.address, text, sizeof text);
            // fe80::/10 is meaningful only with its interface.
            if (a.data.ipv6.address[0] == 0xfe && (a.data.ipv6.address[1] & 0xc0) == 0x80 && interface > 0) {
                out.scopeId = static_cast<uint32_t>(interface);
                char ifname[IF_NAMESIZE] = {};
                if (if_indextoname(static_cast<unsigned>(interface), ifname))
                    out.interfaceName = ifname;
            }
        }
        out.text = text;
        return out;
    }

    // The record in wire order. The client library's list runs from the
    // record's last string to its first, so it is turned round first.
    static std::string txtRecordOf(AvahiStringList *txt) {
        AvahiStringList *copy = avahi_string_list_reverse(avahi_string_list_copy(txt));
        std::string record(avahi_string_list_serialize(copy, nullptr, 0), '\0');
        record.resize(avahi_string_list_serialize(copy, record.data(), record.size()));
        avahi_string_list_free(copy);
        return record;
    }

    static void onEvent(AvahiServiceResolver *resolver, AvahiIfIndex interface, AvahiProtocol,
                        AvahiResolverEvent event, const char *name, const char *type, const char *domain,
                        const char *host, const AvahiAddress *address, uint16_t port, AvahiStringList *txt,
                        AvahiLookupResultFlags, void *userdata) {
        auto *self = static_cast<AvahiResolve *>(userdata);
        AvahiCore::Dispatch dispatch(self->m_core.get());
        const int slot = resolver == self->m_resolvers[0] ? 0 : 1;
        if (event != AVAHI_RESOLVER_FOUND || !address) {
            // This family has nothing (or lost it); the other one goes on.
            avahi_service_resolver_free(resolver);
            self->m_resolvers[slot] = nullptr;
            return;
        }

        ServiceInfo &s = self->m_service;
        s.name = name ? name : "";
        s.type = withTrailingDot(type ? type : "");
        s.domain = withTrailingDot(domain ? domain : "");
        s.hostTarget = withTrailingDot(host ? host : "");
        s.port = port;
        const std::string record = txtRecordOf(txt);
        const bool txtChanged = record != s.txtRecord;
        s.txtRecord = record;
        s.txt = parseTxtRecord(record);

        const Address found = addressOf(interface, *address);
        bool addressChanged = true;
        auto &slotAddress = self->m_addresses[slot];
        if (slotAddress && slotAddress->text == found.text && slotAddress->scopeId == found.scopeId)
            addressChanged = false;
        slotAddress = found;
        if (addressChanged) {
            // Addresses in the order their families were first found.
            s.addresses.clear();
            if (std::find(self->m_order.begin(), self->m_order.end(), slot) == self->m_order.end())
                self->m_order.push_back(slot);
            for (int i : self->m_order)
                if (self->m_addresses[i])
                    s.addresses.push_back(*self->m_addresses[i]);
        }

        ResolveEvent e;
        if (!self->m_delivered || addressChanged)
            e.kind = ResolveEvent::Resolved;
        else if (txtChanged)
            e.kind = ResolveEvent::TxtUpdated;
        else
            return;
        self->m_delivered = true;
        e.service = s;
        // The handler may end this resolution: nothing of it is touched afterwards.
        Session::ResolveHandler handler = self->m_handler;
        handler(e);
    }

    std::shared_ptr<AvahiCore> m_core;
    Session::ResolveHandler m_handler;
    AvahiServiceResolver *m_resolvers[2] = {nullptr, nullptr};
    AvahiTimeout *m_limit = nullptr;
    bool m_delivered = false;
    ServiceInfo m_service;
    std::optional<Address> m_addresses[2];
    std::vector<int> m_order;
};

class AvahiSession : public Session {
public:
    explicit AvahiSession(std::shared_ptr<AvahiCore> core) : m_core(std::move(core)) {}

    std::unique_ptr<Operation> browse(const std::string &type, const std::string &domain,
                                      BrowseHandler handler) override {
        auto op = std::make_unique<AvahiBrowse>(m_core, std::move(handler));
        if (!m_core->running() || !op->start(type, domain))
            return nullptr;
        return op;
    }

    std::unique_ptr<Operation> resolve(const std::string &name, const std::string &type, const std::string &domain,
                                       std::chrono::milliseconds limit, ResolveHandler handler) override {
        auto op = std::make_unique<AvahiResolve>(m_core, std::move(handler));
        if (!m_core->running() || !op->start(name, type, domain, limit))
            return nullptr;
        return op;
    }

    bool running() const override { return m_core->running(); }

private:
    std::shared_ptr<AvahiCore> m_core;
};

} // namespace

std::shared_ptr<Session> createSession(std::string &error) {
    auto core = AvahiCore::open(error);
    if (!core)
        return nullptr;
    return std::make_shared<AvahiSession>(std::move(core));
}

} // namespace platform::dnssd
