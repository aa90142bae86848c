// CTScanner_M: the scanner of platform types 1, 9, 10, 12 and 16, over the
// base command family. Opens the transport, locks the device, checks the
// job's parameters, runs the job on a scan thread (the device's scan header
// packets into the input pool, back sides of its automatic duplex through a
// spool file) and a data adjustment thread (pages decoded, converted and
// fitted into the page pipeline, raw blocks as they arrive), and serves the
// caller the pages.
//
// The base scanner (CTScanner, platform type 7) is this class with the
// differences that its Variant names.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BaseLink.h"
#include "BaseProtocol.h"
#include "CDataPoolFile.h"
#include "CImageEffect.h"
#include "IScanner.h"
#include "ITStream.h"
#include "JobThread.h"
#include "PageBuffer.h"
#include "PagePipeline.h"
#include "ScannerConfig.h"
#include "SrcImgInfo.h"
#include "TestPoints.h"

namespace swlld {

class CUSBStream;

// What sets the base scanner apart from the M scanner.
struct MScannerVariant {
    const char *name = "CTScanner_M";
    bool base = false; // the base scanner's source codes, limits and ability record
};

// Job geometry and device values derived from one parameter record.
struct MJobGeometry {
    int inWidth = 0, inLength = 0;   // device image, pixels
    int outWidth = 0, outLength = 0; // caller's image, pixels
    int lineBytesIn = 0, lineBytesOut = 0;
    int bits = 24;
    uint64_t imageSize = 0; // lineBytesIn x inLength
};

struct MSettings {
    int resolution = 0;
    uint32_t source = 0;            // 256 flatbed, 512 feeder, 1024 or 1536 duplex feeder, 768 manual duplex, 0 automatic
    int32_t window[4] = {0, 0, 0, 0}; // top, left, bottom, right, hundredths of an inch
    uint32_t colour = 1;
};

class CTScanner_M : public IScanner {
public:
    explicit CTScanner_M(uint8_t platformType = 10, const ScannerConfig &config = {},
                         const MScannerVariant &variant = {});
    ~CTScanner_M() override;
    CTScanner_M(const CTScanner_M &) = delete;
    CTScanner_M &operator=(const CTScanner_M &) = delete;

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
    int CmdWrite(uint8_t *buffer, uint32_t length) override;
    int CmdRead(uint8_t *buffer, uint32_t length) override;
    int SetScanCallBackFun(LLDScanCallback function, void *context) override;
    int ReadUsbInterrupt(uint8_t *buffer) override;
    int AbortUsbInterrupt() override;
    int Scan() override;
    int GetImageDimension(uint32_t *lineOffset, uint32_t *dataType) override;
    // The device-information operations have no command in this family:
    // the interface's default answers 31.

    // Inspection for tests.
    int State() const { return m_state; }
    int LastError() const { return m_link.LastError(); }
    const MSettings &Settings() const { return m_settings; }
    const MJobGeometry &Geometry() const { return m_geo; }
    bool LongFlatbed() const { return m_bLongFlatbed; }
    bool BWGammaLow() const { return m_bBWGammaLow; }
    bool RowdataOnTime() const { return m_bRowdataOnTime; }
    int LockState() const { return m_link.LockState(); }
    // Called with the name of each point a test may hold a thread at: "abort
    // read" and "abort judged" on the scan thread around an abort packet,
    // "cancel asked" on the cancelling thread once the cancel flag is set.
    void SetTestPoint(std::function<void(const char *)> point) { m_testPoints.Set(std::move(point)); }

    // Model lists of Open and GetDeviceAbility (by name, case ignored, or
    // by USB product id).
    static bool InModelList(int list, const char *name, uint16_t vid, uint16_t pid);

private:
    // Job (CTScanner_M+Job.cpp).
    int LockForJob();
    int cmdGetADFPaperStatus(int *paperStatus);
    int GetScanJobSettings(base::JobSettings *s);
    int SetScanJobSettings(base::JobSettings *s);
    int cmdStartScan();
    int ReadImageData(const base::Block &packet);
    void SendCancelOnce();
    void StartAdjustment();
    bool OpenSpool();
    void ReplayBackPage();
    void EndDuplexWait();
    int PaperQueryBeforeJob();

