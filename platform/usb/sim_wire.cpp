#include "sim_wire.h"

namespace platform::usb::sim {

namespace {

uint32_t readBe32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void writeBe32(std::vector<uint8_t> &out, uint32_t v)
{
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

struct NameEntry
{
    Error error;
    const char *name;
};

constexpr NameEntry kNames[] = {
    {Error::Io, "io"},
    {Error::InvalidParam, "invalid_param"},
    {Error::Access, "access"},
    {Error::NoDevice, "no_device"},
    {Error::NotFound, "not_found"},
    {Error::Busy, "busy"},
    {Error::Timeout, "timeout"},
    {Error::Overflow, "overflow"},
    {Error::Stall, "stall"},
    {Error::Interrupted, "interrupted"},
    {Error::NoMemory, "no_memory"},
    {Error::NotSupported, "not_supported"},
    {Error::Aborted, "aborted"},
    {Error::Other, "other"},
};

// Reads an unsigned number in [0, max]; false when missing or out of range.
template <typename T> bool getUnsigned(const nlohmann::json &j, const char *key, T &out, uint64_t max)
{
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_unsigned())
        return false;
    uint64_t v = it->get<uint64_t>();
    if (v > max)
        return false;
    out = static_cast<T>(v);
    return true;
}

// Optional text of at most 255 bytes (what one string descriptor can carry).
bool getText(const nlohmann::json &j, const char *key, std::string &out)
{
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) {
        out.clear();
        return true;
    }
    if (!it->is_string())
        return false;
    const std::string &s = it->get_ref<const std::string &>();
    if (s.size() > 255 || s.find('\0') != std::string::npos)
        return false;
    out = s;
    return true;
}

bool endpointFromJson(const nlohmann::json &j, EndpointInfo &ep)
{
    if (!j.is_object())
        return false;
    uint8_t type = 0;
    if (!getUnsigned(j, "address", ep.address, 0xff) || (ep.address & 0x0f) == 0 || (ep.address & 0x70) != 0
        || !getUnsigned(j, "type", type, 3) || !getUnsigned(j, "max_packet", ep.maxPacketSize, 0xffff))
        return false;
    ep.type = static_cast<TransferType>(type);
    ep.interval = 0;
    if (j.contains("interval") && !getUnsigned(j, "interval", ep.interval, 0xff))
        return false;
    return true;
}

bool interfaceFromJson(const nlohmann::json &j, InterfaceInfo &in)
{
    if (!j.is_object())
        return false;
    if (!getUnsigned(j, "number", in.number, 0xff) || !getUnsigned(j, "alt", in.alternate, 0xff)
        || !getUnsigned(j, "class", in.interfaceClass, 0xff) || !getUnsigned(j, "subclass", in.interfaceSubClass, 0xff)
        || !getUnsigned(j, "protocol", in.interfaceProtocol, 0xff))
        return false;
    auto eps = j.find("endpoints");
    if (eps == j.end() || !eps->is_array() || eps->size() > 30)
        return false;
    for (const auto &e : *eps) {
        EndpointInfo ep;
        if (!endpointFromJson(e, ep))
            return false;
        in.endpoints.push_back(ep);
    }
    return true;
}

} // namespace

bool parseHeader(std::span<const uint8_t, kHeaderSize> bytes, FrameHeader &out)
{
    out.jsonLength = readBe32(bytes.data());
    out.payloadLength = readBe32(bytes.data() + 4);
    return out.jsonLength >= 2 && out.jsonLength <= kMaxJson && out.payloadLength <= kMaxPayload;
}

