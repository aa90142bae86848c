// A UDP "connection": datagrams go to one fixed peer from an ephemeral local port;
// every datagram arriving on that port, from any sender, lands in the handler's
// receive store.
#pragma once

#include "base/CLock.h"
#include "io/IOHandler.h"
#include "net/CSockAddr.h"
#include "net/CSocket.h"
#include "tcp/IOInterface.h"

#include <atomic>

class IOUdpInterface : public IOInterface, public IOHandler {
public:
    explicit IOUdpInterface(CLogger* logger);
    ~IOUdpInterface() override;

    QMCOMError Init(const char* ip, uint16_t port);
    QMCOMError Deinit();
    QMCOMError GetMaxMsgSize(uint32_t& size);
    QMCOMError Sync_Send(uint32_t timeout, uint32_t size, const char* data);
    QMCOMError Sync_Recv(uint32_t timeout, uint32_t& size, char*& data);
    QMCOMError Async_Send(uint32_t timeout, uint32_t size, const char* data, QM_SendCallback callback, void* userdata,
                          uint32_t& uid);
    QMCOMError Async_Recv(uint32_t timeout, QM_RecvCallback callback, void* userdata, uint32_t& uid);

    virtual QMCOMError Init_Impl(CFTrace* trace, const char* ip, uint16_t port);
    virtual QMCOMError Deinit_Impl(CFTrace* trace);

protected:
    CLogger* m_logger;
    std::atomic<uint32_t> m_uid{0};
    CAtomicLock m_initialized;
    CSockAddr m_peer;
    CSockAddr m_local;
    CSocket m_socket;
    uint32_t m_maxMsgSize = 0;
};

// Datagram steps of one request record (also used by discovery).
class IOUdp {
public:
    // 0 done or 2 nothing moved yet (both posted to the handler's IO queue); 30 or 31 not posted.
    QMCOMError Send(CFTrace* trace, IOHandler* handler, CSocket* socket, const CSockAddr& target, QM_Context_st* r);
    QMCOMError Recv(CFTrace* trace, IOHandler* handler, CSocket* socket, const CSockAddr& local, QM_Context_st* r);
};

class IOUdpImpl : public IOUdpInterface, public IOUdp {
public:
    explicit IOUdpImpl(CLogger* logger) : IOUdpInterface(logger) {}
    ~IOUdpImpl() override;
    QMCOMError Send_Impl(CFTrace* trace, QM_Context_st* record) override;
    QMCOMError Recv_Impl(CFTrace* trace, QM_Context_st* record) override;
};