    // Data adjustment (CTScanner_M+DataAdj.cpp).
    struct PageMark {
        bool backSide = false;   // a back side (automatic duplex or a manual duplex's second pass)
        bool secondPass = false; // a page of a manual duplex's second pass: turned
    };
    // A page fitted block by block into its slot while it arrives.
    struct OnTimePage {
        int slot = -1;
        uint8_t *memory = nullptr;
        uint64_t lineBytes = 0; // after the adjustment
        uint32_t covered = 0;   // rows written from the top
        SrcImgInfo img{};
    };
    void DataAdj();
    bool ConvertBlock(uint32_t dataType, uint32_t width, uint32_t lines, uint8_t *data, uint64_t *size);
    bool FitData(uint32_t inW, uint32_t inL, uint32_t depth, uint64_t dataLen, const PageMark &mark);
    bool FitDataOnTime(OnTimePage &page, uint32_t width, uint32_t lines, const uint8_t *data, uint64_t dataLen,
                       uint32_t lineOffset);
    void Adjust(uint8_t *out, SrcImgInfo *img, int rowsBefore, uint32_t pageRows, int addedRows, int addedColumns);
    SrcImgInfo ImageOf(uint32_t width, uint32_t rows, uint64_t lineBytes) const;
    void PageInfo(const SrcImgInfo &img, uint32_t lines, bool backSide, uint8_t info[128]) const;
    void FailAdjustment(int status);

    void JoinThreads();

    ScannerConfig m_config;
    MScannerVariant m_variant;
    uint8_t m_platformType;
    std::unique_ptr<ITStream> m_stream;
    CUSBStream *m_usb = nullptr;
    BaseLink m_link;
    std::string m_DeviceName, m_DeviceAddr;
    uint16_t m_vid = 0, m_pid = 0;
    bool m_bLongFlatbed = false, m_bBWGammaLow = false;

    // State changes and the cancel flag move together under m_jobLock.
    std::mutex m_jobLock;
    std::atomic<int> m_state{5};
    std::atomic<bool> m_bCancel{false};
    std::atomic<bool> m_bCancelling{false};
    std::atomic<bool> m_bCancelSent{false}, m_bCancelAccepted{false};
    std::atomic<bool> m_jobActive{false};
    JobThread m_hThread;
    std::thread m_adjThread;
    std::atomic<bool> m_adjStarted{false};

    CDataPoolFile m_DataPoolFormMFP;
    PagePipeline m_pages{m_link.Status()};
    PageBuffer m_readBuffer; // device blocks
    PageBuffer m_image;      // the page being gathered or decoded
    CImageEffect m_ImageEffect;

    LLDScanParam m_param{};
    bool m_paramSet = false;
    MJobGeometry m_geo;
    MSettings m_settings;
    int m_colorMode = 4, m_resolution = 0, m_scanSrc = 0;
    bool m_sourceThree = false;
    ColorAdjust m_adjust{};
    std::atomic<bool> m_bRowdataOnTime{false};
    std::atomic<bool> m_bAutoDuplex{false};
    int m_jobResolutionBefore = 0; // the settings block's resolution before the substitution

    int m_ADFPaperStatus = 3;
    std::atomic<int> m_PageNum{0}, m_pagesStarted{0};
    std::atomic<int> m_duplexWaitStatus{0}, m_duplexWaitState{0};
    std::atomic<bool> m_secondPass{false};
    std::atomic<uint32_t> m_lastLineOffset{0}, m_lastDataType{0};

    // Back sides of the device's automatic duplex, spooled per sheet.
    FILE *m_JpegFileB = nullptr;
    std::string strFileNameB;
    int m_backPages = 0;
    uint32_t m_backWidth = 0, m_backDepth = 0, m_backLines = 0;
    uint32_t m_frontWidth = 0, m_frontLines = 0;

    LLDScanCallback m_ScanCallBackFun = nullptr;
    TestPoints m_testPoints;
    void *m_callbackContext = nullptr;
};

IScanner *NewScannerM(uint8_t platformType, const ScannerConfig &config);
// The base scanner of platform type 7.
IScanner *NewScannerBase(uint8_t platformType, const ScannerConfig &config);

} // namespace swlld
