// Request records: every request that crosses a worker thread travels as one of these,
// made and owned by a CContextPool (zero-filled at creation).
#pragma once

#include "net/QMSockAddr.h"
#include "qmcom.h"

#include <cstdint>

enum QMCtxType_enum : uint32_t {
    CtxBase = 0,
    CtxSend = 1,
    CtxRecv = 2,
    CtxDisc = 3,
    CtxUsbStat = 4,
    CtxSnmpStat = 5,
};

class CEvent;
class CSocket;
class CLogger;

struct QM_Context_st {
    int32_t SysError;  // errno / libusb code of the last step, -1 socket already closed
    uint32_t Type;     // QMCtxType_enum
    uint32_t UID;
    uint64_t RefCount;  // changed under the pool's lock
    uint64_t IOState;   // discovery send state (0 idle, 1 handed to the system, 2 processed)
    QMCOMError Error;
    uint32_t SentSize;
    uint32_t DataSize;
    char* pData;  // QMCOM_Alloc block owned by the record
    CSocket* pSendSocket;
    QM_SockAddr_st TargetAddr;
    uint32_t RecvSize;
    char* pRecvData;  // QMCOM_Alloc block owned by the record until a caller takes it
    CSocket* pRecvSocket;
    QM_SockAddr_st SourceAddr;
    uint8_t IsAsync;
    // Set while a synchronous caller still holds its reference: the record then
    // survives ReleaseAll until the caller has read it and let it go.
    uint8_t CallerHolds;
    // Set by the IO thread when a send or control transfer has finished, well or badly.
    uint8_t Completed;
    uint32_t Timeout;
    void* pNotify;  // synchronous: CEvent*; asynchronous: the callback (may be null)
    void* pUserdata;
};

// Kinds 1, 2 and 4.
struct QM_IOContext_st : QM_Context_st {
    uint32_t IOSize;  // bytes moved by the step just completed
    // Set by a transport's receive step when the peer ended the stream: the receive
    // loop then stops instead of being re-armed (no data can come any more).
    uint8_t EndOfStream;
};

using QM_UsbStatContext_st = QM_IOContext_st;

struct QM_DiscContext_st : QM_Context_st {
    char ServiceType[257];
    void* pHandler;
    CLogger* pLogger;
    uint32_t Family;  // IPAddrFamily
    _SNMP_Auth_Data_st AuthData;
};

struct QM_SnmpStatContext_st : QM_Context_st {
    char IP[66];
    char OID[129];
    _SNMP_Auth_Data_st AuthData;
};

// sizes argument of CContextPool::Create: data size high, receive size low.
constexpr uint64_t QMContextSizes(uint32_t dataSize, uint32_t recvSize)
{
    return (static_cast<uint64_t>(dataSize) << 32) | recvSize;
}
