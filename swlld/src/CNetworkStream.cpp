#include "CNetworkStream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "DatagramWait.h"
#include "LLDLog.h"
#include "Slp.h"
#include "searchMFP.h"

namespace swlld {

ConnectPlan MakeConnectPlan(int t) {
    ConnectPlan p{};
    p.limitSec = t / 1000 + ((t % 1000) > 100 ? 1 : 0);
    p.timeoutSec = p.limitSec >= 5 ? 5 : t / 1000;
    p.timeoutUsec = (t % 1000) * 1000;
    p.pauseMs = p.limitSec >= 3 ? 1000 : 500;
    p.tries = p.limitSec * 1000 / p.pauseMs;
    if (p.tries < 1)
        p.tries = 1;
    p.failAtOnce = p.pauseMs > p.limitSec * 1000;
    return p;
}

CNetworkStream::CNetworkStream() = default;

CNetworkStream::~CNetworkStream() {
    // Owners close first; a socket still open here would leak.
    if (m_socket >= 0)
        ::close(m_socket);
}

void CNetworkStream::ForgetPeer() {
    std::memset(&m_peer, 0, sizeof m_peer);
    m_peerLen = 0;
    m_peerKept = false;
}

void CNetworkStream::SetTimeouts(int fd, int sec, int usec) {
    struct timeval tv;
    tv.tv_sec = sec;
    tv.tv_usec = usec;
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

int CNetworkStream::Open(LLDDeviceInfo *info) {
    if (info == nullptr)
        return ERROR_NULL_Point;
    char addr[sizeof info->DeviceAddr + 1] = {};
    std::memcpy(addr, info->DeviceAddr, sizeof info->DeviceAddr);
    if (m_socket >= 0) {
        ::close(m_socket);
        m_socket = -1;
    }
    m_socket = tcp_connect(addr, m_port.c_str());
    if (m_socket < 0) {
        LLDLog("CNetworkStream: tcp_connect(%s) failed!, Update ip addr\n", addr);
        if (GetDeviceNewIP(info) == 1) {
            std::memcpy(addr, info->DeviceAddr, sizeof info->DeviceAddr);
            m_socket = tcp_connect(addr, m_port.c_str());
        }
        if (m_socket < 0) {
            LLDLog("CNetworkStream: tcp_connect failed!\n");
            return ScanDrv_STATUS_UNCONNECT;
        }
    }
    // Commands are small request/reply exchanges: send each at once.
    int one = 1;
    setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    m_rcvApplied = m_sndApplied = UINT32_MAX;
    LLDLog("CNetworkStream::Open: m_socket=%d\n", m_socket);
    return 0;
}

int CNetworkStream::tcp_connect(const char *host, const char *port) {
    LLDLog("tcp_connect: ip=%s, port=%s\n", host, port);
    ForgetPeer();

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *res = nullptr;
    static const uint32_t pauses[] = {1000, 2000};
    for (int i = 0;; ++i) {
        int n = getaddrinfo(host, port, &hints, &res);
        if (n == 0)
            break;
        LLDLog("tcp_connect: getaddrinfo error for %s, %s: n=%d (%s)\n", host, port, n, gai_strerror(n));
        if (i >= 2)
            return -1;
        SleepMs(pauses[i]);
        LLDLog("tcp_connect: getaddrinfo error and try i=%d\n", i + 1);
    }

    int fd = -1;
    for (addrinfo *ai = res; ai != nullptr; ai = ai->ai_next) {
        fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0)
            continue;
        SetTimeouts(fd, 30, 0);
        bool ok = false;
        if (ai->ai_family == AF_INET6) {
            sockaddr_in6 a6;
            std::memcpy(&a6, ai->ai_addr, sizeof a6);
            if (socket_connect(fd, ai->ai_addr, sizeof a6, 12000) == 0) {
                ok = true;
            } else {
                LLDLog("connect error(ipv6): %d\n", -1);
                if (a6.sin6_addr.s6_addr[0] == 0xFE && (a6.sin6_addr.s6_addr[1] & 0xC0) == 0x80) {
                    LLDLog("connect(ipv6)  with  try sin6_scope_id 0-31\n");
                    uint32_t ids[16];
                    int count = getIPv6ScopeId(ids);
                    for (int i = 0; i < count && !ok; ++i) {
                        a6.sin6_scope_id = ids[i];
                        LLDLog("connect(ipv6)  with  try sin6_scope_id=%d\n", ids[i]);
                        ::close(fd);
                        fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
                        if (fd < 0)
                            break;
                        SetTimeouts(fd, 0, 200000);
                        if (socket_connect(fd, reinterpret_cast<sockaddr *>(&a6), sizeof a6, 1000) == 0) {
                            LLDLog("connect(ipv6) success with sin6_scope_id: %d\n", ids[i]);
                            SetTimeouts(fd, 30, 0);
                            ok = true;
                        }
                    }
                }
            }
            if (ok) {
                std::memcpy(&m_peer, &a6, sizeof a6);
                m_peerLen = sizeof a6;
                m_peerKept = true;
            }
        } else {
            if (socket_connect(fd, ai->ai_addr, ai->ai_addrlen, 12000) == 0) {
                ok = true;
                std::memcpy(&m_peer, ai->ai_addr, std::min<size_t>(ai->ai_addrlen, sizeof m_peer));
                m_peerLen = ai->ai_addrlen;
                m_peerKept = true;
            } else {
                LLDLog("connect error: %d\n", -1);
            }
        }
        if (ok) {
            freeaddrinfo(res);
            LLDLog("tcp_connect: sockfd=%d\n", fd);
            return fd;
        }
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    freeaddrinfo(res);
    LLDLog("tcp_connect error\n");
    return -1;
}

namespace {

// One connect of at most timeoutMs; non-blocking so the wait is exact.
bool ConnectOnce(int fd, const sockaddr *addr, socklen_t len, int timeoutMs) {
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    bool ok = false;
    int r = ::connect(fd, addr, len);
    if (r == 0) {
        ok = true;
    } else if (errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, timeoutMs) == 1) {
            int err = 0;
            socklen_t el = sizeof err;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el);
            ok = err == 0;
        }
    }
    fcntl(fd, F_SETFL, flags);
    return ok;
}

