// Owner of request records: a record is alive exactly while its address is in the map.
#pragma once

#include "base/CLock.h"
#include "log/CLogHandle.h"
#include "pool/QMContext.h"

#include <map>

class CContextPool : public CLogHandle {
public:
    CContextPool() = default;
    CContextPool(void* owner, CLogger* logger) : CLogHandle(owner, logger) {}
    virtual ~CContextPool();
    CContextPool(const CContextPool&) = delete;
    CContextPool& operator=(const CContextPool&) = delete;

    // A zeroed record of the kind, one reference; synchronous records get their own
    // CEvent in pNotify. With callerWaits the creating thread will wait on the record
    // (CallerHolds is set) and lets it go with ReleaseByCaller. Null on failure.
    QM_Context_st* Create(QMCtxType_enum type, uint64_t sizes, bool async, bool callerWaits = false);
    // The record with one more reference, or null when it is gone.
    QM_Context_st* Find(QM_Context_st* record);
    bool IsExist(QM_Context_st* record);
    // Drops one reference; the last destroys the record. Unknown addresses are ignored.
    void Release(QM_Context_st* record);
    // The synchronous caller's own release after its wait.
    void ReleaseByCaller(QM_Context_st* record);
    // Ends every synchronous wait with 24 (OperationCanceled).
    void TriggerSyncEvent();
    // Destroys every record, except those a woken synchronous caller still holds: these
    // keep only the caller's reference and go with its release.
    void ReleaseAll();
    size_t Count();

    template <typename Fn>
    void ForEach(Fn fn)
    {
        CAutoLock guard(m_lock);
        for (auto& entry : m_records) fn(entry.second);
    }

private:
    static void Destroy(QM_Context_st* record);

    CLock m_lock;
    std::map<QM_Context_st*, QM_Context_st*> m_records;
};
