// The Wi-Fi IO handle: argument checks, the init flag, and the queue of
// asynchronous hotspot scans. Queued scans run one after the other, in queue
// order, on a thread of the reactor's that exists while any is queued; their
// callbacks run on that thread. The implementation class does the work.
#pragma once

#include "qmcom.h"
#include "base/CLock.h"
#include "tcp/IOInterface.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <string>

class CFTrace;
class CLogger;

class IOWifiInterface : public IOInterface {
public:
    explicit IOWifiInterface(CLogger* logger) : m_logger(logger) {}
    ~IOWifiInterface() override = default;
    IOWifiInterface(const IOWifiInterface&) = delete;
    IOWifiInterface& operator=(const IOWifiInterface&) = delete;

    QMCOMError Init();
    // Cancels the scan under way (its callback gets 24) and answers every queued
    // one with 24. Not from a hotspot callback of the same handle.
    QMCOMError Deinit();
    QMCOMError GetDeviceList(uint32_t& count, _WNIC_Device_st*& list);
    QMCOMError Sync_GetHotspotList(const char* name, uint32_t& count, _WIFI_Hotspot_st*& list);
    QMCOMError Async_GetHotspotList(const char* name, QM_WifiHotspotCallback callback, void* userdata);

protected:
    virtual QMCOMError Init_Impl(CFTrace* trace) = 0;
    virtual QMCOMError Deinit_Impl(CFTrace* trace) = 0;
    // On 0: count records of 400 bytes in one QMCOM_Alloc block (may be empty).
    virtual QMCOMError GetDeviceList_Impl(CFTrace* trace, uint32_t& count, _WNIC_Device_st*& list) = 0;
    // On 0: count records of 320 bytes in one QMCOM_Alloc block; 24 once stop is requested.
    virtual QMCOMError GetHotspotList_Impl(CFTrace* trace, const char* name, uint32_t& count,
                                           _WIFI_Hotspot_st*& list, std::stop_token stop) = 0;

    // Derived destructors stop the handle while their overrides still exist.
    void StopIfRunning()
    {
        if (m_initialized.State()) Deinit();
    }

    CLogger* m_logger;

private:
    struct Request {
        std::string name;
        QM_WifiHotspotCallback callback;
        void* userdata;
    };
    void WlanScanCallback();
    void Answer(const Request& request, QMCOMError error, uint32_t count, _WIFI_Hotspot_st* list);

    CAtomicLock m_initialized;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Request> m_queue;
    std::stop_source m_stop;  // asked at Deinit: ends the scan under way
    bool m_running = false;   // a thread of the reactor's serves the queue
    bool m_stopping = false;
};