// A failed connect leaves the socket unusable for another try; put a fresh
// socket of the same kind under the same descriptor number.
void RenewSocket(int fd, const sockaddr *addr) {
    int domain = addr->sa_family;
    int fresh = ::socket(domain, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fresh < 0)
        return;
    struct timeval tv;
    socklen_t tl = sizeof tv;
    getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, &tl);
    setsockopt(fresh, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    setsockopt(fresh, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    dup3(fresh, fd, O_CLOEXEC);
    ::close(fresh);
}

} // namespace

int CNetworkStream::socket_connect(int fd, const sockaddr *addr, socklen_t len, int timeoutMs) {
    ConnectPlan plan = MakeConnectPlan(timeoutMs);
    struct timeval tv;
    tv.tv_sec = plan.timeoutSec;
    tv.tv_usec = plan.timeoutUsec;
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    LLDLog("socket_connect:timeoutLimit = %d, ms_timeout=%d, tryTimes=%d\n", plan.limitSec, timeoutMs, plan.tries);
    if (plan.failAtOnce) {
        LLDLog("socket_connect:connect failed \n");
        return -1;
    }
    uint32_t start = GetTickMs();
    int perTryMs = plan.timeoutSec * 1000 + plan.timeoutUsec / 1000;
    if (perTryMs <= 0)
        perTryMs = 1;
    for (int i = 0; i < plan.tries; ++i) {
        if (i > 0)
            RenewSocket(fd, addr);
        if (ConnectOnce(fd, addr, len, perTryMs)) {
            struct timeval t30{30, 0};
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t30, sizeof t30);
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t30, sizeof t30);
            LLDLog("socket_connect:connect success \n");
            return 0;
        }
        uint32_t elapsed = TickElapsed(start, GetTickMs());
        if (elapsed >= uint32_t(plan.limitSec) * 1000u)
            break;
        LLDLog("socket_connect:connect2(i=%d) failed and try connect again!\n", i);
        LLDLog("socket_connect:connect(endTick - startTick=%d, timeoutLimit=%d) failed!\n",
               int(elapsed / 1000), plan.limitSec);
        if (i + 1 < plan.tries)
            SleepMs(plan.pauseMs);
    }
    LLDLog("socket_connect:connect failed \n");
    return -1;
}

