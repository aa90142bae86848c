#include "tcp/IOTcpInterface.h"

#include "log/CFTrace.h"
#include "log/CLogger.h"
#include "util/QMFunc.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace {

bool WouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

}  // namespace

IOTcpInterface::IOTcpInterface(CLogger* logger)
    : IOHandler(ProtocolType_TCP, this, logger), m_logger(logger), m_socket(this, logger)
{
}

IOTcpInterface::~IOTcpInterface()
{
    // The handler's threads call into this object: stop them before it goes.
    IOHandler::Deinit();
    m_socket.Close();
}

IOTcpImpl::~IOTcpImpl()
{
    IOHandler::Deinit();
    m_socket.Close();
}

QMCOMError IOTcpInterface::Init_Impl(CFTrace*, uint32_t maxRecvSize)
{
    if (!m_socket.Init(CSocket::KindTCP)) return QM_InitSocketEnvFailed;
    m_maxRecvSize = maxRecvSize;
    return QM_Success;
}

QMCOMError IOTcpInterface::Deinit_Impl(CFTrace*)
{
    m_socket.Deinit();
    return QM_Success;
}

QMCOMError IOTcpInterface::Connect_Impl(CFTrace* trace, const char* ip, uint16_t port, uint32_t timeout)
{
    // A second connect over a standing one would leave the first one running.
    if (IsRunning()) return QM_AlreadyInitialized;
    m_peer.Clear();
    IPAddrFamily family = QMFunc::CheckIpAddrFamily(ip);
    if (!m_peer.SetAddress(ip)) {
        Disconnect_Impl(trace);
        return QM_InvalidIPAddress;
    }
    m_peer.SetPort(port);
    if (!m_socket.Create(family)) {
        Disconnect_Impl(trace);
        return QM_CreateSocketFailed;
    }
    if (!m_socket.Connect(&m_peer, timeout)) {
        Disconnect_Impl(trace);
        return QM_ConnectServerFailed;
    }
    if (!m_socket.SetNoDelay()) trace->warning("setsockopt", "TCP_NODELAY: %s", strerror(errno));
    // From here the reactor collects everything the printer sends.
    QMCOMError e = IOHandler::Init(PoolFixed, m_maxRecvSize);
    if (e != QM_Success) {
        m_socket.Close();
        return e;
    }
    return QM_Success;
}

QMCOMError IOTcpInterface::Disconnect_Impl(CFTrace*)
{
    // The handler first: no caller or reactor step may still use the descriptor.
    IOHandler::Deinit();
    m_socket.Close();
    return QM_Success;
}

QMCOMError IOTcpInterface::Init(uint32_t maxRecvSize)
{
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(this, m_logger, "IOTcpInterface", "Init", &ret);
    trace.call("MaxRecvSize: %u", maxRecvSize);
    if (maxRecvSize == 0) return ret = QM_InvalidDataSize;
    if (!m_initialized.TryLock()) return ret = QM_AlreadyInitialized;
    ret = Init_Impl(&trace, maxRecvSize);
    if (ret != QM_Success) m_initialized.TryUnlock();
    return ret;
}

QMCOMError IOTcpInterface::Deinit()
{
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(this, m_logger, "IOTcpInterface", "Deinit", &ret);
    trace.call();
    if (!m_initialized.TryUnlock()) return ret = QM_NotInitialized;
    return ret = Deinit_Impl(&trace);
}

QMCOMError IOTcpInterface::Connect(const char* ip, uint16_t port, uint32_t timeout)
{
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(this, m_logger, "IOTcpInterface", "Connect", &ret);
    trace.call("IP: %s, Port: %hu, Timeout: %u", ip ? ip : "(null)", port, timeout);
    if (!ip) return ret = QM_NullPointer;
    if (!*ip) return ret = QM_EmptyString;
    IPAddrFamily family = QMFunc::CheckIpAddrFamily(ip);
    if (family != IPAddrFamily_IPv4 && family != IPAddrFamily_IPv6) return ret = QM_InvalidIPAddress;
    if (!m_initialized.State()) return ret = QM_NotInitialized;
    return ret = Connect_Impl(&trace, ip, port, timeout);
}

QMCOMError IOTcpInterface::Disconnect()
{
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(this, m_logger, "IOTcpInterface", "Disconnect", &ret);
    trace.call();
    if (!m_initialized.State()) return ret = QM_NotInitialized;
    return ret = Disconnect_Impl(&trace);
}

