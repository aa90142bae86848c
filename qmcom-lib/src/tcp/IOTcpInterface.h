// The library's TCP client connection to one printer: connect within a time-out,
// send blocks, and a receive that runs from connect to disconnect and collects
// everything the printer sends in the handler's receive store.
#pragma once

#include "base/CLock.h"
#include "io/IOHandler.h"
#include "net/CSockAddr.h"
#include "net/CSocket.h"
#include "tcp/IOInterface.h"

#include <atomic>

class IOTcpInterface : public IOInterface, public IOHandler {
public:
    explicit IOTcpInterface(CLogger* logger);
    ~IOTcpInterface() override;

    QMCOMError Init(uint32_t maxRecvSize);
    QMCOMError Deinit();
    QMCOMError Connect(const char* ip, uint16_t port, uint32_t timeout);
    QMCOMError Disconnect();
    QMCOMError Sync_Send(uint32_t timeout, uint32_t size, const char* data);
    QMCOMError Sync_Recv(uint32_t timeout, uint32_t& size, char*& data);
    QMCOMError Async_Send(uint32_t timeout, uint32_t size, const char* data, QM_SendCallback callback,
                          void* userdata, uint32_t& uid);
    QMCOMError Async_Recv(uint32_t timeout, uint32_t size, QM_RecvCallback callback, void* userdata,
                          uint32_t& uid);

    // Steps without the checks, for callers that drive a private connection.
    virtual QMCOMError Init_Impl(CFTrace* trace, uint32_t maxRecvSize);
    virtual QMCOMError Deinit_Impl(CFTrace* trace);
    virtual QMCOMError Connect_Impl(CFTrace* trace, const char* ip, uint16_t port, uint32_t timeout);
    virtual QMCOMError Disconnect_Impl(CFTrace* trace);

protected:
    CLogger* m_logger;
    std::atomic<uint32_t> m_uid{0};
    CAtomicLock m_initialized;
    uint32_t m_maxRecvSize = 0;
    CSockAddr m_peer;
    CSocket m_socket;
};

// Non-blocking socket steps; no state of their own.
class IOTcp {
public:
    static IOStep Send(CFTrace* trace, CSocket* socket, const char* data, uint32_t size);
    static IOStep Recv(CFTrace* trace, CSocket* socket, char* buffer, uint32_t capacity);

private:
    static IOStep Failed(CFTrace* trace, const char* call, int err);
};

class IOTcpImpl : public IOTcpInterface, public IOTcp {
public:
    explicit IOTcpImpl(CLogger* logger) : IOTcpInterface(logger) {}
    ~IOTcpImpl() override;
    int TransportFd() override { return m_socket.Descriptor(); }
    IOStep Send_Impl(CFTrace* trace, const char* data, uint32_t size, uint32_t waitMs) override;
    IOStep Recv_Impl(CFTrace* trace, char* buffer, uint32_t capacity, uint32_t waitMs) override;
};
