#include "QMCOM/testing/FakeFramework.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "QMCOM/Code/Private/QMCCommon.h"
#include "QMCOM/Code/Public/NSString+QMC.h"
#include "QMCOM/Code/Public/QMCServer.h"
#include "platform/dispatch/dispatch.h"

namespace qmc::testing {

namespace {

constexpr auto kLongestWait = std::chrono::seconds(30);
constexpr std::string_view kEnterACL = "@PJL ENTER LANGUAGE=ACL\r\n";
constexpr uint32_t kAllOnes = 0xFFFFFFFF;

uint16_t bigEndian(const Bytes &bytes, std::size_t at) { return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]); }

// The ACL packet inside a request: after the PJL language switch when there
// is one, else the request itself.
std::optional<std::size_t> aclStart(const Bytes &packet)
{
    auto it = std::search(packet.begin(), packet.end(), kEnterACL.begin(), kEnterACL.end());
    const std::size_t at = it == packet.end() ? 0 : static_cast<std::size_t>(it - packet.begin()) + kEnterACL.size();
    if (packet.size() < at + 16 || packet[at] != 0x00 || packet[at + 1] != 0xAC)
        return std::nullopt;
    return at;
}

Request makeRequest(Request::Kind kind, std::string target = {}, uint32_t command = 0)
{
    Request request;
    request.kind = kind;
    request.target = std::move(target);
    request.command = command;
    return request;
}

std::optional<QMCError> errorFor(uint32_t code) { return QMCCommon::errorFromQMCOMError(code); }

std::string kindName(Request::Kind kind)
{
    switch (kind) {
    case Request::Kind::USBSearchStart:
        return "usb.search.start";
    case Request::Kind::USBSearchStop:
        return "usb.search.stop";
    case Request::Kind::NetSearchStart:
        return "net.search.start";
    case Request::Kind::NetSearchStop:
        return "net.search.stop";
    case Request::Kind::USBACL:
        return "usb.acl";
    case Request::Kind::USBControl:
        return "usb.control";
    case Request::Kind::NetStatus:
        return "net.status";
    }
    return "?";
}

} // namespace

Bytes aclReplyHead(uint16_t command, uint16_t result, uint16_t dataLength)
{
    Bytes head(16, 0);
    head[1] = 0xAC;
    head[2] = static_cast<uint8_t>(command >> 8);
    head[3] = static_cast<uint8_t>(command);
    head[4] = static_cast<uint8_t>(result >> 8);
    head[5] = static_cast<uint8_t>(result);
    head[6] = static_cast<uint8_t>(dataLength >> 8);
    head[7] = static_cast<uint8_t>(dataLength);
    return head;
}

std::vector<ACLAnswerCase> aclAnswerCases(uint16_t command)
{
    const uint16_t other = command == 0xFF81 ? 0xFF84 : 0xFF81;
    return {
        {"the printer answers", Reply::head(aclReplyHead(command, 0)), true, false},
        {"another command's answer only", Reply::head(aclReplyHead(other, 0)), false, false},
        {"the printer is gone", Reply::error(kNotInitialized), false, false},
        {"no answer within the time-out", Reply::silent(), false, true},
    };
}

Reply Reply::head(Bytes head, Bytes data)
{
    Reply r;
    r.heads.push_back(std::move(head));
    r.data = std::move(data);
    return r;
}
Reply Reply::bytes(Bytes data)
{
    Reply r;
    r.data = std::move(data);
    r.format = QMCInfoFormatRAW;
    return r;
}
Reply Reply::json(const std::string &text)
{
    Reply r;
    r.data.assign(text.begin(), text.end());
    return r;
}
Reply Reply::raw(Bytes data) { return bytes(std::move(data)); }
Reply Reply::error(uint32_t code)
{
    Reply r;
    r.code = code;
    return r;
}
Reply Reply::silent()
{
    Reply r;
    r.afterMs.reset();
    return r;
}
Reply Reply::after(uint64_t ms) const
{
    Reply r = *this;
    r.afterMs = ms;
    return r;
}
Reply Reply::always() const
{
    Reply r = *this;
    r.repeat = true;
    return r;
}
Reply Reply::afterHead(Bytes stale) const
{
    Reply r = *this;
    r.heads.insert(r.heads.begin(), std::move(stale));
    return r;
}

