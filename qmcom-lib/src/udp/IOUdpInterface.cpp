#include "udp/IOUdpInterface.h"

#include "log/CFTrace.h"
#include "log/CLogger.h"
#include "util/QMFunc.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace {

bool WouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

// Largest UDP payload of one datagram: the send buffer can be larger than what
// the protocol can carry, and a longer send fails with EMSGSIZE.
constexpr uint32_t kMaxPayloadV4 = 65507;
constexpr uint32_t kMaxPayloadV6 = 65527;

}  // namespace

IOUdpInterface::IOUdpInterface(CLogger* logger)
    : IOHandler(ProtocolType_UDP, this, logger), m_logger(logger), m_socket(this, logger)
{
}

IOUdpInterface::~IOUdpInterface()
{
    IOHandler::Deinit();
    m_socket.Close();
}

IOUdpImpl::~IOUdpImpl()
{
    IOHandler::Deinit();  // the handler's threads call Send_Impl/Recv_Impl of this object
    m_socket.Close();
}

QMCOMError IOUdpInterface::Init_Impl(CFTrace* trace, const char* ip, uint16_t port)
{
    if (!m_socket.Init(CSocket::KindUDP)) return QM_InitSocketEnvFailed;
    IPAddrFamily family = QMFunc::CheckIpAddrFamily(ip);
    m_peer.Clear();
    m_local.Clear();
    if (!m_peer.SetAddress(ip) || !m_local.SetAddress(family == IPAddrFamily_IPv6 ? "::" : "0.0.0.0")) {
        Deinit_Impl(trace);
        return QM_InvalidIPAddress;
    }
    m_peer.SetPort(port);
    m_local.SetPort(0);
    if (!m_socket.Create(family)) {
        Deinit_Impl(trace);
        return QM_CreateSocketFailed;
    }
    if (!m_socket.SetReuseAddr(true)) {
        Deinit_Impl(trace);
        return QM_SetSocketOptFailed;
    }
    if (!m_socket.Bind(&m_local)) {
        Deinit_Impl(trace);
        return QM_BindSocketFailed;
    }
    int sndbuf = 0;
    socklen_t len = sizeof sndbuf;
    int fd = m_socket.LockedSocket();
    if (fd >= 0) {
        if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, &len) != 0) sndbuf = 0;
        m_socket.UnlockSocket();
    }
    uint32_t cap = family == IPAddrFamily_IPv6 ? kMaxPayloadV6 : kMaxPayloadV4;
    m_maxMsgSize = sndbuf > 0 ? std::min(static_cast<uint32_t>(sndbuf), cap) : cap;
    // From here the reactor collects every datagram that arrives.
    QMCOMError e = IOHandler::Init(PoolDynamic, 0);
    if (e != QM_Success) {
        Deinit_Impl(trace);
        return e;
    }
    return QM_Success;
}

QMCOMError IOUdpInterface::Deinit_Impl(CFTrace*)
{
    // Threads first, so that steps failing on the closed socket are not taken for a fault.
    IOHandler::Deinit();
    m_socket.Close();
    m_socket.Deinit();
    return QM_Success;
}

QMCOMError IOUdpInterface::Init(const char* ip, uint16_t port)
{
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(this, m_logger, "IOUdpInterface", "Init", &ret);
    trace.call("IP: %s, Port: %hu", ip ? ip : "(null)", port);
    if (!ip) return ret = QM_NullPointer;
    if (!*ip) return ret = QM_EmptyString;
    if (QMFunc::CheckIpAddrFamily(ip) == IPAddrFamily_UNKNOWN) return ret = QM_InvalidIPAddress;
    if (!m_initialized.TryLock()) return ret = QM_AlreadyInitialized;
    ret = Init_Impl(&trace, ip, port);
    if (ret != QM_Success) m_initialized.TryUnlock();
    return ret;
}

QMCOMError IOUdpInterface::Deinit()
{
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(this, m_logger, "IOUdpInterface", "Deinit", &ret);
    trace.call();
    if (!m_initialized.TryUnlock()) return ret = QM_NotInitialized;
    return ret = Deinit_Impl(&trace);
}

QMCOMError IOUdpInterface::GetMaxMsgSize(uint32_t& size)
{
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(this, m_logger, "IOUdpInterface", "GetMaxMsgSize", &ret);
    if (!m_initialized.State()) return ret = QM_NotInitialized;
    size = m_maxMsgSize;
    trace.call("MaxMsgSize: %u", size);
    return ret;
}

QMCOMError IOUdpInterface::Sync_Send(uint32_t timeout, uint32_t size, const char* data)
{
    QMCOMError ret = QM_Success;
    uint32_t uid = ++m_uid;
    CFTraceEnum trace(this, m_logger, "IOUdpInterface", "Sync_Send", &ret);
    trace.call("UID: %u, Timeout: %u, SendSize: %u, pSendData: %p", uid, timeout, size, static_cast<const void*>(data));
    if (size == 0) return ret = QM_InvalidDataSize;
    if (!data) return ret = QM_NullPointer;
    if (!m_initialized.State()) return ret = QM_NotInitialized;
    if (size > m_maxMsgSize) return ret = QM_ExceedUDPLimit;
    return ret = SendSync(timeout, size, data, uid);
}

