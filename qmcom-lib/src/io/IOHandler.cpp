#include "io/IOHandler.h"

#include "util/MonoClock.h"
#include "util/QMFunc.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

// One request of a connection, held by its lane (and by its caller or the worker
// running it) through a shared reference: a request that gave up is simply taken
// out of its lane, nothing can reach it through a stale address.
struct IOOp {
    enum Kind : uint8_t { Send, Recv, Ctrl };
    Kind kind = Send;
    bool async = false;
    bool dump = false;      // hex dump of the bytes (status paths only)
    bool finished = false;  // result given (callback queued)
    bool attempted = false; // a step has moved bytes
    uint32_t uid = 0;
    uint32_t timeout = 0;
    std::vector<char> owned;  // asynchronous requests keep a copy of the caller's bytes
    const char* data = nullptr;
    uint32_t size = 0;
    uint32_t sent = 0;
    uint32_t wanted = 0;  // receive size, control reply size
    char* recvData = nullptr;
    uint32_t recvSize = 0;
    QMCOMError error = QM_Success;
    void* callback = nullptr;
    void* userdata = nullptr;
    uint64_t headSinceUs = 0;  // receives: when their time-out began (see StartClock); 0 not yet

    ~IOOp() { QMCOM_Free(recvData); }
};

namespace {

constexpr uint32_t kSyncGraceMs = 200;  // a synchronous caller waits this beyond its time-out
constexpr uint32_t kStreamChunk = 4096;
constexpr uint32_t kDatagramChunk = 65536;
constexpr unsigned kCollectWaitMs = 1000;  // one blocking receive step of the collector
// The collector's first step asks only for what the device holds already.
constexpr unsigned kFirstCollectWaitMs = 10;
constexpr uint64_t kNever = UINT64_MAX;

// `deadlineUs` later by `ms`; never stays never.
uint64_t AddBoundUs(uint64_t deadlineUs, uint32_t ms)
{
    return deadlineUs == kNever ? kNever : deadlineUs + static_cast<uint64_t>(ms) * 1000u;
}

uint64_t DeadlineUs(uint32_t timeoutMs, uint32_t graceMs, uint64_t fromUs = qmclock::NowUs())
{
    uint32_t total = qmclock::AddSaturated(timeoutMs, graceMs);
    if (total == qmclock::kForever) return kNever;
    return fromUs + static_cast<uint64_t>(total) * 1000u;
}

// Milliseconds until deadline, at least 1 (0 is "no limit" to blocking transports).
uint32_t RemainingMs(uint64_t deadlineUs)
{
    if (deadlineUs == kNever) return qmclock::kForever - 1;
    uint64_t now = qmclock::NowUs();
    if (deadlineUs <= now) return 1;
    uint64_t ms = (deadlineUs - now + 999) / 1000;
    return ms >= qmclock::kForever ? qmclock::kForever - 1 : static_cast<uint32_t>(ms);
}

template <typename Lane, typename T>
bool Erase(Lane& lane, const T& op)
{
    auto it = std::find(lane.begin(), lane.end(), op);
    if (it == lane.end()) return false;
    lane.erase(it);
    return true;
}

std::shared_ptr<IOOp> NewOp(IOOp::Kind kind, bool async, uint32_t uid, uint32_t timeout, const char* data,
                            uint32_t size, uint32_t wanted)
{
    auto op = std::make_shared<IOOp>();
    op->kind = kind;
    op->async = async;
    op->dump = kind == IOOp::Ctrl;  // status replies are dumped, nothing else
    op->uid = uid;
    op->timeout = timeout;
    op->wanted = wanted;
    op->size = size;
    if (async && size) {
        op->owned.assign(data, data + size);  // the caller's bytes may go as soon as it returns
        op->data = op->owned.data();
    } else {
        op->data = data;
    }
    return op;
}

// Hands the received block over to the caller.
void TakeReply(IOOp& op, uint32_t& size, char*& data)
{
    size = op.recvSize;
    data = op.recvData;
    op.recvData = nullptr;
}

const char* ErrorName(QMCOMError e)
{
    const char* name = QMFunc::GetErrorStr(e);
    return name ? name : "";
}

}  // namespace

