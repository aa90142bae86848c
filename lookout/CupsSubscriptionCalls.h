// The IPP requests of the monitor's job-event subscriptions, as this user,
// on the calling thread's CUPS connection. Each returns what cupsd answered
// and logs nothing, so that a worker can make them for a caller that may no
// longer wait (CupsQueueSource decides and logs).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <cups/ipp.h>

#include "lookout/CupsEvents.h"

namespace lookout::cups {

struct Answer
{
    ipp_status_t status = IPP_STATUS_ERROR_INTERNAL;
    std::string why; // the status and cupsd's message, for the log
    bool ok() const { return status <= IPP_STATUS_OK_EVENTS_COMPLETE; }
    // cupsd refused to tell this user about it: another user's.
    bool refused() const;
};

// Create-Printer-Subscriptions of the queue's job-state events with the mark
// as notify-user-data; the id (0 when refused).
int createSubscription(const std::string &queue, std::chrono::seconds lease, const std::string &mark, Answer &answer);
// Get-Subscription-Attributes of one id: owner, mark, printer and lease.
std::optional<SubscriptionRecord> lookUpSubscription(int id, Answer &answer);
// Renew-Subscription of the queue's subscription; the lease granted when the
// answer tells it, else -1.
int renewSubscription(const std::string &queue, int id, std::chrono::seconds lease, Answer &answer);
// Cancel-Subscription, addressed to the queue (the server when empty).
Answer cancelSubscription(const std::string &queue, int id);
// Get-Notifications of the ids from the given sequence numbers.
std::vector<JobEvent> pullEvents(const std::vector<int> &ids, const std::vector<int> &sequences, Answer &answer);
// Get-Subscriptions of this user (my-subscriptions).
std::vector<SubscriptionRecord> ownSubscriptions(Answer &answer);

} // namespace lookout::cups
