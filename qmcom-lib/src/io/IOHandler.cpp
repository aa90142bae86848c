#include "io/IOHandler.h"

#include "util/MonoClock.h"
#include "util/QMFunc.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

constexpr uint32_t kSyncGrace = 200;  // ms a synchronous caller waits beyond its time-out

bool pending(QMCOMError e) { return e == QM_Success || e == QM_IOPending; }

QM_IOContext_st* io(QM_Context_st* r) { return static_cast<QM_IOContext_st*>(r); }

}  // namespace

IOHandler::IOHandler(ProtocolType protocol, void* owner, CLogger* logger)
    : m_logger(logger), m_owner(owner), m_protocol(protocol)
{
    m_ioThread.SetLogHandle(owner, logger);
    m_ioQueue.SetLogHandle(owner, logger);
    m_sendThread.SetLogHandle(owner, logger);
    m_sendQueue.SetLogHandle(owner, logger);
    m_sendDone.SetLogHandle(owner, logger);
    m_recvThread.SetLogHandle(owner, logger);
    m_recvQueue.SetLogHandle(owner, logger);
    m_dataArrived.SetLogHandle(owner, logger);
    m_ctxPool.SetLogHandle(owner, logger);
    m_bufPool.SetLogHandle(owner, logger);
}

IOHandler::~IOHandler() { Deinit(); }

const char* IOHandler::ProtoName() const
{
    const char* n = QMFunc::GetProtocolName(m_protocol);
    return n ? n : "UNKNOWN";
}

void IOHandler::Dump(CFTrace& trace, uint32_t size, const char* data) const
{
    if (m_redact.load())
        trace.debug("%u bytes <redacted>", size);
    else
        trace.viewhex(size, data);
}

QMCOMError IOHandler::Init(uint32_t poolType, uint32_t poolSize)
{
    CAutoLock guard(m_lifeLock);
    QMCOMError result = QM_Success;
    m_peerClosed = false;
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_SEMAPHORE | EFD_CLOEXEC);
    if (m_wakeFd < 0) result = QM_CreateQueueFailed;
    m_ioQueue.SetWakeFd(m_wakeFd);
    if (!result && !m_ioQueue.Create()) result = QM_CreateQueueFailed;
    if (!result && !m_ioThread.Create(&IOHandler::IOThreadProc, this)) result = QM_CreateThreadFailed;
    if (!result && !m_sendDone.Create()) result = QM_CreateEventFailed;
    if (!result && !m_sendQueue.Create()) result = QM_CreateQueueFailed;
    if (!result && !m_sendThread.Create(&IOHandler::SendThreadProc, this)) result = QM_CreateThreadFailed;
    if (!result && !m_dataArrived.Create()) result = QM_CreateEventFailed;
    if (!result && !m_recvQueue.Create()) result = QM_CreateQueueFailed;
    if (!result && !m_recvThread.Create(&IOHandler::RecvThreadProc, this)) result = QM_CreateThreadFailed;
    if (!result) result = m_bufPool.Create(poolType, poolSize);
    if (result) Deinit();
    return result;
}

void IOHandler::Cancel(QM_Context_st* item, QMCOMError code)
{
    QM_Context_st* r = m_ctxPool.Find(item);
    if (!r) return;
    r->Error = code;
    r->Completed = 1;
    if (r->Type == CtxRecv) {
        QMCOM_Free(r->pRecvData);
        r->pRecvData = nullptr;
        r->RecvSize = 0;
    }
    Complete(r);
}

// Hands a finished record to its caller: the callback (then both references go) or
// the caller's event (then the worker's reference goes).
void IOHandler::Complete(QM_Context_st* r)
{
    if (r->IsAsync) {
        if (r->pNotify) {
            if (r->Type == CtxUsbStat)
                reinterpret_cast<QM_StatusCallback>(r->pNotify)(r->Error, StatusParseFormat_Raw, r->RecvSize,
                                                                r->pRecvData, r->pUserdata);
            else if (r->Type == CtxRecv)
                reinterpret_cast<QM_RecvCallback>(r->pNotify)(m_protocol, r->UID, r->Error, r->RecvSize,
                                                              r->pRecvData, r->pUserdata);
            else
                reinterpret_cast<QM_SendCallback>(r->pNotify)(m_protocol, r->UID, r->Error, r->SentSize,
                                                              r->pUserdata);
        }
        m_ctxPool.Release(r);
        m_ctxPool.Release(r);
    } else {
        static_cast<CEvent*>(r->pNotify)->Set();
        m_ctxPool.Release(r);
    }
}

