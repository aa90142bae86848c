#include "QMCOM/Code/Private/QMCNeighbourCache.h"

#include "QMCOM/Code/Private/QMCFileDescriptor.h"

#include <cerrno>
#include <cstring>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace qmc {

namespace {

int systemFailure(int error) { return (error == EPERM || error == EACCES) ? -4 : -5; }

// Destination and link-layer address of one RTM_NEWNEIGH message.
bool matches(const nlmsghdr *message, int family, const uint8_t *address, MACBytes &mac)
{
    if (message->nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg)))
        return false;
    const auto *nd = static_cast<const ndmsg *>(NLMSG_DATA(message));
    if (nd->ndm_family != family)
        return false;
    const size_t addressSize = family == AF_INET ? 4 : 16;
    bool sameDestination = false;
    const uint8_t *lladdr = nullptr;
    int attributesLength = static_cast<int>(message->nlmsg_len - NLMSG_LENGTH(sizeof(ndmsg)));
    for (auto *a = reinterpret_cast<const rtattr *>(reinterpret_cast<const char *>(nd) + NLMSG_ALIGN(sizeof(ndmsg)));
         RTA_OK(a, attributesLength); a = RTA_NEXT(a, attributesLength)) {
        const size_t payload = RTA_PAYLOAD(a);
        if (a->rta_type == NDA_DST && payload == addressSize)
            sameDestination = std::memcmp(RTA_DATA(a), address, addressSize) == 0;
        else if (a->rta_type == NDA_LLADDR && payload == 6)
            lladdr = static_cast<const uint8_t *>(RTA_DATA(a));
    }
    if (!sameDestination || lladdr == nullptr)
        return false;
    std::memcpy(mac.data(), lladdr, 6);
    return true;
}

} // namespace

int neighbourLookup(int family, const uint8_t *address, MACBytes &mac)
{
    QMCFileDescriptor socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!socket.valid())
        return systemFailure(errno);
    // A dump is a few messages; never wait for the kernel long.
    timeval limit {1, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    struct
    {
        nlmsghdr header;
        ndmsg body;
    } request {};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg));
    request.header.nlmsg_type = RTM_GETNEIGH;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.ndm_family = static_cast<uint8_t>(family);
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(
            socket.get(), &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel)
        < 0)
        return systemFailure(errno);

    std::vector<char> buffer(32768);
    bool found = false;
    for (;;) {
        sockaddr_nl from {};
        socklen_t fromLength = sizeof from;
        ssize_t n = ::recvfrom(
            socket.get(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return systemFailure(errno);
        }
        if (from.nl_pid != 0) // only the kernel answers a dump
            continue;
        int left = static_cast<int>(n);
        for (auto *m = reinterpret_cast<const nlmsghdr *>(buffer.data()); NLMSG_OK(m, left); m = NLMSG_NEXT(m, left)) {
            if (m->nlmsg_type == NLMSG_DONE)
                return found ? 0 : -3;
            if (m->nlmsg_type == NLMSG_ERROR) {
                const auto *e = static_cast<const nlmsgerr *>(NLMSG_DATA(m));
                return m->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) ? systemFailure(-e->error) : -5;
            }
            if (m->nlmsg_type == RTM_NEWNEIGH && !found && matches(m, family, address, mac))
                found = true;
        }
    }
}

IPv4MACCache &IPv4MACCache::shared()
{
    static IPv4MACCache *cache = new IPv4MACCache();
    return *cache;
}

std::optional<MACBytes> IPv4MACCache::lookup(const std::string &host, int64_t now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto &entry : entries_) {
        if (entry.host[0] == 0 || host != entry.host)
            continue;
        if (now - entry.stored < kLifetimeSeconds) {
            entry.used = now;
            return entry.mac;
        }
        entry = Entry {};
        break;
    }
    return std::nullopt;
}

void IPv4MACCache::store(const std::string &host, const MACBytes &mac, int64_t now)
{
    if (host.empty() || host.size() > sizeof(Entry::host) - 1)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    Entry *slot = nullptr;
    for (auto &entry : entries_)
        if (entry.host[0] != 0 && host == entry.host) {
            slot = &entry;
            break;
        }
    if (!slot)
        for (auto &entry : entries_)
            if (entry.host[0] == 0) {
                slot = &entry;
                break;
            }
    if (!slot) {
        slot = &entries_[0];
        for (auto &entry : entries_)
            if (entry.used < slot->used)
                slot = &entry;
    }
    *slot = Entry {};
    std::memcpy(slot->host, host.data(), host.size());
    slot->mac = mac;
    slot->stored = now;
    slot->used = now;
}

void IPv4MACCache::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.fill(Entry {});
}

} // namespace qmc
