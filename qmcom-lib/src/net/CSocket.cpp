#include "net/CSocket.h"

#include <netinet/tcp.h>

#include "log/CFTrace.h"
#include "util/MonoClock.h"
#include "util/QMFunc.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

bool CSocket::Init(int type)
{
    if (type == KindTCP) {
        m_type = SOCK_STREAM;
        m_protocol = IPPROTO_TCP;
    } else if (type == KindUDP) {
        m_type = SOCK_DGRAM;
        m_protocol = IPPROTO_UDP;
    }
    return true;
}

bool CSocket::Create(IPAddrFamily family)
{
    CAutoLock guard(m_lock);
    int af = family == IPAddrFamily_IPv6 ? AF_INET6 : AF_INET;
    int fd = socket(af, static_cast<int>(m_type) | SOCK_NONBLOCK | SOCK_CLOEXEC, static_cast<int>(m_protocol));
    if (fd < 0) {
        CFTrace trace(m_owner, m_logger, "CSocket", "Create");
        trace.error("socket", "SysError: %s", strerror(errno));
        return false;
    }
    if (m_fd >= 0) close(m_fd);
    m_fd = fd;
    m_family = static_cast<uint32_t>(af);
    return true;
}

void CSocket::Close()
{
    CAutoLock guard(m_lock);
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
}

int CSocket::LockedSocket()
{
    m_lock.Lock();
    if (m_fd >= 0) return m_fd;
    m_lock.Unlock();
    return -1;
}

long CSocket::SendSome(const void* data, size_t size, int& err)
{
    err = 0;
    int fd = LockedSocket();
    if (fd < 0) {
        err = EBADF;
        return -1;
    }
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) err = errno;
    UnlockSocket();
    return static_cast<long>(n);
}

long CSocket::RecvSome(void* buffer, size_t size, int& err)
{
    err = 0;
    int fd = LockedSocket();
    if (fd < 0) {
        err = EBADF;
        return -1;
    }
    ssize_t n = recv(fd, buffer, size, MSG_DONTWAIT);
    if (n < 0) err = errno;
    UnlockSocket();
    return static_cast<long>(n);
}