std::vector<uint8_t> encodeFrame(const std::string &json, std::span<const uint8_t> payload)
{
    std::vector<uint8_t> out;
    out.reserve(kHeaderSize + json.size() + payload.size());
    writeBe32(out, static_cast<uint32_t>(json.size()));
    writeBe32(out, static_cast<uint32_t>(payload.size()));
    out.insert(out.end(), json.begin(), json.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

const char *wireName(Error e)
{
    for (const NameEntry &n : kNames)
        if (n.error == e)
            return n.name;
    return "other";
}

Error fromWireName(const std::string &name)
{
    for (const NameEntry &n : kNames)
        if (name == n.name)
            return n.error;
    return Error::Io;
}

bool deviceFromJson(const nlohmann::json &j, DeviceInfo &out, uint64_t &simId)
{
    if (!j.is_object())
        return false;
    DeviceInfo d;
    if (!getUnsigned(j, "id", simId, UINT64_MAX) || simId == 0 || !getUnsigned(j, "bus", d.bus, 0xff)
        || !getUnsigned(j, "address", d.address, 127) || !getUnsigned(j, "vid", d.vendorId, 0xffff)
        || !getUnsigned(j, "pid", d.productId, 0xffff))
        return false;
    if (j.contains("bcd") && !getUnsigned(j, "bcd", d.bcdDevice, 0xffff))
        return false;
    if (j.contains("class") && !getUnsigned(j, "class", d.deviceClass, 0xff))
        return false;
    auto ports = j.find("ports");
    if (ports == j.end() || !ports->is_array() || ports->empty() || ports->size() > 7)
        return false;
    for (const auto &p : *ports) {
        if (!p.is_number_unsigned() || p.get<uint64_t>() == 0 || p.get<uint64_t>() > 255)
            return false;
        d.ports.push_back(static_cast<uint8_t>(p.get<uint64_t>()));
    }
    for (auto [key, field] : {std::pair {"iManufacturer", &d.iManufacturer}, std::pair {"iProduct", &d.iProduct},
             std::pair {"iSerial", &d.iSerialNumber}})
        if (j.contains(key) && !getUnsigned(j, key, *field, 0xff))
            return false;
    if (!getText(j, "manufacturer", d.manufacturer) || !getText(j, "product", d.product)
        || !getText(j, "serial", d.serialNumber) || !getText(j, "node", d.node))
        return false;
    auto ifs = j.find("interfaces");
    if (ifs != j.end()) {
        if (!ifs->is_array() || ifs->size() > 32)
            return false;
        for (const auto &i : *ifs) {
            InterfaceInfo in;
            if (!interfaceFromJson(i, in))
                return false;
            d.interfaces.push_back(std::move(in));
        }
    }
    d.locationId = locationId(d.bus, d.ports);
    out = std::move(d);
    return true;
}

std::vector<std::pair<DeviceInfo, uint64_t>> deviceListFromJson(const nlohmann::json &j)
{
    std::vector<std::pair<DeviceInfo, uint64_t>> out;
    if (!j.is_object())
        return out;
    auto it = j.find("devices");
    if (it == j.end() || !it->is_array())
        return out;
    for (const auto &d : *it) {
        DeviceInfo info;
        uint64_t id = 0;
        if (deviceFromJson(d, info, id))
            out.emplace_back(std::move(info), id);
    }
    return out;
}

BusEvent eventFromJson(const nlohmann::json &j)
{
    BusEvent ev;
    if (!j.is_object())
        return ev;
    auto kind = j.find("event");
    if (kind == j.end() || !kind->is_string())
        return ev;
    const std::string &name = kind->get_ref<const std::string &>();
    if (name == "snapshot") {
        ev.devices = deviceListFromJson(j);
        ev.kind = BusEvent::Kind::Snapshot;
    } else if (name == "arrived") {
        auto d = j.find("device");
        DeviceInfo info;
        uint64_t id = 0;
        if (d != j.end() && deviceFromJson(*d, info, id)) {
            ev.devices.emplace_back(std::move(info), id);
            ev.kind = BusEvent::Kind::Arrived;
        }
    } else if (name == "left") {
        auto d = j.find("dev");
        if (d != j.end() && d->is_number_unsigned()) {
            ev.dev = d->get<uint64_t>();
            ev.kind = BusEvent::Kind::Left;
        }
    } else if (name == "bus_lost") {
        ev.kind = BusEvent::Kind::BusLost;
    }
    return ev;
}

} // namespace platform::usb::sim
