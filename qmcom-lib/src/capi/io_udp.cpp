// IO_UDP_: the UDP transport.

#include "udp/IOUdpInterface.h"
#include "log/CFTrace.h"
#include "log/CLogger.h"
#include "util/QMFunc.h"
#include <cerrno>
#include <cstring>
#include <new>

namespace {

IOUdpImpl* Udp(IO_HANDLE handle) { return static_cast<IOUdpImpl*>(handle); }

}  // namespace

extern "C" {

IO_HANDLE IO_UDP_Create(CLogger* logger)
{
    auto* udp = new (std::nothrow) IOUdpImpl(logger);
    if (!udp) QMCOM_LOG_Print(logger, QMLOG_ERROR, "IO_UDP_Create::new(): Class: IOUdpImpl");
    return udp;
}

QMCOMError IO_UDP_Delete(IO_HANDLE h)
{
    if (!h) return QM_InvalidHandle;
    delete Udp(h);
    return QM_Success;
}

QMCOMError IO_UDP_Init(IO_HANDLE h, const char* IP, uint16_t Port) { return h ? Udp(h)->Init(IP, Port) : QM_InvalidHandle; }
QMCOMError IO_UDP_Deinit(IO_HANDLE h) { return h ? Udp(h)->Deinit() : QM_InvalidHandle; }

QMCOMError IO_UDP_GetMaxMsgSize(IO_HANDLE h, uint32_t* pMaxMsgSize)
{
    if (pMaxMsgSize) *pMaxMsgSize = 0;
    if (!h) return QM_InvalidHandle;
    if (!pMaxMsgSize) return QM_NullPointer;
    return Udp(h)->GetMaxMsgSize(*pMaxMsgSize);
}

QMCOMError IO_UDP_Sync_Send(IO_HANDLE h, uint32_t Timeout, uint32_t SendSize, const char* pSendData)
{
    return h ? Udp(h)->Sync_Send(Timeout, SendSize, pSendData) : QM_InvalidHandle;
}

QMCOMError IO_UDP_Sync_Recv(IO_HANDLE h, uint32_t Timeout, uint32_t* pRecvSize, char** ppRecvData)
{
    if (pRecvSize) *pRecvSize = 0;
    if (ppRecvData) *ppRecvData = nullptr;
    if (!h) return QM_InvalidHandle;
    if (!pRecvSize || !ppRecvData) return QM_NullPointer;
    return Udp(h)->Sync_Recv(Timeout, *pRecvSize, *ppRecvData);
}

QMCOMError IO_UDP_Async_Send(IO_HANDLE h, uint32_t Timeout, uint32_t SendSize, const char* pSendData,
                             QM_SendCallback pCallback, void* pUserdata, uint32_t* pUID)
{
    if (!h) return QM_InvalidHandle;
    if (!pUID) return QM_NullPointer;
    return Udp(h)->Async_Send(Timeout, SendSize, pSendData, pCallback, pUserdata, *pUID);
}

QMCOMError IO_UDP_Async_Recv(IO_HANDLE h, uint32_t Timeout, QM_RecvCallback pCallback, void* pUserdata, uint32_t* pUID)
{
    if (!h) return QM_InvalidHandle;
    if (!pUID) return QM_NullPointer;
    return Udp(h)->Async_Recv(Timeout, pCallback, pUserdata, *pUID);
}

}  // extern "C"
