#include "pool/CSmartPtrMgr.h"

CSmartPtrMgr& CSmartPtrMgr::GetInstance()
{
    static CSmartPtrMgr instance;
    return instance;
}

CSmartPtrMgr::CSmartPtrMgr()
{
    if (m_queue.Create() && !m_thread.Create(&CSmartPtrMgr::ThreadProc, this)) m_queue.Close();
}

CSmartPtrMgr::~CSmartPtrMgr()
{
    m_thread.Terminate();
    m_queue.Post<CSmartPtr>(nullptr);
    m_thread.Close();
    m_queue.Close();
}

bool CSmartPtrMgr::ThreadProc(void* self)
{
    CSmartPtr* object = nullptr;
    if (!static_cast<CSmartPtrMgr*>(self)->m_queue.Get(object)) return false;
    object->Release();
    return true;
}
