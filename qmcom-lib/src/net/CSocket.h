// A non-blocking BSD socket whose system calls are serialised by a lock.
#pragma once

#include "base/CLock.h"
#include "log/CLogHandle.h"
#include "net/CSockAddr.h"
#include "qmcom.h"

#include <cstdint>

struct QM_AdapterInfo_st;

class CSocket : public CLogHandle {
public:
    enum Kind : int { KindTCP = 1, KindUDP = 2 };

    CSocket() = default;
    CSocket(void* owner, CLogger* logger) : CLogHandle(owner, logger) {}
    virtual ~CSocket() { Close(); }
    CSocket(const CSocket&) = delete;
    CSocket& operator=(const CSocket&) = delete;

    bool Init(int type);
    void Deinit() {}
    bool Create(IPAddrFamily family);
    void Close();
    // The open descriptor with the lock held (release it with UnlockSocket right after
    // the one system call), or -1 with the lock released.
    int LockedSocket();
    void UnlockSocket() { m_lock.Unlock(); }
    int Descriptor() const { return m_fd; }

    // One non-blocking send or receive under the socket's lock. The result is the byte
    // count, or -1 with err set (EBADF when the socket is already closed). Sends never
    // raise SIGPIPE; a receive of 0 bytes on a stream socket means the peer ended it.
    long SendSome(const void* data, size_t size, int& err);
    long RecvSome(void* buffer, size_t size, int& err);

    bool Bind(CSockAddr* address);
    // Non-blocking connect that must complete within timeoutMs.
    bool Connect(CSockAddr* address, uint32_t timeoutMs);
    bool GetIPAddr(char* text);  // at least 66 bytes
    uint16_t GetPort();
    bool SetReuseAddr(bool on);
    // TCP_NODELAY: a request written as head and data must not wait for the peer's
    // delayed acknowledgement.
    bool SetNoDelay();
    bool SetBroadCastOpt();
    bool SetMultiCastOpt(const QM_AdapterInfo_st* adapter);
    bool JoinMultiCastGroup(const QM_AdapterInfo_st* adapter, CSockAddr* group);

    uint32_t Type() const { return m_type; }
    uint32_t Protocol() const { return m_protocol; }

private:
    uint32_t m_family = 0;
    uint32_t m_type = 0;
    uint32_t m_protocol = 0;
    CLock m_lock;
    int m_fd = -1;
};