std::string Request::text() const
{
    const std::string kind = kindName(this->kind);
    switch (this->kind) {
    case Kind::USBACL:
        return fmt::format("{} 0x{:04X} {} {}ms", kind, command, target, timeoutMs);
    case Kind::USBControl:
        return fmt::format("{} bRequest={} {} {}ms", kind, command, target, timeoutMs);
    case Kind::NetStatus:
        return fmt::format("{} {} port={} oid={} type={}", kind, target, port, oid, command);
    default:
        return target.empty() ? kind : kind + " " + target;
    }
}

// Everything the services and the test share; the services and the queued
// answers hold it, so nothing reaches a destroyed fake.
struct FakeFramework::Core : std::enable_shared_from_this<FakeFramework::Core>
{
    struct Entry
    {
        Request::Kind kind;
        std::optional<uint32_t> command; // none: any
        std::string target;
        Reply reply;
        bool taken = false;
    };

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Entry> script;
    std::vector<Request> transcript;
    std::vector<std::string> unexpected;
    std::function<void(const std::string &)> reporter;
    bool usbRunning = false, netRunning = false;
    uint64_t now = 0;
    uint64_t sequence = 0;
    std::multimap<std::pair<uint64_t, uint64_t>, std::function<void()>> due; // (time, order) -> hand to queue
    std::size_t inFlight = 0; // answers handed to a queue, not yet delivered
    bool closed = false; // the fake is gone: nothing more is handed on

    void fail(const std::string &what)
    {
        std::function<void(const std::string &)> report;
        {
            std::lock_guard lock(mutex);
            unexpected.push_back(what);
            report = reporter;
        }
        if (report)
            report(what);
        else
            ADD_FAILURE() << what;
    }

    uint64_t record(Request request)
    {
        std::lock_guard lock(mutex);
        request.atMs = now;
        transcript.push_back(std::move(request));
        changed.notify_all();
        return now;
    }

    // The answer scripted for a request, taken from the script.
    std::optional<Reply> take(const Request &request)
    {
        std::lock_guard lock(mutex);
        for (auto &entry : script) {
            if (entry.taken || entry.kind != request.kind || (entry.command && *entry.command != request.command))
                continue;
            if (!entry.target.empty() && request.target.find(entry.target) == std::string::npos)
                continue;
            if (!entry.reply.repeat)
                entry.taken = true;
            return entry.reply;
        }
        return std::nullopt;
    }

    // Runs `deliver` on `queue` once the fake clock reaches `askedAt` +
    // `delayMs` (at once when the delay is 0: the caller already runs on
    // that queue). The delay counts from when the request was asked, also
    // when the clock moved on while it was being scripted.
    void answer(uint64_t askedAt, uint64_t delayMs, platform::dispatch::Queue queue, std::function<void()> deliver)
    {
        if (delayMs == 0)
            return deliver();
        auto self = shared_from_this();
        auto handOn = [self, queue, deliver = std::move(deliver)]() mutable {
            queue.async([self, deliver = std::move(deliver)] {
                deliver();
                std::lock_guard lock(self->mutex);
                --self->inFlight;
                self->changed.notify_all();
            });
        };
        {
            std::lock_guard lock(mutex);
            if (closed)
                return;
            if (askedAt + delayMs > now) {
                due.emplace(std::make_pair(askedAt + delayMs, sequence++), std::move(handOn));
                return;
            }
            ++inFlight; // already due
        }
        handOn();
    }

    // Counts a request while it is being answered, so that settle() also
    // waits for answers given at once, on the request's own queue.
    struct Answering
    {
        explicit Answering(Core &core)
            : core(core)
        {
            std::lock_guard lock(core.mutex);
            ++core.inFlight;
        }
        ~Answering()
        {
            std::lock_guard lock(core.mutex);
            --core.inFlight;
            core.changed.notify_all();
        }
        Core &core;
    };

    // When an answer comes and whether it is the request's time-out.
    static std::pair<uint64_t, bool> timing(const Reply &reply, uint64_t timeoutMs)
    {
        if (!reply.afterMs || (*reply.afterMs > 0 && *reply.afterMs >= timeoutMs))
            return {timeoutMs, true};
        return {*reply.afterMs, false};
    }

    // Notes the request and answers it from the script, or with
    // `unscripted` when no entry does: `deliver` gets the reply and whether
    // the request's time-out came first, on `queue`.
    void respond(const Request &request, uint32_t unscripted, platform::dispatch::Queue queue,
        std::function<void(const Reply &reply, bool timedOut)> deliver)
    {
        const Answering answering(*this);
        const uint64_t askedAt = record(request);
        auto reply = take(request);
        if (!reply) {
            fail("unexpected request: " + request.text());
            reply = Reply::error(unscripted);
        }
        const std::pair<uint64_t, bool> when = timing(*reply, request.timeoutMs);
        answer(askedAt, when.first, std::move(queue),
            [reply = *reply, timedOut = when.second, deliver = std::move(deliver)] { deliver(reply, timedOut); });
    }
};

