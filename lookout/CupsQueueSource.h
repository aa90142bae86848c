// Queues (through platform/cups) and print signals from cupsd. The signals come from cupsd itself:
// one IPP subscription per registered queue to its job-state events, pulled
// with Get-Notifications, so nothing is added to the print path. A job that
// enters the processing state is one print signal, once per job and queue,
// also across a subscription made again.
//
// An id the source holds is taken as its own only while cupsd shows it with
// this monitor's mark, this queue and this user: cupsd hands ids out again
// after a crash that lost its subscriptions file, to another user or to
// another program of this one. Whenever a pull or a renewal fails, before
// each renewal and after cupsd could not be reached, the ids are looked up
// (Get-Subscription-Attributes); an event with another mark or printer says
// the same. A subscription gone or not ours is left to its holder and the
// queue subscribed again, so one lost subscription never silences the others.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "lookout/FailureEpisodes.h"
#include "lookout/QMServer.h"
#include "lookout/SubscriptionMark.h"

namespace lookout {

class CupsQueueSource : public QueueSource
{
public:
    using WallClock = std::function<std::chrono::system_clock::time_point()>;
    struct Options
    {
        // The lease asked for. Each subscription is renewed once half of the
        // lease cupsd granted (which may be shorter) has passed on the wall
        // clock, which cupsd's leases run on (the monotonic clock stands
        // still while a machine sleeps, the leases do not).
        std::chrono::seconds lease {3600};
        WallClock clock; // the wall clock; empty: the system's
        // Before the first queue list, cancelLeftovers() (the program: at start).
        bool cancelLeftovers = false;
        // Where this process and the makers of leftovers are looked up.
        std::string proc = "/proc";
    };
    CupsQueueSource();
    explicit CupsQueueSource(Options options);
    // close() with kEndLimit, unless closed already.
    ~CupsQueueSource() override;
    static constexpr std::chrono::milliseconds kEndLimit {3000};

    // The queue list; beside it, retries the cancels cupsd did not take,
    // renews the subscriptions that are due and subscribes again the queues
    // whose subscription was lost.
    std::optional<std::vector<QueueRecord>> queues() override;
    bool registerQueue(const std::string &name) override;
    // Ends the queue's subscription; a cancel cupsd does not take is tried
    // again after the next good list. The jobs signalled stay remembered.
    void cancelQueue(const std::string &name) override;
    std::vector<std::string> takeSignals() override;
    std::string listError() const override;

    // Cancels every subscription it holds, on a worker, waiting at most
    // `limit` (cupsd may hang); registrations are refused from then on. True
    // when cupsd answered in time (a cancel it refused is logged).
    bool close(std::chrono::milliseconds limit);

    // Cancels the subscriptions earlier runs of the monitor left in cupsd:
    // this user's, marked by a process of this boot and pid namespace that
    // no longer exists (any other mark stays; this source's own stay).
    // Returns how many were cancelled, nullopt when cupsd could not tell
    // (logged).
    std::optional<int> cancelLeftovers();

    // The mark this source writes into its subscriptions.
    const std::string &mark() const { return mark_; }

private:
    using Time = std::chrono::system_clock::time_point;
    struct Subscription
    {
        int id = 0; // 0: none in cupsd now; subscribed again at the next check
        int nextSequence = 1;
        Time renewAt;
    };
    struct Made
    {
        int id = 0; // 0: refused (logged)
        Time renewAt;
    };
    // A new subscription to the queue's job events, with the lease cupsd granted.
    Made subscribe(const std::string &name);
    Time renewTime(Time now, std::chrono::seconds granted) const;
    // Puts `made` in the place of subscription `old` of the queue; a queue
    // cancelled meanwhile gets nothing, and the new subscription is cancelled.
    void replace(const std::string &name, int old, const Made &made);
    // A new subscription in the place of `old` (subscribe, then replace).
    void resubscribe(const std::string &name, int old);
    // Counts a subscription being made, from the request to where it is kept
    // or cancelled: close() waits for it, so one made while the source
    // closes is cancelled before the program ends, not left in cupsd.
    class Making
    {
    public:
        explicit Making(CupsQueueSource &source);
        ~Making();
        Making(const Making &) = delete;
        Making &operator=(const Making &) = delete;

    private:
        CupsQueueSource &source_;
    };
    // Cancels one of ours after a look that it still is; kept for a retry
    // when cupsd does not answer (logged once, not at each retry).
    void cancel(const std::string &name, int id, bool retry = false);
    void retryCancels();
    void renewDue();
    // Looks every held id up and subscribes again the queues whose
    // subscription is gone or not ours; true when it replaced one.
    bool verifyAll();

    std::chrono::seconds lease_;
    WallClock clock_;
    bool leftoversPending_;
    std::string proc_;
    ProcessMark self_;
    std::string mark_;
    FailureEpisodes episodes_;
    mutable std::mutex mutex_;
    std::string listError_;
    std::map<std::string, Subscription> subscriptions_; // by queue name
    // The latest jobs signalled per queue name, so each job starts once; kept
    // when a queue's registration ends and comes back.
    std::map<std::string, std::vector<int>> signalled_;
    std::set<std::pair<std::string, int>> uncancelled_; // cancels to try again
    bool closed_ = false;
    int making_ = 0; // subscriptions being made (Making)
    std::condition_variable idle_; // making_ went back to 0
};

} // namespace lookout
