#include "platform/wlan/dbus_bus.h"

#include <cerrno>
#include <cstring>
#include <systemd/sd-bus.h>

namespace platform::wlan::dbus {

namespace {

struct Message {
    sd_bus_message *m = nullptr;
    ~Message() { sd_bus_message_unref(m); }
};

struct Error {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    ~Error() { sd_bus_error_free(&e); }
};

// A failed call: no service or no connection is Unavailable, an unknown object
// or interface NoInterface, anything else Failed; the text names the error.
Result failure(int rc, const Error &err, const char *member)
{
    Result r;
    r.status = Status::Failed;
    const char *name = err.e.name;
    if (name
        && (sd_bus_error_has_names(&err.e, SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER,
            SD_BUS_ERROR_DISCONNECTED)))
        r.status = Status::Unavailable;
    else if (name && sd_bus_error_has_names(&err.e, SD_BUS_ERROR_UNKNOWN_OBJECT, SD_BUS_ERROR_UNKNOWN_INTERFACE))
        r.status = Status::NoInterface;
    else if (!name && (rc == -ENOTCONN || rc == -ECONNRESET || rc == -ECONNREFUSED || rc == -ENOENT))
        r.status = Status::Unavailable;
    r.message = std::string(member) + ": " + (name ? name : "") + (name ? " " : "")
        + (err.e.message ? err.e.message : std::strerror(-rc));
    return r;
}

Result malformed(const char *member)
{
    return {Status::Failed, std::string(member) + ": answer of an unexpected type"};
}

// A number of the D-Bus type `code` (of C type T) into a wider field.
template <typename T, typename Out> int readNumber(sd_bus_message *m, char code, Out &out)
{
    T x {};
    int rc = sd_bus_message_read_basic(m, code, &x);
    out = static_cast<Out>(x);
    return rc;
}

// Reads the variant at the read position into `v`; types this reader does not
// know are skipped and leave type 0.
int readVariant(sd_bus_message *m, Value &v)
{
    char type = 0;
    const char *contents = nullptr;
    int rc = sd_bus_message_peek_type(m, &type, &contents);
    if (rc <= 0 || type != SD_BUS_TYPE_VARIANT || !contents)
        return rc < 0 ? rc : -EBADMSG;
    const std::string sig = contents;
    const bool basic = sig.size() == 1 && std::strchr("bynqiuxtsog", sig[0]);
    if (!basic && sig != "ay")
        return sd_bus_message_skip(m, "v");
    if ((rc = sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, contents)) < 0)
        return rc;
    v = Value {};
    v.type = sig[0];
    switch (sig[0]) {
    case 'a': {
        const void *p = nullptr;
        size_t n = 0;
        rc = sd_bus_message_read_array(m, 'y', &p, &n);
        if (rc >= 0 && n)
            v.bytes.assign(static_cast<const char *>(p), n);
        break;
    }
    case 's':
    case 'o':
    case 'g': {
        const char *s = nullptr;
        rc = sd_bus_message_read_basic(m, sig[0], &s);
        if (rc >= 0 && s)
            v.bytes = s;
        break;
    }
    case 'b': {
        int b = 0;
        rc = sd_bus_message_read_basic(m, 'b', &b);
        v.u = b ? 1 : 0;
        break;
    }
    case 'y': rc = readNumber<uint8_t>(m, 'y', v.u); break;
    case 'q': rc = readNumber<uint16_t>(m, 'q', v.u); break;
    case 'u': rc = readNumber<uint32_t>(m, 'u', v.u); break;
    case 't': rc = readNumber<uint64_t>(m, 't', v.u); break;
    case 'n': rc = readNumber<int16_t>(m, 'n', v.i); break;
    case 'i': rc = readNumber<int32_t>(m, 'i', v.i); break;
    case 'x': rc = readNumber<int64_t>(m, 'x', v.i); break;
    }
    if (rc < 0)
        return rc;
    return sd_bus_message_exit_container(m);
}

// a{sv} at the read position.
int readDict(sd_bus_message *m, Dict &out)
{
    int rc = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}");
    if (rc < 0)
        return rc;
    while ((rc = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
        const char *key = nullptr;
        if ((rc = sd_bus_message_read_basic(m, 's', &key)) < 0)
            return rc;
        Value v;
        if ((rc = readVariant(m, v)) < 0)
            return rc;
        if (v.type)
            out[key ? key : ""] = std::move(v);
        if ((rc = sd_bus_message_exit_container(m)) < 0)
            return rc;
    }
    if (rc < 0)
        return rc;
    return sd_bus_message_exit_container(m);
}

} // namespace

