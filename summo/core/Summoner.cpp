// Start-up, the device's opening and closing, the removal watch and the
// close of a button scan.
#include "summo/core/Summoner.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dispatch/dispatch.h"
#include "scannermanager/ScanedImgEffectManager.h"
#include "scannermanager/common/DeviceInterface.h"
#include "summo/core/SummoLog.h"
#include "summo/core/SummoStrings.h"

namespace summo {

using namespace scannermanager;

Summoner::Summoner(SummoUi &ui, std::vector<std::string> args, std::string home, std::string configHome)
    : m_ui(ui), m_args(std::move(args)), m_home(std::move(home)), m_configHome(std::move(configHome)) {
    m_currentDevice.type = 0;
    m_currentDevice.info = &scannerModelTable()[0];
    m_currentDevice.usb = Struct_UsbDevice{0, 0, 0};
}

Summoner::~Summoner() {
    stopListeningUSBDevices();
    beginShutdown();
    closeDevice();
    clearScanedImages(m_scanedImages);
}

int Summoner::initialize() {
    // Three ids in hexadecimal; a fourth argument is ignored, any other
    // count leaves them 0.
    uint32_t pid = 0, vid = 0, location = 0;
    if (m_args.size() == 4 || m_args.size() == 5) {
        if (std::sscanf(m_args[1].c_str(), "%x", &pid) != 1)
            pid = 0;
        if (std::sscanf(m_args[2].c_str(), "%x", &vid) != 1)
            vid = 0;
        if (std::sscanf(m_args[3].c_str(), "%x", &location) != 1)
            location = 0;
    }
    m_currentDevice.usb.pid = int32_t(pid);
    m_currentDevice.usb.vid = int32_t(vid);
    m_currentDevice.usb.locationID = int32_t(location);
    m_currentDevice.info = findDeviceInfoByIds(pid, vid);
    summoLog("summo listen to usb:pid = 0x%x vid = 0x%x, locationID = 0x%x", pid, vid, location);
    summoLog("usb device model:%s", m_currentDevice.info->name);

    startListeningUSBDevices();
    int result = openUSBDevce();
    if (result == 0)
        result = startListener();
    if (result != 0) {
        summoLog("openUSBDevce failed err  %d", result);
        stopListeningUSBDevices();
        m_ui.terminate();
    }
    summoLog("valid usb device:%s", m_currentDevice.info->name);
    return result;
}

bool Summoner::isThisDevice(uint32_t locationID, uint32_t, uint32_t) const {
    return locationID == uint32_t(m_currentDevice.usb.locationID);
}

void Summoner::startListeningUSBDevices() {
    summoLog("%s", "-[Summoner _startListeningUSBDevices]");
    if (platform::usb::createContext(m_usb) != platform::usb::Error::Success || !m_usb) {
        summoLog("the USB removal watch cannot start");
        return;
    }
    m_hotplugId = m_usb->addHotplugCallback(
        [this](platform::usb::HotplugEvent event, const platform::usb::DeviceInfo &info) {
            if (event != platform::usb::HotplugEvent::Left ||
                !isThisDevice(info.locationId, info.productId, info.vendorId))
                return;
            platform::dispatch::mainQueue().async([this] { deviceRemoved(); });
        },
        false);
}

void Summoner::stopListeningUSBDevices() {
    if (m_usb) {
        summoLog("%s", "-[Summoner _stopListeningUSBDevices]");
        if (m_hotplugId > 0)
            m_usb->removeHotplugCallback(m_hotplugId);
        m_hotplugId = 0;
        m_usb.reset();
    }
}

int Summoner::openUSBDevce() {
    m_scannerManager = std::make_unique<ScannerManager>();
    m_scannerManager->setDevice(0, new DeviceInterface);
    m_scannerManager->setDataManager(new ScanedImgEffectManager);

    char uri[96], deviceId[192];
    std::snprintf(uri, sizeof uri, "usb://%x/%x/%x/scan", uint32_t(m_currentDevice.usb.vid),
                  uint32_t(m_currentDevice.usb.pid), uint32_t(m_currentDevice.usb.locationID));
    std::snprintf(deviceId, sizeof deviceId, "LID:%x;MDL:%s", uint32_t(m_currentDevice.usb.locationID),
                  m_currentDevice.info->name);
    return m_scannerManager->init(uri, deviceId);
}

bool Summoner::lockNotYetOurs(int result) const {
    return result == ScanResult_Busy || (result == ScanResult_CommonError && !m_scannerManager->lockFailure().empty());
}

int Summoner::startListener() {
    const int result = m_scannerManager->startInterruptThread(&Summoner::appScanEventCallback, this);
    summoLog("%s startInterruptThread", "-[Summoner openUSBDevce]");
    if (!lockNotYetOurs(result))
        return result;
    // Another listener serves the device: a summo of another session, which
    // ends when that session does; or the device's lock cannot be opened by
    // this user yet (the seat is another user's). Quitting would leave the
    // scanner without a listener once that changes: wait for it instead.
    if (result == ScanResult_Busy)
        summoLog("the scanner is served by another listener: waiting until it ends");
    else
        summoLog("the scanner's lock cannot be opened (%s): waiting until it can",
                 m_scannerManager->lockFailure().c_str());
    m_listenRetry = std::make_unique<platform::dispatch::Timer>(
        platform::dispatch::mainQueue(), std::chrono::seconds(1),
        [this] {
            if (!m_scannerManager || !m_listenRetry || m_listenRetry->isCancelled())
                return;
            const int r = m_scannerManager->startInterruptThread(&Summoner::appScanEventCallback, this);
            if (r == 0) {
                summoLog("the scanner's listener lock is ours now: serving the scanner");
                m_listenRetry->cancel();
            } else if (!lockNotYetOurs(r)) {
                summoLog("openUSBDevce failed err  %d", r);
                m_listenRetry->cancel();
                stopListeningUSBDevices();
                m_ui.terminate();
            }
        },
        std::chrono::seconds(1));
    return 0;
}

void Summoner::closeDevice() {
    if (m_listenRetry) {
        m_listenRetry->cancel();
        m_listenRetry.reset();
    }
    if (m_scannerManager) {
        m_scannerManager->stopInterruptThread();
        m_scannerManager.reset();
        summoLog("%s stopInterruptThread", "-[Summoner closeDevice]");
    }
}

void Summoner::deviceRemoved() {
    summoLog("the served scanner was removed");
    endServing();
}

void Summoner::stopRequested() {
    summoLog("asked to end: the scan under way is cancelled");
    endServing();
}

void Summoner::endServing() {
    // A scan still running ends at once; nobody waits for this thread while
    // it joins the button thread.
    beginShutdown();
    if (m_scannerManager)
        m_scannerManager->cancel(1);
    stopListeningUSBDevices();
    closeDevice();
    summo_end();
    m_ui.terminate();
}

void Summoner::beginShutdown() {
    std::lock_guard<std::mutex> lock(m_mainMutex);
    m_shuttingDown = true;
    m_mainDone.notify_all();
}

void Summoner::summo_end() {
    if (m_scanInterruptPara.isMergeScan) {
        mergeDuplexPages(m_scanedImages);
        saveScanedImages_Merge(true);
    }
    // A reserved name that received no document is given back.
    if (!m_mSavePath.empty()) {
        struct stat st{};
        if (lstat(m_mSavePath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
            unlink(m_mSavePath.c_str());
        m_mSavePath.clear();
    }
    if (!m_scanedImages.images.empty()) {
        clearScanedImages(m_scanedImages);
        if (m_openImageFolder)
            onMain([this, dest = m_destPath] { m_ui.openPath(dest); }, false);
    } else {
        clearScanedImages(m_scanedImages);
        m_openImageFolder = false;
    }
}

void Summoner::appScanEventCallback(void *context, ScanInterruptPara *para) {
    static_cast<Summoner *>(context)->summo(para);
}

void Summoner::onMain(std::function<void()> fn, bool wait) {
    {
        std::lock_guard<std::mutex> lock(m_mainMutex);
        if (m_shuttingDown)
            return;
    }
    if (!wait) {
        platform::dispatch::mainQueue().async([this, fn = std::move(fn)] {
            {
                std::lock_guard<std::mutex> lock(m_mainMutex);
                if (m_shuttingDown)
                    return;
            }
            fn();
        });
        return;
    }
    auto done = std::make_shared<bool>(false);
    platform::dispatch::mainQueue().async([this, fn = std::move(fn), done] {
        bool skip;
        {
            std::lock_guard<std::mutex> lock(m_mainMutex);
            skip = m_shuttingDown;
        }
        if (!skip)
            fn();
        std::lock_guard<std::mutex> lock(m_mainMutex);
        *done = true;
        m_mainDone.notify_all();
    });
    std::unique_lock<std::mutex> lock(m_mainMutex);
    m_mainDone.wait(lock, [&] { return *done || m_shuttingDown; });
}

void Summoner::setDestination(const std::string &destPath, bool openImage, bool openImageFolder) {
    m_destPath = destPath;
    m_openImage = openImage;
    m_openImageFolder = openImageFolder;
}

void Summoner::setPdfParameters(int flag, const std::string &password, int docSplit) {
    PDFPasswordFlag = flag;
    std::fill(std::begin(PDFPassword), std::end(PDFPassword), '\0');
    const size_t n = std::min(password.size(), sizeof PDFPassword);
    std::copy_n(password.data(), n, PDFPassword);
    pdfPasswordLen = int(n);
    DocSplit = docSplit;
}

} // namespace summo
