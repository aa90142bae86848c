#include "lookout/CupsQueueSource.h"

#include <cups/cups.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "lookout/CupsEvents.h"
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

// A request about subscription `id` of queue `name` (its URI; the server's
// when empty), as this user.
ipp_t *subscriptionRequest(ipp_op_t op, const std::string &name, int id)
{
    ipp_t *request = ippNewRequest(op);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
        name.empty() ? "ipp://localhost/" : printerURI(name).c_str());
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    return request;
}

// The status of an answer, or why there was none.
ipp_status_t statusOf(ipp_t *response) { return response ? ippGetStatusCode(response) : cupsLastError(); }

bool succeeded(ipp_status_t status) { return status <= IPP_STATUS_OK_EVENTS_COMPLETE; }

std::string why(ipp_t *response)
{
    const ipp_status_t status = statusOf(response);
    const char *message = nullptr;
    if (response)
        if (ipp_attribute_t *a = ippFindAttribute(response, "status-message", IPP_TAG_TEXT))
            message = ippGetString(a, 0, nullptr);
    if (!response)
        message = cupsLastErrorString();
    return std::string(ippErrorString(status)) + (message && *message ? std::string(": ") + message : "");
}

// The program a process runs ("" when it cannot be read); a program replaced
// on disk since it started still counts as itself.
std::string programOf(const std::string &pid)
{
    std::error_code ec;
    std::string path = std::filesystem::read_symlink("/proc/" + pid + "/exe", ec).string();
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted))
        path.resize(path.size() - kDeleted.size());
    return path;
}

} // namespace

CupsQueueSource::CupsQueueSource()
    : CupsQueueSource(Options {})
{
}

CupsQueueSource::CupsQueueSource(Options options)
    : lease_(options.lease)
    , clock_(options.clock ? std::move(options.clock) : [] { return std::chrono::system_clock::now(); })
    , leftoversPending_(options.cancelLeftovers)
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
    // Before anything is subscribed; tried again while cupsd cannot tell.
    if (leftoversPending_ && cancelLeftovers())
        leftoversPending_ = false;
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

CupsQueueSource::Time CupsQueueSource::renewTime(Time now, std::chrono::seconds granted) const
{
    // A lease of 0 never runs out.
    return granted.count() > 0 ? now + granted / 2 : Time::max();
}

