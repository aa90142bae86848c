// The library's one event loop: a reactor thread waits on epoll for every
// connection's socket, runs deadlines and wake-ups of the IO handlers; a callback
// thread runs the callbacks of asynchronous requests (never a caller's thread);
// transfers that can only block (USB, SNMP) run on threads made for them.
//
// epoll directly rather than an Asio io_context: the IO handlers let synchronous
// callers do their own I/O on their own threads and share the socket with the
// loop through one-shot arming, and USB transfers are blocking calls of
// platform/usb that no descriptor reports on.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

class Reactor {
public:
    // What the reactor calls back, always on its own thread and never after Detach
    // has returned.
    class Watcher {
    public:
        virtual ~Watcher() = default;
        // Readiness of the descriptor given to Arm (EPOLLIN/EPOLLOUT/EPOLLERR bits).
        virtual void OnReady(uint32_t events) = 0;
        // A deadline set with After, or a Kick.
        virtual void OnWake() = 0;
    };

    static Reactor& Instance();

    void Attach(Watcher* w);
    // After it returns, no call into w runs or will run. Not from the reactor thread.
    void Detach(Watcher* w);
    // One-shot interest in fd for w: after one report it must be armed again.
    // events 0 disarms. Returns false when epoll refuses the descriptor.
    bool Arm(Watcher* w, int fd, uint32_t events);
    // Takes fd out of the set (before it is closed).
    void Forget(int fd);
    // OnWake soon, on the reactor thread.
    void Kick(Watcher* w);
    // OnWake at the monotonic time whenUs (an earlier one set for w is kept too).
    void WakeAt(Watcher* w, uint64_t whenUs);
    // OnWake at the next sweep (every kSweepMs while anyone asks): cheap to ask
    // after every request, the reactor wakes once per sweep at most.
    void Sweep(Watcher* w);
    static constexpr uint32_t kSweepMs = 20;

    // Callbacks run one after the other in the order they were queued.
    void Callback(std::function<void()> fn);
    // Waits until every callback queued before the call has run; returns at once
    // on the callback thread itself.
    void DrainCallbacks();
    bool OnCallbackThread() const { return std::this_thread::get_id() == m_callbackId; }
    bool OnReactorThread() const { return std::this_thread::get_id() == m_loopId; }

    // Runs fn on a thread of its own that may block (a transfer with its own
    // time-out) and ends with it: it starts in the network namespace of the caller.
    // False when no thread could be made.
    bool Blocking(std::function<void()> fn);

private:
    Reactor();
    void Loop();
    void CallbackLoop();
    void Wake();

    int m_epoll = -1;
    int m_wakeFd = -1;
    std::thread::id m_loopId;
    std::thread::id m_callbackId;

    // Watchers alive, kicks and deadlines; m_dispatch is held while one is called.
    std::mutex m_lock;
    std::mutex m_dispatch;
    std::set<Watcher*> m_watchers;
    std::set<Watcher*> m_kicked;
    std::multimap<uint64_t, Watcher*> m_deadlines;
    std::set<Watcher*> m_sweep;
    uint64_t m_sweepAtUs = 0;

    std::mutex m_cbLock;
    std::condition_variable m_cbCond;
    std::deque<std::function<void()>> m_callbacks;
    uint64_t m_cbQueued = 0;
    uint64_t m_cbDone = 0;
};
