// Exported discovery functions: the low-level IO_NETDISC_ family (the handle is a
// protocol engine) and the TL_NETDISC_ top layer.
#include "discovery/IONetDiscInterface.h"
#include "discovery/SnmpDisc.h"

#include "base/CSmartPtr.h"
#include "log/CFTrace.h"
#include "log/CLogger.h"
#include "log/TLLogger.h"
#include "io/Reactor.h"
#include "util/QMFunc.h"

#include <new>

namespace {

IONetDiscInterface* engine(IO_HANDLE h) { return static_cast<IONetDiscInterface*>(h); }

// Top-layer search object: owns one engine for its lifetime.
class TLNetDiscInterface : public CSmartPtr {
public:
    TLNetDiscInterface() : CSmartPtr(true), m_logger(TLLogger::GetInstance().Retain()) {}
    ~TLNetDiscInterface() override
    {
        Deinit();
        if (m_logger) m_logger->Release();
    }

    QMCOMError Init(ProtocolType protocol, IPAddrFamily family)
    {
        if (protocol != ProtocolType_SNMP && protocol != ProtocolType_mDNS && protocol != ProtocolType_SLP)
            return QM_NotSupported;
        m_handle = IO_NETDISC_Create(protocol, m_logger);
        if (!m_handle) return QM_OutOfMemory;
        QMCOMError rc = IO_NETDISC_Init(m_handle, family);
        if (rc != QM_Success) {
            IO_NETDISC_Delete(m_handle);
            m_handle = nullptr;
        }
        return rc;
    }
    void Deinit()
    {
        if (!m_handle) return;
        IO_NETDISC_Deinit(m_handle);
        IO_NETDISC_Delete(m_handle);
        m_handle = nullptr;
    }
    QMCOMError Sync_Search(uint32_t timeout, uint32_t* count, _NET_Device_st** list)
    {
        return IO_NETDISC_Sync_Search(m_handle, timeout, count, list);
    }
    QMCOMError Async_Search(uint32_t timeout, QM_NetDiscCallback cb, void* user, bool release)
    {
        if (!release) return IO_NETDISC_Async_Search(m_handle, timeout, cb, user);
        auto* rec = static_cast<Release_st*>(QMCOM_Alloc(sizeof(Release_st)));
        if (!rec) return QM_OutOfMemory;
        rec->self = this;
        rec->callback = cb;
        rec->userdata = user;
        QMCOMError rc = IO_NETDISC_Async_Search(m_handle, timeout, &DiscoveryCallback, rec);
        if (rc != QM_Success) QMCOM_Free(rec);
        return rc;
    }
    CLogger* logger() const { return m_logger; }

private:
    struct Release_st {
        TLNetDiscInterface* self;
        QM_NetDiscCallback callback;
        void* userdata;
    };
    static_assert(sizeof(Release_st) == 24);

    // Runs on the engine's search thread, so the last reference is dropped on the
    // reactor's callback thread: deleting the object joins that very search thread.
    static void DiscoveryCallback(ProtocolType p, QMCOMError e, uint32_t n, const _NET_Device_st* list, void* user)
    {
        auto* rec = static_cast<Release_st*>(user);
        if (rec->callback) rec->callback(p, e, n, list, rec->userdata);
        TLNetDiscInterface* self = rec->self;
        Reactor::Instance().Callback([self] { self->Release(); });
        QMCOM_Free(rec);
    }

    CLogger* m_logger;
    IO_HANDLE m_handle = nullptr;
};

}  // namespace