void wipe(Settings &settings)
{
    for (auto &[group, dict] : settings)
        for (auto &[key, value] : dict)
            std::fill(value.bytes.begin(), value.bytes.end(), '\0');
}

std::unique_ptr<Bus> Bus::open(const std::string &address, std::chrono::milliseconds callLimit, Result &result)
{
    sd_bus *bus = nullptr;
    int rc;
    if (address.empty()) {
        rc = sd_bus_open_system(&bus);
    } else if ((rc = sd_bus_new(&bus)) >= 0) {
        if ((rc = sd_bus_set_address(bus, address.c_str())) >= 0 && (rc = sd_bus_set_bus_client(bus, 1)) >= 0)
            rc = sd_bus_start(bus);
    }
    if (rc < 0) {
        sd_bus_unref(bus);
        result = {Status::Unavailable,
            "D-Bus " + (address.empty() ? std::string("system bus") : address) + ": " + std::strerror(-rc)};
        return nullptr;
    }
    sd_bus_set_method_call_timeout(bus, static_cast<uint64_t>(callLimit.count()) * 1000);
    result = {};
    return std::unique_ptr<Bus>(new Bus(bus));
}

Bus::~Bus() { sd_bus_flush_close_unref(bus_); }

Result Bus::callPaths(
    const char *dest, const char *path, const char *iface, const char *member, std::vector<std::string> &paths)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Error err;
    Message reply;
    int rc = sd_bus_call_method(bus_, dest, path, iface, member, &err.e, &reply.m, nullptr);
    if (rc < 0)
        return failure(rc, err, member);
    if (sd_bus_message_enter_container(reply.m, SD_BUS_TYPE_ARRAY, "o") < 0)
        return malformed(member);
    const char *p = nullptr;
    while ((rc = sd_bus_message_read_basic(reply.m, 'o', &p)) > 0)
        paths.emplace_back(p);
    if (rc < 0)
        return malformed(member);
    return {};
}

Result Bus::callWithEmptyOptions(const char *dest, const char *path, const char *iface, const char *member)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Error err;
    Message reply;
    int rc = sd_bus_call_method(bus_, dest, path, iface, member, &err.e, &reply.m, "a{sv}", 0);
    return rc < 0 ? failure(rc, err, member) : Result {};
}

Result Bus::callSettings(const char *dest, const char *path, const char *iface, const char *member,
    const char *argument, Settings &settings)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Error err;
    Message reply;
    int rc = argument ? sd_bus_call_method(bus_, dest, path, iface, member, &err.e, &reply.m, "s", argument)
                      : sd_bus_call_method(bus_, dest, path, iface, member, &err.e, &reply.m, nullptr);
    if (rc < 0)
        return failure(rc, err, member);
    sd_bus_message *m = reply.m;
    if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sa{sv}}") < 0)
        return malformed(member);
    while ((rc = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sa{sv}")) > 0) {
        const char *group = nullptr;
        if (sd_bus_message_read_basic(m, 's', &group) < 0 || readDict(m, settings[group ? group : ""]) < 0
            || sd_bus_message_exit_container(m) < 0)
            return malformed(member);
    }
    return rc < 0 ? malformed(member) : Result {};
}

Result Bus::get(const char *dest, const char *path, const char *iface, const char *name, Value &value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Error err;
    Message reply;
    int rc = sd_bus_call_method(bus_, dest, path, "org.freedesktop.DBus.Properties", "Get", &err.e, &reply.m, "ss",
        iface, name);
    if (rc < 0)
        return failure(rc, err, name);
    if (readVariant(reply.m, value) < 0)
        return malformed(name);
    return {};
}

Result Bus::getAll(const char *dest, const char *path, const char *iface, Dict &values)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Error err;
    Message reply;
    int rc = sd_bus_call_method(
        bus_, dest, path, "org.freedesktop.DBus.Properties", "GetAll", &err.e, &reply.m, "s", iface);
    if (rc < 0)
        return failure(rc, err, "GetAll");
    if (readDict(reply.m, values) < 0)
        return malformed("GetAll");
    return {};
}

} // namespace platform::wlan::dbus