IOHandler::IOHandler(ProtocolType protocol, void* owner, CLogger* logger)
    : m_logger(logger), m_owner(owner), m_protocol(protocol)
{
    m_bufPool.SetLogHandle(owner, logger);
}

IOHandler::~IOHandler() { Deinit(); }

const char* IOHandler::ProtoName() const
{
    const char* n = QMFunc::GetProtocolName(m_protocol);
    return n ? n : "UNKNOWN";
}

bool IOHandler::IsRunning()
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_state == State::Running;
}

QMCOMError IOHandler::Init(uint32_t poolType, uint32_t poolSize, bool collect)
{
    std::unique_lock<std::mutex> g(m_lock);
    if (m_state != State::Idle) return QM_AlreadyInitialized;
    m_cancelled = false;
    m_peerClosed = false;
    m_cancelFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_cancelFd < 0) return QM_CreateEventFailed;
    QMCOMError e = m_bufPool.Create(poolType, poolSize);
    if (e != QM_Success) {
        close(m_cancelFd);
        m_cancelFd = -1;
        return e;
    }
    m_chunk.assign(m_protocol == ProtocolType_UDP ? kDatagramChunk : kStreamChunk, 0);
    m_fd = TransportFd();
    m_collect = collect;
    m_sendBusy = m_sendKick = m_wantOut = m_lazyIn = false;
    m_firstReadBack = false;
    m_armed = 0;
    m_wakeAtUs = 0;
    m_state = State::Running;
    Reactor::Instance().Attach(this);
    m_attached = true;
    if (collect) {
        if (m_fd >= 0) {
            m_armed = EPOLLIN;
            if (!Reactor::Instance().Arm(this, m_fd, EPOLLIN)) {
                g.unlock();
                Deinit();
                return QM_SysCallFailed;
            }
        } else {
            m_collector = std::thread([this] { CollectorLoop(); });
        }
    }
    return QM_Success;
}

void IOHandler::Deinit()
{
    std::vector<OpPtr> cancelled;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_state == State::Idle) return;
        m_state = State::Stopping;
        m_cancelled = true;
        uint64_t one = 1;
        ssize_t n = write(m_cancelFd, &one, sizeof one);
        (void)n;
        for (auto* lane : {&m_sendLane, &m_recvLane})
            for (const OpPtr& op : *lane)
                if (op->async) cancelled.push_back(op);
        for (const OpPtr& op : cancelled) Finish(op, QM_OperationCanceled);
        m_cond.notify_all();
    }
    Reactor& reactor = Reactor::Instance();
    AbortTransfers();
    if (m_fd >= 0) reactor.Forget(m_fd);
    if (m_attached) reactor.Detach(this);
    if (m_collector.joinable()) m_collector.join();
    {
        // Callers return at once through the cancel descriptor; a blocking step that
        // began just after the abort is aborted again.
        std::unique_lock<std::mutex> g(m_lock);
        while (m_inFlight > 0) {
            if (!m_cond.wait_for(g, std::chrono::milliseconds(50), [&] { return m_inFlight == 0; })) {
                g.unlock();
                AbortTransfers();
                g.lock();
            }
        }
    }
    reactor.DrainCallbacks();
    std::lock_guard<std::mutex> g(m_lock);
    m_sendLane.clear();
    m_recvLane.clear();
    m_bufPool.Destroy();
    close(m_cancelFd);
    m_cancelFd = -1;
    m_fd = -1;
    m_attached = false;
    m_state = State::Idle;
}

// ---- callers' side -------------------------------------------------------

QMCOMError IOHandler::Enter()
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_state != State::Running) return QM_PostIORequstFailed;
    ++m_inFlight;
    return QM_Success;
}

void IOHandler::Leave()
{
    std::lock_guard<std::mutex> g(m_lock);
    if (--m_inFlight == 0) m_cond.notify_all();
}

QMCOMError IOHandler::SendSync(uint32_t timeout, uint32_t size, const char* data, uint32_t uid)
{
    if (IsBroken()) return QM_IOError;
    QMCOMError e = Enter();
    if (e != QM_Success) return e;
    e = RunSendLane(NewOp(IOOp::Send, false, uid, timeout, data, size, 0), DeadlineUs(timeout, kSyncGraceMs));
    Leave();
    return e;
}

