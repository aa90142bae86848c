#include "wifi/IOWifiInterface.h"

#include "io/Reactor.h"
#include "log/CFTrace.h"

#include <new>

QMCOMError IOWifiInterface::Init()
{
    QMCOMError rc = QM_Success;
    CFTraceEnum trace(this, m_logger, "IOWifiInterface", "Init", &rc);
    trace.call();
    if (!m_initialized.TryLock()) return rc = QM_AlreadyInitialized;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_stopping = false;
        m_stop = std::stop_source();
    }
    rc = Init_Impl(&trace);
    if (rc != QM_Success) m_initialized.TryUnlock();
    return rc;
}

QMCOMError IOWifiInterface::Deinit()
{
    QMCOMError rc = QM_Success;
    CFTraceEnum trace(this, m_logger, "IOWifiInterface", "Deinit", &rc);
    trace.call();
    if (!m_initialized.State()) return rc = QM_NotInitialized;
    {
        std::unique_lock<std::mutex> g(m_mutex);
        m_stopping = true;
        m_stop.request_stop();
        m_cv.wait(g, [&] { return !m_running; });
    }
    if (!m_initialized.TryUnlock()) return rc = QM_NotInitialized;
    Deinit_Impl(&trace);
    return rc;
}

QMCOMError IOWifiInterface::GetDeviceList(uint32_t& count, _WNIC_Device_st*& list)
{
    QMCOMError rc = QM_Success;
    CFTraceEnum trace(this, m_logger, "IOWifiInterface", "GetDeviceList", &rc);
    trace.call();
    if (!m_initialized.State()) return rc = QM_NotInitialized;
    return rc = GetDeviceList_Impl(&trace, count, list);
}

QMCOMError IOWifiInterface::Sync_GetHotspotList(const char* name, uint32_t& count, _WIFI_Hotspot_st*& list)
{
    QMCOMError rc = QM_Success;
    CFTraceEnum trace(this, m_logger, "IOWifiInterface", "Sync_GetHotspotList", &rc);
    trace.call("DeviceName: %s", name ? name : "(null)");
    if (!name) return rc = QM_NullPointer;
    if (!*name) return rc = QM_EmptyString;
    if (!m_initialized.State()) return rc = QM_NotInitialized;
    std::stop_token stop;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        stop = m_stop.get_token();
    }
    return rc = GetHotspotList_Impl(&trace, name, count, list, stop);
}

QMCOMError IOWifiInterface::Async_GetHotspotList(const char* name, QM_WifiHotspotCallback callback, void* userdata)
{
    QMCOMError rc = QM_Success;
    CFTraceEnum trace(this, m_logger, "IOWifiInterface", "Async_GetHotspotList", &rc);
    trace.call("DeviceName: %s, pCallback: %p, pUserdata: %p", name ? name : "(null)",
               reinterpret_cast<void*>(callback), userdata);
    if (!name) return rc = QM_NullPointer;
    if (!*name) return rc = QM_EmptyString;
    if (!callback) return rc = QM_NullCallbackPointer;
    if (!m_initialized.State()) return rc = QM_NotInitialized;
    try {
        std::lock_guard<std::mutex> g(m_mutex);
        if (m_stopping) return rc = QM_PostIORequstFailed;
        m_queue.push_back({name, callback, userdata});
        if (m_running) return rc;
        m_running = Reactor::Instance().Blocking([this] { WlanScanCallback(); });
        if (!m_running) {
            m_queue.pop_back();
            return rc = QM_PostIORequstFailed;
        }
    } catch (const std::bad_alloc&) {
        return rc = QM_OutOfMemory;
    }
    return rc;
}

void IOWifiInterface::Answer(const Request& request, QMCOMError error, uint32_t count, _WIFI_Hotspot_st* list)
{
    request.callback(error, error == QM_Success ? count : 0, error == QM_Success ? list : nullptr, request.userdata);
    QMCOM_Free(list);  // only lent to the callback
}

void IOWifiInterface::WlanScanCallback()
{
    std::deque<Request> left;
    for (;;) {
        Request request;
        std::stop_token stop;
        {
            // The thread ends in the same step that finds the queue empty, so a
            // request queued meanwhile starts a new one.
            std::lock_guard<std::mutex> g(m_mutex);
            if (m_stopping) {
                left.swap(m_queue);
                break;
            }
            if (m_queue.empty()) {
                m_running = false;
                m_cv.notify_all();
                return;
            }
            request = std::move(m_queue.front());
            m_queue.pop_front();
            stop = m_stop.get_token();
        }
        QMCOMError rc = QM_Success;
        uint32_t count = 0;
        _WIFI_Hotspot_st* list = nullptr;
        {
            CFTraceEnum trace(this, m_logger, "IOWifiInterface", "WlanScanCallback", &rc);
            trace.call("DeviceName: %s", request.name.c_str());
            rc = GetHotspotList_Impl(&trace, request.name.c_str(), count, list, stop);
        }
        Answer(request, rc, count, list);
    }
    // Scans still queued when the handle stops are cancelled, not lost.
    for (const Request& request : left) Answer(request, QM_OperationCanceled, 0, nullptr);
    std::lock_guard<std::mutex> g(m_mutex);
    m_running = false;
    m_cv.notify_all();
}
