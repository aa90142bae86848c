// A minimal stream transport over CSocket for driving the IO handler against
// loopback peers (tests and benchmarks); it follows the transport contract of
// io/IOHandler.h.
#pragma once

#include "io/IOHandler.h"
#include "tcp/IOTcpInterface.h"
#include "net/CSockAddr.h"
#include "net/CSocket.h"
#include "util/QMFunc.h"


class LoopbackTcpHandler : public IOHandler {
public:
    explicit LoopbackTcpHandler(CLogger* logger = nullptr)
        : IOHandler(ProtocolType_TCP, this, logger), m_socket(this, logger)
    {
        m_socket.Init(CSocket::KindTCP);
    }
    ~LoopbackTcpHandler() override { Disconnect(); }

    QMCOMError Connect(const char* ip, uint16_t port, uint32_t timeout, uint32_t poolSize = 1u << 20)
    {
        CSockAddr addr;
        addr.SetPort(port);
        if (!addr.SetAddress(ip)) return QM_InvalidIPAddress;
        if (!m_socket.Create(QMFunc::CheckIpAddrFamily(ip))) return QM_CreateSocketFailed;
        if (!m_socket.Connect(&addr, timeout)) {
            m_socket.Close();
            return QM_ConnectServerFailed;
        }
        m_socket.SetNoDelay();
        QMCOMError e = Init(PoolFixed, poolSize);
        if (e) m_socket.Close();
        return e;
    }

    void Disconnect()
    {
        Deinit();
        m_socket.Close();
    }

    CSocket& Socket() { return m_socket; }

    int TransportFd() override { return m_socket.Descriptor(); }
    IOStep Send_Impl(CFTrace* trace, const char* data, uint32_t size, uint32_t) override
    {
        return IOTcp::Send(trace, &m_socket, data, size);
    }
    IOStep Recv_Impl(CFTrace* trace, char* buffer, uint32_t capacity, uint32_t) override
    {
        return IOTcp::Recv(trace, &m_socket, buffer, capacity);
    }

private:
    CSocket m_socket;
};