int CNetworkStream::getIPv6ScopeId(uint32_t ids[16]) {
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        LLDLog("%s: getifaddrs Error!\n", "getIPv6ScopeId");
        return 0;
    }
    int count = 0;
    for (ifaddrs *i = list; i != nullptr && count < 16; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET6)
            continue;
        if ((i->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        auto *a6 = reinterpret_cast<sockaddr_in6 *>(i->ifa_addr);
        LLDLog("getIPv6ScopeId:Ipv6IfIndex (IPv6 interface): %u\n", a6->sin6_scope_id);
        ids[count++] = a6->sin6_scope_id;
    }
    freeifaddrs(list);
    LLDLog("%s: interface num: %d\n", "getIPv6ScopeId", count);
    LLDLog("getIPv6ScopeId:exit with cnt=%d\n", count);
    return count;
}

int CNetworkStream::GetDeviceNewIP(LLDDeviceInfo *info) {
    LLDLog("CNetworkStream::GetDeviceNewIP: start.\n");
    char mac[sizeof info->DeviceMac + 1] = {};
    std::memcpy(mac, info->DeviceMac, sizeof info->DeviceMac);
    if (mac[0] == '\0') {
        LLDLog("CNetworkStream::GetDeviceNewIP: exit(DeviceMac=%s).\n", mac);
        return 0;
    }
    char addr[sizeof info->DeviceAddr + 1] = {};
    std::memcpy(addr, info->DeviceAddr, sizeof info->DeviceAddr);
    bool v6 = std::strchr(addr, ':') != nullptr;

    int result = 0;
    searchMFP search;
    search.init(info->PlatformType, false, true);
    int32_t count = 0;
    if (search.SearchDevices(&count) == 0 && count > 0) {
        uint8_t n = static_cast<uint8_t>(std::min<int32_t>(count, 255));
        std::vector<LLDDeviceInfo> found(n);
        if (search.getDevicesList(found.data(), &n) == 0) {
            for (uint8_t i = 0; i < n; ++i) {
                const LLDDeviceInfo &r = found[i];
                char raddr[sizeof r.DeviceAddr + 1] = {};
                std::memcpy(raddr, r.DeviceAddr, sizeof r.DeviceAddr);
                char rmac[sizeof r.DeviceMac + 1] = {};
                std::memcpy(rmac, r.DeviceMac, sizeof r.DeviceMac);
                if ((std::strchr(raddr, ':') != nullptr) != v6 || std::strcmp(rmac, mac) != 0)
                    continue;
                LLDLog("CNetworkStream::GetDeviceNewIP:Found Mac :( %s )\n", rmac);
                LLDLog("CNetworkStream::GetDeviceNewIP:Found Net IP :( %s )\n", raddr);
                std::memset(info->DeviceAddr, 0, sizeof info->DeviceAddr);
                std::memcpy(info->DeviceAddr, r.DeviceAddr, sizeof info->DeviceAddr);
                result = 1;
                break;
            }
        }
    }
    LLDLog("%s: exit(nRet=%d).\n", "GetDeviceNewIP", result);
    return result;
}

void CNetworkStream::Interrupt() {
    m_interrupted = true;
    // A read or write blocked in the job thread returns at once; the
    // descriptor itself is closed by Close.
    if (m_socket >= 0)
        ::shutdown(m_socket, SHUT_RDWR);
}

int CNetworkStream::ReadReply(uint8_t *buffer, uint32_t length, uint32_t *done) {
    *done = 0;
    if (buffer == nullptr || length < 12)
        return ERROR_NULL_Point;
    int ret = Read(buffer, 12);
    if (ret != 0)
        return ret;
    uint32_t announced = uint32_t(buffer[8]) | (uint32_t(buffer[9]) << 8) | (uint32_t(buffer[10]) << 16) |
                         (uint32_t(buffer[11]) << 24);
    uint32_t take = std::min(announced, length - 12);
    if (take > 0 && (ret = Read(buffer + 12, take)) != 0)
        return ret;
    // A payload longer than asked is read and dropped, so that the next
    // exchange starts on the next answer (bounded: a larger claim is a
    // broken device).
    uint32_t extra = announced - take;
    if (extra > (1u << 20))
        return 2;
    uint8_t sink[4096];
    while (extra > 0) {
        uint32_t n = std::min<uint32_t>(extra, sizeof sink);
        if ((ret = Read(sink, n)) != 0)
            return ret;
        extra -= n;
    }
    *done = 12 + take;
    return 0;
}