namespace {

// A search notes its starts and stops; a stop while it does not run (every
// start of the network search stops first) is not noted.
void noteSearch(FakeFramework::Core &core, bool usb, std::optional<std::string> started)
{
    {
        std::lock_guard lock(core.mutex);
        bool &running = usb ? core.usbRunning : core.netRunning;
        if (!started && !running)
            return;
        running = started.has_value();
    }
    if (started)
        core.record(makeRequest(usb ? Request::Kind::USBSearchStart : Request::Kind::NetSearchStart, *started));
    else
        core.record(makeRequest(usb ? Request::Kind::USBSearchStop : Request::Kind::NetSearchStop));
}

// The fake's state, which each service holds.
class CoreHolder
{
public:
    explicit CoreHolder(std::shared_ptr<FakeFramework::Core> core)
        : core_(std::move(core))
    {
    }

protected:
    std::shared_ptr<FakeFramework::Core> core_;
};

class USBSearch : public QMCUSBSearchService, CoreHolder
{
public:
    using CoreHolder::CoreHolder;
    void start(const VIDPIDFilter &filter) override
    {
        std::string text;
        for (const auto &[vid, pids] : filter) {
            text += (text.empty() ? "" : " ") + vid + ":";
            if (pids.empty())
                text += "*";
            for (std::size_t i = 0; i < pids.size(); ++i)
                text += (i ? "," : "") + pids[i];
        }
        noteSearch(*core_, true, text);
    }
    void stop() override { noteSearch(*core_, true, std::nullopt); }
};

class NetSearch : public QMCNetSearchService, CoreHolder
{
public:
    using CoreHolder::CoreHolder;
    void start(bool onlyBonjour) override
    {
        noteSearch(*core_, false, std::string(onlyBonjour ? "bonjour" : "bonjour+slp"));
    }
    void stop() override { noteSearch(*core_, false, std::nullopt); }
};

class Requests : public QMCRequestService, CoreHolder
{
public:
    using CoreHolder::CoreHolder;

    void usbACL(const std::shared_ptr<QMCUSBPrinter> &printer, const Bytes &packet, uint32_t headSize,
        uint32_t timeoutMs, QMC_ACLHeadCallback headCallback, QMC_ACLDataCallback dataCallback) override
    {
        Request request = makeRequest(Request::Kind::USBACL, printer->URI());
        request.timeoutMs = timeoutMs;
        if (auto at = aclStart(packet)) {
            request.command = bigEndian(packet, *at + 2);
            const std::size_t length = bigEndian(packet, *at + 4);
            const std::size_t begin = *at + 16, end = std::min(packet.size(), begin + length);
            request.payload.assign(
                packet.begin() + static_cast<std::ptrdiff_t>(begin), packet.begin() + static_cast<std::ptrdiff_t>(end));
        }
        core_->respond(request, kNotInitialized, printer->queue(),
            [headSize, headCallback, dataCallback](const Reply &reply, bool timedOut) {
                if (timedOut) {
                    // The head read ran out of time: an empty head, then the time-out.
                    uint32_t size = kAllOnes;
                    char again = 0;
                    if (headCallback && headSize != 0)
                        headCallback({}, &size, &again);
                    if (dataCallback)
                        dataCallback({}, errorFor(kTimeout));
                    return;
                }
                exchange(reply, headCallback, dataCallback);
            });
    }

    void usbControl(const std::shared_ptr<QMCUSBPrinter> &printer, const usb_request_parameters &parameters,
        uint32_t timeoutMs, QMCInfoCallback callback) override
    {
        Request request = makeRequest(Request::Kind::USBControl, printer->URI(), parameters.bRequest);
        request.timeoutMs = timeoutMs;
        core_->respond(request, kNotInitialized, printer->queue(), [callback](const Reply &reply, bool timedOut) {
            if (!callback)
                return;
            // A control request that times out comes back empty: OutOfMemory.
            if (timedOut || (reply.code == 0 && reply.data.empty()))
                callback({}, QMCInfoFormatNone, errorFor(kOutOfMemory));
            else if (reply.code != 0)
                callback({}, QMCInfoFormatNone, errorFor(reply.code));
            else
                callback(reply.data, QMCInfoFormatRAW, std::nullopt);
        });
    }