QMCOMError IOUdpInterface::Sync_Recv(uint32_t timeout, uint32_t& size, char*& data)
{
    QMCOMError ret = QM_Success;
    uint32_t uid = ++m_uid;
    CFTraceEnum trace(this, m_logger, "IOUdpInterface", "Sync_Recv", &ret);
    trace.call("UID: %u, Timeout: %u", uid, timeout);
    if (!m_initialized.State()) return ret = QM_NotInitialized;
    size = 0;
    return ret = RecvSync(timeout, size, data, uid);
}

QMCOMError IOUdpInterface::Async_Send(uint32_t timeout, uint32_t size, const char* data, QM_SendCallback callback,
                                      void* userdata, uint32_t& uid)
{
    QMCOMError ret = QM_Success;
    uid = ++m_uid;
    CFTraceEnum trace(this, m_logger, "IOUdpInterface", "Async_Send", &ret);
    trace.call("UID: %u, Timeout: %u, SendSize: %u, pSendData: %p, pCallback: %p, pUserdata: %p", uid, timeout, size,
               static_cast<const void*>(data), reinterpret_cast<void*>(callback), userdata);
    if (size == 0) return ret = QM_InvalidDataSize;
    if (!data) return ret = QM_NullPointer;
    if (!callback) return ret = QM_NullCallbackPointer;
    if (!m_initialized.State()) return ret = QM_NotInitialized;
    if (size > m_maxMsgSize) return ret = QM_ExceedUDPLimit;
    return ret = SendAsync(timeout, size, data, callback, userdata, uid);
}

QMCOMError IOUdpInterface::Async_Recv(uint32_t timeout, QM_RecvCallback callback, void* userdata, uint32_t& uid)
{
    QMCOMError ret = QM_Success;
    uid = ++m_uid;
    CFTraceEnum trace(this, m_logger, "IOUdpInterface", "Async_Recv", &ret);
    trace.call("UID: %u, Timeout: %u, pCallback: %p, pUserdata: %p", uid, timeout, reinterpret_cast<void*>(callback),
               userdata);
    if (!callback) return ret = QM_NullCallbackPointer;
    if (!m_initialized.State()) return ret = QM_NotInitialized;
    return ret = RecvAsync(timeout, 0, callback, userdata, uid);
}

IOStep IOUdp::Send(CFTrace* trace, CSocket* socket, const CSockAddr& target, const char* data, uint32_t size)
{
    IOStep step;
    step.peer = target.Record();
    int fd = socket->LockedSocket();
    if (fd < 0) {
        step.sysError = -1;
        step.error = QM_IOError;
        return step;
    }
    long n = sendto(fd, data, size, MSG_DONTWAIT, target.SysAddr(), target.SysLength());
    int err = errno;
    socket->UnlockSocket();
    if (n >= 0) {
        // One datagram carries the whole block.
        step.size = size;
    } else if (WouldBlock(err)) {
        step.wouldBlock = true;
    } else {
        step.sysError = err;
        step.error = QM_SysCallFailed;
        if (trace) trace->error("sendto", "SysError: %s", strerror(err));
    }
    return step;
}

IOStep IOUdp::Recv(CFTrace* trace, CSocket* socket, const CSockAddr& local, char* buffer, uint32_t capacity)
{
    IOStep step;
    int fd = socket->LockedSocket();
    if (fd < 0) {
        step.sysError = -1;
        step.error = QM_IOError;
        return step;
    }
    QM_SockAddr_st from{};
    socklen_t len = local.SysLength() ? local.SysLength() : sizeof from.addr;
    if (len > sizeof from.addr) len = sizeof from.addr;
    long n = recvfrom(fd, buffer, capacity, MSG_DONTWAIT, &from.addr.sa, &len);
    int err = errno;
    socket->UnlockSocket();
    if (n >= 0) {
        from.length = len;
        CSockAddr sender;
        if (sender.SetSockAddr(&from)) step.peer = sender.Record();
        step.size = static_cast<uint32_t>(n);
    } else if (WouldBlock(err)) {
        step.wouldBlock = true;
    } else {
        step.sysError = err;
        step.error = QM_SysCallFailed;
        if (trace) trace->error("recvfrom", "SysError: %s", strerror(err));
    }
    return step;
}

IOStep IOUdpImpl::Send_Impl(CFTrace* trace, const char* data, uint32_t size, uint32_t)
{
    return IOUdp::Send(trace, &m_socket, m_peer, data, size);
}

IOStep IOUdpImpl::Recv_Impl(CFTrace* trace, char* buffer, uint32_t capacity, uint32_t)
{
    return IOUdp::Recv(trace, &m_socket, m_local, buffer, capacity);
}
