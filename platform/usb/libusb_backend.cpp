// The libusb-1.0 back end. One event thread per context drives libusb's
// asynchronous transfers (so bulk and interrupt transfers can be aborted from
// any thread) and its hotplug notifications.
#include "platform/usb/usb.h"
#include "string_descriptor.h"

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace platform::usb {

namespace {

constexpr unsigned kStringTimeoutMs = 500;
constexpr auto kPollInterval = std::chrono::seconds(1);

// The libusb context and the thread that runs its event loop. Shared by the
// Context and every Device opened from it, so a Device may outlive its Context.
class Core
{
public:
    explicit Core(libusb_context *ctx)
        : ctx_(ctx)
    {
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                timeval tv {0, 200000};
                libusb_handle_events_timeout_completed(ctx_, &tv, nullptr);
            }
        });
    }
    ~Core()
    {
        stop_ = true;
        libusb_interrupt_event_handler(ctx_);
        thread_.join();
        libusb_exit(ctx_);
    }
    libusb_context *context() const { return ctx_; }

private:
    libusb_context *ctx_;
    std::atomic<bool> stop_ {false};
    std::thread thread_;
};

void fillInterfaces(libusb_device *dev, DeviceInfo &info)
{
    libusb_config_descriptor *cfg = nullptr;
    if (libusb_get_active_config_descriptor(dev, &cfg) != 0 && libusb_get_config_descriptor(dev, 0, &cfg) != 0)
        return;
    for (int i = 0; i < cfg->bNumInterfaces; ++i) {
        const libusb_interface &itf = cfg->interface[i];
        for (int a = 0; a < itf.num_altsetting; ++a) {
            const libusb_interface_descriptor &d = itf.altsetting[a];
            InterfaceInfo in;
            in.number = d.bInterfaceNumber;
            in.alternate = d.bAlternateSetting;
            in.interfaceClass = d.bInterfaceClass;
            in.interfaceSubClass = d.bInterfaceSubClass;
            in.interfaceProtocol = d.bInterfaceProtocol;
            for (int e = 0; e < d.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor &ed = d.endpoint[e];
                EndpointInfo ep;
                ep.address = ed.bEndpointAddress;
                ep.type = static_cast<TransferType>(ed.bmAttributes & 0x03);
                ep.maxPacketSize = ed.wMaxPacketSize;
                ep.interval = ed.bInterval;
                in.endpoints.push_back(ep);
            }
            info.interfaces.push_back(std::move(in));
        }
    }
    libusb_free_config_descriptor(cfg);
}

// Ids, location and interfaces; the strings need the device opened.
bool describe(libusb_device *dev, DeviceInfo &info)
{
    libusb_device_descriptor dd {};
    if (libusb_get_device_descriptor(dev, &dd) != 0)
        return false;
    info.vendorId = dd.idVendor;
    info.productId = dd.idProduct;
    info.bcdDevice = dd.bcdDevice;
    info.deviceClass = dd.bDeviceClass;
    info.iManufacturer = dd.iManufacturer;
    info.iProduct = dd.iProduct;
    info.iSerialNumber = dd.iSerialNumber;
    info.bus = libusb_get_bus_number(dev);
    info.address = libusb_get_device_address(dev);
    uint8_t ports[8];
    int n = libusb_get_port_numbers(dev, ports, sizeof ports);
    info.ports.assign(ports, ports + std::max(n, 0));
    info.locationId = locationId(info.bus, info.ports);
    char node[32];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", unsigned(info.bus), unsigned(info.address));
    info.node = node;
    fillInterfaces(dev, info);
    return true;
}

bool sameDevice(const DeviceInfo &a, const DeviceInfo &b)
{
    return a.bus == b.bus && a.ports == b.ports && a.vendorId == b.vendorId && a.productId == b.productId;
}

class LibusbDevice final : public Device
{
public:
    LibusbDevice(std::shared_ptr<Core> core, libusb_device_handle *h, DeviceInfo info)
        : core_(std::move(core))
        , handle_(h)
        , info_(std::move(info))
    {
    }

    ~LibusbDevice() override
    {
        {
            std::unique_lock lk(mu_);
            for (Pending *p : pending_)
                libusb_cancel_transfer(p->transfer);
            cv_.wait(lk, [&] { return pending_.empty(); });
        }
        for (uint8_t i : claimed_)
            libusb_release_interface(handle_, i);
        libusb_close(handle_);
    }

