// TL_TCP_: the TCP top layer.

#include "tcp/TLTcpInterface.h"
#include "acl/AclReply.h"
#include "acl/QMSecretKeys.h"
#include "acl/TLACLInterface.h"
#include "log/CFTrace.h"
#include "log/CLogger.h"
#include "log/TLLogger.h"
#include "net/CSockAddr.h"
#include "net/CSocket.h"
#include "tcp/IOTcpInterface.h"
#include "util/QMFunc.h"
#include <cstring>
#include <new>
#include <string>

namespace {

TLTcpInterface* Top(TL_HANDLE h) { return static_cast<TLTcpInterface*>(h); }

// The link test: which local adapter carries the connection to ip.
QMCOMError TestLink(CFTrace& trace, const char* ip, uint16_t port, uint32_t timeout, _NET_Adapter_st* adapter)
{
    if (!ip || !adapter) return QM_NullPointer;
    if (!*ip) return QM_EmptyString;
    IPAddrFamily family = QMFunc::CheckIpAddrFamily(ip);
    if (family != IPAddrFamily_IPv4 && family != IPAddrFamily_IPv6) return QM_InvalidIPAddress;

    uint32_t count = 0;
    QM_AdapterInfo_st* list = nullptr;
    if (!QMFunc::GetAdaptersInfo(family, count, list) || count == 0) {
        QMFunc::FreeAdaptersInfo(count, list);
        return QM_NoNetAdapters;
    }
    struct ListGuard {
        uint32_t count;
        QM_AdapterInfo_st* list;
        ~ListGuard() { QMFunc::FreeAdaptersInfo(count, list); }
    } guard{count, list};

    CSocket socket(nullptr, trace.logger());
    if (!socket.Init(CSocket::KindTCP)) return QM_InitSocketEnvFailed;
    if (!socket.Create(family)) return QM_CreateSocketFailed;
    // The address text without an interface suffix; the suffix picks the adapter.
    std::string text(ip);
    std::string scopeName;
    if (auto pct = text.find('%'); pct != std::string::npos) {
        scopeName = text.substr(pct + 1);
        text.resize(pct);
    }
    CSockAddr peer;
    if (!peer.SetAddress(text.c_str())) return QM_InvalidIPAddress;
    peer.SetPort(port);

    const QM_AdapterInfo_st* connected = nullptr;
    if (family == IPAddrFamily_IPv4) {
        if (!socket.Connect(&peer, timeout)) return QM_ConnectServerFailed;
    } else {
        const QM_AdapterInfo_st* only = nullptr;
        if (!scopeName.empty()) {
            for (uint32_t i = 0; i < count && !only; ++i)
                if (QMFunc::StrCmp(list[i].name, scopeName.c_str(), true)) only = &list[i];
            if (!only) return QM_NetAdapterNotExist;
        }
        for (uint32_t i = 0; i < count && !connected; ++i) {
            const QM_AdapterInfo_st* a = &list[i];
            if ((only && a != only) || !QMFunc::CheckAdapter(a)) continue;
            peer.SetScopeId(a->index);
            if (socket.Connect(&peer, timeout)) {
                connected = a;
            } else {
                // A failed non-blocking connect leaves the socket unusable: start afresh.
                socket.Close();
                socket.Create(family);
            }
        }
        if (!connected) return QM_ConnectServerFailed;
    }

    char local[66] = {};
    if (!socket.GetIPAddr(local)) return QM_Success;
    for (uint32_t i = 0; i < count; ++i) {
        const QM_AdapterInfo_st* a = &list[i];
        if (connected && a != connected) continue;
        if (!QMFunc::CheckAdapter(a)) continue;
        for (uint32_t k = 0; k < a->addrCount; ++k) {
            CSockAddr addr;
            const auto& sys = a->addrs[k];
            bool ok = sys.family == IPAddrFamily_IPv4 ? addr.SetAddress(sys.addr.v4.sin_addr)
                                                       : addr.SetAddress(sys.addr.v6.sin6_addr);
            if (!ok || !(addr == local)) continue;
            std::memset(adapter, 0, sizeof *adapter);
            QMFunc::StrNcpy(adapter->Name, 260, a->name);
            adapter->Index = a->index;
            adapter->Family = family;
            QMFunc::StrNcpy(adapter->IP, 65, local);
            trace.info("Successfully Connected Adapter: { Name: %s, Desc: %s, Index: %u, Family: %s, IP: %s }",
                       adapter->Name, adapter->Desc, adapter->Index,
                       family == IPAddrFamily_IPv4 ? "IPv4" : "IPv6", adapter->IP);
            return QM_Success;
        }
    }
    return QM_Success;
}

QMCOMError GetAclInfo(CFTrace& trace, const char* model, PRINTER_ACL_CMD_TYPE kind, uint32_t timeout, const char* ip,
                      uint16_t port, _QM_Packet_st* aclData, _QM_Packet_st* aclInfo)
{
    if (!model || !aclInfo) return QM_NullPointer;
    if (!*model) return QM_EmptyString;
    CLogger* logger = trace.logger();
    TLACLInterface acl(kind, logger);
    QMCOMError e = acl.LoadModule(model);
    if (e != QM_Success) return e;
    _QM_Packet_st request{0, nullptr};
    e = acl.GenPacket(aclData, &request);
    if (e != QM_Success) return e;

    // The connection dumps no bytes: the enciphered payload and the reply stay out of the log.
    TLTcpInterface tcp(logger);
    e = tcp.Connect(ip, port, timeout);
    if (e == QM_Success) e = tcp.Sync_Send(timeout, &request);
    uint32_t wipeSize = request.iSize;
    QMSecretKeys::Wipe(request.pData, wipeSize);
    QMCOM_Free(request.pData);
    if (e != QM_Success) return e;

    return ReceiveAclReply(trace, tcp, acl, kind, timeout, kTopLayerRecvStore, aclInfo);
}

}  // namespace

