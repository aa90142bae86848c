// TCP top layer: a connection handle over the TCP transport, and the one-shot
// exchanges (plain transfer, ACL command, reachability test).
#pragma once

#include "qmcom.h"

// Receive store of every top-layer connection (4 MiB).
constexpr uint32_t kTopLayerRecvStore = 4194304;

class CLogger;

class TLTcpInterface {
public:
    explicit TLTcpInterface(CLogger* logger);
    virtual ~TLTcpInterface();
    TLTcpInterface(const TLTcpInterface&) = delete;
    TLTcpInterface& operator=(const TLTcpInterface&) = delete;

    QMCOMError Connect(const char* ip, uint16_t port, uint32_t timeout);
    QMCOMError Disconnect();
    QMCOMError Sync_Send(uint32_t timeout, _QM_Packet_st* packet);
    QMCOMError Sync_Recv(uint32_t timeout, _QM_Packet_st* packet);
    QMCOMError Async_Send(uint32_t timeout, _QM_Packet_st* packet, QM_SendCallback callback, void* userdata);
    QMCOMError Async_Recv(uint32_t timeout, uint32_t size, QM_RecvCallback callback, void* userdata);

private:
    CLogger* m_logger;
    IO_HANDLE m_connection = nullptr;
};