    const DeviceInfo &info() const override { return info_; }

    Error claimInterface(uint8_t iface, bool detach) override
    {
        if (detach)
            libusb_set_auto_detach_kernel_driver(handle_, 1); // not supported: nothing to detach
        Error e = fromLibusb(libusb_claim_interface(handle_, iface));
        if (e == Error::Success) {
            std::lock_guard lk(mu_);
            claimed_.insert(iface);
        }
        return e;
    }

    Error releaseInterface(uint8_t iface) override
    {
        {
            std::lock_guard lk(mu_);
            claimed_.erase(iface);
        }
        return fromLibusb(libusb_release_interface(handle_, iface));
    }

    Error setAltSetting(uint8_t iface, uint8_t alt) override
    {
        Error e = fromLibusb(libusb_set_interface_alt_setting(handle_, iface, alt));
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
        if (ep & 0x80)
            return fail(done, Error::InvalidParam);
        return transfer(LIBUSB_TRANSFER_TYPE_BULK, ep, const_cast<uint8_t *>(data), length, done, timeoutMs);
    }

    Error bulkRead(uint8_t ep, uint8_t *data, size_t length, size_t *done, unsigned timeoutMs) override
    {
        if (!(ep & 0x80))
            return fail(done, Error::InvalidParam);
        return transfer(LIBUSB_TRANSFER_TYPE_BULK, ep, data, length, done, timeoutMs);
    }

    Error interruptRead(uint8_t ep, uint8_t *data, size_t length, size_t *done, unsigned timeoutMs) override
    {
        if (!(ep & 0x80))
            return fail(done, Error::InvalidParam);
        return transfer(LIBUSB_TRANSFER_TYPE_INTERRUPT, ep, data, length, done, timeoutMs);
    }

    Error abortPipe(uint8_t ep) override
    {
        std::lock_guard lk(mu_);
        for (Pending *p : pending_)
            if (p->transfer->endpoint == ep)
                libusb_cancel_transfer(p->transfer);
        return Error::Success;
    }

    Error control(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint8_t *data, uint16_t length,
        size_t *done, unsigned timeoutMs) override
    {
        if (done)
            *done = 0;
        if (!data && length)
            return Error::InvalidParam;
        // Submitted like the bulk transfers, so that abortPipe(0) can end it.
        std::vector<uint8_t> buffer(LIBUSB_CONTROL_SETUP_SIZE + length);
        libusb_fill_control_setup(buffer.data(), type, request, value, index, length);
        const bool in = (type & 0x80) != 0;
        if (!in && length)
            std::memcpy(buffer.data() + LIBUSB_CONTROL_SETUP_SIZE, data, length);
        size_t moved = 0;
        Error e = transfer(LIBUSB_TRANSFER_TYPE_CONTROL, 0, buffer.data(), buffer.size(), &moved, timeoutMs);
        moved = std::min<size_t>(moved, length);
        if (in && moved)
            std::memcpy(data, buffer.data() + LIBUSB_CONTROL_SETUP_SIZE, moved);
        if (done)
            *done = moved;
        return e;
    }

    Error clearHalt(uint8_t ep) override { return fromLibusb(libusb_clear_halt(handle_, ep)); }

    Error reset() override
    {
        int r = libusb_reset_device(handle_);
        // NOT_FOUND here means the device came back as a new one.
        return r == LIBUSB_ERROR_NOT_FOUND ? Error::NoDevice : fromLibusb(r);
    }

    Error stringDescriptor(uint8_t index, std::string &out, uint16_t langId) override
    {
        return readStringDescriptor(*this, index, langId, out);
    }

private:
    struct Pending
    {
        libusb_transfer *transfer = nullptr;
        bool finished = false;
    };

    static Error fail(size_t *done, Error e)
    {
        if (done)
            *done = 0;
        return e;
    }

    static void LIBUSB_CALL onDone(libusb_transfer *t)
    {
        auto *self = static_cast<LibusbDevice *>(t->user_data);
        std::lock_guard lk(self->mu_);
        for (Pending *p : self->pending_)
            if (p->transfer == t)
                p->finished = true;
        self->cv_.notify_all();
    }

