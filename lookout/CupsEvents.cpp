#include "lookout/CupsEvents.h"

#include <string_view>

namespace lookout {

namespace {

int integer(ipp_attribute_t *attr)
{
    const ipp_tag_t tag = ippGetValueTag(attr);
    return tag == IPP_TAG_INTEGER || tag == IPP_TAG_ENUM ? ippGetInteger(attr, 0) : 0;
}

std::string text(ipp_attribute_t *attr)
{
    const char *value = ippGetString(attr, 0, nullptr);
    return value ? value : "";
}

std::string octets(ipp_attribute_t *attr)
{
    int length = 0;
    const void *data = ippGetValueTag(attr) == IPP_TAG_STRING ? ippGetOctetString(attr, 0, &length) : nullptr;
    return data && length > 0 ? std::string(static_cast<const char *>(data), static_cast<std::size_t>(length)) : "";
}

// Calls `take` for each attribute of the groups tagged `group`, and `end`
// after each such group; groups are separated by attributes without a name.
template <class Take, class End> void eachGroup(ipp_t *response, ipp_tag_t group, Take take, End end)
{
    bool inGroup = false;
    for (ipp_attribute_t *a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
        const char *name = ippGetName(a);
        if (!name || ippGetGroupTag(a) != group) {
            if (inGroup)
                end();
            inGroup = false;
            continue;
        }
        inGroup = true;
        take(std::string_view(name), a);
    }
    if (inGroup)
        end();
}

} // namespace

std::vector<JobEvent> notificationEvents(ipp_t *response)
{
    std::vector<JobEvent> events;
    if (!response)
        return events;
    JobEvent e;
    eachGroup(
        response, IPP_TAG_EVENT_NOTIFICATION,
        [&e](std::string_view name, ipp_attribute_t *a) {
            if (name == "notify-subscription-id")
                e.subscription = integer(a);
            else if (name == "notify-sequence-number")
                e.sequence = integer(a);
            else if (name == "notify-subscribed-event")
                e.event = text(a);
            else if (name == "job-state")
                e.jobState = integer(a);
            else if (name == "notify-job-id")
                e.job = integer(a);
            else if (name == "printer-name")
                e.printerName = text(a);
            else if (name == "notify-user-data")
                e.userData = octets(a);
        },
        [&] {
            events.push_back(std::move(e));
            e = {};
        });
    return events;
}

std::vector<SubscriptionRecord> subscriptionRecords(ipp_t *response)
{
    std::vector<SubscriptionRecord> records;
    if (!response)
        return records;
    SubscriptionRecord r;
    eachGroup(
        response, IPP_TAG_SUBSCRIPTION,
        [&r](std::string_view name, ipp_attribute_t *a) {
            if (name == "notify-subscription-id")
                r.id = integer(a);
            else if (name == "notify-subscriber-user-name")
                r.owner = text(a);
            else if (name == "notify-user-data")
                r.userData = octets(a);
            else if (name == "notify-printer-uri")
                r.printerURI = text(a);
            else if (name == "notify-lease-duration" && ippGetValueTag(a) == IPP_TAG_INTEGER)
                r.lease = ippGetInteger(a, 0);
        },
        [&] {
            if (r.id > 0)
                records.push_back(std::move(r));
            r = {};
        });
    return records;
}

} // namespace lookout
