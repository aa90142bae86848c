// The one object through which a client scans from one device. It finds
// the model and makes the scan device, names the device's lock files, runs
// scans under the cross-process lock order, forwards cancels, and keeps an
// event thread and a button thread that wait for the scanner's button.
//
// Lock files (in /tmp, mode 0666), shared with every process of the suite:
//   "/tmp/kvt3190.locker"   a scan of any of the product's scanners
//   <base>_0.locker         the event thread: one listener per device
//   <base>_1.locker         a scan: one scan per device
//   <base>_2.locker         the button thread waiting on the pipe, or a scan
//   <base>_3.locker         a scan wants the device: the button thread lets go
// <base> is "/tmp/scanner_<location id in hex>" or "/tmp/scanner<address>".
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "scannermanager/FileLocker.h"
#include "scannermanager/ScanDevice.h"
#include "scannermanager/ScanTypes.h"
#include "scannermanager/ScanedDataManager.h"
#include "scannermanager/common/DeviceManager.h"

namespace platform::dnssd {
class Browser;
}

namespace scannermanager {

class ScannerManager {
public:
    ScannerManager();
    ~ScannerManager();
    ScannerManager(const ScannerManager &) = delete;
    ScannerManager &operator=(const ScannerManager &) = delete;

    // Hands the transport to the DeviceManager (0 USB, 1 network), which owns it.
    void setDevice(int isNetwork, Device *device);
    // Takes ownership of the data manager, ending the previous one. 0.
    int setDataManager(ScanedDataManager *manager);
    // "usb://VID/PID/LOC/scan" or "net://ADDR[:PORT]" and "LID:%x;MDL:%s".
    // 0, -1, or the attach result; a failed init keeps no scan device.
    int init(const char *uri, const char *deviceId);
    int startInterruptThread(ScanEventCallback callback, void *context);
    int stopInterruptThread();
    // Runs one scan job to its end: 0, -1, or a result 501..520.
    int scan(const ScanSetting *setting, ScanPhaseCallback callback, void *context, ScanedImages *images);
    // 1 cancels (a running job ends with 501, later scans too), 0 clears. 0.
    int cancel(int flag);
    // Stops the threads, detaches and deletes the scan device. 0.
    int close();

    // For network URIs without a model in the device id, the model is looked
    // up by DNS-SD through this browser factory (default: the system's).
    void setBrowserFactory(std::function<std::unique_ptr<platform::dnssd::Browser>()> factory);

    ScanDevice *scanDevice() const { return m_scanDevice; }
    const std::string &globalLockPath() const { return m_globalLockPath; }
    const std::string &lockPath(int i) const { return m_lockPath[i & 3]; }

private:
    void eventLoop();
    void buttonLoop();
    void abortPendingRead();
    bool sleepUnlessStopping(int ms, const std::atomic<bool> &stop);

    ScanedDataManager *m_dataManager = nullptr;
    DeviceManager *m_deviceManager = nullptr;
    ScanDevice *m_scanDevice = nullptr;
    std::thread m_eventThread, m_buttonThread;
    std::atomic<bool> m_buttonRunning{false};
    ScanEventCallback m_eventCallback = nullptr;
    void *m_eventContext = nullptr;
    std::atomic<bool> m_stopEvent{false}, m_stopButton{false};
    bool m_inInterrupt = false; // guarded by m_mutex
    std::atomic<int> m_cancel{0};
    std::mutex m_mutex;
    std::mutex m_sleepMutex;
    std::condition_variable m_wake;
    std::unique_ptr<FileLocker> m_eventLocker;
    std::string m_globalLockPath;
    std::string m_lockPath[4];
    std::string m_uri;
    std::function<std::unique_ptr<platform::dnssd::Browser>()> m_browserFactory;
};

// Copies what follows `key` ("LID:" or "MDL:") in deviceId up to the next
// ';' into out (cut to size); 0, or -1 when the key is missing.
int getDeviceIdField(char *out, size_t size, const char *deviceId, const char *key);

} // namespace scannermanager