    Error transfer(uint8_t type, uint8_t ep, uint8_t *data, size_t length, size_t *done, unsigned timeoutMs)
    {
        if (done)
            *done = 0;
        if ((!data && length) || length > size_t(INT32_MAX))
            return Error::InvalidParam;
        libusb_transfer *t = libusb_alloc_transfer(0);
        if (!t)
            return Error::NoMemory;
        libusb_fill_bulk_transfer(t, handle_, ep, data, int(length), onDone, this, timeoutMs);
        t->type = type;
        Pending p {t, false};
        std::unique_lock lk(mu_);
        int r = libusb_submit_transfer(t);
        if (r != 0) {
            lk.unlock();
            libusb_free_transfer(t);
            return fromLibusb(r);
        }
        pending_.push_back(&p);
        cv_.wait(lk, [&] { return p.finished; });
        pending_.erase(std::find(pending_.begin(), pending_.end(), &p));
        cv_.notify_all();
        lk.unlock();
        if (done)
            *done = size_t(std::max(t->actual_length, 0));
        Error e = fromLibusbTransferStatus(t->status);
        libusb_free_transfer(t);
        return e;
    }

    std::shared_ptr<Core> core_; // declared first: closed last
    libusb_device_handle *handle_;
    DeviceInfo info_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Pending *> pending_;
    std::set<uint8_t> claimed_;
    uint8_t alt_[256] = {};
};

class LibusbContext final : public Context
{
public:
    explicit LibusbContext(libusb_context *ctx)
        : core_(std::make_shared<Core>(ctx))
        , ctx_(ctx)
    {
    }

    ~LibusbContext() override
    {
        if (hotplugHandle_)
            libusb_hotplug_deregister_callback(ctx_, hotplugHandle_);
        {
            std::lock_guard lk(wMu_);
            stop_ = true;
            wCv_.notify_all();
        }
        if (watcher_.joinable())
            watcher_.join();
    }

    const char *backendName() const override { return "libusb"; }

    Error devices(std::vector<DeviceInfo> &out) override
    {
        return scan(out, [](const DeviceInfo &) { return true; });
    }

    Error devicesWithIds(uint16_t vendorId, uint16_t productId, std::vector<DeviceInfo> &out) override
    {
        return scan(out, [vendorId, productId](const DeviceInfo &d) {
            return (vendorId == 0 || d.vendorId == vendorId) && (productId == 0 || d.productId == productId);
        });
    }

    Error open(const DeviceInfo &which, std::unique_ptr<Device> &out) override
    {
        out.reset();
        libusb_device **list = nullptr;
        ssize_t n = libusb_get_device_list(ctx_, &list);
        if (n < 0)
            return fromLibusb(int(n));
        Error result = Error::NoDevice;
        for (ssize_t i = 0; i < n; ++i) {
            DeviceInfo info;
            if (!describe(list[i], info) || !sameDevice(info, which))
                continue;
            libusb_device_handle *h = nullptr;
            result = fromLibusb(libusb_open(list[i], &h));
            if (result == Error::Success) {
                info.manufacturer = which.manufacturer;
                info.product = which.product;
                info.serialNumber = which.serialNumber;
                out = std::make_unique<LibusbDevice>(core_, h, std::move(info));
            }
            break;
        }
        libusb_free_device_list(list, 1);
        return result;
    }

    int addHotplugCallback(HotplugCallback cb, bool enumerate) override
    {
        if (!cb)
            return 0;
        std::lock_guard st(startMu_);
        if (!watcher_.joinable()) {
            // Native hotplug only wakes the watcher; the watcher finds what
            // changed by comparing lists, and polls where hotplug is missing.
            if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
                libusb_hotplug_register_callback(ctx_,
                    libusb_hotplug_event(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                    libusb_hotplug_flag(0), LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                    LIBUSB_HOTPLUG_MATCH_ANY, &LibusbContext::onHotplug, this, &hotplugHandle_);
            }
            devices(known_);
            watcher_ = std::thread([this] { watch(); });
        }
        std::lock_guard lk(cbMu_);
        int id = nextCb_++;
        callbacks_[id] = std::move(cb);
        if (enumerate) {
            std::lock_guard w(wMu_);
            enumerateFor_.push_back(id);
            wCv_.notify_all();
        }
        return id;
    }