extern "C" {

TL_HANDLE TL_TCP_Connect(const char* ip, uint16_t port, uint32_t timeout, QMCOMError* pError)
{
    TLLoggerRef logger;
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(logger.get(), "TL_TCP_Connect", &ret);
    trace.call("IP: %s, Port: %hu, Timeout: %u, pError: %p", ip ? ip : "(null)", port, timeout,
               static_cast<void*>(pError));
    auto* top = new (std::nothrow) TLTcpInterface(logger.get());
    if (!top) {
        trace.error("new", "Class: TLTcpInterface");
        ret = QM_OutOfMemory;
    } else {
        ret = top->Connect(ip, port, timeout);
        if (ret != QM_Success) {
            delete top;
            top = nullptr;
        }
    }
    if (pError) *pError = ret;
    return top;
}

QMCOMError TL_TCP_Disconnect(TL_HANDLE h)
{
    TLLoggerRef logger;
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(logger.get(), "TL_TCP_Disconnect", &ret);
    trace.call("handle: %p", h);
    if (!h) return ret = QM_InvalidHandle;
    Top(h)->Disconnect();
    delete Top(h);
    return ret;
}

QMCOMError TL_TCP_Sync_Send(TL_HANDLE h, uint32_t timeout, _QM_Packet_st* pkt)
{
    TLLoggerRef logger;
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(logger.get(), "TL_TCP_Sync_Send", &ret);
    trace.call("handle: %p, Timeout: %u, pSendPkt: %p", h, timeout, static_cast<void*>(pkt));
    if (!h) return ret = QM_InvalidHandle;
    return ret = Top(h)->Sync_Send(timeout, pkt);
}

QMCOMError TL_TCP_Sync_Recv(TL_HANDLE h, uint32_t timeout, _QM_Packet_st* pkt)
{
    TLLoggerRef logger;
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(logger.get(), "TL_TCP_Sync_Recv", &ret);
    trace.call("handle: %p, Timeout: %u, pRecvPkt: %p", h, timeout, static_cast<void*>(pkt));
    if (!h) return ret = QM_InvalidHandle;
    return ret = Top(h)->Sync_Recv(timeout, pkt);
}

QMCOMError TL_TCP_Async_Send(TL_HANDLE h, uint32_t timeout, _QM_Packet_st* pkt, QM_SendCallback cb, void* userdata)
{
    TLLoggerRef logger;
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(logger.get(), "TL_TCP_Async_Send", &ret);
    trace.call("handle: %p, Timeout: %u, pSendPkt: %p, pCallback: %p, pUserdata: %p", h, timeout,
               static_cast<void*>(pkt), reinterpret_cast<void*>(cb), userdata);
    if (!h) return ret = QM_InvalidHandle;
    return ret = Top(h)->Async_Send(timeout, pkt, cb, userdata);
}

QMCOMError TL_TCP_Async_Recv(TL_HANDLE h, uint32_t timeout, uint32_t size, QM_RecvCallback cb, void* userdata)
{
    TLLoggerRef logger;
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(logger.get(), "TL_TCP_Async_Recv", &ret);
    trace.call("handle: %p, Timeout: %u, RecvSize: %u, pCallback: %p, pUserdata: %p", h, timeout, size,
               reinterpret_cast<void*>(cb), userdata);
    if (!h) return ret = QM_InvalidHandle;
    return ret = Top(h)->Async_Recv(timeout, size, cb, userdata);
}

QMCOMError TL_TCP_Transfer(const char* ip, uint16_t port, uint32_t timeout, _QM_Packet_st* sendPkt,
                           _QM_Packet_st* recvPkt)
{
    TLLoggerRef logger;
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(logger.get(), "TL_TCP_Transfer", &ret);
    trace.call("IP: %s, Port: %hu, Timeout: %u, pSendPkt: %p, pRecvPkt: %p", ip ? ip : "(null)", port, timeout,
               static_cast<void*>(sendPkt), static_cast<void*>(recvPkt));
    TLTcpInterface tcp(logger.get());
    ret = tcp.Connect(ip, port, timeout);
    if (ret != QM_Success) return ret;
    if (sendPkt && sendPkt->iSize && sendPkt->pData) ret = tcp.Sync_Send(timeout, sendPkt);
    if (ret == QM_Success && recvPkt) ret = tcp.Sync_Recv(timeout, recvPkt);
    tcp.Disconnect();
    return ret;
}

QMCOMError TL_TCP_Get_ACL_Info(const char* model, PRINTER_ACL_CMD_TYPE kind, uint32_t timeout, const char* ip,
                               uint16_t port, _QM_Packet_st* aclData, _QM_Packet_st* aclInfo)
{
    TLLoggerRef logger;
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(logger.get(), "TL_TCP_Get_ACL_Info", &ret);
    trace.call("ModelName: %s, ACLType: %d, Timeout: %u, IP: %s, Port: %hu, pACLData: %p, pACLInfo: %p",
               model ? model : "(null)", static_cast<int>(kind), timeout, ip ? ip : "(null)", port,
               static_cast<void*>(aclData), static_cast<void*>(aclInfo));
    return ret = GetAclInfo(trace, model, kind, timeout, ip, port, aclData, aclInfo);
}

QMCOMError TL_TCP_TestLinkConnectable(const char* ip, uint16_t port, uint32_t timeout, _NET_Adapter_st* adapter)
{
    TLLoggerRef logger;
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(logger.get(), "TL_TCP_TestLinkConnectable", &ret);
    trace.call("IP: %s, Port: %hu, Timeout: %u, pAdapter: %p", ip ? ip : "(null)", port, timeout,
               static_cast<void*>(adapter));
    return ret = TestLink(trace, ip, port, timeout, adapter);
}

}  // extern "C"
