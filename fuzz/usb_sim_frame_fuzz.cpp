// Frames from the simulated USB bus, as the client reads them: header,
// JSON text, payload; then the event, reply and device records in them.
#include "platform/usb/sim_wire.h"

#include <span>

namespace sim = platform::usb::sim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < sim::kHeaderSize)
        return 0;
    sim::FrameHeader h;
    if (!sim::parseHeader(std::span<const uint8_t, sim::kHeaderSize>(data, sim::kHeaderSize), h))
        return 0;
    size_t rest = size - sim::kHeaderSize;
    size_t jsonLength = std::min<size_t>(h.jsonLength, rest);
    const char *text = reinterpret_cast<const char *>(data + sim::kHeaderSize);
    nlohmann::json j = nlohmann::json::parse(text, text + jsonLength, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return 0;
    sim::BusEvent ev = sim::eventFromJson(j);
    if (ev.kind == sim::BusEvent::Kind::Arrived && ev.devices.size() != 1)
        __builtin_trap();
    for (auto &[info, id] : sim::deviceListFromJson(j))
        if (id == 0 || info.ports.empty() || info.ports.size() > 7)
            __builtin_trap();
    auto err = j.find("error");
    if (err != j.end() && err->is_string())
        (void)sim::fromWireName(err->get<std::string>());
    platform::usb::DeviceInfo info;
    uint64_t id = 0;
    if (auto d = j.find("device"); d != j.end())
        (void)sim::deviceFromJson(*d, info, id);
    return 0;
}
