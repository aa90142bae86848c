// For tests: what another local user can put first under the scanner lock
// names of the shared /tmp, to stop scanning for everyone: files of mode 000
// and folders, another user's (nobody's). Locks must live where such names
// stop nothing.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform::testing {

// Plants the names of the product's global lock, the four per-device locks
// of the scanner at `locationId` and the engine's USB lock in the folder
// `tmp` (the root's /tmp). Returns the paths planted, or an empty list when
// one could not be made.
inline std::vector<std::string> plantScannerLockNames(const std::string &tmp, uint32_t locationId)
{
    constexpr uid_t kNobody = 65534;
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", locationId);
    const std::string loc = hex;
    const struct
    {
        std::string name;
        bool folder;
    } names[] = {
        {"kvt3190.locker", true},
        {"scanner_" + loc + "_0.locker", false},
        {"scanner_" + loc + "_1.locker", true},
        {"scanner_" + loc + "_2.locker", false},
        {"scanner_" + loc + "_3.locker", false},
        {".kzq_scan_lock_usb_" + std::to_string(int32_t(locationId)), true},
    };
    std::vector<std::string> planted;
    for (const auto &n : names) {
        const std::string path = tmp + "/" + n.name;
        const int made = n.folder ? ::mkdir(path.c_str(), 0) : ::close(::open(path.c_str(), O_CREAT | O_EXCL, 0));
        if (made != 0 || ::chmod(path.c_str(), 0) != 0 || ::chown(path.c_str(), kNobody, kNobody) != 0)
            return {};
        planted.push_back(path);
    }
    return planted;
}

} // namespace platform::testing
