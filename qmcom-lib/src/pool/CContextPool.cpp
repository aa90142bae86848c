#include "pool/CContextPool.h"

#include "base/CEvent.h"
#include "log/CFTrace.h"

#include <new>

namespace {

size_t recordSize(QMCtxType_enum type)
{
    switch (type) {
    case CtxBase: return sizeof(QM_Context_st);
    case CtxSend:
    case CtxRecv:
    case CtxUsbStat: return sizeof(QM_IOContext_st);
    case CtxDisc: return sizeof(QM_DiscContext_st);
    case CtxSnmpStat: return sizeof(QM_SnmpStatContext_st);
    }
    return 0;
}

}  // namespace

CContextPool::~CContextPool()
{
    CAutoLock guard(m_lock);
    for (auto& entry : m_records) Destroy(entry.second);
    m_records.clear();
}

void CContextPool::Destroy(QM_Context_st* record)
{
    if (!record) return;
    if (!record->IsAsync) delete static_cast<CEvent*>(record->pNotify);
    QMCOM_Free(record->pData);
    QMCOM_Free(record->pRecvData);
    QMCOM_Free(record);
}

QM_Context_st* CContextPool::Create(QMCtxType_enum type, uint64_t sizes, bool async, bool callerWaits)
{
    CFTrace trace(m_owner, m_logger, "CContextPool", "Create");
    size_t size = type <= CtxSnmpStat ? recordSize(type) : 0;
    auto* record = size ? static_cast<QM_Context_st*>(QMCOM_Alloc(static_cast<int>(size))) : nullptr;
    if (!record) {
        trace.error("QMCOM_Alloc", "Size: QM_XXContext");
        return nullptr;
    }
    record->Type = type;
    record->Error = QM_Success;
    record->RefCount = 1;
    record->IsAsync = async ? 1 : 0;
    record->CallerHolds = (!async && callerWaits) ? 1 : 0;

    if (!async) {
        auto* event = new (std::nothrow) CEvent(m_owner, m_logger);
        if (!event) {
            trace.error("new", "Class: CEvent");
            Destroy(record);
            return nullptr;
        }
        record->pNotify = event;
        if (!event->Create()) {
            Destroy(record);
            return nullptr;
        }
    }

    uint32_t dataSize = static_cast<uint32_t>(sizes >> 32);
    uint32_t recvSize = static_cast<uint32_t>(sizes & 0xFFFFFFFFu);
    if (dataSize) {
        record->DataSize = dataSize;
        record->pData = static_cast<char*>(QMCOM_Alloc(static_cast<int>(dataSize)));
        if (!record->pData) {
            trace.error("QMCOM_Alloc", "Size: %u", dataSize);
            Destroy(record);
            return nullptr;
        }
    }
    if (recvSize) {
        record->RecvSize = recvSize;
        record->pRecvData = static_cast<char*>(QMCOM_Alloc(static_cast<int>(recvSize)));
        if (!record->pRecvData) {
            trace.error("QMCOM_Alloc", "Size: %u", recvSize);
            Destroy(record);
            return nullptr;
        }
    }

    CAutoLock guard(m_lock);
    m_records[record] = record;
    return record;
}

QM_Context_st* CContextPool::Find(QM_Context_st* record)
{
    CAutoLock guard(m_lock);
    auto it = m_records.find(record);
    if (it == m_records.end()) return nullptr;
    ++it->second->RefCount;
    return it->second;
}

bool CContextPool::IsExist(QM_Context_st* record)
{
    CAutoLock guard(m_lock);
    return m_records.count(record) != 0;
}

void CContextPool::Release(QM_Context_st* record)
{
    CAutoLock guard(m_lock);
    auto it = m_records.find(record);
    if (it == m_records.end()) return;
    if (--record->RefCount == 0) {
        m_records.erase(it);
        Destroy(record);
    }
}

void CContextPool::ReleaseByCaller(QM_Context_st* record)
{
    CAutoLock guard(m_lock);
    if (m_records.count(record)) record->CallerHolds = 0;
    Release(record);
}

void CContextPool::TriggerSyncEvent()
{
    CAutoLock guard(m_lock);
    for (auto& entry : m_records) {
        QM_Context_st* r = entry.second;
        if (!r->IsAsync && r->pNotify) {
            r->Error = QM_OperationCanceled;
            static_cast<CEvent*>(r->pNotify)->Set();
        }
    }
}

void CContextPool::ReleaseAll()
{
    CAutoLock guard(m_lock);
    for (auto it = m_records.begin(); it != m_records.end();) {
        QM_Context_st* r = it->second;
        if (!r->IsAsync && r->CallerHolds) {
            r->RefCount = 1;
            ++it;
        } else {
            it = m_records.erase(it);
            Destroy(r);
        }
    }
}

size_t CContextPool::Count()
{
    CAutoLock guard(m_lock);
    return m_records.size();
}