QMCOMError IOHandler::CtrlSync(uint32_t timeout, uint32_t size, const char* request, uint32_t replySize,
                               uint32_t& gotSize, char*& reply, uint32_t uid)
{
    gotSize = 0;
    reply = nullptr;
    if (IsBroken()) return QM_IOError;
    QMCOMError e = Enter();
    if (e != QM_Success) return e;
    OpPtr op = NewOp(IOOp::Ctrl, false, uid, timeout, request, size, replySize);
    e = RunSendLane(op, DeadlineUs(timeout, kSyncGraceMs));
    if (e == QM_Success) TakeReply(*op, gotSize, reply);
    Leave();
    return e;
}

QMCOMError IOHandler::RunSendLane(const OpPtr& op, uint64_t deadlineUs)
{
    CFTrace trace(m_owner, m_logger, "IOHandler", "SendThreadProc");
    {
        std::unique_lock<std::mutex> g(m_lock);
        m_sendLane.push_back(op);
        while (m_sendLane.front() != op || m_sendBusy) {
            QMCOMError quit = QM_Success;
            if (m_cancelled)
                quit = QM_OperationCanceled;
            else if (m_broken)
                quit = QM_IOError;
            else if (deadlineUs == kNever)
                m_cond.wait(g);
            else if (m_cond.wait_until(g, std::chrono::steady_clock::time_point(std::chrono::microseconds(deadlineUs))) ==
                         std::cv_status::timeout &&
                     (m_sendLane.front() != op || m_sendBusy))
                quit = QM_Timeout;
            if (quit != QM_Success) {
                // Taken out of the lane: nothing will ever run it.
                Erase(m_sendLane, op);
                StartNextSend();
                op->error = quit;
                LogDone(trace, *op);
                return quit;
            }
        }
        m_sendBusy = true;
    }

    QMCOMError result = StepSend(trace, *op, deadlineUs);
    op->error = result;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_sendBusy = false;
        Erase(m_sendLane, op);
        StartNextSend();
    }
    LogDone(trace, *op);
    return result;
}

// Carries out one send or control request; the lane is the caller's meanwhile.
QMCOMError IOHandler::StepSend(CFTrace& trace, IOOp& op, uint64_t deadlineUs)
{
    const bool blocking = m_fd < 0;
    for (;;) {
        // A send that went out whole keeps its result, whatever happens meanwhile.
        if (op.kind == IOOp::Send && op.sent >= op.size) return QM_Success;
        if (m_cancelled) return QM_OperationCanceled;
        if (!op.async && deadlineUs != kNever && op.attempted && qmclock::NowUs() >= deadlineUs) return QM_Timeout;
        uint32_t waitMs = blocking ? RemainingMs(deadlineUs) : 0;
        if (blocking && op.async) waitMs = op.timeout;
        if (blocking && !op.async && op.timeout) waitMs = std::min(waitMs, op.timeout);
        IOStep s;
        if (op.kind == IOOp::Ctrl) {
            if (!op.recvData && op.wanted) op.recvData = static_cast<char*>(QMCOM_Alloc(static_cast<int>(op.wanted)));
            if (!op.recvData && op.wanted) return QM_OutOfMemory;
            s = Ctrl_Impl(&trace, op.data, op.size, op.recvData, op.wanted, waitMs);
        } else {
            s = Send_Impl(&trace, op.data + op.sent, op.size - op.sent, waitMs);
        }
        if (s.aborted) return QM_OperationCanceled;
        if (s.Failed()) {
            if (m_cancelled) return QM_OperationCanceled;
            // A step cut short by the caller's own time-out is that time-out, not a fault.
            if (!op.async && deadlineUs != kNever && qmclock::NowUs() >= deadlineUs) return QM_Timeout;
            std::lock_guard<std::mutex> g(m_lock);
            FailConnection(trace, s, op.kind == IOOp::Ctrl ? "Ctrl" : "Send");
            if (op.kind == IOOp::Ctrl) return QM_IOError;
            return op.attempted ? QM_IOError : s.error;
        }
        if (op.kind == IOOp::Ctrl) {
            trace.debug("Proto: %s, IO: Ctrl, ExpectSize: %u, RecvSize: %u", ProtoName(), op.wanted, s.size);
            if (op.dump && s.size) trace.viewhex(s.size, op.recvData);
            op.recvSize = s.size;
            return QM_Success;
        }
        if (s.size > 0) {
            op.attempted = true;
            if (Stream())
                trace.debug("Proto: %s, IO: Send, SendSize: %u", ProtoName(), s.size);
            else
                trace.debug("Proto: %s, IO: Send, IP: %s, Port: %hu, SendSize: %u", ProtoName(), s.peer.text,
                            s.peer.port, s.size);
            if (op.dump) trace.viewhex(s.size, op.data + op.sent);
            op.sent += s.size;
            // Progress does not stretch the caller's time-out: a slow printer that
            // takes a few bytes in every step (each step then waits at least 1 ms)
            // would otherwise hold a synchronous send long past it.
            if (op.sent < op.size && !op.async && deadlineUs != kNever && qmclock::NowUs() >= deadlineUs)
                return QM_Timeout;
            continue;
        }
        if (!s.wouldBlock) continue;
        if (op.async) return QM_IOPending;  // the reactor waits for room
        if (!blocking) {
            QMCOMError e = WaitFd(POLLOUT, deadlineUs);
            if (e != QM_Success) return e;
        } else if (deadlineUs != kNever && qmclock::NowUs() >= deadlineUs) {
            return QM_Timeout;
        }
    }
}

