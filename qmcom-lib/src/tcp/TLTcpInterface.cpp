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


}  // namespace

TLTcpInterface::TLTcpInterface(CLogger* logger) : m_logger(logger)
{
    if (m_logger) m_logger->AddRef();
}

TLTcpInterface::~TLTcpInterface()
{
    Disconnect();
    if (m_logger) m_logger->Release();
}

QMCOMError TLTcpInterface::Connect(const char* ip, uint16_t port, uint32_t timeout)
{
    Disconnect();
    m_connection = IO_TCP_Create(m_logger);
    if (!m_connection) return QM_OutOfMemory;
    QMCOMError e = IO_TCP_Init(m_connection, kTopLayerRecvStore);
    if (e == QM_Success) e = IO_TCP_Connect(m_connection, ip, port, timeout);
    if (e != QM_Success) Disconnect();
    return e;
}

QMCOMError TLTcpInterface::Disconnect()
{
    if (m_connection) {
        IO_TCP_Disconnect(m_connection);
        IO_TCP_Deinit(m_connection);
        IO_TCP_Delete(m_connection);
        m_connection = nullptr;
    }
    return QM_Success;
}

QMCOMError TLTcpInterface::Sync_Send(uint32_t timeout, _QM_Packet_st* packet)
{
    if (!packet) return QM_NullPointer;
    return IO_TCP_Sync_Send(m_connection, timeout, packet->iSize, packet->pData);
}

QMCOMError TLTcpInterface::Sync_Recv(uint32_t timeout, _QM_Packet_st* packet)
{
    if (!packet) return QM_NullPointer;
    uint32_t size = packet->iSize;
    char* data = nullptr;
    QMCOMError e = IO_TCP_Sync_Recv(m_connection, timeout, &size, &data);
    if (e == QM_Success) {
        packet->iSize = size;
        packet->pData = data;
    }
    return e;
}

QMCOMError TLTcpInterface::Async_Send(uint32_t timeout, _QM_Packet_st* packet, QM_SendCallback callback,
                                      void* userdata)
{
    if (!packet) return QM_NullPointer;
    return IO_TCP_Async_Send(m_connection, timeout, packet->iSize, packet->pData, callback, userdata, nullptr);
}

QMCOMError TLTcpInterface::Async_Recv(uint32_t timeout, uint32_t size, QM_RecvCallback callback, void* userdata)
{
    return IO_TCP_Async_Recv(m_connection, timeout, size, callback, userdata, nullptr);
}
