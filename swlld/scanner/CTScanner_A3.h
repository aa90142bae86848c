// CTScanner_A3: the scanner of platform type 11 (and the types that share
// its command family). Opens the transport with an in-use marker, reserves
// the device, checks and keeps the job's parameters, runs the job on two
// threads of its own and serves the caller the adjusted pages.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "A3Link.h"
#include "A3Protocol.h"
#include "CDataPoolFile.h"
#include "CImageEffect.h"
#include "IScanner.h"
#include "ITStream.h"
#include "JobThread.h"
#include "PageBuffer.h"
#include "PageHandOff.h"
#include "PagePipeline.h"
#include "ScannerConfig.h"
#include "SrcImgInfo.h"
#include "TestPoints.h"

namespace swlld {

class CUSBStream;

// Job geometry and device settings derived from one parameter record.
// Pure data, so that the checks can be tested without a device.
struct A3JobGeometry {
    int inWidth = 0, inLength = 0;   // device image, pixels
    int outWidth = 0, outLength = 0; // caller's image, pixels
    int lineBytesIn = 0, lineBytesOut = 0;
    int outBits = 0;
    uint64_t inputSize = 0;
    bool manualDuplex = false;
};

// Checks and corrects param (the corrections are written back into the
// caller's record), fills settings and geometry. Returns 0, or 4 for a
// refused record (feeder image too short, or a window that does not fit the
// job settings' 16-bit fields). *badResolution is set for an unsupported
// resolution (recorded, not refused). effect gives the paper tables.
int A3CheckParameters(LLDScanParam *param, bool nextPageChecked, CImageEffect &effect, a3::ScanJobSettings *settings,
                      A3JobGeometry *geo, bool *badResolution);

class CTScanner_A3 : public IScanner {
public:
    explicit CTScanner_A3(uint8_t platformType = 11, const ScannerConfig &config = {});
    ~CTScanner_A3() override;
    CTScanner_A3(const CTScanner_A3 &) = delete;
    CTScanner_A3 &operator=(const CTScanner_A3 &) = delete;

    int Open(LLDDeviceInfo *info) override;
    int Close() override;
    int LockScanner() override;
    int UnlockScanner() override;
    int SetScanParameter(int resX, int resY, int colorMode, int startX, int startY, int endX, int endY, int unused,
                         int scanSrc) override;
    int GetImageSize(uint32_t *pixels, uint32_t *lines) override;
    int SetScanParameter(LLDScanParam *param) override;
    int GetScanParameter(LLDScanParam *param) override;
    int GetDeviceAbility(void *ability) override;
    int StartScan() override;
    int AbortScan() override;
    int ReadScanData(uint8_t *buffer, uint32_t size, uint32_t *count) override;
    int CancelScan() override;
    int CheckNextPage() override;
    int GetADFStatus() override;
    int ResetTimeOut() override;
    int LapControl(uint8_t on) override;
    int SetSerialNumber(uint8_t *buffer, uint16_t length) override;
    int GetSerialNumber(uint8_t *buffer, uint16_t length) override;
    int SetSleepMode(uint16_t a, uint16_t b, uint16_t c) override;
    int GetSleepMode(uint16_t *a, uint16_t *b, uint16_t *c) override;
    int SetLanguage(uint32_t language) override;
    int GetLanguage(uint8_t *buffer) override;
    int CheckVersion(uint8_t *buffer) override;
    int GetFWVersion(uint8_t *buffer, uint16_t length) override;
    int SetPIDVID(uint16_t pid, uint16_t vid) override;
    int GetPIDVID(uint16_t *pid, uint16_t *vid) override;
    int SetOemName(uint8_t *buffer, uint16_t length) override;
    int GetOemName(uint8_t *buffer, uint16_t length) override;
    int GetDeviceInfo(uint32_t *a, uint32_t *b) override;
    int SetTime(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second) override;
    int GetTime(uint16_t *year, uint8_t *month, uint8_t *day, uint8_t *hour, uint8_t *minute,
                uint8_t *second) override;
    int CmdWrite(uint8_t *buffer, uint32_t length) override;
    int CmdRead(uint8_t *buffer, uint32_t length) override;
    int SetScanCallBackFun(LLDScanCallback function, void *context) override;
    int ReadUsbInterrupt(uint8_t *buffer) override;
    int AbortUsbInterrupt() override;
    int Scan() override;
    int GetImageDimension(uint32_t *a, uint32_t *b) override;