// Waits on the transport's descriptor and the cancel descriptor: 0 ready, 23, 24.
QMCOMError IOHandler::WaitFd(short events, uint64_t deadlineUs)
{
    pollfd p[2] = {{m_fd, events, 0}, {m_cancelFd, POLLIN, 0}};
    for (;;) {
        int ms = -1;
        if (deadlineUs != kNever) {
            uint64_t now = qmclock::NowUs();
            if (now >= deadlineUs) return QM_Timeout;
            ms = static_cast<int>(std::min<uint64_t>((deadlineUs - now + 999) / 1000, INT32_MAX));
        }
        int rc = poll(p, 2, ms);
        if (rc < 0 && errno != EINTR) return QM_SysCallFailed;
        if (p[1].revents) return QM_OperationCanceled;
        if (rc > 0 && p[0].revents) return QM_Success;
    }
}

QMCOMError IOHandler::RecvSync(uint32_t timeout, uint32_t& size, char*& data, uint32_t uid)
{
    uint32_t wanted = size;
    size = 0;
    data = nullptr;
    if (IsBroken()) return QM_IOError;
    QMCOMError e = Enter();
    if (e != QM_Success) return e;
    OpPtr op = NewOp(IOOp::Recv, false, uid, timeout, nullptr, 0, wanted);
    e = RunRecv(op, DeadlineUs(timeout, kSyncGraceMs));
    if (e == QM_Success) TakeReply(*op, size, data);
    Leave();
    return e;
}

size_t IOHandler::ReceivesQueued()
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_recvLane.size();
}

