#include "lookout/CupsQueueSource.h"

#include <cups/cups.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <thread>

#include "lookout/CupsSubscriptionCalls.h"
#include "platform/cups/cups.h"

namespace lookout {

namespace {

// Whether cupsd shows subscription `id` as this user's, with `mark`, on queue
// `name`; its lease beside.
struct Look
{
    enum Holder {
        Ours,
        Foreign,
        Gone,
        Unknown,
    } holder
        = Unknown;
    std::chrono::seconds lease {-1};
    std::string why;
};

Look lookUpAs(const std::string &mark, const std::string &name, int id)
{
    cups::Answer answer;
    const auto record = cups::lookUpSubscription(id, answer);
    Look look;
    look.why = answer.why;
    if (answer.status == IPP_STATUS_ERROR_NOT_FOUND)
        look.holder = Look::Gone;
    else if (answer.refused())
        look.holder = Look::Foreign; // cupsd keeps another user's to itself
    else if (answer.ok() && record) {
        char scheme[32], user[256], host[256], resource[1024];
        int port = 0;
        const bool parsed = httpSeparateURI(HTTP_URI_CODING_ALL, record->printerURI.c_str(), scheme, sizeof scheme,
                                user, sizeof user, host, sizeof host, &port, resource, sizeof resource)
            >= HTTP_URI_STATUS_OK;
        const bool ours
            = record->owner == cupsUser() && record->userData == mark && parsed && resource == "/printers/" + name;
        look.holder = ours ? Look::Ours : Look::Foreign;
        look.lease = std::chrono::seconds(record->lease);
    }
    return look;
}

// Cancels subscription `id` of queue `name` when it is still ours; an empty
// text when done or nothing of ours was left, else why not.
std::string cancelIfOurs(const std::string &mark, const std::string &name, int id)
{
    const Look look = lookUpAs(mark, name, id);
    if (look.holder == Look::Gone || look.holder == Look::Foreign)
        return {};
    if (look.holder == Look::Unknown)
        return look.why;
    const cups::Answer answer = cups::cancelSubscription(name, id);
    return answer.ok() || answer.status == IPP_STATUS_ERROR_NOT_FOUND ? std::string() : answer.why;
}

void warnNotOurs(int id, const std::string &name)
{
    spdlog::warn("CUPS subscription {} of {} is not ours any more (CUPS gave the id to another); left to its holder, "
                 "subscribing again",
        id, name);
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
    , proc_(options.proc)
    , self_(thisProcess(proc_))
    , mark_(formatMark(self_))
{
    if (leftoversPending_ && (self_.boot.empty() || !self_.pidNamespace))
        spdlog::warn("this boot or pid namespace cannot be read from {}: subscriptions earlier runs left in CUPS are "
                     "left to their leases",
            proc_);
}

CupsQueueSource::~CupsQueueSource() { close(kEndLimit); }

bool CupsQueueSource::close(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<std::pair<std::string, int>> held;
    {
        std::unique_lock lock(mutex_);
        if (closed_)
            return true;
        closed_ = true;
        for (const auto &[name, s] : subscriptions_)
            if (s.id)
                held.emplace_back(name, s.id);
        held.insert(held.end(), uncancelled_.begin(), uncancelled_.end());
        subscriptions_.clear();
        uncancelled_.clear();
        // One being made sees closed_ and cancels its own (bounded as the
        // cancels below: a cupsd that hangs holds it).
        if (!idle_.wait_until(lock, deadline, [this] { return making_ == 0; }))
            spdlog::error("a CUPS subscription was still being made as the monitor ended; it ends with its lease");
    }
    if (held.empty())
        return true;
    // A cupsd that hangs never answers: the worker is left to it, and what
    // it could not cancel ends with its lease (or at the next start).
    struct Work
    {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::vector<std::string> failures;
    };
    auto work = std::make_shared<Work>();
    std::thread([work, held, mark = mark_] {
        std::vector<std::string> failures;
        for (const auto &[name, id] : held)
            if (const std::string why = cancelIfOurs(mark, name, id); !why.empty())
                failures.push_back(
                    "CUPS subscription " + std::to_string(id) + " of " + name + " not cancelled: " + why);
        std::lock_guard lock(work->mutex);
        work->failures = std::move(failures);
        work->finished = true;
        work->done.notify_all();
    }).detach();
    std::unique_lock lock(work->mutex);
    if (!work->done.wait_until(lock, deadline, [&] { return work->finished; })) {
        spdlog::error("CUPS did not answer the cancels of {} subscriptions within {} ms; they end with their lease",
            held.size(), limit.count());
        return false;
    }
    for (const auto &failure : work->failures)
        spdlog::error("{}", failure);
    return true;
}

std::optional<std::vector<QueueRecord>> CupsQueueSource::queues()
{
    // Before anything is subscribed; tried again while cupsd cannot tell.
    if (leftoversPending_ && cancelLeftovers())
        leftoversPending_ = false;
    auto result = platform::cups::queueList();
    if (!result) {
        const std::string why = result.error.message + " (" + platform::cups::statusText(result.error.status) + ")";
        {
            std::lock_guard lock(mutex_);
            listError_ = why;
        }
        if (episodes_.failed("list"))
            spdlog::error("CUPS queue list failed: {}", why);
        return std::nullopt;
    }
    if (episodes_.succeeded("list")) {
        spdlog::info("CUPS queue list read again");
        // cupsd may have started anew meanwhile and given the ids out again:
        // each is looked at (and renewed) before it is trusted.
        const Time now = clock_();
        std::lock_guard lock(mutex_);
        for (auto &[name, s] : subscriptions_)
            s.renewAt = std::min(s.renewAt, now);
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
    retryCancels();
    renewDue();
    return list;
}

std::string CupsQueueSource::listError() const
{
    std::lock_guard lock(mutex_);
    return listError_;
}

CupsQueueSource::Time CupsQueueSource::renewTime(Time now, std::chrono::seconds granted) const
{
    // A lease of 0 never runs out; one cupsd did not tell is taken as asked.
    if (granted.count() < 0)
        granted = lease_;
    return granted.count() > 0 ? now + granted / 2 : Time::max();
}

CupsQueueSource::Made CupsQueueSource::subscribe(const std::string &name)
{
    cups::Answer answer;
    const int id = cups::createSubscription(name, lease_, mark_, answer);
    if (!id) {
        if (episodes_.failed("subscribe " + name))
            spdlog::error("CUPS subscription of {} refused: {}", name, answer.why);
        return {};
    }
    if (episodes_.succeeded("subscribe " + name))
        spdlog::info("CUPS subscription of {} made again", name);
    // The answer holds only the id: the lease cupsd granted is looked up. One
    // that cannot be looked at now is looked at again at the next check.
    const Look look = lookUpAs(mark_, name, id);
    const Time now = clock_();
    return {id, look.holder == Look::Ours ? renewTime(now, look.lease) : now};
}

bool CupsQueueSource::registerQueue(const std::string &name)
{
    const Making making(*this);
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return false;
    }
    const Made made = subscribe(name);
    if (!made.id)
        return false;
    int previous = 0;
    bool closed;
    {
        std::lock_guard lock(mutex_);
        closed = closed_;
        if (!closed) {
            Subscription &s = subscriptions_[name];
            previous = s.id;
            s = Subscription {made.id, 1, made.renewAt};
        }
    }
    if (closed) {
        cancel(name, made.id);
        return false;
    }
    if (previous)
        cancel(name, previous);
    return true;
}

CupsQueueSource::Making::Making(CupsQueueSource &source)
    : source_(source)
{
    std::lock_guard lock(source_.mutex_);
    ++source_.making_;
}

CupsQueueSource::Making::~Making()
{
    std::lock_guard lock(source_.mutex_);
    if (--source_.making_ == 0)
        source_.idle_.notify_all();
}

void CupsQueueSource::resubscribe(const std::string &name, int old)
{
    const Making making(*this);
    replace(name, old, subscribe(name));
}

void CupsQueueSource::replace(const std::string &name, int old, const Made &made)
{
    {
        std::lock_guard lock(mutex_);
        auto it = subscriptions_.find(name);
        if (!closed_ && it != subscriptions_.end() && it->second.id == old) {
            // A new subscription counts its events from 1; the jobs already
            // signalled stay, as cupsd never gives a job id twice.
            it->second = Subscription {made.id, 1, made.renewAt};
            return;
        }
    }
    if (made.id)
        cancel(name, made.id);
}

void CupsQueueSource::cancel(const std::string &name, int id, bool retry)
{
    const std::string why = cancelIfOurs(mark_, name, id);
    if (why.empty()) {
        if (retry)
            spdlog::info("CUPS subscription {} of {} cancelled", id, name);
        return;
    }
    std::lock_guard lock(mutex_);
    if (uncancelled_.insert({name, id}).second && !retry)
        spdlog::error("CUPS subscription {} of {} not cancelled: {}; tried again once CUPS answers", id, name, why);
}

void CupsQueueSource::retryCancels()
{
    std::set<std::pair<std::string, int>> again;
    {
        std::lock_guard lock(mutex_);
        again.swap(uncancelled_);
    }
    for (const auto &[name, id] : again)
        cancel(name, id, true);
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
        // Only what is still ours is renewed.
        const Look look = lookUpAs(mark_, name, id);
        Look::Holder holder = look.holder;
        std::string why = look.why;
        if (holder == Look::Ours) {
            cups::Answer answer;
            const int granted = cups::renewSubscription(name, id, lease_, answer);
            if (answer.ok()) {
                if (episodes_.succeeded("renew " + name))
                    spdlog::info("CUPS subscription {} of {} renewed again", id, name);
                std::lock_guard lock(mutex_);
                auto it = subscriptions_.find(name);
                if (it != subscriptions_.end() && it->second.id == id)
                    it->second.renewAt = renewTime(now, granted >= 0 ? std::chrono::seconds(granted) : look.lease);
                continue;
            }
            if (answer.status == IPP_STATUS_ERROR_NOT_FOUND)
                holder = Look::Gone;
            why = answer.why;
        }
        if (holder == Look::Gone) {
            spdlog::warn("CUPS subscription {} of {} has ended (its lease ran out); subscribing again", id, name);
        } else if (holder == Look::Foreign) {
            warnNotOurs(id, name);
        } else {
            if (episodes_.failed("renew " + name))
                spdlog::error("CUPS subscription {} of {} not renewed: {}; tried again at each check", id, name, why);
            continue;
        }
        lost.emplace_back(name, id);
    }
    for (const auto &[name, old] : lost)
        resubscribe(name, old);
}

bool CupsQueueSource::verifyAll()
{
    std::vector<std::pair<std::string, int>> live;
    {
        std::lock_guard lock(mutex_);
        for (auto &[name, s] : subscriptions_)
            if (s.id)
                live.emplace_back(name, s.id);
    }
    bool replaced = false;
    for (const auto &[name, id] : live) {
        const Look look = lookUpAs(mark_, name, id);
        if (look.holder == Look::Unknown)
            break; // cupsd does not answer: nothing more to learn now
        if (look.holder == Look::Ours)
            continue;
        if (look.holder == Look::Gone)
            spdlog::warn("CUPS subscription {} of {} is gone; subscribing again", id, name);
        else
            warnNotOurs(id, name);
        resubscribe(name, id);
        replaced = true;
    }
    return replaced;
}

std::vector<std::string> CupsQueueSource::takeSignals()
{
    renewDue();
    std::map<int, std::string> names;
    std::vector<int> ids, sequences;
    const auto held = [&] {
        names.clear();
        ids.clear();
        sequences.clear();
        std::lock_guard lock(mutex_);
        for (auto &[name, s] : subscriptions_)
            if (s.id) {
                ids.push_back(s.id);
                sequences.push_back(s.nextSequence);
                names[s.id] = name;
            }
        return !ids.empty();
    };
    if (!held())
        return {};
    cups::Answer answer;
    std::vector<JobEvent> events = cups::pullEvents(ids, sequences, answer);
    // Refused as a whole (one id gone, or given to another user): find which,
    // subscribe its queue again and pull once more.
    if (!answer.ok() && verifyAll() && held())
        events = cups::pullEvents(ids, sequences, answer);
    if (!answer.ok()) {
        if (episodes_.failed("pull"))
            spdlog::error("CUPS job events not read: {}", answer.why);
        return {};
    }
    if (episodes_.succeeded("pull"))
        spdlog::info("CUPS job events read again");

    std::vector<std::string> signals;
    std::vector<std::pair<std::string, int>> strangers;
    {
        std::lock_guard lock(mutex_);
        for (const auto &e : events) {
            auto name = names.find(e.subscription);
            if (name == names.end())
                continue;
            auto it = subscriptions_.find(name->second);
            if (it == subscriptions_.end() || it->second.id != e.subscription)
                continue;
            // Another's events under an id cupsd gave out again: none is ours.
            if (e.userData != mark_ || (!e.printerName.empty() && e.printerName != it->first)) {
                if (std::find(strangers.begin(), strangers.end(), std::pair(it->first, e.subscription))
                    == strangers.end())
                    strangers.emplace_back(it->first, e.subscription);
                continue;
            }
            Subscription &s = it->second;
            if (e.sequence >= s.nextSequence)
                s.nextSequence = e.sequence + 1;
            if (e.event != "job-state-changed" || e.jobState != IPP_JSTATE_PROCESSING)
                continue;
            // A job reports "processing" again when its state reasons change,
            // and again when cupsd starts anew; it starts only once.
            std::vector<int> &started = signalled_[it->first];
            if (std::find(started.begin(), started.end(), e.job) != started.end())
                continue;
            started.push_back(e.job);
            if (started.size() > 64)
                started.erase(started.begin());
            signals.push_back(it->first);
        }
    }
    for (const auto &[name, id] : strangers) {
        spdlog::warn("CUPS subscription {} of {} carries another's events (CUPS gave the id to another); left to its "
                     "holder, subscribing again",
            id, name);
        resubscribe(name, id);
    }
    return signals;
}

std::optional<int> CupsQueueSource::cancelLeftovers()
{
    cups::Answer answer;
    const std::vector<SubscriptionRecord> records = cups::ownSubscriptions(answer);
    if (!answer.ok()) {
        if (answer.status == IPP_STATUS_ERROR_NOT_FOUND)
            return 0;
        if (episodes_.failed("leftovers"))
            spdlog::error("CUPS subscriptions not listed: {}", answer.why);
        return std::nullopt;
    }
    episodes_.succeeded("leftovers");

    std::vector<int> own;
    {
        std::lock_guard lock(mutex_);
        for (auto &[name, s] : subscriptions_)
            own.push_back(s.id);
    }
    int cancelled = 0;
    for (const auto &r : records) {
        const auto mark = readMark(r.userData);
        if (!mark || r.owner != cupsUser() || std::find(own.begin(), own.end(), r.id) != own.end())
            continue;
        if (judgeMark(*mark, self_, proc_) != MarkFate::Gone)
            continue; // a monitor that runs, or one this process cannot judge
        const cups::Answer done = cups::cancelSubscription("", r.id);
        if (!done.ok() && done.status != IPP_STATUS_ERROR_NOT_FOUND) {
            spdlog::error("CUPS subscription {} left by an earlier run not cancelled: {}", r.id, done.why);
            continue;
        }
        spdlog::info("CUPS subscription {} left by an earlier run (process {}) cancelled", r.id, mark->pid);
        ++cancelled;
    }
    return cancelled;
}

} // namespace lookout