    // Inspection for tests.
    int State() const { return m_state; }
    int LastError() const { return m_link.LastError(); }
    const a3::ScanJobSettings &Settings() const { return m_settings; }
    const A3JobGeometry &Geometry() const { return m_geo; }
    const std::string &InUseMarker() const { return m_strDeviceInUse; }
    // Called with the name of each point a test may hold a thread at: "page
    // start" on the job thread as each page begins, "abort read" and "abort
    // judged" around the device's abort; "cancel asked" on the cancelling
    // thread once the cancel flag is set and "cancel sent" once that thread
    // has written the cancel command itself.
    void SetTestPoint(std::function<void(const char *)> point) { m_testPoints.Set(std::move(point)); }

private:
    friend struct A3PageFuzz; // fuzz/swlld_a3_page_fuzz.cpp drives the data adjustment


    // Job thread helpers.
    int cmdStartScan();
    int ReadImageData(const a3::A3DataHeader &hdr);
    void SendCancelOnce();
    int LockForJob();
    bool PrepareBuffers();

    // Data adjustment: DataAdj gathers and decodes pages, AdjustPages fits
    // and adjusts them into the page pipeline on a thread of its own.
    void DataAdj();
    void AdjustPages(PageHandOff &stage);
    bool DecodeJpeg(const std::vector<uint8_t> &jpeg, uint32_t *width, uint32_t *height, uint32_t *depth);
    bool FitPage(const DecodedPage &page, PageHandOff &stage);
    int TurnValue(int sideCode) const;
    bool StopDevice();

    void JoinThreads();
    int Exchange(uint16_t message, const uint8_t *payload, uint32_t size);

    ScannerConfig m_config;
    uint8_t m_platformType;
    std::unique_ptr<ITStream> m_stream;
    CUSBStream *m_usb = nullptr;
    A3Link m_link;
    std::string m_name, m_addr;
    uint16_t m_vid = 0, m_pid = 0;
    std::string m_strDeviceInUse;

    // State changes and the cancel flag move together under m_jobLock, so
    // that a cancel is never lost between them.
    std::mutex m_jobLock;
    std::atomic<int> m_state{5};
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_cancelInProgress{false};
    std::atomic<bool> m_inLockStep{false};
    std::atomic<bool> m_cancelSent{false};
    std::atomic<bool> m_jobActive{false};
    JobThread m_hThread;
    std::thread m_adjThread;
    std::atomic<bool> m_adjStarted{false};

    CDataPoolFile m_DataPoolFormMFP;
    PagePipeline m_pages{m_link.Status()};
    // Page-sized buffers that live as long as the device is open.
    PageBuffer m_readBuffer; // device blocks
    PageBuffer m_image;      // the page being decoded or gathered
    CImageEffect m_effect;

    a3::ScanJobSettings m_settings;
    LLDScanParam m_param{};
    bool m_paramSet = false;
    A3JobGeometry m_geo;
    int m_colorMode = 4, m_resolution = 300, m_scanSrc = 0;
    ColorAdjust m_adjust{};
    bool m_rotateFlag = false, m_takeDeviceSettings = false, m_nextPageChecked = false;

    int m_ADFPaperStatus = 3;
    std::atomic<int> m_PageNum{0}, m_pagesStarted{0};
    std::atomic<int> m_duplexWaitStatus{0}, m_duplexWaitState{0};
    std::atomic<bool> m_duplexSeen{false};
    std::atomic<uint32_t> m_lastUnknown16{0}, m_lastDataType{0};
    uint64_t m_ReadImageLength = 0;

    LLDScanCallback m_callback = nullptr;
    void *m_callbackContext = nullptr;
    TestPoints m_testPoints;
};

IScanner *NewScannerA3(uint8_t platformType, const ScannerConfig &config);

} // namespace swlld
