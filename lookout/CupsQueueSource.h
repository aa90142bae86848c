// Queues (through platform/cups) and print signals from cupsd. The signals come from cupsd itself:
// one IPP subscription per registered queue to its job-state events, pulled
// with Get-Notifications, so nothing is added to the print path. A job that
// enters the processing state is one print signal.
//
// cupsd answers a Get-Notifications of several subscriptions with not-found
// as a whole when one of them is gone (its queue deleted and added again, its
// lease run out, cancelled by someone else): the source then asks which one
// is gone, subscribes its queue again and pulls once more, so one lost
// subscription never silences the others.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>

#include <cups/ipp.h>

#include "lookout/QMServer.h"

namespace lookout {

class CupsQueueSource : public QueueSource
{
public:
    using WallClock = std::function<std::chrono::system_clock::time_point()>;
    struct Options
    {
        // Subscriptions live `lease` in cupsd unless renewed; each is renewed
        // once half of the lease cupsd granted has passed on the wall clock,
        // which cupsd's leases run on (the monotonic clock stands still while
        // a machine sleeps, the leases do not).
        std::chrono::seconds lease {3600};
        WallClock clock; // the wall clock; empty: the system's
        // Before the first queue list, cancelLeftovers() (the program: at start).
        bool cancelLeftovers = false;
    };
    CupsQueueSource();
    explicit CupsQueueSource(Options options);
    // Cancels every subscription it holds.
    ~CupsQueueSource() override;

    // The queue list; beside it, renews the subscriptions that are due and
    // subscribes again the queues whose subscription was lost.
    std::optional<std::vector<QueueRecord>> queues() override;
    bool registerQueue(const std::string &name) override;
    void cancelQueue(const std::string &name) override;
    std::vector<std::string> takeSignals() override;

    // Cancels the subscriptions an earlier run of the monitor left in cupsd:
    // this user's subscriptions with the monitor's mark whose process no
    // longer runs the monitor (another monitor's stay; this source's own
    // stay). Returns how many were cancelled, nullopt when cupsd could not
    // tell (logged).
    std::optional<int> cancelLeftovers();

private:
    using Time = std::chrono::system_clock::time_point;
    struct Subscription
    {
        int id = 0; // 0: none in cupsd now; subscribed again at the next queue list
        int nextSequence = 1;
        std::vector<int> startedJobs; // the latest jobs signalled, so each job starts once
        Time renewAt;
    };
    // A new subscription to the queue's job events; its id, 0 when refused (logged).
    int subscribe(const std::string &name);
    // Puts `id` in the place of subscription `old` of the queue; a queue
    // cancelled meanwhile gets nothing, and the new subscription is cancelled.
    void replace(const std::string &name, int old, int id);
    void cancel(const std::string &name, int id);
    void renewDue();
    // Finds the subscriptions cupsd no longer knows and subscribes their
    // queues again; true when it found one.
    bool reviveGone();
    // Get-Notifications of every live subscription (`names`: their queues by
    // id); nullptr when there is none or cupsd did not answer (logged).
    ipp_t *pull(std::map<int, std::string> &names);
    Time renewTime(Time now, std::chrono::seconds granted) const;

    std::chrono::seconds lease_;
    WallClock clock_;
    bool leftoversPending_;
    std::mutex mutex_;
    std::map<std::string, Subscription> subscriptions_; // by queue name
};

} // namespace lookout
