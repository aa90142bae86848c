// The simulated-bus back end: every Device and Context call becomes one
// request to tools/sim/usbbus.py over a Unix socket.
#include "sim_connection.h"
#include "string_descriptor.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <set>

namespace platform::usb {

namespace {

using sim::Connection;
using sim::Reply;

constexpr unsigned kAdminWaitMs = 10000;
// A transfer with a time-out is given this much longer on our side before we
// stop waiting for the bus itself.
constexpr unsigned kGraceMs = 3000;

unsigned transferWait(unsigned timeoutMs) { return timeoutMs == 0 ? 0 : timeoutMs + kGraceMs; }

// The "done" count of a reply, never above what was asked.
Error replyDone(const Reply &r, size_t asked, size_t &done)
{
    auto it = r.json.find("done");
    if (it == r.json.end() || !it->is_number_unsigned() || it->get<uint64_t>() > asked)
        return Error::Io;
    done = size_t(it->get<uint64_t>());
    return Error::Success;
}

// Copies an IN payload into the caller's buffer; a payload longer than the
// buffer is cut and reported as overflow.
Error takePayload(const Reply &r, uint8_t *data, size_t length, size_t *done)
{
    size_t n = std::min(r.payload.size(), length);
    if (n)
        std::memcpy(data, r.payload.data(), n);
    if (done)
        *done = n;
    return r.payload.size() > length ? Error::Overflow : Error::Success;
}

class SimDevice final : public Device
{
public:
    SimDevice(std::shared_ptr<Connection> c, uint64_t id, DeviceInfo info)
        : conn_(std::move(c))
        , id_(id)
        , info_(std::move(info))
    {
    }

    ~SimDevice() override { conn_->post({{"op", "close"}, {"dev", id_}}); }

    const DeviceInfo &info() const override { return info_; }

    Error claimInterface(uint8_t iface, bool detach) override
    {
        return admin({{"op", "claim"}, {"dev", id_}, {"iface", iface}, {"detach", detach}});
    }

    Error releaseInterface(uint8_t iface) override
    {
        return admin({{"op", "release"}, {"dev", id_}, {"iface", iface}});
    }

    Error setAltSetting(uint8_t iface, uint8_t alt) override
    {
        Error e = admin({{"op", "set_alt"}, {"dev", id_}, {"iface", iface}, {"alt", alt}});
        if (e == Error::Success) {
            std::lock_guard lk(mu_);
            alt_[iface] = alt;
        }
        return e;
    }

    Error endpoints(uint8_t iface, Endpoints &out) override
    {
        uint8_t alt = 0;
        {
            std::lock_guard lk(mu_);
            alt = alt_[iface];
        }
        return findEndpoints(info_.interfaces, iface, alt, out) ? Error::Success : Error::NotFound;
    }

    Error bulkWrite(uint8_t ep, const uint8_t *data, size_t length, size_t *done, unsigned timeoutMs) override
    {
        if (done)
            *done = 0;
        if ((ep & 0x80) || (!data && length) || length > sim::kMaxPayload)
            return Error::InvalidParam;
        Reply r;
        Error e = conn_->call({{"op", "bulk_out"}, {"dev", id_}, {"ep", ep}, {"timeout", timeoutMs}},
            std::span<const uint8_t>(data, length), transferWait(timeoutMs), r, id_, ep);
        size_t n = 0;
        Error d = replyDone(r, length, n);
        if (d == Error::Success && done)
            *done = n; // a time-out or stall still tells how much went out
        return e == Error::Success ? d : e;
    }

    Error bulkRead(uint8_t ep, uint8_t *data, size_t length, size_t *done, unsigned timeoutMs) override
    {
        return readIn("bulk_in", ep, data, length, done, timeoutMs);
    }

    Error interruptRead(uint8_t ep, uint8_t *data, size_t length, size_t *done, unsigned timeoutMs) override
    {
        return readIn("intr_in", ep, data, length, done, timeoutMs);
    }

    Error abortPipe(uint8_t ep) override
    {
        conn_->abort(id_, ep);
        return conn_->alive() ? Error::Success : Error::NoDevice;
    }

