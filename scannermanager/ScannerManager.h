// The one object through which a client scans from one device. It finds
// the model and makes the scan device, names the device's lock files, runs
// scans under the cross-process lock order, forwards cancels, and keeps an
// event thread and a button thread that wait for the scanner's button.
//
// Locks shared with every process of the suite:
//   global  a scan of any of the product's scanners: "/tmp/kvt3190.locker",
//           which lives where the packages make it ("/run/lock/kelmar",
//           platform::resolve), a file made by root that nobody can replace
//   _0      the event thread: one listener per device
//   _1      a scan: one scan per device
//   _2      the button thread waiting on the pipe, or a scan
//   _3      a scan wants the device: the button thread lets go
// For a USB scanner _0 to _3 are bytes 0 to 3 of the device's own file
// (/dev/bus/usb/BBB/DDD), locked for writing: only those who may use the
// scanner (the seat's user, "lp") can take them, and no file of another user
// can stand in their way. For a network scanner, which every user may use,
// they are the files "/tmp/scanner<address>_N.locker" (mode 0666).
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
    // 0; ScanResult_Busy when another listener holds _0; ScanResult_CommonError
    // when the _0 lock cannot be opened (lockFailure() says why); -1.
    int startInterruptThread(ScanEventCallback callback, void *context);
    int stopInterruptThread();
    // Runs one scan job to its end: 0, -1, or a result 501..520. A lock that
    // cannot be opened (not one another holds) gives ScanResult_CommonError
    // and lockFailure().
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
    // The locked byte of the device file of lock i; -1 for a lock file.
    int lockByte(int i) const { return m_lockByte[i & 3]; }
    // The last lock that could not be opened, with its path and why ("" when
    // the last start or scan opened every lock).
    std::string lockFailure() const;

private:
    // The lock paths (and bytes) of the device `init` found: kind 0 USB at
    // `location`, 1 network at `host`. False when they cannot be had.
    bool setLockPaths(int kind, uint32_t location, const char *host);
    void eventLoop();
    void buttonLoop();
    void abortPendingRead();
    bool sleepUnlessStopping(int ms, const std::atomic<bool> &stop);
    void noteLockFailure(const FileLocker *failed);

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
    int m_lockByte[4] = {-1, -1, -1, -1};
    std::string m_lockFailure; // guarded by m_failureMutex
    mutable std::mutex m_failureMutex;
    std::string m_uri;
    std::function<std::unique_ptr<platform::dnssd::Browser>()> m_browserFactory;
};

// Copies what follows `key` ("LID:" or "MDL:") in deviceId up to the next
// ';' into out (cut to size); 0, or -1 when the key is missing.
int getDeviceIdField(char *out, size_t size, const char *deviceId, const char *key);

} // namespace scannermanager