QMCOMError IOHandler::RunRecv(const OpPtr& op, uint64_t deadlineUs)
{
    CFTrace trace(m_owner, m_logger, "IOHandler", "RecvThreadProc");
    std::unique_lock<std::mutex> g(m_lock);
    m_recvLane.push_back(op);
    QMCOMError quit = QM_Success;
    bool reading = false;
    bool clockWaited = false;
    for (;;) {
        if (m_cancelled) {
            quit = QM_OperationCanceled;
            break;
        }
        if (m_recvLane.front() == op) {
            if (op->headSinceUs == 0) {
                StartClock(*op, qmclock::NowUs());
                // A time-out that waited for the device read gets its whole
                // time and grace from when it began.
                if (op->headSinceUs == 0)
                    clockWaited = true;
                else if (clockWaited)
                    deadlineUs = std::max(deadlineUs, DeadlineUs(op->timeout, kSyncGraceMs, op->headSinceUs));
            }
            if (Evaluate(*op, qmclock::NowUs())) break;
        } else if (m_broken) {
            quit = QM_IOError;
            break;
        }
        const bool clockStopped = m_recvLane.front() == op && op->headSinceUs == 0;
        // A stopped clock waits for the collector's first step, but no longer
        // than the caller's deadline and that step's bound: a transport that
        // does not honour its own time-out never holds the caller for good.
        const uint64_t giveUpUs = clockStopped ? AddBoundUs(deadlineUs, kCollectStepBoundMs) : deadlineUs;
        if (giveUpUs != kNever && qmclock::NowUs() >= giveUpUs) {
            quit = QM_Timeout;
            break;
        }
        if (m_recvLane.front() == op && m_fd >= 0 && m_collect && !m_peerClosed && !m_broken) {
            // First in line: read on this thread instead of waiting for the reactor.
            g.unlock();
            bool failed = false;
            bool first = !reading;
            {
                std::lock_guard<std::mutex> r(m_readLock);
                if (first) {
                    m_callerReads = true;
                    reading = true;
                }
                bool stored = false;
                failed = !CollectLocked(trace, stored, kCollectWaitMs);
            }
            g.lock();
            if (first) Rearm();  // the reactor leaves the socket to this thread
            if (failed || m_broken || m_peerClosed) continue;
            if (Evaluate(*op, qmclock::NowUs())) break;
            // Wait for bytes, the cancel descriptor, or the head's own time-out.
            uint64_t until = deadlineUs;
            if (op->timeout != qmclock::kForever)
                until = std::min<uint64_t>(until, op->headSinceUs + static_cast<uint64_t>(op->timeout) * 1000u);
            g.unlock();
            QMCOMError w = WaitFd(POLLIN, until);
            g.lock();
            if (w == QM_SysCallFailed) {
                quit = w;
                break;
            }
            continue;
        }
        // Behind other receives, or the collector fills the store: wait for a change
        // (the collector's first read starts a stopped clock).
        uint64_t until = giveUpUs;
        if (m_recvLane.front() == op && !clockStopped && op->timeout != qmclock::kForever)
            until = std::min<uint64_t>(until, op->headSinceUs + static_cast<uint64_t>(op->timeout) * 1000u + 1000u);
        if (until == kNever)
            m_cond.wait(g);
        else
            m_cond.wait_until(g, std::chrono::steady_clock::time_point(std::chrono::microseconds(until)));
    }
    if (quit != QM_Success) op->error = quit;
    Erase(m_recvLane, op);
    if (reading) {
        g.unlock();
        {
            std::lock_guard<std::mutex> r(m_readLock);
            m_callerReads = false;
        }
        g.lock();
        m_lazyIn = true;
        Rearm();
        Reactor::Instance().Sweep(this);
    }
    ServeRecv();
    g.unlock();
    LogDone(trace, *op);
    return op->error;
}

QMCOMError IOHandler::SendAsync(uint32_t timeout, uint32_t size, const char* data, QM_SendCallback callback,
                                void* userdata, uint32_t uid)
{
    return Submit(NewOp(IOOp::Send, true, uid, timeout, data, size, 0), reinterpret_cast<void*>(callback), userdata);
}

QMCOMError IOHandler::CtrlAsync(uint32_t timeout, uint32_t size, const char* request, uint32_t replySize,
                                QM_StatusCallback callback, void* userdata, uint32_t uid)
{
    return Submit(NewOp(IOOp::Ctrl, true, uid, timeout, request, size, replySize), reinterpret_cast<void*>(callback),
                  userdata);
}

QMCOMError IOHandler::RecvAsync(uint32_t timeout, uint32_t size, QM_RecvCallback callback, void* userdata,
                                uint32_t uid)
{
    return Submit(NewOp(IOOp::Recv, true, uid, timeout, nullptr, 0, size), reinterpret_cast<void*>(callback), userdata);
}

// Queues an asynchronous request; it is now the handler's.
QMCOMError IOHandler::Submit(const OpPtr& op, void* callback, void* userdata)
{
    if (IsBroken()) return QM_IOError;
    op->callback = callback;
    op->userdata = userdata;
    std::lock_guard<std::mutex> g(m_lock);
    if (m_state != State::Running) return QM_PostIORequstFailed;
    if (op->kind == IOOp::Recv) {
        m_recvLane.push_back(op);
        ServeRecv();
        Rearm();  // the reactor collects for a waiting asynchronous receive
    } else {
        m_sendLane.push_back(op);
        StartNextSend();
    }
    return QM_Success;
}