extern "C" {

IO_HANDLE IO_NETDISC_Create(ProtocolType protocol, CLogger* logger)
{
    IONetDiscInterface* obj = nullptr;
    const char* cls = nullptr;
    switch (protocol) {
    case ProtocolType_mDNS:
        cls = "MDNSDiscImpl";
        obj = new (std::nothrow) MDNSDiscImpl(logger);
        break;
    case ProtocolType_SLP:
        cls = "SLPDiscImpl";
        obj = new (std::nothrow) SLPDiscImpl(logger);
        break;
    case ProtocolType_SNMP:
        cls = "SnmpDiscImpl";
        obj = new (std::nothrow) SnmpDiscImpl(logger);
        break;
    default:
        return nullptr;
    }
    if (!obj) QMCOM_LOG_Print(logger, QMLOG_ERROR, "IO_NETDISC_Create::new(): Class: %s", cls);
    return obj;
}

QMCOMError IO_NETDISC_Delete(IO_HANDLE h)
{
    if (!h) return QM_InvalidHandle;
    delete engine(h);
    return QM_Success;
}

QMCOMError IO_NETDISC_Init(IO_HANDLE h, IPAddrFamily family) { return h ? engine(h)->Init(family) : QM_InvalidHandle; }
QMCOMError IO_NETDISC_Deinit(IO_HANDLE h) { return h ? engine(h)->Deinit() : QM_InvalidHandle; }

QMCOMError IO_NETDISC_Sync_Search(IO_HANDLE h, uint32_t Timeout, uint32_t* pCntDevice, _NET_Device_st** ppDeviceList)
{
    if (pCntDevice) *pCntDevice = 0;
    if (ppDeviceList) *ppDeviceList = nullptr;
    if (!h) return QM_InvalidHandle;
    if (!pCntDevice || !ppDeviceList) return QM_NullPointer;
    return engine(h)->Sync_Search(Timeout, *pCntDevice, *ppDeviceList);
}

QMCOMError IO_NETDISC_Async_Search(IO_HANDLE h, uint32_t Timeout, QM_NetDiscCallback pCallback, void* pUserdata)
{
    return h ? engine(h)->Async_Search(Timeout, pCallback, pUserdata) : QM_InvalidHandle;
}

QMCOMError TL_NETDISC_Search(ProtocolType Protocol, IPAddrFamily Family, uint32_t Timeout, uint32_t* pCntDevice,
                             _NET_Device_st** ppDeviceList)
{
    TLLoggerRef log;
    QMCOMError rc = QM_Success;
    CFTraceEnum trace(log.get(), "TL_NETDISC_Search", &rc);
    trace.call("Protocol: %s, Family: %s, Timeout: %u, pCntDevice: %p, ppDeviceList: %p",
               QMFunc::GetProtocolName(Protocol), QMFunc::GetAddressFamilyName(Family), Timeout,
               static_cast<void*>(pCntDevice), static_cast<void*>(ppDeviceList));
    if (!pCntDevice || !ppDeviceList) return rc = QM_NullPointer;
    TLNetDiscInterface* obj = new (std::nothrow) TLNetDiscInterface();
    if (!obj) return rc = QM_OutOfMemory;
    obj->AddRef();
    rc = obj->Init(Protocol, Family);
    if (rc == QM_Success) {
        uint32_t count = 0;
        _NET_Device_st* list = nullptr;
        rc = obj->Sync_Search(Timeout, &count, &list);
        if (rc == QM_Success) {
            *pCntDevice = count;
            *ppDeviceList = list;
        }
    }
    obj->Release();
    return rc;
}

TL_HANDLE TL_NETDISC_Create(ProtocolType Protocol, IPAddrFamily Family, QMCOMError* pError)
{
    TLLoggerRef log;
    QMCOMError rc = QM_Success;
    CFTraceEnum trace(log.get(), "TL_NETDISC_Create", &rc);
    trace.call("Protocol: %s, Family: %s, pError: %p", QMFunc::GetProtocolName(Protocol),
               QMFunc::GetAddressFamilyName(Family), static_cast<void*>(pError));
    TLNetDiscInterface* obj = new (std::nothrow) TLNetDiscInterface();
    if (!obj) {
        trace.error("new", "Class: TLNetDiscInterface");
        rc = QM_OutOfMemory;
    } else {
        obj->AddRef();
        rc = obj->Init(Protocol, Family);
        if (rc != QM_Success) {
            obj->Release();
            obj = nullptr;
        }
    }
    if (pError) *pError = rc;
    return obj;
}

QMCOMError TL_NETDISC_Close(TL_HANDLE Handle)
{
    TLLoggerRef log;
    QMCOMError rc = QM_Success;
    CFTraceEnum trace(log.get(), "TL_NETDISC_Close", &rc);
    trace.call("Handle: %p", Handle);
    if (!Handle) return rc = QM_InvalidHandle;
    static_cast<TLNetDiscInterface*>(Handle)->Release();
    return rc;
}

QMCOMError TL_NETDISC_SearchByHandle(TL_HANDLE Handle, uint32_t Timeout, uint32_t* pCntDevice,
                                     _NET_Device_st** ppDeviceList)
{
    TLLoggerRef log;
    QMCOMError rc = QM_Success;
    CFTraceEnum trace(log.get(), "TL_NETDISC_SearchByHandle", &rc);
    trace.call("Handle: %p, Timeout: %u, pCntDevice: %p, ppDeviceList: %p", Handle, Timeout,
               static_cast<void*>(pCntDevice), static_cast<void*>(ppDeviceList));
    if (!Handle) return rc = QM_InvalidHandle;
    if (!pCntDevice || !ppDeviceList) return rc = QM_NullPointer;
    uint32_t count = 0;
    _NET_Device_st* list = nullptr;
    rc = static_cast<TLNetDiscInterface*>(Handle)->Sync_Search(Timeout, &count, &list);
    if (rc == QM_Success) {
        *pCntDevice = count;
        *ppDeviceList = list;
    }
    return rc;
}

QMCOMError TL_NETDISC_Async_Search(ProtocolType Protocol, IPAddrFamily Family, uint32_t Timeout,
                                   QM_NetDiscCallback pCallback, void* pUserdata)
{
    TLLoggerRef log;
    QMCOMError rc = QM_Success;
    CFTraceEnum trace(log.get(), "TL_NETDISC_Async_Search", &rc);
    trace.call("Protocol: %s, Family: %s, Timeout: %u, pCallback: %p, pUserdata: %p",
               QMFunc::GetProtocolName(Protocol), QMFunc::GetAddressFamilyName(Family), Timeout,
               reinterpret_cast<void*>(pCallback), pUserdata);
    TLNetDiscInterface* obj = new (std::nothrow) TLNetDiscInterface();
    if (!obj) {
        trace.error("new", "Class: TLNetDiscInterface");
        return rc = QM_OutOfMemory;
    }
    obj->AddRef();
    rc = obj->Init(Protocol, Family);
    if (rc == QM_Success) rc = obj->Async_Search(Timeout, pCallback, pUserdata, true);
    if (rc != QM_Success) obj->Release();
    return rc;
}

QMCOMError TL_NETDISC_Async_SearchByHandle(TL_HANDLE Handle, uint32_t Timeout, QM_NetDiscCallback pCallback,
                                           void* pUserdata)
{
    TLLoggerRef log;
    QMCOMError rc = QM_Success;
    CFTraceEnum trace(log.get(), "TL_NETDISC_Async_SearchByHandle", &rc);
    trace.call("Handle: %p, Timeout: %u, pCallback: %p, pUserdata: %p", Handle, Timeout,
               reinterpret_cast<void*>(pCallback), pUserdata);
    if (!Handle) return rc = QM_InvalidHandle;
    return rc = static_cast<TLNetDiscInterface*>(Handle)->Async_Search(Timeout, pCallback, pUserdata, false);
}

}  // extern "C"