int CupsQueueSource::subscribe(const std::string &name)
{
    ipp_t *request = ippNewRequest(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerURI(name).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method", nullptr, "ippget");
    ippAddString(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events", nullptr, "job-state-changed");
    ippAddInteger(
        request, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration", static_cast<int>(lease_.count()));
    const std::string mark = subscriptionMark(getpid());
    ippAddOctetString(request, IPP_TAG_SUBSCRIPTION, "notify-user-data", mark.data(), static_cast<int>(mark.size()));
    ipp_t *response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    int id = 0;
    if (succeeded(statusOf(response)))
        if (ipp_attribute_t *a = ippFindAttribute(response, "notify-subscription-id", IPP_TAG_INTEGER))
            id = ippGetInteger(a, 0);
    if (id <= 0)
        spdlog::error("CUPS subscription of {} refused: {}", name, why(response));
    ippDelete(response);
    return std::max(id, 0);
}

bool CupsQueueSource::registerQueue(const std::string &name)
{
    const int id = subscribe(name);
    if (id == 0)
        return false;
    int previous = 0;
    {
        std::lock_guard lock(mutex_);
        Subscription &s = subscriptions_[name];
        previous = s.id;
        s = Subscription {};
        s.id = id;
        s.renewAt = renewTime(clock_(), lease_);
    }
    if (previous)
        cancel(name, previous);
    return true;
}

void CupsQueueSource::replace(const std::string &name, int old, int id)
{
    {
        std::lock_guard lock(mutex_);
        auto it = subscriptions_.find(name);
        if (it != subscriptions_.end() && it->second.id == old) {
            // A new subscription counts its events from 1; the jobs already
            // signalled stay, as cupsd never gives a job id twice.
            it->second.id = id;
            it->second.nextSequence = 1;
            it->second.renewAt = renewTime(clock_(), lease_);
            return;
        }
    }
    if (id)
        cancel(name, id);
}

void CupsQueueSource::cancel(const std::string &name, int id)
{
    ipp_t *response = cupsDoRequest(CUPS_HTTP_DEFAULT, subscriptionRequest(IPP_OP_CANCEL_SUBSCRIPTION, name, id), "/");
    const ipp_status_t status = statusOf(response);
    if (!succeeded(status) && status != IPP_STATUS_ERROR_NOT_FOUND)
        spdlog::error("CUPS subscription {} of {} not cancelled: {}", id, name, why(response));
    ippDelete(response);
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
    if (id)
        cancel(name, id);
}

void CupsQueueSource::renewDue()
{
    const Time now = clock_();
    std::vector<std::pair<std::string, int>> due, lost;
    {
        std::lock_guard lock(mutex_);
        for (auto &[name, s] : subscriptions_)
            if (s.id == 0)
                lost.emplace_back(name, 0);
            else if (now >= s.renewAt)
                due.emplace_back(name, s.id);
    }
    for (const auto &[name, id] : due) {
        ipp_t *request = subscriptionRequest(IPP_OP_RENEW_SUBSCRIPTION, name, id);
        ippAddInteger(
            request, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration", static_cast<int>(lease_.count()));
        ipp_t *response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
        const ipp_status_t status = statusOf(response);
        if (succeeded(status)) {
            // The lease cupsd granted, which may be shorter than asked.
            std::chrono::seconds granted = lease_;
            if (ipp_attribute_t *a = ippFindAttribute(response, "notify-lease-duration", IPP_TAG_INTEGER))
                granted = std::chrono::seconds(ippGetInteger(a, 0));
            std::lock_guard lock(mutex_);
            auto it = subscriptions_.find(name);
            if (it != subscriptions_.end() && it->second.id == id)
                it->second.renewAt = renewTime(now, granted);
        } else if (status == IPP_STATUS_ERROR_NOT_FOUND) {
            spdlog::warn("CUPS subscription {} of {} has ended (its lease ran out); subscribing again", id, name);
            lost.emplace_back(name, id);
        } else {
            spdlog::error("CUPS subscription {} of {} not renewed: {}; tried again at the next list", id, name,
                why(response));
        }
        ippDelete(response);
    }
    for (const auto &[name, old] : lost)
        replace(name, old, subscribe(name));
}

bool CupsQueueSource::reviveGone()
{
    std::vector<std::pair<std::string, int>> live, gone;
    {
        std::lock_guard lock(mutex_);
        for (auto &[name, s] : subscriptions_)
            if (s.id)
                live.emplace_back(name, s.id);
    }
    for (const auto &[name, id] : live) {
        ipp_t *response
            = cupsDoRequest(CUPS_HTTP_DEFAULT, subscriptionRequest(IPP_OP_GET_SUBSCRIPTION_ATTRIBUTES, "", id), "/");
        const ipp_status_t status = statusOf(response);
        ippDelete(response);
        if (status == IPP_STATUS_ERROR_NOT_FOUND)
            gone.emplace_back(name, id);
        else if (!succeeded(status)) {
            spdlog::error("CUPS subscription {} of {} not looked up: {}", id, name, ippErrorString(status));
            return false;
        }
    }
    if (gone.empty()) {
        spdlog::error("CUPS job events refused, yet every subscription is known");
        return false;
    }
    for (const auto &[name, id] : gone) {
        spdlog::warn("CUPS subscription {} of {} is gone; subscribing again", id, name);
        replace(name, id, subscribe(name));
    }
    return true;
}

ipp_t *CupsQueueSource::pull(std::map<int, std::string> &names)
{
    std::vector<int> ids, sequences;
    names.clear();
    {
        std::lock_guard lock(mutex_);
        for (auto &[name, s] : subscriptions_)
            if (s.id) {
                ids.push_back(s.id);
                sequences.push_back(s.nextSequence);
                names[s.id] = name;
            }
    }
    if (ids.empty())
        return nullptr;
    ipp_t *request = ippNewRequest(IPP_OP_GET_NOTIFICATIONS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddIntegers(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-ids", int(ids.size()), ids.data());
    ippAddIntegers(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-sequence-numbers", int(sequences.size()),
        sequences.data());
    ipp_t *response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    if (!response)
        spdlog::error("CUPS job events not read: {}", why(nullptr));
    return response;
}

std::vector<std::string> CupsQueueSource::takeSignals()
{
    std::map<int, std::string> names;
    ipp_t *response = pull(names);
    if (response && ippGetStatusCode(response) == IPP_STATUS_ERROR_NOT_FOUND) {
        // One unknown id fails the whole request: find it, then pull again.
        spdlog::warn("CUPS job events refused: {}", why(response));
        ippDelete(response);
        response = reviveGone() ? pull(names) : nullptr;
    }
    std::vector<std::string> signals;
    if (!response)
        return signals;
    if (!succeeded(ippGetStatusCode(response))) {
        spdlog::error("CUPS job events not read: {}", why(response));
        ippDelete(response);
        return signals;
    }
    const std::vector<JobEvent> events = notificationEvents(response);
    ippDelete(response);

    std::lock_guard lock(mutex_);
    for (const auto &e : events) {
        auto name = names.find(e.subscription);
        if (name == names.end())
            continue;
        auto it = subscriptions_.find(name->second);
        if (it == subscriptions_.end() || it->second.id != e.subscription)
            continue;
        Subscription &s = it->second;
        if (e.sequence >= s.nextSequence)
            s.nextSequence = e.sequence + 1;
        if (e.event != "job-state-changed" || e.jobState != IPP_JSTATE_PROCESSING)
            continue;
        // A job reports "processing" again when its state reasons change; it
        // starts only once.
        if (std::find(s.startedJobs.begin(), s.startedJobs.end(), e.job) != s.startedJobs.end())
            continue;
        s.startedJobs.push_back(e.job);
        if (s.startedJobs.size() > 64)
            s.startedJobs.erase(s.startedJobs.begin());
        signals.push_back(it->first);
    }
    return signals;
}

std::optional<int> CupsQueueSource::cancelLeftovers()
{
    ipp_t *request = ippNewRequest(IPP_OP_GET_SUBSCRIPTIONS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddBoolean(request, IPP_TAG_OPERATION, "my-subscriptions", 1);
    static const char *const kWanted[]
        = {"notify-subscription-id", "notify-subscriber-user-name", "notify-user-data"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, kWanted);
    ipp_t *response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    const ipp_status_t status = statusOf(response);
    if (!succeeded(status)) {
        const bool none = status == IPP_STATUS_ERROR_NOT_FOUND;
        if (!none)
            spdlog::error("CUPS subscriptions not listed: {}", why(response));
        ippDelete(response);
        return none ? std::optional(0) : std::nullopt;
    }
    const std::vector<SubscriptionRecord> records = subscriptionRecords(response);
    ippDelete(response);

    std::vector<int> own;
    {
        std::lock_guard lock(mutex_);
        for (auto &[name, s] : subscriptions_)
            own.push_back(s.id);
    }
    const std::string self = programOf("self");
    int cancelled = 0;
    for (const auto &r : records) {
        const auto pid = markedPid(r.userData);
        if (!pid || r.owner != cupsUser() || std::find(own.begin(), own.end(), r.id) != own.end())
            continue;
        if (*pid != getpid() && !self.empty() && programOf(std::to_string(*pid)) == self)
            continue; // another monitor that runs
        cancel("", r.id);
        spdlog::info("CUPS subscription {} left by an earlier run (process {}) cancelled", r.id, *pid);
        ++cancelled;
    }
    return cancelled;
}

} // namespace lookout