void IOHandler::Deinit()
{
    CAutoLock guard(m_lifeLock);
    m_sendThread.Terminate();
    m_ioThread.Terminate();
    m_recvThread.Terminate();
    m_ctxPool.TriggerSyncEvent();

    // The IO thread goes first: records on its queue are held by the send thread,
    // which must not let them go while the IO thread may still pick them up.
    m_ioQueue.Post<QM_Context_st>(nullptr);
    m_ioThread.Close();

    m_sendQueue.Post<QM_Context_st>(nullptr);
    m_sendDone.Set();
    m_sendThread.Close();
    for (QM_Context_st* item : m_sendQueue.CloseAndTake<QM_Context_st>()) Cancel(item, QM_OperationCanceled);
    m_sendDone.Close();
    m_ioQueue.Close();

    m_recvQueue.Post<QM_Context_st>(nullptr);
    m_dataArrived.Set();
    m_recvThread.Close();
    for (QM_Context_st* item : m_recvQueue.CloseAndTake<QM_Context_st>()) Cancel(item, QM_OperationCanceled);
    m_dataArrived.Close();

    m_ctxPool.ReleaseAll();
    m_bufPool.Destroy();
    m_ioQueue.SetWakeFd(-1);
    if (m_wakeFd >= 0) close(m_wakeFd);
    m_wakeFd = -1;
}

int IOHandler::WaitReady(int fd, short events, uint32_t ms)
{
    pollfd p[2] = {{fd, events, 0}, {m_wakeFd, POLLIN, 0}};
    nfds_t n = m_wakeFd >= 0 ? 2 : 1;
    int rc = poll(p, n, ms > 100 ? 100 : static_cast<int>(ms));
    if (rc < 0) return errno == EINTR ? 0 : -1;
    return p[0].revents ? 1 : 0;
}

// ---- callers' side -------------------------------------------------------

QMCOMError IOHandler::SendSync(uint32_t timeout, uint32_t size, const char* data, uint32_t uid)
{
    if (IsBroken()) return QM_IOError;
    QM_Context_st* r = m_ctxPool.Create(CtxSend, QMContextSizes(size, 0), false, true);
    if (!r) return QM_OutOfMemory;
    r->UID = uid;
    r->Timeout = timeout;
    if (size && data) memcpy(r->pData, data, size);
    if (!m_sendQueue.Post(r)) {
        m_ctxPool.ReleaseByCaller(r);
        return QM_PostIORequstFailed;
    }
    bool done = static_cast<CEvent*>(r->pNotify)->Wait(qmclock::AddSaturated(timeout, kSyncGrace));
    QMCOMError result = done ? r->Error : QM_Timeout;
    m_ctxPool.ReleaseByCaller(r);
    return result;
}

QMCOMError IOHandler::RecvSync(uint32_t timeout, uint32_t& size, char*& data, uint32_t uid)
{
    uint32_t wanted = size;
    size = 0;
    data = nullptr;
    if (IsBroken()) return QM_IOError;
    QM_Context_st* r = m_ctxPool.Create(CtxRecv, 0, false, true);
    if (!r) return QM_OutOfMemory;
    r->UID = uid;
    r->Timeout = timeout;
    r->RecvSize = wanted;
    if (!m_recvQueue.Post(r)) {
        m_ctxPool.ReleaseByCaller(r);
        return QM_PostIORequstFailed;
    }
    bool done = static_cast<CEvent*>(r->pNotify)->Wait(qmclock::AddSaturated(timeout, kSyncGrace));
    QMCOMError result = done ? r->Error : QM_Timeout;
    if (result == QM_Success) {
        size = r->RecvSize;
        data = r->pRecvData;
        r->pRecvData = nullptr;
    }
    m_ctxPool.ReleaseByCaller(r);
    return result;
}

QMCOMError IOHandler::SendAsync(uint32_t timeout, uint32_t size, const char* data, QM_SendCallback callback,
                                void* userdata, uint32_t uid)
{
    if (IsBroken()) return QM_IOError;
    QM_Context_st* r = m_ctxPool.Create(CtxSend, QMContextSizes(size, 0), true);
    if (!r) return QM_OutOfMemory;
    r->UID = uid;
    r->Timeout = timeout;
    r->pNotify = reinterpret_cast<void*>(callback);
    r->pUserdata = userdata;
    if (size && data) memcpy(r->pData, data, size);
    if (!m_sendQueue.Post(r)) {
        m_ctxPool.Release(r);
        return QM_PostIORequstFailed;
    }
    return QM_Success;
}

QMCOMError IOHandler::RecvAsync(uint32_t timeout, uint32_t size, QM_RecvCallback callback, void* userdata,
                                uint32_t uid)
{
    if (IsBroken()) return QM_IOError;
    QM_Context_st* r = m_ctxPool.Create(CtxRecv, 0, true);
    if (!r) return QM_OutOfMemory;
    r->UID = uid;
    r->Timeout = timeout;
    r->RecvSize = size;
    r->pNotify = reinterpret_cast<void*>(callback);
    r->pUserdata = userdata;
    if (!m_recvQueue.Post(r)) {
        m_ctxPool.Release(r);
        return QM_PostIORequstFailed;
    }
    return QM_Success;
}

