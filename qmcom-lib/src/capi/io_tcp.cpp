// IO_TCP_: the TCP transport.

#include "tcp/IOTcpInterface.h"
#include "log/CFTrace.h"
#include "log/CLogger.h"
#include "util/QMFunc.h"
#include <cerrno>
#include <cstring>
#include <new>

namespace {

IOTcpImpl* Tcp(IO_HANDLE handle) { return static_cast<IOTcpImpl*>(handle); }

}  // namespace

extern "C" {

IO_HANDLE IO_TCP_Create(CLogger* logger)
{
    auto* tcp = new (std::nothrow) IOTcpImpl(logger);
    if (!tcp) QMCOM_LOG_Print(logger, QMLOG_ERROR, "IO_TCP_Create::new(): Class: IOTcpImpl");
    return tcp;
}

QMCOMError IO_TCP_Delete(IO_HANDLE h)
{
    if (!h) return QM_InvalidHandle;
    delete Tcp(h);
    return QM_Success;
}

QMCOMError IO_TCP_Init(IO_HANDLE h, uint32_t maxRecvSize) { return h ? Tcp(h)->Init(maxRecvSize) : QM_InvalidHandle; }
QMCOMError IO_TCP_Deinit(IO_HANDLE h) { return h ? Tcp(h)->Deinit() : QM_InvalidHandle; }
QMCOMError IO_TCP_Connect(IO_HANDLE h, const char* ip, uint16_t port, uint32_t timeout)
{
    return h ? Tcp(h)->Connect(ip, port, timeout) : QM_InvalidHandle;
}
QMCOMError IO_TCP_Disconnect(IO_HANDLE h) { return h ? Tcp(h)->Disconnect() : QM_InvalidHandle; }
QMCOMError IO_TCP_Sync_Send(IO_HANDLE h, uint32_t timeout, uint32_t size, const char* data)
{
    return h ? Tcp(h)->Sync_Send(timeout, size, data) : QM_InvalidHandle;
}
QMCOMError IO_TCP_Sync_Recv(IO_HANDLE h, uint32_t timeout, uint32_t* pRecvSize, char** ppRecvData)
{
    if (ppRecvData) *ppRecvData = nullptr;
    if (!h) return QM_InvalidHandle;
    if (!pRecvSize || !ppRecvData) return QM_NullPointer;
    return Tcp(h)->Sync_Recv(timeout, *pRecvSize, *ppRecvData);
}
QMCOMError IO_TCP_Async_Send(IO_HANDLE h, uint32_t timeout, uint32_t size, const char* data, QM_SendCallback cb,
                             void* userdata, uint32_t* pUID)
{
    if (!h) return QM_InvalidHandle;
    uint32_t local = 0;
    // The UID is known before the request can complete.
    uint32_t& uid = pUID ? *pUID : local;
    return Tcp(h)->Async_Send(timeout, size, data, cb, userdata, uid);
}
QMCOMError IO_TCP_Async_Recv(IO_HANDLE h, uint32_t timeout, uint32_t size, QM_RecvCallback cb, void* userdata,
                             uint32_t* pUID)
{
    if (!h) return QM_InvalidHandle;
    uint32_t local = 0;
    // The UID is known before the request can complete.
    uint32_t& uid = pUID ? *pUID : local;
    return Tcp(h)->Async_Recv(timeout, size, cb, userdata, uid);
}

}  // extern "C"
