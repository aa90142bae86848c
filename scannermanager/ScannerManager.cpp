#include "scannermanager/ScannerManager.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dnssd/dnssd.h"
#include "platform/paths/paths.h"
#include "scannermanager/NetScannerLookup.h"
#include "scannermanager/ScanLog.h"
#include "scannermanager/ScannerModelTable.h"
#include "platform/lockfile/lockfile.h"
#include "scannermanager/common/DeviceUri.h"
#include "scannermanager/common/UsbEnumeration.h"

namespace scannermanager {

namespace {

constexpr const char *kGlobalLock = "/tmp/kvt3190.locker";
constexpr size_t kModelNameSize = 32;

// The manager's phase forwarder: the context is the data manager.
int ForwardScanPhase(void *context, int phase, ScanDataBlock *block, long value) {
    return static_cast<ScanedDataManager *>(context)->onScanPhase(phase, block, value);
}

// A network address as part of a lock file name: address characters stay,
// anything else (a '/' above all) becomes '_'.
std::string AddressForFileName(const char *host) {
    std::string out;
    for (const char *p = host; *p; ++p) {
        const char c = *p;
        const bool keep = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                          c == ':' || c == '%' || c == '[' || c == ']' || c == '-' || c == '_';
        out.push_back(keep ? c : '_');
    }
    return out;
}

const char *ResultWord(int result) {
    switch (result) {
    case 501: return "abort";
    case 502: return "common error";
    case 503: return "timeout";
    case 504: return "cover open";
    case 505: return "adf empty";
    case 506: return "adf jam";
    case 507: return "scan busy";
    case 511: return "fb cover open";
    case 512: return "unsupport adf";
    case 513: return "scanner not ready";
    case 514: return "scanner not enough disk space";
    case 520: return "adf miss pick";
    default: return nullptr;
    }
}

} // namespace

int getDeviceIdField(char *out, size_t size, const char *deviceId, const char *key) {
    if (out == nullptr || deviceId == nullptr || key == nullptr || size == 0)
        return -1;
    const char *at = std::strstr(deviceId, key);
    if (at == nullptr) {
        smLog("ScannerManager can not find device str:%s", key);
        return -1;
    }
    at += std::strlen(key);
    const size_t n = std::min(std::strcspn(at, ";"), size - 1);
    std::memcpy(out, at, n);
    out[n] = '\0';
    return 0;
}

ScannerManager::ScannerManager() : m_deviceManager(new DeviceManager) {
    m_browserFactory = [] { return platform::dnssd::createBrowser(); };
    smLog("ScannerManager version:%s %s.%s", "vq9346", "1.1.79", "10");
}

ScannerManager::~ScannerManager() {
    close();
    delete m_dataManager;
    delete m_deviceManager;
}

void ScannerManager::setDevice(int isNetwork, Device *device) { m_deviceManager->setDevice(isNetwork, device); }

int ScannerManager::setDataManager(ScanedDataManager *manager) {
    if (manager != m_dataManager) {
        delete m_dataManager;
        m_dataManager = manager;
    }
    return 0;
}

void ScannerManager::setBrowserFactory(std::function<std::unique_ptr<platform::dnssd::Browser>()> factory) {
    m_browserFactory = std::move(factory);
}

int ScannerManager::init(const char *uri, const char *deviceId) {
    close();
    m_uri = uri ? std::string(uri).substr(0, 255) : std::string();
    uint32_t vid = 0, pid = 0, location = 0;
    char host[kHostBufferSize] = {};
    uint32_t port = kDefaultScanPort;
    const int kind = parseDeviceUri(m_uri.c_str(), &vid, &pid, &location, host);
    if (kind < 0)
        return -1;
    if (kind == 1)
        port = pid; // the network form gives the port in the second output
    if (kind == 0 && location == 0) {
        char lid[16] = {};
        if (getDeviceIdField(lid, sizeof lid, deviceId ? deviceId : "", "LID:") != 0)
            return -1;
        location = uint32_t(std::strtoul(lid, nullptr, 16));
        if (location == 0)
            return -1;
    }

    char model[kModelNameSize] = {};
    int found = deviceId ? getDeviceIdField(model, sizeof model, deviceId, "MDL:") : -1;
    if (found != 0) {
        if (kind == 0) {
            found = getModelNameByIds(model, sizeof model - 1, pid, vid);
        } else {
            std::unique_ptr<platform::dnssd::Browser> browser = m_browserFactory ? m_browserFactory() : nullptr;
            found = findNetScannerModel(browser.get(), model, sizeof model, host);
        }
        if (found != 0) {
            smLog("ScannerManager not orvane device");
            return found;
        }
    }
    smLog("ScannerManager init orvane scanner:%s", model);

    m_scanDevice = newScanDevice(m_deviceManager, model);
    if (m_scanDevice == nullptr) {
        smLog("ScannerManager not support device");
        return -1;
    }

    char url[300];
    if (kind == 1) {
        std::snprintf(url, sizeof url, "net://%s:%u", host, port);
        smLog("ScannerManager device ip:%s", host);
    } else {
        std::snprintf(url, sizeof url, m_scanDevice->model()->useSafeUri ? "usb://%x/%x/%x/scan_safe" : "usb://%x/%x/%x/scan",
                      vid, pid, location);
    }
    const int result = m_scanDevice->attach(url);
    if (result != 0) {
        delete m_scanDevice;
        m_scanDevice = nullptr;
        return result;
    }

    if (!setLockPaths(kind, location, host)) {
        m_scanDevice->detach();
        delete m_scanDevice;
        m_scanDevice = nullptr;
        return -1;
    }
    return 0;
}

bool ScannerManager::setLockPaths(int kind, uint32_t location, const char *host) {
    // A USB scanner's locks are bytes of its device file; a network
    // scanner's are files named after its address.
    std::string deviceFile;
    if (kind == 0) {
        deviceFile = usbDeviceFile(location);
        if (deviceFile.empty()) {
            smLog("ScannerManager no device file for the scanner at location %x", location);
            return false;
        }
    }
    try {
        m_globalLockPath = platform::resolve(kGlobalLock);
        for (int i = 0; i < 4; ++i) {
            if (kind == 0) {
                m_lockPath[i] = deviceFile;
                m_lockByte[i] = platform::kScannerManagerLockBytes + i;
            } else {
                m_lockPath[i] = platform::resolve("/tmp/scanner" + AddressForFileName(host) + "_" + std::to_string(i) +
                                                  ".locker");
                m_lockByte[i] = -1;
            }
        }
    } catch (const platform::PathError &) {
        return false;
    }
    return true;
}

int ScannerManager::cancel(int flag) {
    smLog("ScannerManager cancel:%d", flag);
    m_cancel = flag;
    if (m_scanDevice)
        m_scanDevice->setCancel(flag);
    if (m_dataManager)
        m_dataManager->setCancel(flag);
    return 0;
}

int ScannerManager::close() {
    stopInterruptThread();
    if (m_scanDevice) {
        m_scanDevice->detach();
        delete m_scanDevice;
        m_scanDevice = nullptr;
    }
    return 0;
}

int ScannerManager::scan(const ScanSetting *setting, ScanPhaseCallback callback, void *context,
                         ScanedImages *images) {
    if (m_scanDevice == nullptr || m_dataManager == nullptr)
        return -1;
    if (m_cancel)
        return ScanResult_Cancelled;

    FileLocker lock1(m_lockPath[1], m_lockByte[1]), lock2(m_lockPath[2], m_lockByte[2]),
        lock3(m_lockPath[3], m_lockByte[3]), global(m_globalLockPath);
    noteLockFailure(nullptr);
    // One scan per device; then the interrupt pipe: try it, announce the
    // scan on _3 (the listener lets go of _2 when it sees that), and only
    // then wait for _2. A lock that cannot be opened is no busy scanner: it
    // is told with its path.
    const FileLocker *unavailable = nullptr;
    bool locked = false;
    if (lock1.tryLock() != 0) {
        if (lock1.unavailable())
            unavailable = &lock1;
        else
            smLog("ScannerManager scan can not lock %s!", lock1.name().c_str());
    } else {
        const bool had2 = lock2.tryLock() == 0;
        if (!had2 && lock2.unavailable()) {
            unavailable = &lock2;
        } else if (lock3.lock() != 0) {
            if (lock3.unavailable())
                unavailable = &lock3;
            else
                smLog(had2 ? "scan can not lock %s" : "ScannerManager scan can not lock %s", lock3.name().c_str());
        } else if (!had2 && lock2.lock() != 0) {
            if (lock2.unavailable())
                unavailable = &lock2;
            else
                smLog("ScannerManager scan can not lock %s", lock2.name().c_str());
        } else {
            locked = true;
        }
    }
    if (!locked) {
        lock3.unlock();
        lock2.unlock();
        lock1.unlock();
        if (unavailable != nullptr) {
            noteLockFailure(unavailable);
            return ScanResult_CommonError;
        }
        smLog("ScannerManager can not get device");
        return ScanResult_Busy;
    }
    if (global.tryLock() != 0) {
        lock3.unlock();
        lock2.unlock();
        lock1.unlock();
        if (global.unavailable()) {
            noteLockFailure(&global);
            return ScanResult_CommonError;
        }
        smLog("Other package lock scanner, maybe uninstall!");
        return ScanResult_Busy;
    }

    int result = m_scanDevice->open(m_uri.c_str());
    if (result != 0) {
        smLog("ScannerManager scan can not open scanner:%d", result);
        global.unlock();
        lock3.unlock();
        lock2.unlock();
        lock1.unlock();
        return result;
    }
    m_dataManager->phaseCallback = callback;
    m_dataManager->phaseContext = context;
    m_dataManager->scanedImages = images;
    result = m_dataManager->beginScan(m_scanDevice->dataBlock());
    if (result == 0)
        result = m_cancel ? int(ScanResult_Cancelled) : m_scanDevice->scan(setting, ForwardScanPhase, m_dataManager);
    m_scanDevice->close();
    global.unlock();
    lock3.unlock();
    lock2.unlock();
    lock1.unlock();
    m_dataManager->endScan(result == 0);

    if (const char *word = ResultWord(result))
        smLog("ScannerManager scan result:%d %s", result, word);
    else
        smLog("ScannerManager scan result:%d", result);
    return result;
}

int ScannerManager::startInterruptThread(ScanEventCallback callback, void *context) {
    if (m_scanDevice == nullptr || !m_scanDevice->canListen(callback, context))
        return -1;
    if (m_eventThread.joinable())
        return -1;
    auto locker = std::make_unique<FileLocker>(m_lockPath[0], m_lockByte[0]);
    noteLockFailure(nullptr);
    if (locker->tryLock() != 0) {
        if (locker->unavailable()) {
            noteLockFailure(locker.get());
            return ScanResult_CommonError;
        }
        smLog("ScannerManager can not start event handler,there is one already");
        return ScanResult_Busy;
    }
    m_eventLocker = std::move(locker);
    m_eventCallback = callback;
    m_eventContext = context;
    m_stopEvent = false;
    try {
        m_eventThread = std::thread([this] { eventLoop(); });
    } catch (const std::system_error &) {
        m_eventLocker->unlock();
        m_eventLocker.reset();
        return -1;
    }
    return 0;
}

int ScannerManager::stopInterruptThread() {
    if (!m_eventThread.joinable())
        return 0;
    {
        std::lock_guard<std::mutex> lock(m_sleepMutex);
        m_stopEvent = true;
    }
    m_wake.notify_all();
    m_eventThread.join();
    if (m_eventLocker) {
        m_eventLocker->unlock();
        m_eventLocker.reset();
    }
    return 0;
}

void ScannerManager::noteLockFailure(const FileLocker *failed) {
    std::lock_guard<std::mutex> lock(m_failureMutex);
    m_lockFailure = failed != nullptr ? failed->failure() : std::string();
    if (failed != nullptr)
        smLog("ScannerManager can not open lock %s", m_lockFailure.c_str());
}

std::string ScannerManager::lockFailure() const {
    std::lock_guard<std::mutex> lock(m_failureMutex);
    return m_lockFailure;
}

bool ScannerManager::sleepUnlessStopping(int ms, const std::atomic<bool> &stop) {
    std::unique_lock<std::mutex> lock(m_sleepMutex);
    return !m_wake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stop.load(); });
}

