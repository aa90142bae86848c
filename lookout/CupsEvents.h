// What the monitor reads from cupsd's answers about its job-event
// subscriptions. Pure: no I/O (CupsSubscriptionCalls moves the bytes).
#pragma once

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
    std::string printerName; // printer-name
    std::string userData; // notify-user-data (octets) of the subscription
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
    std::string printerURI; // notify-printer-uri
    int lease = -1; // notify-lease-duration in seconds; -1 when absent
};

// The subscription groups of a Get-Subscriptions answer, in order; groups
// without an id are left out.
std::vector<SubscriptionRecord> subscriptionRecords(ipp_t *response);

} // namespace lookout