// ---- lanes (m_lock held) -------------------------------------------------

void IOHandler::StartNextSend()
{
    if (m_sendBusy || m_sendLane.empty() || m_state != State::Running) return;
    const OpPtr& head = m_sendLane.front();
    if (!head->async) {
        m_cond.notify_all();
        return;
    }
    m_sendBusy = true;
    if (m_fd >= 0) {
        m_sendKick = true;
        Reactor::Instance().Kick(this);
    } else {
        ++m_inFlight;
        if (!Reactor::Instance().Blocking([this] { DriveSendBlocking(); })) {
            --m_inFlight;
            m_sendBusy = false;
            OpPtr op = head;
            m_sendLane.pop_front();
            Finish(op, QM_CreateThreadFailed);
        }
    }
}

// The first receive's time-out runs from when a device read is outstanding for it:
// at once on a socket (the kernel takes what arrives) and without a collector; on a
// blocking transport from the collector's first step back on. That step tells what
// the device held before the connection opened, and however late it is answered
// under load, no receive ends by its time-out before it; the steps after it follow
// one another, so a read is outstanding from then on.
void IOHandler::StartClock(IOOp& op, uint64_t nowUs)
{
    if (op.headSinceUs != 0) return;
    if (m_fd >= 0 || !m_collect || m_firstReadBack) op.headSinceUs = nowUs;
}

// Whether the first receive is answered now: result, and the bytes taken from the store.
bool IOHandler::Evaluate(IOOp& op, uint64_t nowUs)
{
    const bool fixed = m_bufPool.Type() != PoolDynamic;
    const uint32_t stored = m_bufPool.GetStorageSize();
    const bool satisfied = fixed ? (op.wanted > 0 && stored >= op.wanted) : stored > 0;
    QMCOMError e;
    if (satisfied)
        e = QM_Success;
    else if (m_broken)
        e = QM_IOError;
    else if (m_peerClosed)
        // Nothing more can arrive: what is stored is all there will be.
        e = (fixed && op.wanted == 0 && stored > 0) ? QM_Success : QM_IOError;
    else if (op.timeout == 0)
        e = (fixed && op.wanted == 0) ? QM_Success : QM_NoData;
    else if (op.timeout != qmclock::kForever && op.headSinceUs != 0 &&
             nowUs >= op.headSinceUs + static_cast<uint64_t>(op.timeout) * 1000u)
        e = (op.wanted > 0 || stored == 0) ? QM_NoData : QM_Success;
    else
        return false;
    if (e == QM_Success) {
        uint32_t size = fixed ? op.wanted : 0;
        char* data = nullptr;
        e = m_bufPool.Read(size, data);
        if (e == QM_Success) {
            op.recvSize = size;
            op.recvData = data;
        }
    }
    op.error = e;
    return true;
}

void IOHandler::ServeRecv()
{
    while (!m_recvLane.empty()) {
        OpPtr op = m_recvLane.front();
        if (!op->async) {
            m_cond.notify_all();
            return;
        }
        uint64_t now = qmclock::NowUs();
        StartClock(*op, now);
        if (!Evaluate(*op, now)) {
            if (op->timeout != qmclock::kForever && op->headSinceUs != 0) {
                uint64_t at = op->headSinceUs + static_cast<uint64_t>(op->timeout) * 1000u;
                if (m_wakeAtUs != at) {
                    m_wakeAtUs = at;
                    Reactor::Instance().WakeAt(this, at);
                }
            }
            return;
        }
        m_recvLane.pop_front();
        Finish(op, op->error);
    }
}

void IOHandler::LogDone(CFTrace& trace, const IOOp& op) const
{
    const char* io = op.kind == IOOp::Recv ? "Recv" : op.kind == IOOp::Ctrl ? "Ctrl" : "Send";
    if (op.kind == IOOp::Recv)
        trace.debug("Proto: %s, IO: Recv, UID: %u, RecvSize: %u", ProtoName(), op.uid, op.recvSize);
    else if (op.kind == IOOp::Ctrl)
        trace.debug("Proto: %s, IO: Ctrl, UID: %u, RecvSize: %u", ProtoName(), op.uid, op.recvSize);
    else
        trace.debug("Proto: %s, IO: Send, UID: %u, DataSize: %u, SentSize: %u", ProtoName(), op.uid, op.size,
                    op.sent);
    if (op.error != QM_Success)
        trace.error(nullptr, "Proto: %s, IO: %s, UID: %u, Error: %s", ProtoName(), io, op.uid, ErrorName(op.error));
}

