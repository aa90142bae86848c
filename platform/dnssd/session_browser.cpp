// A Browser that pulls from a Session: the session's events are queued and
// handed out by next() on the caller's thread.
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/dnssd/dnssd.h"

namespace platform::dnssd {

namespace {

using Clock = std::chrono::steady_clock;

class SessionBrowser : public Browser {
public:
    explicit SessionBrowser(std::shared_ptr<Session> session) : m_session(std::move(session)) {}
    ~SessionBrowser() override { stop(); }

    bool start(const std::string &type, const std::string &domain) override {
        stop();
        auto queue = m_queue;
        m_browse = m_session->browse(type, domain, [queue](const BrowseEvent &e) {
            std::lock_guard<std::mutex> lock(queue->mutex);
            queue->events.push_back(e);
            queue->changed.notify_all();
        });
        return m_browse != nullptr;
    }

    // "More coming" is known only once the next event or the end of the
    // batch is there: an event waits for it, at most until `wait` ends.
    std::optional<BrowseEvent> next(std::chrono::milliseconds wait) override {
        if (!m_browse)
            return std::nullopt;
        const auto deadline = Clock::now() + wait;
        std::unique_lock<std::mutex> lock(m_queue->mutex);
        auto &events = m_queue->events;
        for (;;) {
            while (!events.empty() && events.front().kind == BrowseEvent::AllForNow)
                events.pop_front();
            if (events.size() >= 2 || (!events.empty() && Clock::now() >= deadline)) {
                BrowseEvent e = events.front();
                events.pop_front();
                e.moreComing = !events.empty() && events.front().kind != BrowseEvent::AllForNow;
                return e;
            }
            if (m_queue->changed.wait_until(lock, deadline) == std::cv_status::timeout && events.empty())
                return std::nullopt;
        }
    }

    void stop() override {
        m_browse.reset();
        std::lock_guard<std::mutex> lock(m_queue->mutex);
        m_queue->events.clear();
    }

    bool resolve(const std::string &name, const std::string &type, const std::string &domain,
                 std::chrono::milliseconds limit, ServiceInfo &out) override {
        struct Result {
            std::mutex mutex;
            std::condition_variable done;
            std::optional<ServiceInfo> service;
        };
        auto result = std::make_shared<Result>();
        auto op = m_session->resolve(name, type, domain, limit, [result](const ResolveEvent &e) {
            std::lock_guard<std::mutex> lock(result->mutex);
            if (!result->service)
                result->service = e.service;
            result->done.notify_all();
        });
        if (!op)
            return false;
        {
            std::unique_lock<std::mutex> lock(result->mutex);
            result->done.wait_for(lock, limit, [&] { return result->service.has_value(); });
        }
        op.reset();
        std::lock_guard<std::mutex> lock(result->mutex);
        if (!result->service)
            return false;
        out = *result->service;
        return true;
    }

private:
    struct Queue {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<BrowseEvent> events;
    };
    std::shared_ptr<Session> m_session;
    std::shared_ptr<Queue> m_queue = std::make_shared<Queue>();
    std::unique_ptr<Operation> m_browse;
};

} // namespace

std::unique_ptr<Browser> createBrowser(std::shared_ptr<Session> session) {
    if (!session)
        return nullptr;
    return std::make_unique<SessionBrowser>(std::move(session));
}

std::unique_ptr<Browser> createBrowser() {
    std::string error;
    return createBrowser(createSession(error));
}

} // namespace platform::dnssd