void ScannerManager::abortPendingRead() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_inInterrupt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        m_scanDevice->abortInterrupt();
    }
}

void ScannerManager::eventLoop() {
    while (!m_stopEvent) {
        FileLocker lock3(m_lockPath[3], m_lockByte[3]);
        if (lock3.tryLock() != 0) {
            // A scan wants the device: end the button thread's pending read.
            abortPendingRead();
        } else {
            lock3.unlock();
            if (!m_buttonRunning) {
                if (m_buttonThread.joinable())
                    m_buttonThread.join();
                m_stopButton = false;
                m_buttonRunning = true;
                try {
                    m_buttonThread = std::thread([this] { buttonLoop(); });
                } catch (const std::system_error &) {
                    m_buttonRunning = false;
                    smLog("ScannerManager fail to create summo thread ,try again");
                }
            }
        }
        sleepUnlessStopping(1000, m_stopEvent);
    }
    {
        std::lock_guard<std::mutex> lock(m_sleepMutex);
        m_stopButton = true;
    }
    m_wake.notify_all();
    // An abort that reaches the engine before its read has started is lost;
    // keep aborting until the button thread has ended.
    while (m_buttonRunning) {
        abortPendingRead();
        std::unique_lock<std::mutex> lock(m_sleepMutex);
        m_wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return !m_buttonRunning.load(); });
    }
    if (m_buttonThread.joinable())
        m_buttonThread.join();
}

void ScannerManager::buttonLoop() {
    smLog("ScannerManager summo thread start");
    while (!m_stopButton) {
        FileLocker lock2(m_lockPath[2], m_lockByte[2]);
        if (lock2.tryLock() == 0) {
            if (m_scanDevice->open(m_uri.c_str()) != 0) {
                smLog("ScannerManager int can not open int device");
                lock2.unlock();
            } else {
                bool read = false;
                ScanInterruptPara para{};
                int r = -1;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_inInterrupt = !m_stopButton;
                    read = m_inInterrupt;
                }
                if (read)
                    r = m_scanDevice->readInterrupt(&para);
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_inInterrupt = false;
                }
                m_scanDevice->close();
                lock2.unlock();
                if (r == 0 && sleepUnlessStopping(1000, m_stopButton) && m_eventCallback)
                    m_eventCallback(m_eventContext, &para);
            }
        }
        sleepUnlessStopping(1000, m_stopButton);
    }
    smLog("ScannerManager summo thread exit");
    {
        std::lock_guard<std::mutex> lock(m_sleepMutex);
        m_buttonRunning = false;
    }
    m_wake.notify_all();
}

} // namespace scannermanager