bool CSocket::SetNoDelay()
{
    CAutoLock guard(m_lock);
    int on = 1;
    return m_fd >= 0 && setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

bool CSocket::Bind(CSockAddr* address)
{
    CFTrace trace(m_owner, m_logger, "CSocket", "Bind");
    CAutoLock guard(m_lock);
    if (!address || m_fd < 0 || bind(m_fd, address->SysAddr(), address->SysLength()) != 0) {
        trace.error("bind", "IP: %s, Port: %hu, SysError: %s", address ? address->Text() : "",
                    address ? address->Port() : 0, strerror(m_fd < 0 ? EBADF : errno));
        return false;
    }
    if (address->Port() == 0) {
        QM_SockAddr_st local{};
        socklen_t len = sizeof local.addr;
        if (getsockname(m_fd, &local.addr.sa, &len) != 0) {
            trace.warning("getsockname", "SysError: %s", strerror(errno));
        } else {
            uint16_t port = local.addr.sa.sa_family == AF_INET6 ? ntohs(local.addr.v6.sin6_port)
                                                                 : ntohs(local.addr.v4.sin_port);
            address->SetPort(port);
        }
    }
    trace.info("IP: %s, Port: %hu", address->Text(), address->Port());
    return true;
}

bool CSocket::Connect(CSockAddr* address, uint32_t timeoutMs)
{
    CFTrace trace(m_owner, m_logger, "CSocket", "Connect");
    if (!address) return false;
    int fd;
    {
        CAutoLock guard(m_lock);
        fd = m_fd;
        if (fd < 0) {
            trace.error("connect", "IP: %s, Port: %hu, SysError: %s", address->Text(), address->Port(),
                        strerror(EBADF));
            return false;
        }
        if (connect(fd, address->SysAddr(), address->SysLength()) == 0) return true;
        if (errno != EINPROGRESS && errno != EINTR) {
            trace.error("connect", "IP: %s, Port: %hu, SysError: %s", address->Text(), address->Port(),
                        strerror(errno));
            return false;
        }
    }
    // poll, not select: descriptors above FD_SETSIZE are common in a busy process.
    uint64_t deadline = qmclock::NowMs() + timeoutMs;
    int rc;
    for (;;) {
        uint64_t now = qmclock::NowMs();
        int wait = now >= deadline ? 0 : static_cast<int>(std::min<uint64_t>(deadline - now, 0x7FFFFFFF));
        pollfd p{fd, POLLOUT, 0};
        rc = poll(&p, 1, wait);
        if (rc < 0 && errno == EINTR) continue;
        break;
    }
    if (rc <= 0) {
        trace.error("select", "IP: %s, Port: %hu, SysError: %s", address->Text(), address->Port(),
                    strerror(rc == 0 ? ETIMEDOUT : errno));
        return false;
    }
    int err = 0;
    socklen_t len = sizeof err;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

bool CSocket::GetIPAddr(char* text)
{
    if (!text) return false;
    CAutoLock guard(m_lock);
    QM_SockAddr_st local{};
    socklen_t len = sizeof local.addr;
    if (m_fd < 0 || getsockname(m_fd, &local.addr.sa, &len) != 0) return false;
    const void* a = local.addr.sa.sa_family == AF_INET6 ? static_cast<const void*>(&local.addr.v6.sin6_addr)
                                                         : static_cast<const void*>(&local.addr.v4.sin_addr);
    return inet_ntop(local.addr.sa.sa_family, a, text, 66) != nullptr;
}

uint16_t CSocket::GetPort()
{
    CAutoLock guard(m_lock);
    QM_SockAddr_st local{};
    socklen_t len = sizeof local.addr;
    if (m_fd < 0 || getsockname(m_fd, &local.addr.sa, &len) != 0) return 0;
    return local.addr.sa.sa_family == AF_INET6 ? ntohs(local.addr.v6.sin6_port) : ntohs(local.addr.v4.sin_port);
}

bool CSocket::SetReuseAddr(bool on)
{
    CAutoLock guard(m_lock);
    int v = on ? 1 : 0;
    if (m_fd < 0 || setsockopt(m_fd, SOL_SOCKET, SO_REUSEPORT, &v, sizeof v) != 0) {
        CFTrace trace(m_owner, m_logger, "CSocket", "SetReuseAddr");
        trace.error("setsockopt", "SysError: %s", strerror(m_fd < 0 ? EBADF : errno));
        return false;
    }
    return true;
}

bool CSocket::SetBroadCastOpt()
{
    CAutoLock guard(m_lock);
    int v = 1;
    if (m_fd < 0 || setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &v, sizeof v) != 0) {
        CFTrace trace(m_owner, m_logger, "CSocket", "SetBroadCastOpt");
        trace.error("setsockopt", "SysError: %s", strerror(m_fd < 0 ? EBADF : errno));
        return false;
    }
    return true;
}

bool CSocket::SetMultiCastOpt(const QM_AdapterInfo_st* adapter)
{
    CFTrace trace(m_owner, m_logger, "CSocket", "SetMultiCastOpt");
    if (!adapter) return false;
    CAutoLock guard(m_lock);
    bool v6 = m_family == AF_INET6;
    int level = v6 ? IPPROTO_IPV6 : IPPROTO_IP;
    if (v6) {
        int hops = 128, loop = 0;
        if (setsockopt(m_fd, level, IPV6_MULTICAST_HOPS, &hops, sizeof hops) != 0)
            trace.warning("setsockopt", "Adapter: %s, Option: MCAST_TTL, SysError: %s", adapter->name,
                          strerror(errno));
        if (setsockopt(m_fd, level, IPV6_MULTICAST_LOOP, &loop, sizeof loop) != 0)
            trace.warning("setsockopt", "Adapter: %s, Option: MCAST_LOOP, SysError: %s", adapter->name,
                          strerror(errno));
        unsigned index = adapter->index;
        if (setsockopt(m_fd, level, IPV6_MULTICAST_IF, &index, sizeof index) != 0) {
            trace.error("setsockopt", "Adapter: %s, Option: MCAST_IF, SysError: %s", adapter->name, strerror(errno));
            return false;
        }
    } else {
        unsigned char ttl = 128, loop = 0;
        if (setsockopt(m_fd, level, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0)
            trace.warning("setsockopt", "Adapter: %s, Option: MCAST_TTL, SysError: %s", adapter->name,
                          strerror(errno));
        if (setsockopt(m_fd, level, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0)
            trace.warning("setsockopt", "Adapter: %s, Option: MCAST_LOOP, SysError: %s", adapter->name,
                          strerror(errno));
        ip_mreqn req{};
        req.imr_ifindex = static_cast<int>(adapter->index);
        if (setsockopt(m_fd, level, IP_MULTICAST_IF, &req, sizeof req) != 0) {
            trace.error("setsockopt", "Adapter: %s, Option: MCAST_IF, SysError: %s", adapter->name, strerror(errno));
            return false;
        }
    }
    return true;
}

bool CSocket::JoinMultiCastGroup(const QM_AdapterInfo_st* adapter, CSockAddr* group)
{
    CFTrace trace(m_owner, m_logger, "CSocket", "JoinMultiCastGroup");
    if (!adapter || !group) return false;
    CAutoLock guard(m_lock);
    int rc = -1;
    if (m_family == AF_INET6 && group->Family() == AF_INET6) {
        ipv6_mreq req{};
        req.ipv6mr_multiaddr = group->Record().addr.v6.sin6_addr;
        req.ipv6mr_interface = adapter->index;
        rc = setsockopt(m_fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &req, sizeof req);
    } else if (m_family == AF_INET && group->Family() == AF_INET) {
        ip_mreqn req{};
        req.imr_multiaddr = group->Record().addr.v4.sin_addr;
        req.imr_address.s_addr = htonl(INADDR_ANY);
        req.imr_ifindex = static_cast<int>(adapter->index);
        rc = setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &req, sizeof req);
    } else {
        errno = EAFNOSUPPORT;
    }
    if (rc != 0) {
        trace.error("setsockopt", "Adapter: %s, Index: %u, Option: ADDMEMBERSHIP, SysError: %s", adapter->name,
                    adapter->index, strerror(errno));
        return false;
    }
    return true;
}
