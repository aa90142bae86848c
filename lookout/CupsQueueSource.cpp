#include "lookout/CupsQueueSource.h"

#include <cups/cups.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "platform/cups/cups.h"

namespace lookout {

namespace {

std::string printerURI(const std::string &name)
{
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(
        HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s", name.c_str());
    return uri;
}

std::string text(ipp_attribute_t *attr)
{
    const char *value = attr ? ippGetString(attr, 0, nullptr) : nullptr;
    return value ? value : "";
}

} // namespace

CupsQueueSource::CupsQueueSource(std::chrono::seconds lease)
    : lease_(lease)
{
}

CupsQueueSource::~CupsQueueSource()
{
    std::vector<std::string> names;
    {
        std::lock_guard lock(mutex_);
        for (auto &[name, s] : subscriptions_)
            names.push_back(name);
    }
    for (const auto &name : names)
        cancelQueue(name);
}

std::optional<std::vector<QueueRecord>> CupsQueueSource::queues()
{
    auto result = platform::cups::queueList();
    if (!result) {
        spdlog::error(
            "CUPS queue list failed: {} ({})", result.error.message, platform::cups::statusText(result.error.status));
        return std::nullopt;
    }
    std::vector<QueueRecord> list;
    for (const auto &queue : *result) {
        QueueRecord record;
        record.name = queue.at("printer-name");
        if (record.name.empty())
            continue;
        record.info = queue.at("printer-info");
        record.makeAndModel = queue.at("printer-make-and-model");
        record.deviceURI = queue.at("device-uri");
        list.push_back(std::move(record));
    }
    renewDue();
    return list;
}

bool CupsQueueSource::registerQueue(const std::string &name)
{
    ipp_t *request = ippNewRequest(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerURI(name).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method", nullptr, "ippget");
    ippAddString(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events", nullptr, "job-state-changed");
    ippAddInteger(
        request, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration", static_cast<int>(lease_.count()));
    ipp_t *response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    int id = 0;
    if (response) {
        if (ippGetStatusCode(response) <= IPP_STATUS_OK_EVENTS_COMPLETE)
            if (ipp_attribute_t *a = ippFindAttribute(response, "notify-subscription-id", IPP_TAG_INTEGER))
                id = ippGetInteger(a, 0);
        ippDelete(response);
    }
    if (id <= 0) {
        spdlog::error("CUPS subscription of {} refused: {}", name, cupsLastErrorString());
        return false;
    }
    std::lock_guard lock(mutex_);
    Subscription s;
    s.id = id;
    s.renewed = std::chrono::steady_clock::now();
    subscriptions_[name] = std::move(s);
    return true;
}

void CupsQueueSource::cancelQueue(const std::string &name)
{
    int id;
    {
        std::lock_guard lock(mutex_);
        auto it = subscriptions_.find(name);
        if (it == subscriptions_.end())
            return;
        id = it->second.id;
        subscriptions_.erase(it);
    }
    ipp_t *request = ippNewRequest(IPP_OP_CANCEL_SUBSCRIPTION);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerURI(name).c_str());
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippDelete(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"));
}

void CupsQueueSource::renewDue()
{
    std::vector<std::pair<std::string, int>> due;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(mutex_);
        for (auto &[name, s] : subscriptions_)
            if (now - s.renewed >= lease_ / 2) {
                due.emplace_back(name, s.id);
                s.renewed = now;
            }
    }
    for (const auto &[name, id] : due) {
        ipp_t *request = ippNewRequest(IPP_OP_RENEW_SUBSCRIPTION);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerURI(name).c_str());
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", id);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
        ippAddInteger(
            request, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration", static_cast<int>(lease_.count()));
        ippDelete(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"));
    }
}

std::vector<std::string> CupsQueueSource::takeSignals()
{
    std::vector<int> ids, sequences;
    std::map<int, std::string> names;
    {
        std::lock_guard lock(mutex_);
        for (auto &[name, s] : subscriptions_) {
            ids.push_back(s.id);
            sequences.push_back(s.nextSequence);
            names[s.id] = name;
        }
    }
    if (ids.empty())
        return {};
    ipp_t *request = ippNewRequest(IPP_OP_GET_NOTIFICATIONS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddIntegers(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-ids", int(ids.size()), ids.data());
    ippAddIntegers(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-sequence-numbers", int(sequences.size()),
        sequences.data());
    ipp_t *response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    std::vector<std::string> signals;
    if (!response)
        return signals;

    // Event groups: each holds its subscription, sequence number, event and job state.
    struct Event
    {
        int id = 0, sequence = 0, state = 0, job = 0;
        std::string event;
    } e;
    std::map<int, int> highest;
    std::vector<Event> started;
    auto flush = [&] {
        if (e.id > 0 && names.count(e.id)) {
            highest[e.id] = std::max(highest[e.id], e.sequence);
            if (e.event == "job-state-changed" && e.state == IPP_JSTATE_PROCESSING)
                started.push_back(e);
        }
        e = {};
    };
    for (ipp_attribute_t *a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
        const char *name = ippGetName(a);
        if (!name) {
            flush();
            continue;
        }
        if (ippGetGroupTag(a) != IPP_TAG_EVENT_NOTIFICATION)
            continue;
        const std::string n = name;
        if (n == "notify-subscription-id")
            e.id = ippGetInteger(a, 0);
        else if (n == "notify-sequence-number")
            e.sequence = ippGetInteger(a, 0);
        else if (n == "notify-subscribed-event")
            e.event = text(a);
        else if (n == "job-state")
            e.state = ippGetInteger(a, 0);
        else if (n == "notify-job-id")
            e.job = ippGetInteger(a, 0);
    }
    flush();
    ippDelete(response);
    std::lock_guard lock(mutex_);
    for (auto &[id, seq] : highest)
        for (auto &[name, s] : subscriptions_)
            if (s.id == id && seq >= s.nextSequence)
                s.nextSequence = seq + 1;
    // A job reports "processing" again when its state reasons change; it
    // starts only once.
    for (const auto &event : started) {
        auto it = subscriptions_.find(names[event.id]);
        if (it == subscriptions_.end())
            continue;
        auto &jobs = it->second.startedJobs;
        if (std::find(jobs.begin(), jobs.end(), event.job) != jobs.end())
            continue;
        jobs.push_back(event.job);
        if (jobs.size() > 64)
            jobs.erase(jobs.begin());
        signals.push_back(it->first);
    }
    return signals;
}

} // namespace lookout