// ---- threads -------------------------------------------------------------

bool IOHandler::IOThreadProc(void* self) { return static_cast<IOHandler*>(self)->IOPass(); }
bool IOHandler::SendThreadProc(void* self) { return static_cast<IOHandler*>(self)->SendPass(); }
bool IOHandler::RecvThreadProc(void* self) { return static_cast<IOHandler*>(self)->RecvPass(); }

void IOHandler::FailConnection()
{
    // A step that fails while Deinit stops the threads (a socket closed under it)
    // does not break the connection object for a later reconnect.
    if (m_ioThread.IsRunning()) MarkBroken();
    m_ioThread.Terminate();
    // Wake whoever waits on this connection: they see the broken flag.
    m_dataArrived.Set();
    m_sendDone.Set();
}

bool IOHandler::SendPass()
{
    QM_Context_st* item = nullptr;
    if (!m_sendQueue.Get(item)) return false;
    QM_Context_st* r = m_ctxPool.Find(item);
    if (!r) return true;
    CFTrace trace(m_owner, m_logger, "IOHandler", "SendThreadProc");

    // Only the IO thread writes the result of a step it has taken over; the send
    // thread writes it only when the step was not started.
    QMCOMError e = Send_Impl(&trace, r);
    if (pending(e)) {
        m_sendDone.Wait(qmclock::kForever);
        if (!r->Completed) r->Error = m_sendThread.IsRunning() ? QM_IOError : QM_OperationCanceled;
    } else {
        r->Error = e;
        if (m_sendThread.IsRunning()) {
            MarkBroken();
            m_ioThread.Terminate();
            m_dataArrived.Set();
        }
    }
    const char* kind = r->Type == CtxUsbStat ? "Ctrl" : "Send";
    if (r->Type == CtxUsbStat)
        trace.debug("Proto: %s, IO: Ctrl, UID: %u, RecvSize: %u", ProtoName(), r->UID, r->RecvSize);
    else
        trace.debug("Proto: %s, IO: Send, UID: %u, DataSize: %u, SentSize: %u", ProtoName(), r->UID, r->DataSize,
                    r->SentSize);
    if (r->Error) {
        const char* name = QMFunc::GetErrorStr(r->Error);
        trace.error(nullptr, "Proto: %s, IO: %s, UID: %u, Error: %s", ProtoName(), kind, r->UID, name ? name : "");
    }
    Complete(r);
    return true;
}

bool IOHandler::IOPass()
{
    QM_Context_st* r = nullptr;
    if (!m_ioQueue.Get(r)) return false;
    // One wake count per posted record.
    uint64_t count = 0;
    ssize_t got = read(m_wakeFd, &count, sizeof count);
    (void)got;
    CFTrace trace(m_owner, m_logger, "IOHandler", "IOThreadProc");
    QM_IOContext_st* x = io(r);
    bool stream = m_protocol == ProtocolType_TCP || m_protocol == ProtocolType_USB;

    switch (r->Type) {
    case CtxUsbStat: {
        if (x->IOSize > 0) {
            trace.debug("Proto: %s, IO: Ctrl, ExpectSize: %u, RecvSize: %u", ProtoName(), r->RecvSize, x->IOSize);
            Dump(trace, x->IOSize, r->pRecvData);
        }
        r->RecvSize = x->IOSize;
        bool ok = r->SysError == 0;
        if (!ok) {
            trace.error(nullptr, "Proto: %s, IO: Ctrl, SysError: %d", ProtoName(), r->SysError);
            r->Error = QM_IOError;
            FailConnection();
        } else {
            r->Error = QM_Success;
        }
        r->Completed = 1;
        m_sendDone.Set();
        return ok;
    }
    case CtxRecv: {
        if (x->IOSize > 0) {
            if (stream)
                trace.debug("Proto: %s, IO: Recv, RecvSize: %u", ProtoName(), x->IOSize);
            else
                trace.debug("Proto: %s, IO: Recv, IP: %s, Port: %hu, RecvSize: %u", ProtoName(), r->SourceAddr.text,
                            r->SourceAddr.port, x->IOSize);
            Dump(trace, x->IOSize, r->pRecvData);
            if (m_bufPool.Write(x->IOSize, r->pRecvData) == QM_Success) m_dataArrived.Set();
            x->IOSize = 0;
        }
        QMCOMError e = QM_Success;
        if (r->SysError == 0 && x->EndOfStream) {
            // Nothing more can arrive: stop the loop; readers get what is stored.
            trace.info("Proto: %s, IO: Recv, peer closed the stream", ProtoName());
            m_peerClosed = true;
            m_dataArrived.Set();
            return true;
        }
        if (r->SysError == 0) {
            e = Recv_Impl(&trace, r);
            if (pending(e)) return true;
        }
        if (stream)
            trace.error(nullptr, "Proto: %s, IO: Recv, SysError: %d", ProtoName(), r->SysError);
        else
            trace.error(nullptr, "Proto: %s, IO: Recv, IP: %s, Port: %hu, SysError: %d", ProtoName(),
                        r->SourceAddr.text, r->SourceAddr.port, r->SysError);
        FailConnection();
        return false;
    }
    case CtxSend: {
        if (x->IOSize > 0) {
            if (stream)
                trace.debug("Proto: %s, IO: Send, SendSize: %u", ProtoName(), x->IOSize);
            else
                trace.debug("Proto: %s, IO: Send, IP: %s, Port: %hu, SendSize: %u", ProtoName(), r->TargetAddr.text,
                            r->TargetAddr.port, x->IOSize);
            Dump(trace, x->IOSize, r->pData + r->SentSize);
            r->SentSize += x->IOSize;
            x->IOSize = 0;
        }
        if (r->SentSize >= r->DataSize) {
            r->Error = QM_Success;
            r->Completed = 1;
            m_sendDone.Set();
            return true;
        }
        if (r->SysError == 0) {
            QMCOMError e = Send_Impl(&trace, r);
            if (pending(e)) return true;
        }
        if (stream)
            trace.error(nullptr, "Proto: %s, IO: Send, SysError: %d", ProtoName(), r->SysError);
        else
            trace.error(nullptr, "Proto: %s, IO: Send, IP: %s, Port: %hu, SysError: %d", ProtoName(),
                        r->TargetAddr.text, r->TargetAddr.port, r->SysError);
        r->Error = QM_IOError;
        r->Completed = 1;
        FailConnection();
        return false;
    }
    default:
        return true;
    }
}

