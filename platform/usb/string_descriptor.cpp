#include "string_descriptor.h"

namespace platform::usb {

namespace {

void appendUtf8(std::string &out, uint32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xc0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += char(0xe0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3f));
        out += char(0x80 | (cp & 0x3f));
    } else {
        out += char(0xf0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3f));
        out += char(0x80 | ((cp >> 6) & 0x3f));
        out += char(0x80 | (cp & 0x3f));
    }
}

constexpr unsigned kDescriptorTimeoutMs = 1000;

} // namespace

Error decodeStringDescriptor(std::span<const uint8_t> bytes, std::string &out)
{
    out.clear();
    if (bytes.size() < 2 || bytes[1] != 0x03 || bytes[0] < 2)
        return Error::Io;
    size_t end = std::min<size_t>(bytes[0], bytes.size());
    // An odd trailing byte cannot be a UTF-16 unit; drop it.
    end -= (end - 2) % 2;
    for (size_t i = 2; i + 1 < end; i += 2) {
        uint32_t unit = bytes[i] | (uint32_t(bytes[i + 1]) << 8);
        if (unit >= 0xd800 && unit < 0xdc00 && i + 3 < end) {
            uint32_t low = bytes[i + 2] | (uint32_t(bytes[i + 3]) << 8);
            if (low >= 0xdc00 && low < 0xe000) {
                appendUtf8(out, 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00));
                i += 2;
                continue;
            }
        }
        if (unit >= 0xd800 && unit < 0xe000)
            unit = 0xfffd;
        if (unit == 0)
            break;
        appendUtf8(out, unit);
    }
    return Error::Success;
}

Error readStringDescriptor(Device &device, uint8_t index, uint16_t langId, std::string &out)
{
    out.clear();
    if (index == 0)
        return Error::InvalidParam;
    uint8_t buf[255] = {};
    size_t done = 0;
    if (langId == 0) {
        Error e = device.control(0x80, 0x06, 0x0300, 0, buf, sizeof buf, &done, kDescriptorTimeoutMs);
        if (e != Error::Success)
            return e;
        if (done < 4 || buf[1] != 0x03 || buf[0] < 4)
            return Error::Io;
        langId = uint16_t(buf[2] | (buf[3] << 8));
    }
    Error e
        = device.control(0x80, 0x06, uint16_t(0x0300 | index), langId, buf, sizeof buf, &done, kDescriptorTimeoutMs);
    if (e != Error::Success)
        return e;
    return decodeStringDescriptor(std::span<const uint8_t>(buf, done), out);
}

} // namespace platform::usb