// Gives an asynchronous request its result once: the callback goes to the
// callback thread with everything it needs, the request's bytes included.
void IOHandler::Finish(const OpPtr& op, QMCOMError error)
{
    if (op->finished) return;
    op->finished = true;
    op->error = error;
    if (error != QM_Success) {
        QMCOM_Free(op->recvData);
        op->recvData = nullptr;
        op->recvSize = 0;
    }
    {
        CFTrace trace(m_owner, m_logger, "IOHandler", op->kind == IOOp::Recv ? "RecvThreadProc" : "SendThreadProc");
        LogDone(trace, *op);
    }
    if (!op->callback) return;
    ProtocolType proto = m_protocol;
    Reactor::Instance().Callback([op, proto] {
        switch (op->kind) {
        case IOOp::Ctrl:
            reinterpret_cast<QM_StatusCallback>(op->callback)(op->error, StatusParseFormat_Raw, op->recvSize,
                                                              op->recvData, op->userdata);
            break;
        case IOOp::Recv:
            reinterpret_cast<QM_RecvCallback>(op->callback)(proto, op->uid, op->error, op->recvSize, op->recvData,
                                                            op->userdata);
            break;
        case IOOp::Send:
            reinterpret_cast<QM_SendCallback>(op->callback)(proto, op->uid, op->error, op->sent, op->userdata);
            break;
        }
    });
}

void IOHandler::Rearm()
{
    if (m_state != State::Running || m_fd < 0) return;
    uint32_t events = 0;
    if (m_collect && !m_callerReads && !m_peerClosed && !m_broken && (!m_lazyIn || !m_recvLane.empty()))
        events |= EPOLLIN;
    if (m_wantOut) events |= EPOLLOUT;
    if (events == m_armed) return;
    m_armed = events;
    Reactor::Instance().Arm(this, m_fd, events);
}

// The first failed transfer ends the connection: every request still waiting gets 31.
void IOHandler::FailConnection(CFTrace& trace, const IOStep& step, const char* io)
{
    if (m_cancelled) return;  // steps failing while the connection stops are no fault
    if (Stream())
        trace.error(nullptr, "Proto: %s, IO: %s, SysError: %d", ProtoName(), io, step.sysError);
    else
        trace.error(nullptr, "Proto: %s, IO: %s, IP: %s, Port: %hu, SysError: %d", ProtoName(), io, step.peer.text,
                    step.peer.port, step.sysError);
    m_broken = true;
    std::vector<OpPtr> failed;
    for (auto* lane : {&m_sendLane, &m_recvLane})
        for (const OpPtr& op : *lane)
            if (op->async && !(lane == &m_sendLane && m_sendBusy && op == m_sendLane.front())) failed.push_back(op);
    for (const OpPtr& op : failed) {
        Erase(m_sendLane, op);
        Erase(m_recvLane, op);
        Finish(op, QM_IOError);
    }
    m_cond.notify_all();
}

// ---- reactor and workers ---------------------------------------------------

