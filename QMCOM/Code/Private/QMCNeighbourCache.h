// The system's ARP and IPv6 neighbour caches, read over rtnetlink, and the
// framework's own short-lived cache of IPv4 answers.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace qmc {

using MACBytes = std::array<uint8_t, 6>;

// Looks the address (4 bytes for AF_INET, 16 for AF_INET6) up in the
// kernel's neighbour table. 0 found (mac written), -3 no entry with a
// link-layer address, -4 refused by the system, -5 any other failure.
int neighbourLookup(int family, const uint8_t *address, MACBytes &mac);

// Sixteen IPv4 answers, each good for 2 seconds; when all are taken the
// least recently used gives way. Times are seconds since the epoch.
class IPv4MACCache
{
public:
    static constexpr size_t kEntries = 16;
    static constexpr int64_t kLifetimeSeconds = 2;

    static IPv4MACCache &shared();

    // The MAC stored for the host less than 2 seconds before `now` (its
    // last use becomes `now`). An older entry is emptied.
    std::optional<MACBytes> lookup(const std::string &host, int64_t now);
    // Stores under the host text (at most 15 characters).
    void store(const std::string &host, const MACBytes &mac, int64_t now);
    void clear();

private:
    struct Entry
    {
        char host[16] = {}; // empty entry: host[0] == 0
        MACBytes mac {};
        int64_t stored = 0;
        int64_t used = 0;
    };
    std::mutex mutex_;
    std::array<Entry, kEntries> entries_ {};
};

} // namespace qmc
