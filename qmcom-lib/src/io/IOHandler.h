// Engine under every TCP, UDP and USB connection: turns synchronous and asynchronous
// send and receive calls into request records and runs them on three threads of its
// own (IO/completion, send, receive).
//
// What a transport's Send_Impl / Recv_Impl must do: start one transfer step for the
// record, set SysError and IOSize (QM_IOContext_st), post the record to IOQueue() when
// the step is done or would block, and return 0 or 2 (IOPending) when it posted, or an
// error code without posting. Instead of sleeping while a socket is not ready, a step
// calls WaitReady(), which returns as soon as the socket is ready or another record is
// posted to the IO queue (at most 100 ms). A receive step that sees the peer's end of
// stream sets EndOfStream and posts: the receive loop then stops instead of spinning.
// On disconnect, run Deinit before closing the socket (or the device), so that the
// steps the closing makes fail are not taken for a broken connection.
#pragma once

#include "base/CEvent.h"
#include "base/CLock.h"
#include "base/CQueue.h"
#include "base/CThread.h"
#include "log/CFTrace.h"
#include "pool/CBufferPool.h"
#include "pool/CContextPool.h"
#include "qmcom.h"

#include <atomic>

class IOHandler {
public:
    IOHandler(ProtocolType protocol, void* owner, CLogger* logger);
    // Derived classes must call Deinit in their own destructor (the threads call them).
    virtual ~IOHandler();
    IOHandler(const IOHandler&) = delete;
    IOHandler& operator=(const IOHandler&) = delete;

    virtual QMCOMError Send_Impl(CFTrace* trace, QM_Context_st* record) = 0;
    virtual QMCOMError Recv_Impl(CFTrace* trace, QM_Context_st* record) = 0;

    // Queues and threads, then the buffer pool; any failure undoes everything.
    QMCOMError Init(uint32_t poolType, uint32_t poolSize);
    // Stops the threads, wakes synchronous callers with 24, calls back pending
    // asynchronous requests with 24, releases the records and the received bytes.
    void Deinit();

    QMCOMError SendSync(uint32_t timeout, uint32_t size, const char* data, uint32_t uid);
    // data out is a QMCOM_Alloc block that the caller owns.
    QMCOMError RecvSync(uint32_t timeout, uint32_t& size, char*& data, uint32_t uid);
    QMCOMError SendAsync(uint32_t timeout, uint32_t size, const char* data, QM_SendCallback callback,
                         void* userdata, uint32_t uid);
    QMCOMError RecvAsync(uint32_t timeout, uint32_t size, QM_RecvCallback callback, void* userdata,
                         uint32_t uid);

    // For transports.
    CQueue* IOQueue() { return &m_ioQueue; }
    CQueue* SendQueue() { return &m_sendQueue; }
    CContextPool& ContextPool() { return m_ctxPool; }
    CBufferPool& BufferPool() { return m_bufPool; }
    bool IsBroken() const { return m_broken.State(); }
    bool IsPeerClosed() const { return m_peerClosed.load(); }
    ProtocolType Protocol() const { return m_protocol; }
    CLogger* HandlerLogger() const { return m_logger; }
    // poll() on fd for events, at most ms, returning early when a record is posted to
    // the IO queue. Returns poll's result for fd (>0 ready, 0 not yet, <0 error).
    int WaitReady(int fd, short events, uint32_t ms);
    // A connection that carries secrets (ACL payloads, credential replies) logs the
    // size of each block it moves and "<redacted>" instead of the bytes.
    void SetRedact(bool on) { m_redact = on; }
    bool IsRedacted() const { return m_redact.load(); }

protected:
    void MarkBroken() { m_broken.Lock(); }

private:
    static bool IOThreadProc(void* self);
    static bool SendThreadProc(void* self);
    static bool RecvThreadProc(void* self);
    bool IOPass();
    bool SendPass();
    bool RecvPass();
    // IO thread: ends the connection after a failed step.
    void FailConnection();
    // Completes a record that will never run: callback or event with code.
    void Cancel(QM_Context_st* item, QMCOMError code);
    void Complete(QM_Context_st* record);
    bool Satisfied(uint32_t wanted, uint32_t& stored);
    const char* ProtoName() const;
    void Dump(CFTrace& trace, uint32_t size, const char* data) const;

    CLogger* m_logger;
    void* m_owner;
    ProtocolType m_protocol;
    CAtomicLock m_broken;
    std::atomic<bool> m_peerClosed{false};
    std::atomic<bool> m_redact{false};
    CThread m_ioThread;
    CQueue m_ioQueue;
    CThread m_sendThread;
    CQueue m_sendQueue;
    CEvent m_sendDone;
    CThread m_recvThread;
    CQueue m_recvQueue;
    CEvent m_dataArrived;
    CContextPool m_ctxPool;
    CBufferPool m_bufPool;
    int m_wakeFd = -1;
    CLock m_lifeLock;  // serialises Init and Deinit
};
