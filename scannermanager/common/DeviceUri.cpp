#include "scannermanager/common/DeviceUri.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace scannermanager {

namespace {
constexpr size_t kMaxRest = kHostBufferSize - 1;
}

int parseDeviceUri(const char *uri, uint32_t *first, uint32_t *second, uint32_t *third, char *host) {
    if (uri == nullptr)
        return -1;
    const bool usb = std::strncmp(uri, "usb://", 6) == 0;
    const bool net = !usb && std::strncmp(uri, "net://", 6) == 0;
    if (!usb && !net)
        return -1;
    // The host buffer holds 128 bytes with its terminator: a longer rest
    // could not be copied whole, so it is refused.
    const std::string rest(uri + 6);
    if (rest.size() > kMaxRest)
        return -1;

    if (usb) {
        uint32_t *out[3] = {first, second, third};
        size_t piece = 0, pos = 0;
        while (pos <= rest.size() && piece < 3) {
            size_t slash = rest.find('/', pos);
            if (slash == std::string::npos)
                slash = rest.size();
            if (slash > pos) {
                const std::string text = rest.substr(pos, slash - pos);
                if (out[piece] != nullptr)
                    *out[piece] = uint32_t(std::strtoul(text.c_str(), nullptr, 16));
                ++piece;
            }
            pos = slash + 1;
        }
        return 0;
    }

    const size_t colon = rest.rfind(':');
    if (colon == std::string::npos) {
        if (host != nullptr)
            std::memcpy(host, rest.data(), rest.size());
        if (second != nullptr)
            *second = kDefaultScanPort;
        return 1;
    }
    if (host != nullptr)
        std::memcpy(host, rest.data(), colon);
    if (second != nullptr)
        *second = uint32_t(std::strtoul(rest.c_str() + colon + 1, nullptr, 10));
    return 1;
}

} // namespace scannermanager
