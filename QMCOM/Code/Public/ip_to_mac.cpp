// MAC address of a numeric address: derived from an EUI-64 interface
// identifier, read from the kernel's neighbour caches, or, after one probe
// datagram that makes the system resolve the neighbour, read again.
#include "QMCOM/Code/Public/ip_to_mac.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "QMCOM/Code/Private/QMCNeighbourCache.h"

namespace {

using qmc::MACBytes;

constexpr int kLooks = 50;
constexpr auto kLookPause = std::chrono::milliseconds(20);

int format(const MACBytes &mac, char *out, size_t size)
{
    int n = std::snprintf(out, size, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return n == 17 ? IP_TO_MAC_OK : IP_TO_MAC_SYSTEM_ERROR;
}

// One zero byte to the discard port, so the kernel resolves the neighbour.
int probe(const sockaddr *address, socklen_t length)
{
    int fd = ::socket(address->sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return (errno == EPERM || errno == EACCES) ? IP_TO_MAC_PERMISSION_DENIED : IP_TO_MAC_SYSTEM_ERROR;
    sockaddr_storage target {};
    std::memcpy(&target, address, length);
    if (address->sa_family == AF_INET)
        reinterpret_cast<sockaddr_in *>(&target)->sin_port = htons(9);
    else
        reinterpret_cast<sockaddr_in6 *>(&target)->sin6_port = htons(9);
    const char zero = 0;
    int result = IP_TO_MAC_OK;
    if (::sendto(fd, &zero, 1, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&target), length) < 0) {
        const int e = errno;
        if (e == EPERM || e == EACCES)
            result = IP_TO_MAC_PERMISSION_DENIED;
        else if (e == ENETUNREACH || e == EHOSTUNREACH || e == EADDRNOTAVAIL)
            result = IP_TO_MAC_NETWORK_UNREACH;
        else
            result = IP_TO_MAC_SYSTEM_ERROR;
    }
    ::close(fd);
    return result;
}

// Probes, then looks up to 50 times, 20 ms apart. A failed probe gives its
// code; otherwise the last look's result.
int probeAndLook(
    int family, const uint8_t *address, const sockaddr *socketAddress, socklen_t length, MACBytes &mac, bool &probed)
{
    probed = false;
    int result = probe(socketAddress, length);
    if (result != IP_TO_MAC_OK)
        return result;
    probed = true;
    for (int look = 0; look < kLooks; ++look) {
        std::this_thread::sleep_for(kLookPause);
        result = qmc::neighbourLookup(family, address, mac);
        if (result == IP_TO_MAC_OK)
            return result;
    }
    return result;
}

int ipv6ToMac(const sockaddr_in6 &address, socklen_t length, char *out, size_t size)
{
    const uint8_t *a = address.sin6_addr.s6_addr;
    MACBytes mac {};
    // An interface identifier made from a MAC: ff:fe in the middle, and the
    // address's group bit clear.
    if (a[11] == 0xFF && a[12] == 0xFE && (a[8] & 0x01) == 0) {
        mac = {static_cast<uint8_t>(a[8] ^ 0x02), a[9], a[10], a[13], a[14], a[15]};
        return format(mac, out, size);
    }
    int result = qmc::neighbourLookup(AF_INET6, a, mac);
    if (result == IP_TO_MAC_PERMISSION_DENIED)
        return result;
    if (result != IP_TO_MAC_OK) {
        bool probed = false;
        result = probeAndLook(AF_INET6, a, reinterpret_cast<const sockaddr *>(&address), length, mac, probed);
        if (result != IP_TO_MAC_OK)
            return probed ? IP_TO_MAC_NOT_FOUND : result;
    }
    return format(mac, out, size);
}

int ipv4ToMac(const char *host, const sockaddr_in &address, char *out, size_t size)
{
    const auto *a = reinterpret_cast<const uint8_t *>(&address.sin_addr.s_addr);
    const std::time_t now = std::time(nullptr);
    if (now != static_cast<std::time_t>(-1))
        if (auto cached = qmc::IPv4MACCache::shared().lookup(host, now))
            return format(*cached, out, size);

    MACBytes mac {};
    int result = qmc::neighbourLookup(AF_INET, a, mac);
    if (result == IP_TO_MAC_NOT_FOUND) {
        bool probed = false;
        result = probeAndLook(AF_INET, a, reinterpret_cast<const sockaddr *>(&address), sizeof address, mac, probed);
    }
    if (result != IP_TO_MAC_OK)
        return result;
    result = format(mac, out, size);
    if (result == IP_TO_MAC_OK) {
        const std::time_t stored = std::time(nullptr);
        if (stored != static_cast<std::time_t>(-1))
            qmc::IPv4MACCache::shared().store(host, mac, stored);
    }
    return result;
}

} // namespace

extern "C" int ip_to_mac(const char *host, char *mac, size_t size)
{
    if (host == nullptr || mac == nullptr || size < 18)
        return IP_TO_MAC_INVALID_PARAM;
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &found) != 0)
        return IP_TO_MAC_INVALID_IP;
    if (found == nullptr)
        return IP_TO_MAC_INVALID_PARAM;
    int result = IP_TO_MAC_INVALID_IP;
    if (found->ai_family == AF_INET6 && found->ai_addrlen >= sizeof(sockaddr_in6))
        result = ipv6ToMac(*reinterpret_cast<const sockaddr_in6 *>(found->ai_addr), found->ai_addrlen, mac, size);
    else if (found->ai_family == AF_INET && found->ai_addrlen >= sizeof(sockaddr_in))
        result = ipv4ToMac(host, *reinterpret_cast<const sockaddr_in *>(found->ai_addr), mac, size);
    ::freeaddrinfo(found);
    return result;
}

extern "C" const char *ip_to_mac_strerror(int code)
{
    switch (code) {
    case IP_TO_MAC_OK:
        return "ok";
    case IP_TO_MAC_INVALID_PARAM:
        return "invalid_param";
    case IP_TO_MAC_INVALID_IP:
        return "invalid_ip";
    case IP_TO_MAC_NOT_FOUND:
        return "not_found";
    case IP_TO_MAC_PERMISSION_DENIED:
        return "permission_denied";
    case IP_TO_MAC_SYSTEM_ERROR:
        return "system_error";
    case IP_TO_MAC_NOT_DERIVABLE:
        return "not_derivable";
    case IP_TO_MAC_NETWORK_UNREACH:
        return "network_unreach";
    default:
        return "unknown";
    }
}