int CNetworkStream::Close() {
    m_interrupted = false;
    if (m_socket >= 0) {
        ::close(m_socket);
        m_socket = -1;
    }
    return 0;
}

int CNetworkStream::ReadDataToBuffer(uint8_t *buffer, uint32_t length, uint32_t *done) {
    if (m_socket < 0 || m_interrupted)
        return ScanDrv_STATUS_UNCONNECT;
    // The receive time-out follows the stream's; set only when it changed.
    if (m_rcvApplied != m_timeout) {
        struct timeval tv;
        tv.tv_sec = m_timeout / 1000;
        tv.tv_usec = 0;
        setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        m_rcvApplied = m_timeout;
    }
    if (length == 0) {
        if (done) *done = 0;
        return 0;
    }
    if (buffer == nullptr)
        return ERROR_NULL_Point;
    uint32_t got = 0;
    while (got < length) {
        ssize_t n = ::recv(m_socket, buffer + got, length - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return ScanDrv_STATUS_UNCONNECT;
        }
        if (n == 0) {
            LLDLog("Read zero byte, connection closed\n");
            if (done) *done = got;
            return 0;
        }
        got += static_cast<uint32_t>(n);
    }
    if (done) *done = length;
    return 0;
}

int CNetworkStream::WriteDataFromBuffer(const uint8_t *buffer, uint32_t length, uint32_t *done) {
    if (m_socket < 0 || m_interrupted)
        return ScanDrv_STATUS_UNCONNECT;
    if (m_sndApplied != m_timeout) {
        struct timeval tv;
        tv.tv_sec = m_timeout / 1000;
        tv.tv_usec = 0;
        setsockopt(m_socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        m_sndApplied = m_timeout;
    }
    if (length > 0) {
        if (buffer == nullptr)
            return ERROR_NULL_Point;
        ssize_t n;
        do {
            n = ::send(m_socket, buffer, length, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        if (n != static_cast<ssize_t>(length)) {
            LLDLog("send() failed with error: iResult=%d < needsend=%u\n", int(n), length);
            return ScanDrv_STATUS_UNCONNECT;
        }
    }
    if (done) *done = length;
    return 0;
}

int CNetworkStream::Read(uint8_t *buffer, uint32_t length) {
    uint32_t done = 0;
    int ret = ReadDataToBuffer(buffer, length, &done);
    if (ret != 0)
        return ret;
    if (done != length) {
        LLDLog("CNetworkStream::Read returned true with %u of %u bytes\n", done, length);
        return 2;
    }
    return 0;
}

int CNetworkStream::Write(const uint8_t *buffer, uint32_t length) {
    uint32_t done = 0;
    return WriteDataFromBuffer(buffer, length, &done);
}

int CNetworkStream::SetMFPTimeOut(uint32_t seconds) {
    LLDLog("NetworkStream::SetMFPTimeOut: timeout=%d sec\n", seconds);
    m_timeout = seconds * 1000;
    return 0;
}

namespace {
// Same address (port and IPv6 scope aside).
bool SameHost(const sockaddr_storage &a, const sockaddr_storage &b) {
    if (a.ss_family != b.ss_family)
        return false;
    if (a.ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in &>(a).sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in &>(b).sin_addr.s_addr;
    if (a.ss_family == AF_INET6)
        return std::memcmp(&reinterpret_cast<const sockaddr_in6 &>(a).sin6_addr,
                           &reinterpret_cast<const sockaddr_in6 &>(b).sin6_addr, sizeof(in6_addr)) == 0;
    return false;
}
} // namespace

int CNetworkStream::GetDeviceName(LLDDeviceInfo *info) {
    if (info == nullptr)
        return 0;
    char addr[sizeof info->DeviceAddr + 1] = {};
    std::memcpy(addr, info->DeviceAddr, sizeof info->DeviceAddr);
    LLDLog("GetDeviceName: ip=%s, port=%s\n", addr, m_slpPort.c_str());

    sockaddr_storage dest{};
    socklen_t destLen = 0;
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    addrinfo *res = nullptr;
    int err = getaddrinfo(addr, m_slpPort.c_str(), &hints, &res);
    if (err == 0 && res != nullptr) {
        destLen = static_cast<socklen_t>(std::min<size_t>(res->ai_addrlen, sizeof dest));
        std::memcpy(&dest, res->ai_addr, destLen);
        freeaddrinfo(res);
    } else {
        LLDLog("GetDeviceName: getaddrinfo error for %s, %s: err=%d(%s)\n", addr, m_slpPort.c_str(), err,
               gai_strerror(err));
        if (!m_peerKept)
            return 0;
        std::memcpy(&dest, &m_peer, m_peerLen);
        destLen = m_peerLen;
        uint16_t port = static_cast<uint16_t>(std::strtoul(m_slpPort.c_str(), nullptr, 10));
        if (dest.ss_family == AF_INET6) {
            reinterpret_cast<sockaddr_in6 *>(&dest)->sin6_port = htons(port);
            LLDLog("GetDeviceName:sin6_port=%d, port=%d\n", port, port);
        } else {
            reinterpret_cast<sockaddr_in *>(&dest)->sin_port = htons(port);
            LLDLog("GetDeviceName:sin_port=%d, port=%d\n", port, port);
        }
    }

    int fd = ::socket(dest.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0)
        return 0;
    // The question goes to the one address asked; no broadcast permission.
    uint8_t req[slp::kRequestSize];
    slp::BuildAttrRequest(req);
    if (::sendto(fd, req, sizeof req, 0, reinterpret_cast<sockaddr *>(&dest), destLen) < 0) {
        LLDLog("GetDeviceName:sendto: fail\n");
        auto *a6 = reinterpret_cast<sockaddr_in6 *>(&dest);
        if (dest.ss_family == AF_INET6 && a6->sin6_addr.s6_addr[0] == 0xFE &&
            (a6->sin6_addr.s6_addr[1] & 0xC0) == 0x80) {
            LLDLog("GetDeviceName: try sin6_scope_id 0-31\n");
            uint32_t ids[16];
            int count = getIPv6ScopeId(ids);
            for (int i = 0; i < count; ++i) {
                a6->sin6_scope_id = ids[i];
                if (::sendto(fd, req, sizeof req, 0, reinterpret_cast<sockaddr *>(&dest), destLen) >= 0)
                    LLDLog("GetDeviceName: sendto() success with sin6_scope_id = %d\n", ids[i]);
            }
        }
    }
    SleepMs(50);
    LLDLog("GetDeviceName:receive data ...\n");
    // The device has 1 s to answer: one bound for the whole wait, however
    // many other datagrams arrive meanwhile.
    const Deadline deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    int result = 0;
    std::unique_ptr<uint8_t[]> buf(new uint8_t[slp::kReplyBuffer]);
    for (;;) {
        // Only the address asked may answer for it.
        sockaddr_storage from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = ReceiveBefore(fd, buf.get(), slp::kReplyBuffer, &from, &fromLen, deadline);
        if (n < 0) {
            SleepMs(1);
            break;
        }
        if (!SameHost(from, dest)) {
            LLDLog("GetDeviceName: answer from another address ignored\n");
            continue;
        }
        std::string model;
        if (!slp::ReadModel(buf.get(), static_cast<size_t>(n), &model))
            continue;
        std::memset(info->DeviceName, 0, sizeof info->DeviceName);
        std::memcpy(info->DeviceName, model.data(), std::min<size_t>(model.size(), 63));
        LLDLog("GetDeviceName:Model Name: (%s) %s (%s)\n", addr, info->DeviceName, m_slpPort.c_str());
        result = 1;
        break;
    }
    ::close(fd);
    return result;
}

} // namespace swlld