    void netStatus(const std::string &host, uint16_t authDataPort, const std::optional<Bytes> &, const std::string &oid,
        uint64_t infoType, const std::string &, QMCInfoCallback callback) override
    {
        Request request = makeRequest(Request::Kind::NetStatus, host, static_cast<uint32_t>(infoType));
        request.oid = oid;
        request.port = authDataPort;
        request.timeoutMs = kNetStatusTimeoutMs;
        core_->respond(request, kConnectServerFailed, platform::dispatch::globalQueue(),
            [callback](const Reply &reply, bool timedOut) {
                if (!callback)
                    return;
                if (timedOut)
                    callback({}, QMCInfoFormatNone, errorFor(kTimeout));
                else if (reply.code != 0)
                    callback({}, QMCInfoFormatNone, errorFor(reply.code));
                else if (reply.data.empty())
                    callback({}, QMCInfoFormatNone, errorFor(kOutOfMemory));
                else
                    callback(reply.data, reply.format, std::nullopt);
            });
    }

private:
    // The head and data part of one ACL reply, as the framework's exchange
    // hands them to the callbacks.
    static void exchange(const Reply &reply, const QMC_ACLHeadCallback &headCallback, const QMC_ACLDataCallback &data)
    {
        auto finish = [&](Bytes bytes, std::optional<QMCError> error) {
            if (data)
                data(bytes, error);
        };
        if (reply.heads.empty() && reply.code != 0)
            return finish({}, errorFor(reply.code));
        uint32_t size = kAllOnes;
        bool kept = reply.heads.empty();
        for (const Bytes &head : reply.heads) {
            size = kAllOnes;
            char again = 0;
            if (headCallback)
                headCallback(head, &size, &again);
            if (!again) {
                kept = true;
                break;
            }
        }
        if (!kept)
            return finish({}, errorFor(kTimeout));
        if (reply.code != 0)
            return finish({}, errorFor(reply.code));
        if (size == 0 || reply.data.empty())
            return finish({}, errorFor(kNoData));
        finish(reply.data, std::nullopt);
    }
};

} // namespace

FakeFramework::FakeFramework()
    : core_(std::make_shared<Core>())
{
    QMCCommon &common = QMCCommon::shared();
    common.setUSBSearchService(std::make_shared<USBSearch>(core_));
    common.setNetSearchService(std::make_shared<NetSearch>(core_));
    common.setRequestService(std::make_shared<Requests>(core_));
}

FakeFramework::~FakeFramework()
{
    QMCCommon &common = QMCCommon::shared();
    common.setRequestService(nullptr);
    common.setUSBSearchService(nullptr);
    common.setNetSearchService(nullptr);
    // The reporter may capture what the test destroys first: from here on
    // failures go to GoogleTest.
    std::multimap<std::pair<uint64_t, uint64_t>, std::function<void()>> dropped;
    {
        std::lock_guard lock(core_->mutex);
        core_->closed = true;
        core_->reporter = nullptr;
        dropped.swap(core_->due);
    }
    settle();
}

void FakeFramework::scriptUSBACL(uint16_t command, Reply reply, const std::string &target)
{
    std::lock_guard lock(core_->mutex);
    core_->script.push_back({Request::Kind::USBACL, command, target, std::move(reply)});
}

void FakeFramework::scriptUSBControl(uint8_t bRequest, Reply reply, const std::string &target)
{
    std::lock_guard lock(core_->mutex);
    core_->script.push_back({Request::Kind::USBControl, bRequest, target, std::move(reply)});
}

void FakeFramework::scriptNetStatus(Reply reply, const std::string &host)
{
    std::lock_guard lock(core_->mutex);
    // The network script is per host: the info type is not matched.
    core_->script.push_back({Request::Kind::NetStatus, std::nullopt, host, std::move(reply)});
}

std::vector<std::string> FakeFramework::unused() const
{
    std::lock_guard lock(core_->mutex);
    std::vector<std::string> left;
    for (const auto &entry : core_->script) {
        if (entry.taken || entry.reply.repeat)
            continue;
        const Request shape
            = makeRequest(entry.kind, entry.target.empty() ? "(any)" : entry.target, entry.command.value_or(0));
        left.push_back(shape.text());
    }
    return left;
}

void FakeFramework::setFailureReporter(std::function<void(const std::string &)> reporter)
{
    std::lock_guard lock(core_->mutex);
    core_->reporter = std::move(reporter);
}

