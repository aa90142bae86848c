// The tests' own view of the job-event subscriptions in a cupsd (the one
// CUPS_SERVER names): list them, make one, cancel one, as any CUPS client
// would. Written apart from the monitor's code, so a test never reads cupsd
// through the code it checks.
#pragma once

#include <cups/cups.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace lookout::test {

struct CupsSubscription
{
    int id = 0;
    std::string printerURI, owner, userData;
};

inline std::vector<CupsSubscription> cupsSubscriptions()
{
    ipp_t *request = ippNewRequest(IPP_OP_GET_SUBSCRIPTIONS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ipp_t *response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    std::vector<CupsSubscription> list;
    CupsSubscription s;
    for (ipp_attribute_t *a = response ? ippFirstAttribute(response) : nullptr; a; a = ippNextAttribute(response)) {
        const char *name = ippGetName(a);
        if (!name || ippGetGroupTag(a) != IPP_TAG_SUBSCRIPTION) {
            if (s.id)
                list.push_back(s);
            s = {};
            continue;
        }
        const std::string n = name;
        if (n == "notify-subscription-id")
            s.id = ippGetInteger(a, 0);
        else if (n == "notify-printer-uri")
            s.printerURI = ippGetString(a, 0, nullptr);
        else if (n == "notify-subscriber-user-name")
            s.owner = ippGetString(a, 0, nullptr);
        else if (n == "notify-user-data") {
            int length = 0;
            const void *data = ippGetOctetString(a, 0, &length);
            s.userData.assign(static_cast<const char *>(data), static_cast<std::size_t>(length));
        }
    }
    if (s.id)
        list.push_back(s);
    ippDelete(response);
    return list;
}

// The subscriptions of one queue.
inline std::vector<CupsSubscription> cupsSubscriptionsOf(const std::string &queue)
{
    std::vector<CupsSubscription> of;
    for (auto &s : cupsSubscriptions())
        if (s.printerURI.ends_with("/printers/" + queue))
            of.push_back(s);
    return of;
}

// The subscriptions whose user data is `mark`.
inline std::vector<CupsSubscription> cupsSubscriptionsMarked(const std::string &mark)
{
    std::vector<CupsSubscription> marked;
    for (auto &s : cupsSubscriptions())
        if (s.userData == mark)
            marked.push_back(s);
    return marked;
}

// Whether the monitor process `pid` made the subscription: its mark names the
// process, then its boot and pid namespace.
inline bool madeByMonitor(const CupsSubscription &s, pid_t pid)
{
    const std::string mark = "kelmar-lookout pid=" + std::to_string(pid);
    return s.userData == mark || s.userData.starts_with(mark + " ");
}

// The subscriptions the monitor process `pid` made.
inline std::vector<CupsSubscription> cupsSubscriptionsMadeBy(pid_t pid)
{
    std::vector<CupsSubscription> made;
    for (auto &s : cupsSubscriptions())
        if (madeByMonitor(s, pid))
            made.push_back(s);
    return made;
}

// A subscription to a queue's job events as `user` with `userData`; its id, 0 when refused.
inline int makeCupsSubscription(const std::string &queue, const std::string &user, const std::string &userData)
{
    ipp_t *request = ippNewRequest(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS);
    ippAddString(
        request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, ("ipp://localhost/printers/" + queue).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, user.c_str());
    ippAddString(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method", nullptr, "ippget");
    ippAddString(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events", nullptr, "job-state-changed");
    if (!userData.empty())
        ippAddOctetString(
            request, IPP_TAG_SUBSCRIPTION, "notify-user-data", userData.data(), static_cast<int>(userData.size()));
    ipp_t *response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    ipp_attribute_t *id = response ? ippFindAttribute(response, "notify-subscription-id", IPP_TAG_INTEGER) : nullptr;
    const int value = id ? ippGetInteger(id, 0) : 0;
    ippDelete(response);
    return value;
}

inline bool cancelCupsSubscription(int id)
{
    ipp_t *request = ippNewRequest(IPP_OP_CANCEL_SUBSCRIPTION);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ipp_t *response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    const bool done = response && ippGetStatusCode(response) <= IPP_STATUS_OK_EVENTS_COMPLETE;
    ippDelete(response);
    return done;
}

// Waits until cupsd's subscriptions satisfy `ready` (another process's work,
// or a lease running out); false when they did not within the limit.
inline bool waitForCupsSubscriptions(const std::function<bool(const std::vector<CupsSubscription> &)> &ready,
    std::chrono::seconds limit = std::chrono::seconds(60))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (ready(cupsSubscriptions()))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ready(cupsSubscriptions());
}

} // namespace lookout::test
