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

// Non-blocking datagram steps (also used by discovery).
class IOUdp {
public:
    static IOStep Send(CFTrace* trace, CSocket* socket, const CSockAddr& target, const char* data, uint32_t size);
    static IOStep Recv(CFTrace* trace, CSocket* socket, const CSockAddr& local, char* buffer, uint32_t capacity);
};

class IOUdpImpl : public IOUdpInterface, public IOUdp {
public:
    explicit IOUdpImpl(CLogger* logger) : IOUdpInterface(logger) {}
    ~IOUdpImpl() override;
    int TransportFd() override { return m_socket.Descriptor(); }
    IOStep Send_Impl(CFTrace* trace, const char* data, uint32_t size, uint32_t waitMs) override;
    IOStep Recv_Impl(CFTrace* trace, char* buffer, uint32_t capacity, uint32_t waitMs) override;
};
