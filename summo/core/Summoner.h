// The controller of the push-scan application: serves one USB scanner. It
// reads the device's ids from the command line, watches for the device's
// removal, opens it through a ScannerManager and answers button presses:
// reads the preferences, scans, shows progress, saves the pages and reports
// failures.
//
// Threads: start-up, the removal watch and the windows run on the main
// thread; a button scan runs wholly on the manager's button thread, which
// sends every window operation to the main thread (Summoner+Event.cpp).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/usb/usb.h"
#include "scannermanager/ImageFileHelpers.h"
#include "scannermanager/ScanTypes.h"
#include "scannermanager/ScannerManager.h"
#include "scannermanager/ScannerModelTable.h"
#include "scannermanager/ScanedDataManager.h"
#include "summo/core/SummoUi.h"
#include "summo/writers/PackageWriters.h"
#include "summo/writers/PdfWriter.h"

namespace summo {

using scannermanager::ScanDataBlock;
using scannermanager::ScanedImages;
using scannermanager::ScanedImageStruct;
using scannermanager::ScanInterruptPara;

// Save-format codes and their extensions.
const char *extensionForFormat(int format);

class Summoner {
public:
    // `args` are the process's arguments, program name first. `home` is the
    // user's home folder (preferences, default destination); `configHome`
    // its configuration folder ($XDG_CONFIG_HOME; empty: "~/.config"), where
    // xdg-user-dirs names the desktop folder.
    Summoner(SummoUi &ui, std::vector<std::string> args, std::string home, std::string configHome = "");
    ~Summoner();
    Summoner(const Summoner &) = delete;
    Summoner &operator=(const Summoner &) = delete;

    // Reads the ids, starts the removal watch and opens the device; on a
    // failure the watch stops and the application is asked to end. Returns
    // the open result. When another listener (another user's session, say)
    // serves the device, or its lock cannot be opened yet, it waits instead:
    // it tries again every second until it serves the device or the device
    // goes (0 is returned).
    int initialize();
    bool isThisDevice(uint32_t locationID, uint32_t pid, uint32_t vid) const;
    int openUSBDevce();
    void closeDevice();
    // Closes a button scan: saves a merged document, removes the page files
    // and opens the destination folder.
    void summo_end();

    // One button event (the manager's button thread).
    void summo(const ScanInterruptPara *event);
    void saveScanPara(const ScanDataBlock *block);
    int cancelScaning();
    // The alert for a scan result (main thread); `detail`, when given, is
    // shown under the message (the folder that was not found).
    void showMessagePanel(int result, const std::string &detail = "");

    // Saving (Summoner+Save.cpp).
    std::string getSavePath(const std::string &folder, int format);
    int saveScanedImage();
    int saveScanedImages_Merge(bool open);
    int saveBMP(const std::string &path, const ScanedImageStruct *page);
    int saveImage(const std::string &path, const std::vector<ScanedImageStruct> &pages, int format);

    static int appScanPhaseCallback(void *context, int phase, ScanDataBlock *block, long value);
    static void appScanEventCallback(void *context, ScanInterruptPara *para);

    // The device removal seen by the watch (main thread): ends the scan,
    // closes the device, closes the button scan and ends the application.
    void deviceRemoved();
    // A request to end (SIGTERM, SIGINT; main thread): the same steps as a
    // removal, so that a scan under way is cancelled, its job ended and
    // nothing unfinished is left behind.
    void stopRequested();
    // From now on window operations are skipped and nobody waits for the
    // main thread (the application is ending).
    void beginShutdown();

    // State, for the application's windows and for tests.
    const scannermanager::Struct_Device &currentDevice() const { return m_currentDevice; }
    ScanedImages &scanedImages() { return m_scanedImages; }
    ScanInterruptPara &scanInterruptPara() { return m_scanInterruptPara; }
    void setDestination(const std::string &destPath, bool openImage, bool openImageFolder);
    void setPdfParameters(int flag, const std::string &password, int docSplit);
    void setMergeSavePath(const std::string &path) { m_mSavePath = path; }
    const std::string &mergeSavePath() const { return m_mSavePath; }
    // Documents written and failures since start, for the log and tests.
    const std::vector<std::string> &savedDocuments() const { return m_saved; }
    int saveFailures() const { return m_saveFailures; }
    scannermanager::ScannerManager *scannerManager() const { return m_scannerManager.get(); }

private:
    // Runs fn on the main thread; with `wait`, returns once it has run (or at
    // once when the application is ending).
    void onMain(std::function<void()> fn, bool wait);
    // Cancels a scan under way, closes the device and the button scan, ends
    // the application.
    void endServing();
    void startListeningUSBDevices();
    void stopListeningUSBDevices();
    // Starts the manager's listener; a listener lock held elsewhere or not
    // to be opened yet makes it try again each second. The open result, or
    // 0 while it waits.
    int startListener();
    // True when startInterruptThread's result means "wait for the lock".
    bool lockNotYetOurs(int result) const;
    void showProgress(int percent);
    std::string temporaryPath(const ScanedImageStruct &page, const char *extension) const;
    bool readPage(const ScanedImageStruct &page, std::vector<uint8_t> &data,
                  scannermanager::ImageBuffer &image) const;
    int writeDocument(const std::string &staged, const std::vector<ScanedImageStruct> &pages, int format);
    int writePdfDocuments(const std::string &path, const std::vector<ScanedImageStruct> &pages, int format);
    void documentSaved(const std::string &path);
    void documentFailed(const std::string &path, bool reserved);

    SummoUi &m_ui;
    std::vector<std::string> m_args;
    std::string m_home;
    std::string m_configHome;

    scannermanager::Struct_Device m_currentDevice{};
    std::unique_ptr<scannermanager::ScannerManager> m_scannerManager;

    int PDFPasswordFlag = 0;
    char PDFPassword[36] = {};
    int pdfPasswordLen = 0;
    int DocSplit = 0;
    std::atomic<bool> userCancel{false};
    std::string m_destPath;
    bool m_openImage = false, m_openImageFolder = true;
    ScanInterruptPara m_scanInterruptPara{};
    std::string m_mSavePath;
    ScanedImages m_scanedImages;
    int m_progressCounter = 0; // JPEG pages; button thread only

    std::vector<std::string> m_saved;
    int m_saveFailures = 0;
    bool m_saveFailed = false; // in the current button scan

    std::unique_ptr<platform::usb::Context> m_usb;
    int m_hotplugId = 0;
    std::unique_ptr<platform::dispatch::Timer> m_listenRetry; // main thread

    std::mutex m_mainMutex;
    std::condition_variable m_mainDone;
    bool m_shuttingDown = false;
};

} // namespace summo
