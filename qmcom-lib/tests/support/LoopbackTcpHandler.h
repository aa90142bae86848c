// A minimal stream transport over CSocket for driving the IO handler against
// loopback peers (tests and benchmarks); it follows the transport contract of
// io/IOHandler.h.
#pragma once

#include "io/IOHandler.h"
#include "net/CSockAddr.h"
#include "net/CSocket.h"
#include "util/QMFunc.h"

#include <cerrno>
#include <poll.h>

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
        QMCOMError e = Init(PoolFixed, poolSize);
        if (e) return e;
        CSockAddr addr;
        addr.SetPort(port);
        if (!addr.SetAddress(ip)) {
            Disconnect();
            return QM_InvalidIPAddress;
        }
        if (!m_socket.Create(QMFunc::CheckIpAddrFamily(ip))) {
            Disconnect();
            return QM_CreateSocketFailed;
        }
        if (!m_socket.Connect(&addr, timeout)) {
            Disconnect();
            return QM_ConnectServerFailed;
        }
        QM_Context_st* loop = ContextPool().Create(CtxRecv, QMContextSizes(0, 4096), false);
        if (!loop) {
            Disconnect();
            return QM_OutOfMemory;
        }
        e = Recv_Impl(nullptr, loop);
        if (e != QM_Success && e != QM_IOPending) {
            Disconnect();
            return e;
        }
        return QM_Success;
    }

    void Disconnect()
    {
        Deinit();
        m_socket.Close();
    }

    CSocket& Socket() { return m_socket; }

    QMCOMError Send_Impl(CFTrace*, QM_Context_st* r) override
    {
        auto* x = static_cast<QM_IOContext_st*>(r);
        r->SysError = 0;
        x->IOSize = 0;
        int err = 0;
        long n = m_socket.SendSome(r->pData + r->SentSize, r->DataSize - r->SentSize, err);
        if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK || err == EINTR)) {
            WaitReady(m_socket.Descriptor(), POLLOUT, 100);
            IOQueue()->Post(r);
            return QM_IOPending;
        }
        if (n < 0) {
            r->SysError = err == EBADF ? -1 : err;
            return err == EBADF ? QM_IOError : QM_SysCallFailed;
        }
        x->IOSize = static_cast<uint32_t>(n);
        bool more = r->SentSize + x->IOSize < r->DataSize;
        IOQueue()->Post(r);
        return more ? QM_IOPending : QM_Success;
    }

    QMCOMError Recv_Impl(CFTrace*, QM_Context_st* r) override
    {
        auto* x = static_cast<QM_IOContext_st*>(r);
        r->SysError = 0;
        x->IOSize = 0;
        int err = 0;
        long n = m_socket.RecvSome(r->pRecvData, 4096, err);
        if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK || err == EINTR)) {
            if (WaitReady(m_socket.Descriptor(), POLLIN, 100) > 0) n = m_socket.RecvSome(r->pRecvData, 4096, err);
            if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK || err == EINTR)) {
                IOQueue()->Post(r);
                return QM_IOPending;
            }
        }
        if (n < 0) {
            r->SysError = err == EBADF ? -1 : err;
            return err == EBADF ? QM_IOError : QM_SysCallFailed;
        }
        if (n == 0)
            x->EndOfStream = 1;
        else
            x->IOSize = static_cast<uint32_t>(n);
        IOQueue()->Post(r);
        return QM_Success;
    }

private:
    CSocket m_socket;
};
