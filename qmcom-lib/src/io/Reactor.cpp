#include "io/Reactor.h"

#include "util/MonoClock.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

Reactor& Reactor::Instance()
{
    // Lives until the process ends: connections may be stopped from static destructors.
    static Reactor* reactor = new Reactor();
    return *reactor;
}

Reactor::Reactor()
{
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeFd, &ev);
    std::thread loop([this] { Loop(); });
    m_loopId = loop.get_id();
    loop.detach();
    std::thread callbacks([this] { CallbackLoop(); });
    m_callbackId = callbacks.get_id();
    callbacks.detach();
}

void Reactor::Wake()
{
    uint64_t one = 1;
    ssize_t n = write(m_wakeFd, &one, sizeof one);
    (void)n;
}

void Reactor::Attach(Watcher* w)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_watchers.insert(w);
}

void Reactor::Detach(Watcher* w)
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_watchers.erase(w);
        m_kicked.erase(w);
        m_sweep.erase(w);
        for (auto it = m_deadlines.begin(); it != m_deadlines.end();)
            it = it->second == w ? m_deadlines.erase(it) : std::next(it);
    }
    // A call already under way ends before this returns; later ones find w gone.
    std::lock_guard<std::mutex> wait(m_dispatch);
}

bool Reactor::Arm(Watcher* w, int fd, uint32_t events)
{
    epoll_event ev{};
    ev.events = events ? (events | EPOLLONESHOT) : 0;
    ev.data.ptr = w;
    if (epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &ev) == 0) return true;
    if (errno != ENOENT) return false;
    return epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) == 0;
}

void Reactor::Forget(int fd)
{
    epoll_event ev{};
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, &ev);
}

void Reactor::Kick(Watcher* w)
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_watchers.count(w) || !m_kicked.insert(w).second) return;
    }
    if (!OnReactorThread()) Wake();
}

void Reactor::WakeAt(Watcher* w, uint64_t whenUs)
{
    bool first;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_watchers.count(w)) return;
        first = m_deadlines.empty() || whenUs < m_deadlines.begin()->first;
        m_deadlines.emplace(whenUs, w);
    }
    if (first && !OnReactorThread()) Wake();
}

void Reactor::Sweep(Watcher* w)
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_watchers.count(w)) return;
        bool first = m_sweep.empty();
        m_sweep.insert(w);
        if (!first) return;
        m_sweepAtUs = qmclock::NowUs() + kSweepMs * 1000u;
    }
    if (!OnReactorThread()) Wake();
}

void Reactor::Loop()
{
    epoll_event events[64];
    for (;;) {
        int timeoutMs = -1;
        {
            std::lock_guard<std::mutex> g(m_lock);
            uint64_t when = UINT64_MAX;
            if (!m_deadlines.empty()) when = m_deadlines.begin()->first;
            if (!m_sweep.empty()) when = std::min(when, m_sweepAtUs);
            if (!m_kicked.empty()) {
                timeoutMs = 0;
            } else if (when != UINT64_MAX) {
                uint64_t now = qmclock::NowUs();
                timeoutMs = when <= now ? 0 : static_cast<int>(std::min<uint64_t>((when - now + 999) / 1000, 60000));
            }
        }
        int n = epoll_wait(m_epoll, events, 64, timeoutMs);
        if (n < 0 && errno != EINTR) continue;
        for (int i = 0; i < n; ++i) {
            auto* w = static_cast<Watcher*>(events[i].data.ptr);
            if (!w) {
                uint64_t count = 0;
                ssize_t r = read(m_wakeFd, &count, sizeof count);
                (void)r;
                continue;
            }
            std::lock_guard<std::mutex> d(m_dispatch);
            {
                std::lock_guard<std::mutex> g(m_lock);
                if (!m_watchers.count(w)) continue;
            }
            w->OnReady(events[i].events);
        }
        // Kicks and deadlines that are due.
        std::vector<Watcher*> due;
        {
            std::lock_guard<std::mutex> g(m_lock);
            due.assign(m_kicked.begin(), m_kicked.end());
            m_kicked.clear();
            uint64_t now = qmclock::NowUs();
            if (!m_sweep.empty() && m_sweepAtUs <= now) {
                due.insert(due.end(), m_sweep.begin(), m_sweep.end());
                m_sweep.clear();
            }
            while (!m_deadlines.empty() && m_deadlines.begin()->first <= now) {
                due.push_back(m_deadlines.begin()->second);
                m_deadlines.erase(m_deadlines.begin());
            }
        }
        for (Watcher* w : due) {
            std::lock_guard<std::mutex> d(m_dispatch);
            {
                std::lock_guard<std::mutex> g(m_lock);
                if (!m_watchers.count(w)) continue;
            }
            w->OnWake();
        }
    }
}

void Reactor::Callback(std::function<void()> fn)
{
    {
        std::lock_guard<std::mutex> g(m_cbLock);
        m_callbacks.push_back(std::move(fn));
        ++m_cbQueued;
    }
    m_cbCond.notify_all();
}

void Reactor::DrainCallbacks()
{
    if (OnCallbackThread()) return;
    std::unique_lock<std::mutex> g(m_cbLock);
    uint64_t mark = m_cbQueued;
    m_cbCond.wait(g, [&] { return m_cbDone >= mark; });
}

void Reactor::CallbackLoop()
{
    std::unique_lock<std::mutex> g(m_cbLock);
    for (;;) {
        m_cbCond.wait(g, [&] { return !m_callbacks.empty(); });
        std::function<void()> fn = std::move(m_callbacks.front());
        m_callbacks.pop_front();
        g.unlock();
        fn();
        fn = nullptr;
        g.lock();
        ++m_cbDone;
        m_cbCond.notify_all();
    }
}

bool Reactor::Blocking(std::function<void()> fn)
{
    try {
        std::thread(std::move(fn)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}