    Error control(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint8_t *data, uint16_t length,
        size_t *done, unsigned timeoutMs) override
    {
        if (done)
            *done = 0;
        if (!data && length)
            return Error::InvalidParam;
        bool in = (type & 0x80) != 0;
        nlohmann::json j {{"op", "control"}, {"dev", id_}, {"type", type}, {"req", request}, {"value", value},
            {"index", index}, {"length", length}, {"timeout", timeoutMs}};
        Reply r;
        Error e = conn_->call(std::move(j), in ? std::span<const uint8_t>() : std::span<const uint8_t>(data, length),
            transferWait(timeoutMs), r, id_, 0);  // abortPipe(0) ends it
        if (e != Error::Success)
            return e;
        if (in)
            return takePayload(r, data, length, done);
        size_t n = 0;
        if (Error d = replyDone(r, length, n); d != Error::Success)
            return d;
        if (done)
            *done = n;
        return Error::Success;
    }

    Error clearHalt(uint8_t ep) override { return admin({{"op", "clear_halt"}, {"dev", id_}, {"ep", ep}}); }

    Error reset() override { return admin({{"op", "reset"}, {"dev", id_}}); }

    Error stringDescriptor(uint8_t index, std::string &out, uint16_t langId) override
    {
        return readStringDescriptor(*this, index, langId, out);
    }

private:
    Error admin(nlohmann::json j)
    {
        Reply r;
        return conn_->call(std::move(j), {}, kAdminWaitMs, r);
    }

    Error readIn(const char *op, uint8_t ep, uint8_t *data, size_t length, size_t *done, unsigned timeoutMs)
    {
        if (done)
            *done = 0;
        if (!(ep & 0x80) || !data || length == 0 || length > sim::kMaxPayload)
            return Error::InvalidParam;
        Reply r;
        Error e = conn_->call({{"op", op}, {"dev", id_}, {"ep", ep}, {"length", length}, {"timeout", timeoutMs}}, {},
            transferWait(timeoutMs), r, id_, ep);
        if (e != Error::Success && e != Error::Timeout)
            return e;
        // Whatever arrived before a time-out is handed over as well.
        Error t = takePayload(r, data, length, done);
        return e != Error::Success ? e : t;
    }

    std::shared_ptr<Connection> conn_;
    uint64_t id_;
    DeviceInfo info_;
    std::mutex mu_;
    uint8_t alt_[256] = {};
};

class SimContext final : public Context
{
public:
    explicit SimContext(std::shared_ptr<Connection> c)
        : conn_(std::move(c))
    {
    }

    ~SimContext() override
    {
        conn_->setEventSink(nullptr);
        {
            std::lock_guard lk(qMu_);
            stop_ = true;
            qCv_.notify_all();
        }
        if (events_.joinable())
            events_.join();
    }

    const char *backendName() const override { return "sim"; }

    Error devices(std::vector<DeviceInfo> &out) override
    {
        out.clear();
        Reply r;
        if (Error e = conn_->call({{"op", "list"}}, {}, kAdminWaitMs, r); e != Error::Success)
            return e;
        for (auto &[info, id] : parseList(r.json))
            out.push_back(std::move(info));
        return Error::Success;
    }

    Error open(const DeviceInfo &which, std::unique_ptr<Device> &out) override
    {
        out.reset();
        Reply r;
        if (Error e = conn_->call({{"op", "list"}}, {}, kAdminWaitMs, r); e != Error::Success)
            return e;
        for (auto &[info, id] : parseList(r.json)) {
            if (info.bus != which.bus || info.ports != which.ports || info.vendorId != which.vendorId
                || info.productId != which.productId)
                continue;
            Reply o;
            if (Error e = conn_->call({{"op", "open"}, {"dev", id}}, {}, kAdminWaitMs, o); e != Error::Success)
                return e;
            out = std::make_unique<SimDevice>(conn_, id, std::move(info));
            return Error::Success;
        }
        return Error::NoDevice;
    }

    int addHotplugCallback(HotplugCallback cb, bool enumerate) override
    {
        if (!cb)
            return 0;
        std::lock_guard sub(subscribeMu_);
        if (!subscribed_) {
            conn_->setEventSink([this](const nlohmann::json &j) { queueEvent(j); });
            Reply r;
            if (conn_->call({{"op", "subscribe"}}, {}, kAdminWaitMs, r) != Error::Success) {
                conn_->setEventSink(nullptr);
                return 0;
            }
            subscribed_ = true;
            events_ = std::thread([this] { eventLoop(); });
        }
        int id = 0;
        {
            std::lock_guard lk(cbMu_);
            id = nextCb_++;
            callbacks_[id] = std::move(cb);
        }
        if (enumerate) {
            std::lock_guard lk(qMu_);
            queue_.push_back(Item {id, {}});
            qCv_.notify_all();
        }
        return id;
    }