bool IOHandler::Satisfied(uint32_t wanted, uint32_t& stored)
{
    stored = m_bufPool.GetStorageSize();
    if (m_bufPool.Type() == PoolDynamic) return stored > 0;
    return wanted > 0 && stored >= wanted;
}

bool IOHandler::RecvPass()
{
    QM_Context_st* item = nullptr;
    if (!m_recvQueue.Get(item)) return false;
    QM_Context_st* r = m_ctxPool.Find(item);
    if (!r) return true;
    CFTrace trace(m_owner, m_logger, "IOHandler", "RecvThreadProc");

    const uint32_t wanted = r->RecvSize;
    const uint32_t timeout = r->Timeout;
    const bool fixed = m_bufPool.Type() != PoolDynamic;
    uint32_t stored = 0;
    QMCOMError error = QM_Success;

    if (!Satisfied(wanted, stored)) {
        error = (fixed && wanted == 0 && timeout == 0) ? QM_Success : QM_NoData;
        if (timeout != 0) {
            uint64_t remaining = timeout == qmclock::kForever ? UINT64_MAX : timeout;
            uint64_t mark = qmclock::NowMs();
            for (;;) {
                if (!m_recvThread.IsRunning()) {
                    error = QM_OperationCanceled;
                    break;
                }
                if (IsBroken()) {
                    error = QM_IOError;
                    break;
                }
                if (m_peerClosed.load()) {
                    // The stream has ended: what is stored is all there will be.
                    if (Satisfied(wanted, stored) || (fixed && wanted == 0 && stored > 0))
                        error = QM_Success;
                    else
                        error = QM_IOError;
                    break;
                }
                m_dataArrived.Wait(remaining >= qmclock::kForever ? qmclock::kForever
                                                                  : static_cast<uint32_t>(remaining));
                if (Satisfied(wanted, stored)) {
                    error = QM_Success;
                    break;
                }
                uint64_t now = qmclock::NowMs();
                uint64_t elapsed = now - mark;
                mark = now;
                if (remaining != UINT64_MAX) remaining = elapsed >= remaining ? 0 : remaining - elapsed;
                if (remaining == 0) {
                    error = (wanted > 0 || stored == 0) ? QM_NoData : QM_Success;
                    break;
                }
            }
        }
    }

    r->RecvSize = 0;
    if (error == QM_Success) {
        uint32_t size = fixed ? wanted : 0;
        char* data = nullptr;
        error = m_bufPool.Read(size, data);
        if (error == QM_Success) {
            r->RecvSize = size;
            r->pRecvData = data;
        }
    }
    r->Error = error;
    trace.debug("Proto: %s, IO: Recv, UID: %u, RecvSize: %u", ProtoName(), r->UID, r->RecvSize);
    if (error) {
        const char* name = QMFunc::GetErrorStr(error);
        trace.error(nullptr, "Proto: %s, IO: Recv, UID: %u, Error: %s", ProtoName(), r->UID, name ? name : "");
    }
    Complete(r);
    return true;
}