QMCOMError IOTcpInterface::Sync_Send(uint32_t timeout, uint32_t size, const char* data)
{
    QMCOMError ret = QM_Success;
    uint32_t uid = ++m_uid;
    CFTraceEnum trace(this, m_logger, "IOTcpInterface", "Sync_Send", &ret);
    trace.call("UID: %u, Timeout: %u, SendSize: %u, pSendData: %p", uid, timeout, size,
               static_cast<const void*>(data));
    if (size == 0) return ret = QM_InvalidDataSize;
    if (!data) return ret = QM_NullPointer;
    if (!m_initialized.State()) return ret = QM_NotInitialized;
    return ret = SendSync(timeout, size, data, uid);
}

QMCOMError IOTcpInterface::Sync_Recv(uint32_t timeout, uint32_t& size, char*& data)
{
    QMCOMError ret = QM_Success;
    uint32_t uid = ++m_uid;
    CFTraceEnum trace(this, m_logger, "IOTcpInterface", "Sync_Recv", &ret);
    trace.call("UID: %u, Timeout: %u, RecvSize: %u", uid, timeout, size);
    data = nullptr;
    if (!m_initialized.State()) return ret = QM_NotInitialized;
    if (size > m_maxRecvSize) return ret = QM_SizeTooLong;
    return ret = RecvSync(timeout, size, data, uid);
}

QMCOMError IOTcpInterface::Async_Send(uint32_t timeout, uint32_t size, const char* data, QM_SendCallback callback,
                                      void* userdata, uint32_t& uid)
{
    QMCOMError ret = QM_Success;
    uid = ++m_uid;
    CFTraceEnum trace(this, m_logger, "IOTcpInterface", "Async_Send", &ret);
    trace.call("UID: %u, Timeout: %u, SendSize: %u, pSendData: %p, pCallback: %p, pUserdata: %p", uid, timeout,
               size, static_cast<const void*>(data), reinterpret_cast<void*>(callback), userdata);
    if (size == 0) return ret = QM_InvalidDataSize;
    if (!data) return ret = QM_NullPointer;
    if (!callback) return ret = QM_NullCallbackPointer;
    if (!m_initialized.State()) return ret = QM_NotInitialized;
    return ret = SendAsync(timeout, size, data, callback, userdata, uid);
}

QMCOMError IOTcpInterface::Async_Recv(uint32_t timeout, uint32_t size, QM_RecvCallback callback, void* userdata,
                                      uint32_t& uid)
{
    QMCOMError ret = QM_Success;
    uid = ++m_uid;
    CFTraceEnum trace(this, m_logger, "IOTcpInterface", "Async_Recv", &ret);
    trace.call("UID: %u, Timeout: %u, RecvSize: %u, pCallback: %p, pUserdata: %p", uid, timeout, size,
               reinterpret_cast<void*>(callback), userdata);
    if (!callback) return ret = QM_NullCallbackPointer;
    if (!m_initialized.State()) return ret = QM_NotInitialized;
    if (size > m_maxRecvSize) return ret = QM_SizeTooLong;
    return ret = RecvAsync(timeout, size, callback, userdata, uid);
}

// The step of a system call that moved nothing: not ready yet, socket closed, or failed.
IOStep IOTcp::Failed(CFTrace* trace, const char* call, int err)
{
    IOStep step;
    if (WouldBlock(err)) {
        step.wouldBlock = true;
    } else if (err == EBADF) {
        step.sysError = -1;
        step.error = QM_IOError;
    } else {
        step.sysError = err;
        step.error = QM_SysCallFailed;
        if (trace) trace->error(call, "SysError: %s", strerror(err));
    }
    return step;
}

IOStep IOTcp::Send(CFTrace* trace, CSocket* socket, const char* data, uint32_t size)
{
    int err = 0;
    long n = socket->SendSome(data, size, err);
    if (n < 0) return Failed(trace, "send", err);
    IOStep step;
    step.size = static_cast<uint32_t>(n);
    step.wouldBlock = n == 0;
    return step;
}

IOStep IOTcp::Recv(CFTrace* trace, CSocket* socket, char* buffer, uint32_t capacity)
{
    int err = 0;
    long n = socket->RecvSome(buffer, capacity, err);
    if (n < 0) return Failed(trace, "recv", err);
    IOStep step;
    step.size = static_cast<uint32_t>(n);
    step.endOfStream = n == 0;  // the printer closed its side
    return step;
}

IOStep IOTcpImpl::Send_Impl(CFTrace* trace, const char* data, uint32_t size, uint32_t)
{
    return IOTcp::Send(trace, &m_socket, data, size);
}

IOStep IOTcpImpl::Recv_Impl(CFTrace* trace, char* buffer, uint32_t capacity, uint32_t)
{
    return IOTcp::Recv(trace, &m_socket, buffer, capacity);
}