    void removeHotplugCallback(int id) override
    {
        if (std::this_thread::get_id() == events_.get_id()) {
            std::lock_guard lk(cbMu_);
            callbacks_.erase(id);
            return;
        }
        // Taking the dispatch lock waits out a callback that is running.
        std::lock_guard d(dispatchMu_);
        std::lock_guard lk(cbMu_);
        callbacks_.erase(id);
    }

private:
    struct Item
    {
        int enumerateFor = 0; // > 0: Arrived for every known device, to this callback only
        nlohmann::json event;
    };

    static std::vector<std::pair<DeviceInfo, uint64_t>> parseList(const nlohmann::json &j)
    {
        return sim::deviceListFromJson(j);
    }

    void queueEvent(const nlohmann::json &j)
    {
        std::lock_guard lk(qMu_);
        queue_.push_back(Item {0, j});
        qCv_.notify_all();
    }

    void deliver(HotplugEvent ev, const DeviceInfo &info, int only = 0)
    {
        std::lock_guard d(dispatchMu_);
        std::vector<std::pair<int, HotplugCallback>> cbs;
        {
            std::lock_guard lk(cbMu_);
            for (auto &[id, cb] : callbacks_)
                if (only == 0 || id == only)
                    cbs.emplace_back(id, cb);
        }
        for (auto &[id, cb] : cbs) {
            {
                std::lock_guard lk(cbMu_);
                if (!callbacks_.count(id))
                    continue;
            }
            cb(ev, info);
        }
    }

    // Keeps the set of attached devices in step with the bus's events, in
    // the order the bus sent them, and calls the callbacks.
    void eventLoop()
    {
        for (;;) {
            Item item;
            {
                std::unique_lock lk(qMu_);
                qCv_.wait(lk, [&] { return stop_ || !queue_.empty(); });
                if (stop_)
                    return;
                item = std::move(queue_.front());
                queue_.pop_front();
            }
            if (item.enumerateFor) {
                for (auto &[id, info] : known_)
                    deliver(HotplugEvent::Arrived, info, item.enumerateFor);
                continue;
            }
            sim::BusEvent ev = sim::eventFromJson(item.event);
            if (ev.kind == sim::BusEvent::Kind::Snapshot) {
                known_.clear();
                for (auto &[info, id] : ev.devices)
                    known_.emplace_back(id, std::move(info));
            } else if (ev.kind == sim::BusEvent::Kind::Arrived) {
                auto &[info, id] = ev.devices.front();
                known_.emplace_back(id, info);
                deliver(HotplugEvent::Arrived, info);
            } else if (ev.kind == sim::BusEvent::Kind::Left) {
                auto it = std::find_if(known_.begin(), known_.end(), [&](auto &k) { return k.first == ev.dev; });
                if (it == known_.end())
                    continue;
                DeviceInfo info = std::move(it->second);
                known_.erase(it);
                deliver(HotplugEvent::Left, info);
            } else if (ev.kind == sim::BusEvent::Kind::BusLost) {
                // Without the bus every device is gone.
                auto gone = std::move(known_);
                known_.clear();
                for (auto &[id, info] : gone)
                    deliver(HotplugEvent::Left, info);
            }
        }
    }

    std::shared_ptr<Connection> conn_;
    std::mutex subscribeMu_;
    bool subscribed_ = false;

    std::mutex cbMu_;
    std::map<int, HotplugCallback> callbacks_;
    int nextCb_ = 1;
    std::mutex dispatchMu_;

    std::mutex qMu_;
    std::condition_variable qCv_;
    std::deque<Item> queue_;
    bool stop_ = false;
    std::vector<std::pair<uint64_t, DeviceInfo>> known_; // event thread only
    std::thread events_;
};

} // namespace

Error createSimContext(const std::string &socketPath, std::unique_ptr<Context> &out)
{
    out.reset();
    std::shared_ptr<Connection> c;
    if (Error e = Connection::connect(socketPath, c); e != Error::Success)
        return e;
    out = std::make_unique<SimContext>(std::move(c));
    return Error::Success;
}

} // namespace platform::usb
