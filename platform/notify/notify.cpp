#include "platform/notify/notify.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform::notify {

namespace {

// A fresh client connection to `address` (the session bus when empty).
int connect(const std::string &address, sd_bus **bus)
{
    if (address.empty())
        return sd_bus_open_user(bus);
    sd_bus *b = nullptr;
    int rc = sd_bus_new(&b);
    if (rc < 0)
        return rc;
    if ((rc = sd_bus_set_address(b, address.c_str())) < 0 || (rc = sd_bus_set_bus_client(b, 1)) < 0
        || (rc = sd_bus_start(b)) < 0) {
        sd_bus_unref(b);
        return rc;
    }
    *bus = b;
    return 0;
}

// The uid the bus daemon knows for the unique name `sender`; false when the
// bus cannot tell.
bool senderUid(sd_bus *bus, const char *sender, uid_t &uid)
{
    if (!sender)
        return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message *reply = nullptr;
    int rc = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixUser", &error, &reply, "s", sender);
    sd_bus_error_free(&error);
    if (rc < 0)
        return false;
    uint32_t value = 0;
    rc = sd_bus_message_read(reply, "u", &value);
    sd_bus_message_unref(reply);
    if (rc < 0)
        return false;
    uid = value;
    return true;
}

} // namespace

struct SignalHook
{
    static int onPost(sd_bus_message *message, void *userdata, sd_bus_error *error)
    {
        auto *center = static_cast<Center *>(userdata);
        const char *name = nullptr, *object = nullptr;
        int rc = sd_bus_message_read(message, "ss", &name, &object);
        if (rc < 0)
            return rc;
        const auto refuse = [&](const char *code, const char *why) {
            {
                std::lock_guard lock(center->mutex_);
                ++center->refused_;
            }
            return sd_bus_error_set(error, code, why);
        };
        // The sender is whoever the bus says sent it, never what the message claims.
        uid_t uid = 0;
        if (!senderUid(center->bus_, sd_bus_message_get_sender(message), uid) || uid != geteuid())
            return refuse(SD_BUS_ERROR_ACCESS_DENIED, "notifications only from the same user");
        if (!center->fits(name, object))
            return refuse(SD_BUS_ERROR_LIMITS_EXCEEDED, "notification object too long");
        Notification n;
        n.name = name ? name : "";
        n.object = object ? object : "";
        n.senderUid = uid;
        center->deliver(n);
        return sd_bus_reply_method_return(message, nullptr);
    }
};

namespace {

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Post", "ss", "", SignalHook::onPost, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

} // namespace

std::unique_ptr<Center> Center::open(const std::string &address, std::string *error)
{
    sd_bus *bus = nullptr;
    int rc = connect(address, &bus);
    if (rc < 0) {
        if (error)
            *error = std::string("session bus: ") + std::strerror(-rc);
        sd_bus_unref(bus);
        return nullptr;
    }
    int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        if (error)
            *error = std::string("eventfd: ") + std::strerror(errno);
        sd_bus_unref(bus);
        return nullptr;
    }
    return std::unique_ptr<Center>(new Center(bus, address, fd));
}

Center::Center(sd_bus *bus, std::string address, int wakeFd)
    : bus_(bus)
    , address_(std::move(address))
    , wakeFd_(wakeFd)
{
}

Center::~Center()
{
    if (thread_.joinable()) {
        uint64_t one = 1;
        (void)!write(wakeFd_, &one, sizeof one);
        thread_.join();
    }
    close(wakeFd_);
    sd_bus_flush_close_unref(bus_);
}

bool Center::observe(const std::string &name, Observer observer, std::size_t maxObject)
{
    std::lock_guard lock(mutex_);
    error_.clear();
    if (!thread_.joinable()) {
        // The object and the name are in place before the thread reads the
        // bus, so nothing posted after observe() returns is missed.
        int rc = sd_bus_add_object_vtable(bus_, nullptr, kPath, kInterface, kVtable, this);
        if (rc < 0) {
            error_ = std::string("bus object: ") + std::strerror(-rc);
            return false;
        }
        rc = sd_bus_request_name(bus_, kServiceName, 0);
        if (rc == -EEXIST) {
            error_ = std::string("another program holds the bus name ") + kServiceName;
            return false;
        }
        if (rc < 0) {
            error_ = std::string("bus name ") + kServiceName + ": " + std::strerror(-rc);
            return false;
        }
        thread_ = std::thread([this] { run(); });
    }
    observers_.push_back({name, std::move(observer), maxObject});
    return true;
}

std::string Center::error() const
{
    std::lock_guard lock(mutex_);
    return error_;
}

bool Center::fits(const char *name, const char *object) const
{
    bool observed = false;
    std::size_t limit = 0;
    {
        std::lock_guard lock(mutex_);
        for (const auto &o : observers_)
            if (name && o.name == name) {
                observed = true;
                limit = std::max(limit, o.maxObject);
            }
    }
    // Nobody's notification is dropped unread anyway. Measured only as far
    // as the limit: a longer object is never read whole.
    if (!observed || !object || limit == SIZE_MAX)
        return true;
    return strnlen(object, limit + 1) <= limit;
}

void Center::deliver(const Notification &notification)
{
    std::vector<Observer> matching;
    {
        std::lock_guard lock(mutex_);
        for (const auto &o : observers_)
            if (o.name == notification.name)
                matching.push_back(o.observer);
    }
    for (const auto &observer : matching)
        observer(notification);
}

std::size_t Center::refusedCount() const
{
    std::lock_guard lock(mutex_);
    return refused_;
}

void Center::run()
{
    for (;;) {
        int rc;
        while ((rc = sd_bus_process(bus_, nullptr)) > 0) { }
        if (rc < 0)
            return; // the bus went away
        pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0}, {wakeFd_, POLLIN, 0}};
        uint64_t usec = 0;
        int timeout = -1;
        if (sd_bus_get_timeout(bus_, &usec) > 0 && usec != UINT64_MAX) {
            timespec now {};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const uint64_t nowUs = uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_nsec) / 1000;
            timeout = usec > nowUs ? int((usec - nowUs + 999) / 1000) : 0;
        }
        if (poll(fds, 2, timeout) < 0 && errno != EINTR)
            return;
        if (fds[1].revents & POLLIN)
            return;
    }
}

bool Center::post(const std::string &name, const std::string &object)
{
    sd_bus *bus = nullptr;
    if (connect(address_, &bus) < 0)
        return false;
    sd_bus_set_method_call_timeout(bus, 5 * 1000 * 1000);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int rc = sd_bus_call_method(
        bus, kServiceName, kPath, kInterface, kMember, &error, nullptr, "ss", name.c_str(), object.c_str());
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return rc >= 0;
}

} // namespace platform::notify
