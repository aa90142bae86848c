// What the monitor reads from cupsd's answers about its job-event
// subscriptions, and the mark it writes into each subscription. Pure: no I/O
// (CupsQueueSource moves the bytes).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include <cups/ipp.h>

namespace lookout {

// One event group of a Get-Notifications answer.
struct JobEvent
{
    int subscription = 0; // notify-subscription-id
    int sequence = 0; // notify-sequence-number
    std::string event; // notify-subscribed-event
    int jobState = 0; // job-state
    int job = 0; // notify-job-id
};

// The event groups of a Get-Notifications answer, in order. Attributes of
// another type than expected read as absent.
std::vector<JobEvent> notificationEvents(ipp_t *response);

// One subscription of a Get-Subscriptions answer.
struct SubscriptionRecord
{
    int id = 0; // notify-subscription-id
    std::string owner; // notify-subscriber-user-name
    std::string userData; // notify-user-data (octets)
};

// The subscription groups of a Get-Subscriptions answer, in order; groups
// without an id are left out.
std::vector<SubscriptionRecord> subscriptionRecords(ipp_t *response);

// The notify-user-data the monitor writes into its subscriptions: who made
// them, so that a later run recognises what an earlier one left behind.
std::string subscriptionMark(pid_t pid);
// The process id in a mark; nullopt for any other user data.
std::optional<pid_t> markedPid(const std::string &userData);

} // namespace lookout