    void removeHotplugCallback(int id) override
    {
        if (std::this_thread::get_id() != watcher_.get_id()) {
            std::lock_guard d(dispatchMu_);
            std::lock_guard lk(cbMu_);
            callbacks_.erase(id);
            return;
        }
        std::lock_guard lk(cbMu_);
        callbacks_.erase(id);
    }

private:
    static int LIBUSB_CALL onHotplug(libusb_context *, libusb_device *, libusb_hotplug_event, void *self)
    {
        auto *c = static_cast<LibusbContext *>(self);
        std::lock_guard lk(c->wMu_);
        c->changed_ = true;
        c->wCv_.notify_all();
        return 0;
    }

    // Lists devices; strings are read for those `needStrings` picks.
    Error scan(std::vector<DeviceInfo> &out, const std::function<bool(const DeviceInfo &)> &needStrings)
    {
        out.clear();
        libusb_device **list = nullptr;
        ssize_t n = libusb_get_device_list(ctx_, &list);
        if (n < 0)
            return fromLibusb(int(n));
        for (ssize_t i = 0; i < n; ++i) {
            DeviceInfo info;
            if (!describe(list[i], info))
                continue;
            if (needStrings(info))
                readStrings(list[i], info);
            out.push_back(std::move(info));
        }
        libusb_free_device_list(list, 1);
        return Error::Success;
    }

    void readStrings(libusb_device *dev, DeviceInfo &info)
    {
        if (!info.iManufacturer && !info.iProduct && !info.iSerialNumber)
            return;
        libusb_device_handle *h = nullptr;
        if (libusb_open(dev, &h) != 0)
            return; // no permission: the strings stay empty
        LibusbDevice d(core_, h, info);
        d.stringDescriptor(info.iManufacturer, info.manufacturer, 0);
        d.stringDescriptor(info.iProduct, info.product, 0);
        d.stringDescriptor(info.iSerialNumber, info.serialNumber, 0);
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

    void watch()
    {
        for (;;) {
            std::vector<int> enumerate;
            {
                std::unique_lock lk(wMu_);
                wCv_.wait_for(lk, kPollInterval, [&] { return stop_ || changed_ || !enumerateFor_.empty(); });
                if (stop_)
                    return;
                changed_ = false;
                enumerate.swap(enumerateFor_);
            }
            for (int id : enumerate)
                for (const DeviceInfo &d : known_)
                    deliver(HotplugEvent::Arrived, d, id);

            // Same bus, port path, ids and address: the same attachment.
            auto same
                = [](const DeviceInfo &a, const DeviceInfo &b) { return sameDevice(a, b) && a.address == b.address; };
            auto isKnown = [&](const DeviceInfo &d) {
                return std::any_of(known_.begin(), known_.end(), [&](auto &o) { return same(d, o); });
            };
            // Strings are read only from newcomers: polling must not query
            // every device's descriptors each second.
            std::vector<DeviceInfo> now;
            if (scan(now, [&](const DeviceInfo &d) { return !isKnown(d); }) != Error::Success)
                continue;
            for (const DeviceInfo &old : known_)
                if (std::none_of(now.begin(), now.end(), [&](auto &n) { return same(n, old); }))
                    deliver(HotplugEvent::Left, old);
            for (DeviceInfo &n : now) {
                auto o = std::find_if(known_.begin(), known_.end(), [&](auto &k) { return same(n, k); });
                if (o != known_.end()) {
                    n.manufacturer = o->manufacturer;
                    n.product = o->product;
                    n.serialNumber = o->serialNumber;
                } else {
                    deliver(HotplugEvent::Arrived, n);
                }
            }
            known_ = std::move(now);
        }
    }

    std::shared_ptr<Core> core_;
    libusb_context *ctx_;
    libusb_hotplug_callback_handle hotplugHandle_ = 0;

    std::mutex startMu_;
    std::mutex cbMu_;
    std::map<int, HotplugCallback> callbacks_;
    int nextCb_ = 1;
    std::mutex dispatchMu_;

    std::mutex wMu_;
    std::condition_variable wCv_;
    bool stop_ = false;
    bool changed_ = false;
    std::vector<int> enumerateFor_;
    std::vector<DeviceInfo> known_; // watcher thread only, after start
    std::thread watcher_;
};

} // namespace

Error createLibusbContext(std::unique_ptr<Context> &out)
{
    out.reset();
    libusb_context *ctx = nullptr;
    int r = libusb_init(&ctx);
    if (r != 0)
        return fromLibusb(r);
    out = std::make_unique<LibusbContext>(ctx);
    return Error::Success;
}

} // namespace platform::usb