std::vector<std::string> FakeFramework::unexpected() const
{
    std::lock_guard lock(core_->mutex);
    return core_->unexpected;
}

bool FakeFramework::usbSearchRunning() const
{
    std::lock_guard lock(core_->mutex);
    return core_->usbRunning;
}

bool FakeFramework::netSearchRunning() const
{
    std::lock_guard lock(core_->mutex);
    return core_->netRunning;
}

void FakeFramework::reportUSB(std::vector<std::shared_ptr<QMCUSBPrinter>> list)
{
    if (!usbSearchRunning())
        return core_->fail(fmt::format("USB report of {} printer(s) while no USB search runs", list.size()));
    reportLateUSB(std::move(list));
}

void FakeFramework::reportNet(std::vector<std::shared_ptr<QMCNetPrinter>> list)
{
    if (!netSearchRunning())
        return core_->fail(fmt::format("network report of {} printer(s) while no network search runs", list.size()));
    reportLateNet(std::move(list));
}

void FakeFramework::reportLateUSB(std::vector<std::shared_ptr<QMCUSBPrinter>> list)
{
    QMCServer::shared().deliverUSBPrinterList(std::move(list));
}

void FakeFramework::reportLateNet(std::vector<std::shared_ptr<QMCNetPrinter>> list)
{
    QMCServer::shared().deliverNetPrinterList(std::move(list));
}

uint64_t FakeFramework::nowMs() const
{
    std::lock_guard lock(core_->mutex);
    return core_->now;
}

void FakeFramework::advance(uint64_t ms)
{
    std::vector<std::function<void()>> handOn;
    {
        std::lock_guard lock(core_->mutex);
        const uint64_t end = core_->now + ms;
        while (!core_->due.empty() && core_->due.begin()->first.first <= end) {
            auto first = core_->due.begin();
            core_->now = std::max(core_->now, first->first.first);
            handOn.push_back(std::move(first->second));
            core_->due.erase(first);
            ++core_->inFlight;
        }
        core_->now = end;
    }
    // In the order they fell due; each goes to its own queue.
    for (auto &task : handOn)
        task();
}

std::size_t FakeFramework::waiting() const
{
    std::lock_guard lock(core_->mutex);
    return core_->due.size();
}

void FakeFramework::settle()
{
    std::unique_lock lock(core_->mutex);
    if (!core_->changed.wait_for(lock, kLongestWait, [this] { return core_->inFlight == 0; })) {
        lock.unlock();
        core_->fail("answers handed to their queues were not delivered within 30 s");
    }
}

std::vector<Request> FakeFramework::transcript() const
{
    std::lock_guard lock(core_->mutex);
    return core_->transcript;
}

std::vector<std::string> FakeFramework::transcriptText() const
{
    std::vector<std::string> lines;
    for (const auto &request : transcript())
        lines.push_back(request.text());
    return lines;
}

std::size_t FakeFramework::asked(Request::Kind kind, std::optional<uint32_t> command) const
{
    std::lock_guard lock(core_->mutex);
    return static_cast<std::size_t>(std::count_if(core_->transcript.begin(), core_->transcript.end(),
        [&](const Request &r) { return r.kind == kind && (!command || r.command == *command); }));
}

bool FakeFramework::waitUntilAsked(Request::Kind kind, std::optional<uint32_t> command, std::size_t count) const
{
    std::unique_lock lock(core_->mutex);
    return core_->changed.wait_for(lock, kLongestWait, [&] {
        return static_cast<std::size_t>(std::count_if(core_->transcript.begin(), core_->transcript.end(),
                   [&](const Request &r) { return r.kind == kind && (!command || r.command == *command); }))
            >= count;
    });
}

std::shared_ptr<QMCUSBPrinter> usbPrinter(const std::string &manufacturer, const std::string &product,
    const std::string &serialNumber, uint16_t vid, uint16_t pid, uint32_t locationID)
{
    // Filled as the framework's USB search fills a printer it found.
    auto printer = QMCUSBPrinter::initWithVID(vid, pid, locationID);
    printer->setManufacturer(manufacturer);
    printer->setProduct(product);
    printer->setSerialNumber(serialNumber);
    printer->setPrinterType(qmc_extractPrinterType(product));
    printer->setSN(serialNumber);
    printer->setURI(QMCUSBPrinter::_URIFromManufacturer(manufacturer, product, serialNumber).value_or(""));
    printer->setUUID(QMCUSBPrinter::_UUIDFromSN(serialNumber).value_or(""));
    return printer;
}

} // namespace qmc::testing
