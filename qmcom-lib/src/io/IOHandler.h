// Engine under every TCP, UDP and USB connection.
//
// Requests of one connection go through two lanes, sends (with USB control
// requests) and receives, each served strictly in the order of the calls. A
// synchronous request does its own I/O on the caller's thread once it is first in
// its lane (sockets: non-blocking steps and poll on the socket and on the cancel
// descriptor; USB: blocking steps bounded by the time left). Asynchronous requests
// are driven by the process's reactor (sockets) or its blocking workers (USB), and
// their callbacks run on the reactor's callback thread, never on a caller's thread.
// Everything the peer sends is collected into the receive store all the time: by
// the reactor, by a caller waiting in a receive, or (USB) by a collector thread.
//
// Deinit raises the cancel descriptor: every synchronous caller still waiting
// returns 24 at once, asynchronous requests not yet finished are called back with
// 24, and it returns only when no caller, transfer or callback of the connection
// is still running. A transport runs Deinit before it closes its socket or device.
#pragma once

#include "io/IOTransport.h"
#include "io/Reactor.h"
#include "log/CFTrace.h"
#include "pool/CBufferPool.h"
#include "qmcom.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct IOOp;

class IOHandler : public IOTransport, private Reactor::Watcher {
public:
    IOHandler(ProtocolType protocol, void* owner, CLogger* logger);
    // Derived classes must call Deinit in their own destructor (the handler calls them).
    ~IOHandler() override;
    IOHandler(const IOHandler&) = delete;
    IOHandler& operator=(const IOHandler&) = delete;

    // Store and cancel descriptor, then the transport's descriptor joins the reactor.
    // With collect, what the peer sends is gathered from now on. A handler already
    // running gives 21 (AlreadyInitialized).
    QMCOMError Init(uint32_t poolType, uint32_t poolSize, bool collect = true);
    // How long past its deadline a synchronous receive waits for the
    // collector's first step (a blocking transport's 10 ms read, late under
    // load) before it gives up with 23.
    static constexpr uint32_t kCollectStepBoundMs = 5000;
    void Deinit();
    bool IsRunning();

    QMCOMError SendSync(uint32_t timeout, uint32_t size, const char* data, uint32_t uid);
    // size in: bytes wanted; out: the bytes received, a QMCOM_Alloc block the caller owns.
    QMCOMError RecvSync(uint32_t timeout, uint32_t& size, char*& data, uint32_t uid);
    QMCOMError SendAsync(uint32_t timeout, uint32_t size, const char* data, QM_SendCallback callback,
                         void* userdata, uint32_t uid);
    QMCOMError RecvAsync(uint32_t timeout, uint32_t size, QM_RecvCallback callback, void* userdata,
                         uint32_t uid);
    // Control request through the send lane; reply of at most replySize bytes.
    QMCOMError CtrlSync(uint32_t timeout, uint32_t size, const char* request, uint32_t replySize,
                        uint32_t& gotSize, char*& reply, uint32_t uid);
    QMCOMError CtrlAsync(uint32_t timeout, uint32_t size, const char* request, uint32_t replySize,
                         QM_StatusCallback callback, void* userdata, uint32_t uid);

    CBufferPool& BufferPool() { return m_bufPool; }
    bool IsBroken() const { return m_broken.load(); }
    bool IsPeerClosed() const { return m_peerClosed.load(); }
    // Receive requests in the lane (waiting or being served).
    size_t ReceivesQueued();
    ProtocolType Protocol() const { return m_protocol; }
    CLogger* HandlerLogger() const { return m_logger; }
    // Hex dumps of collected bytes (off by default: connections carry ACL payloads
    // and credentials). Control requests ask for their own dump per request.
    void SetHexDump(bool on) { m_hexDump = on; }

protected:
    // A closed USB connection may be opened again.
    void ClearBroken() { m_broken = false; }

private:
    using OpPtr = std::shared_ptr<IOOp>;

    void OnReady(uint32_t events) override;
    void OnWake() override;

    // Caller side.
    QMCOMError Enter();
    void Leave();
    QMCOMError RunSendLane(const OpPtr& op, uint64_t deadlineUs);
    QMCOMError StepSend(CFTrace& trace, IOOp& op, uint64_t deadlineUs);
    QMCOMError WaitFd(short events, uint64_t deadlineUs);
    QMCOMError RunRecv(const OpPtr& op, uint64_t deadlineUs);
    QMCOMError Submit(const OpPtr& op, void* callback, void* userdata);

    // Lanes; called with m_lock held.
    void StartNextSend();
    void ServeRecv();
    void StartClock(IOOp& op, uint64_t nowUs);
    bool Evaluate(IOOp& op, uint64_t nowUs);
    void Finish(const OpPtr& op, QMCOMError error);
    void Rearm();
    void FailConnection(CFTrace& trace, const IOStep& step, const char* io);

    // Reactor and workers.
    void DriveSendAsync();
    void DriveSendBlocking();
    // Reads what the transport has into the store (m_readLock held); false when
    // the connection failed or ended.
    bool CollectLocked(CFTrace& trace, bool& stored, uint32_t waitMs);
    void CollectorLoop();

    const char* ProtoName() const;
    bool Stream() const { return m_protocol == ProtocolType_TCP || m_protocol == ProtocolType_USB; }
    void LogDone(CFTrace& trace, const IOOp& op) const;

    CLogger* m_logger;
    void* m_owner;
    ProtocolType m_protocol;
    std::atomic<bool> m_broken{false};
    std::atomic<bool> m_peerClosed{false};
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_hexDump{false};

    enum class State { Idle, Running, Stopping };
    std::mutex m_lock;
    std::condition_variable m_cond;
    State m_state = State::Idle;
    std::deque<OpPtr> m_sendLane;
    std::deque<OpPtr> m_recvLane;
    bool m_sendBusy = false;   // the first send is being carried out
    bool m_sendKick = false;   // the reactor is to start the first send
    bool m_wantOut = false;    // the reactor waits for room to send
    bool m_collect = false;
    bool m_firstReadBack = false;  // the collector's first step has come back
    // After a caller has read, the socket is left to the kernel until the next sweep:
    // a request/answer exchange then never wakes the reactor.
    bool m_lazyIn = false;
    uint32_t m_armed = 0;  // events armed in the reactor (0 after a report)
    uint64_t m_wakeAtUs = 0;   // deadline asked of the reactor for the first receive
    unsigned m_inFlight = 0;   // callers and workers inside the handler
    int m_fd = -1;
    int m_cancelFd = -1;
    bool m_attached = false;

    // Reads from the transport and writes into the store happen under m_readLock,
    // so bytes reach the store in the order they arrived.
    std::mutex m_readLock;
    std::atomic<bool> m_callerReads{false};
    std::vector<char> m_chunk;
    std::thread m_collector;

    CBufferPool m_bufPool;
};
