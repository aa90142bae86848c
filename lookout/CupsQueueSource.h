// Queues (through platform/cups) and print signals from cupsd. The signals come from cupsd itself:
// one IPP subscription per registered queue to its job-state events, pulled
// with Get-Notifications, so nothing is added to the print path. A job that
// enters the processing state is one print signal.
#pragma once

#include <chrono>
#include <map>
#include <mutex>

#include "lookout/QMServer.h"

namespace lookout {

class CupsQueueSource : public QueueSource
{
public:
    // Subscriptions live `lease` in cupsd unless renewed; each is renewed once
    // half of it has passed, so a monitor that ends leaves none behind for long.
    explicit CupsQueueSource(std::chrono::seconds lease = std::chrono::seconds(3600));
    ~CupsQueueSource() override;

    std::optional<std::vector<QueueRecord>> queues() override;
    bool registerQueue(const std::string &name) override;
    void cancelQueue(const std::string &name) override;
    std::vector<std::string> takeSignals() override;

private:
    struct Subscription
    {
        int id = 0;
        int nextSequence = 1;
        std::vector<int> startedJobs; // the latest jobs signalled, so each job starts once
        std::chrono::steady_clock::time_point renewed;
    };
    void renewDue();

    std::chrono::seconds lease_;
    std::mutex mutex_;
    std::map<std::string, Subscription> subscriptions_; // by queue name
};

} // namespace lookout