bool IOHandler::CollectLocked(CFTrace& trace, bool& stored, uint32_t waitMs)
{
    for (;;) {
        IOStep s = Recv_Impl(&trace, m_chunk.data(), static_cast<uint32_t>(m_chunk.size()), waitMs);
        if (s.aborted || m_cancelled) return false;
        if (s.Failed()) {
            std::lock_guard<std::mutex> g(m_lock);
            FailConnection(trace, s, "Recv");
            return false;
        }
        if (s.endOfStream) {
            trace.info("Proto: %s, IO: Recv, peer closed the stream", ProtoName());
            std::lock_guard<std::mutex> g(m_lock);
            m_peerClosed = true;
            m_cond.notify_all();
            return false;
        }
        if (s.size > 0) {
            if (Stream())
                trace.debug("Proto: %s, IO: Recv, RecvSize: %u", ProtoName(), s.size);
            else
                trace.debug("Proto: %s, IO: Recv, IP: %s, Port: %hu, RecvSize: %u", ProtoName(), s.peer.text,
                            s.peer.port, s.size);
            if (m_hexDump) trace.viewhex(s.size, m_chunk.data());
            // Bytes the store refuses are dropped; readers see what was stored.
            if (m_bufPool.Write(s.size, m_chunk.data()) == QM_Success) stored = true;
        }
        // A short read drained the socket; a blocking transport takes one step a pass.
        if (s.wouldBlock || m_fd < 0 || (Stream() && s.size < m_chunk.size())) return true;
    }
}

void IOHandler::OnReady(uint32_t events)
{
    CFTrace trace(m_owner, m_logger, "IOHandler", "IOThreadProc");
    if (events & (EPOLLIN | EPOLLERR | EPOLLHUP)) {
        std::lock_guard<std::mutex> r(m_readLock);
        if (!m_callerReads && m_collect) {
            bool stored = false;
            CollectLocked(trace, stored, kCollectWaitMs);
        }
    }
    std::lock_guard<std::mutex> g(m_lock);
    m_armed = 0;  // one-shot: the report disarmed the descriptor
    if (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) {
        if (m_wantOut) {
            m_wantOut = false;
            m_sendKick = true;
        }
    }
    ServeRecv();
    m_cond.notify_all();
    if (m_sendKick) Reactor::Instance().Kick(this);  // OnWake drives the send
    Rearm();
}

void IOHandler::OnWake()
{
    bool drive;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_wakeAtUs = 0;
        m_lazyIn = false;
        Rearm();
        ServeRecv();
        drive = m_sendKick;
        m_sendKick = false;
    }
    if (drive) DriveSendAsync();
}

// Reactor thread: the first send is asynchronous and the socket may take bytes.
void IOHandler::DriveSendAsync()
{
    OpPtr op;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_sendBusy || m_sendLane.empty() || !m_sendLane.front()->async) return;
        op = m_sendLane.front();
    }
    CFTrace trace(m_owner, m_logger, "IOHandler", "SendThreadProc");
    QMCOMError e = op->finished ? QM_OperationCanceled : StepSend(trace, *op, kNever);
    std::lock_guard<std::mutex> g(m_lock);
    if (e == QM_IOPending && !op->finished && m_state == State::Running) {
        m_wantOut = true;
        Rearm();
        return;
    }
    Finish(op, e);
    m_sendBusy = false;
    Erase(m_sendLane, op);
    StartNextSend();
}

// Blocking worker: runs asynchronous sends and control requests while they are first.
void IOHandler::DriveSendBlocking()
{
    for (;;) {
        OpPtr op;
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (m_sendLane.empty() || !m_sendLane.front()->async || m_state != State::Running) {
                m_sendBusy = false;
                StartNextSend();
                if (--m_inFlight == 0) m_cond.notify_all();
                return;
            }
            op = m_sendLane.front();
        }
        CFTrace trace(m_owner, m_logger, "IOHandler", "SendThreadProc");
        QMCOMError e = op->finished ? QM_OperationCanceled : StepSend(trace, *op, kNever);
        std::lock_guard<std::mutex> g(m_lock);
        Finish(op, e);
        Erase(m_sendLane, op);
    }
}

// Blocking transports: collects what the device sends until the handler stops.
void IOHandler::CollectorLoop()
{
    CFTrace trace(m_owner, m_logger, "IOHandler", "IOThreadProc");
    for (uint32_t waitMs = kFirstCollectWaitMs;; waitMs = kCollectWaitMs) {
        bool ok;
        bool stored = false;
        {
            std::lock_guard<std::mutex> r(m_readLock);
            ok = CollectLocked(trace, stored, waitMs);
        }
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_firstReadBack) {
            // Receives waiting for the first step start their time-outs now.
            m_firstReadBack = true;
            stored = true;
        }
        if (stored) {
            ServeRecv();
            m_cond.notify_all();
        }
        if (!ok || m_state != State::Running) return;
    }
}
