#include "lookout/CupsSubscriptionCalls.h"

#include <cups/cups.h>

#include <algorithm>

#include "platform/cups/cups.h"

namespace lookout::cups {

namespace {

// A request about the server's subscriptions, as this user.
ipp_t *newRequest(ipp_op_t op, const std::string &uri = "ipp://localhost/")
{
    ipp_t *request = ippNewRequest(op);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    return request;
}

ipp_t *aboutId(ipp_op_t op, int id, const std::string &queue = "")
{
    ipp_t *request = queue.empty() ? newRequest(op) : newRequest(op, platform::cups::queueUri(queue));
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", id);
    return request;
}

// Sends the request (and frees it); the answer's status lands in `answer`.
ipp_t *send(ipp_t *request, Answer &answer)
{
    ipp_t *response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    answer.status = response ? ippGetStatusCode(response) : cupsLastError();
    const char *message = nullptr;
    if (!response)
        message = cupsLastErrorString();
    else if (ipp_attribute_t *a = ippFindAttribute(response, "status-message", IPP_TAG_TEXT))
        message = ippGetString(a, 0, nullptr);
    answer.why = std::string(ippErrorString(answer.status)) + (message && *message ? std::string(": ") + message : "");
    return response;
}

// Sends the request; what `read` takes from a good answer, else `none`.
template <class T, class Read> T ask(ipp_t *request, Answer &answer, T none, Read read)
{
    ipp_t *response = send(request, answer);
    T result = answer.ok() ? T(read(response)) : std::move(none);
    ippDelete(response);
    return result;
}

} // namespace

bool Answer::refused() const
{
    return status == IPP_STATUS_ERROR_FORBIDDEN || status == IPP_STATUS_ERROR_NOT_AUTHORIZED
        || status == IPP_STATUS_ERROR_NOT_AUTHENTICATED;
}

int createSubscription(const std::string &queue, std::chrono::seconds lease, const std::string &mark, Answer &answer)
{
    ipp_t *request = newRequest(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS, platform::cups::queueUri(queue));
    ippAddString(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method", nullptr, "ippget");
    ippAddString(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events", nullptr, "job-state-changed");
    ippAddInteger(
        request, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration", static_cast<int>(lease.count()));
    ippAddOctetString(request, IPP_TAG_SUBSCRIPTION, "notify-user-data", mark.data(), static_cast<int>(mark.size()));
    return ask(request, answer, 0, [](ipp_t *response) {
        ipp_attribute_t *a = ippFindAttribute(response, "notify-subscription-id", IPP_TAG_INTEGER);
        return a ? std::max(ippGetInteger(a, 0), 0) : 0;
    });
}

std::optional<SubscriptionRecord> lookUpSubscription(int id, Answer &answer)
{
    ipp_t *request = aboutId(IPP_OP_GET_SUBSCRIPTION_ATTRIBUTES, id);
    static const char *const kWanted[] = {"notify-subscription-id", "notify-subscriber-user-name", "notify-user-data",
        "notify-printer-uri", "notify-lease-duration"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 5, nullptr, kWanted);
    return ask(request, answer, std::optional<SubscriptionRecord>(), [id](ipp_t *response) {
        std::optional<SubscriptionRecord> record;
        for (auto &r : subscriptionRecords(response))
            if (r.id == id)
                record = std::move(r);
        return record;
    });
}

int renewSubscription(const std::string &queue, int id, std::chrono::seconds lease, Answer &answer)
{
    ipp_t *request = aboutId(IPP_OP_RENEW_SUBSCRIPTION, id, queue);
    ippAddInteger(
        request, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration", static_cast<int>(lease.count()));
    return ask(request, answer, -1, [](ipp_t *response) {
        ipp_attribute_t *a = ippFindAttribute(response, "notify-lease-duration", IPP_TAG_INTEGER);
        return a ? ippGetInteger(a, 0) : -1;
    });
}

Answer cancelSubscription(const std::string &queue, int id)
{
    Answer answer;
    ippDelete(send(aboutId(IPP_OP_CANCEL_SUBSCRIPTION, id, queue), answer));
    return answer;
}

std::vector<JobEvent> pullEvents(const std::vector<int> &ids, const std::vector<int> &sequences, Answer &answer)
{
    ipp_t *request = newRequest(IPP_OP_GET_NOTIFICATIONS);
    ippAddIntegers(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-ids", int(ids.size()), ids.data());
    ippAddIntegers(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-sequence-numbers", int(sequences.size()),
        sequences.data());
    return ask(request, answer, std::vector<JobEvent>(), notificationEvents);
}

std::vector<SubscriptionRecord> ownSubscriptions(Answer &answer)
{
    ipp_t *request = newRequest(IPP_OP_GET_SUBSCRIPTIONS);
    ippAddBoolean(request, IPP_TAG_OPERATION, "my-subscriptions", 1);
    static const char *const kWanted[] = {"notify-subscription-id", "notify-subscriber-user-name", "notify-user-data"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, kWanted);
    return ask(request, answer, std::vector<SubscriptionRecord>(), subscriptionRecords);
}

} // namespace lookout::cups
