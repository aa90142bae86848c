// The M scan job: start, the scan thread (settings exchange and the loop
// over the device's scan header packets), the back-side spool of the
// device's automatic duplex, reading by the caller, feeder state and
// cancelling.
#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <random>

#include "A3Protocol.h"
#include "CTScanner_M.h"
#include "EnginePaths.h"
#include "LLDLog.h"

namespace swlld {

using namespace base;
using a3::PutLE16;
using a3::PutLE32;
using a3::GetLE32;

namespace {

// Largest spooled block of a back side that is replayed (the replay buffer).
constexpr uint64_t kReplayBlockBytes = 16ull << 20;
// How long one call of ReadScanData waits for data before "no data yet".
constexpr uint32_t kNoDataYetMs = 500;

bool FeederSource(uint32_t code) { return code == 512 || code == 1024 || code == 768; }

// The engine's temporary folder with a trailing "/".
std::string TempFolder() {
    std::string dir = UserTempDir();
    if (dir.empty())
        dir = FixedPath("/tmp");
    return dir + "/";
}

} // namespace

int CTScanner_M::StartScan() {
    LLDLog("CTScaner::StartScan, m_state: %d\n", int(m_state));
    const int state = m_state;
    if (state == 1 || state == 2)
        return 0;
    if (state != 0 || !m_paramSet) {
        m_link.StoreError(ERROR_ParameterInvalid);
        return ERROR_ParameterInvalid;
    }
    if (!m_variant.base && m_resolution > 1200 &&
        uint64_t(double(uint64_t(m_geo.lineBytesOut) * uint64_t(m_geo.outLength)) / 1048576.0) >= 2049) {
        LLDLog("CTScanner_M::SetScanParameter: unsupport scan size(%d > %d) when dpi=%d\n",
               int((uint64_t(m_geo.lineBytesOut) * uint64_t(m_geo.outLength)) >> 20), 2048, m_resolution);
        m_state = 4;
        m_link.StoreError(ERROR_NoEnoughMemory);
        return ERROR_NoEnoughMemory;
    }
    // The job's status starts here.
    m_link.ClearLastError();
    m_pages.StartJob();
    {
        std::lock_guard<std::mutex> guard(m_jobLock);
        if (m_state != 0)
            return m_link.StoreError(m_bCancel ? ERROR_Abortscanjob : ERROR_ParameterInvalid);
        m_bCancel = false;
        m_link.SetCancel(false);
        m_state = 1;
    }
    if (!m_hThread.Start([this] { Scan(); })) {
        LLDLog("%s::StartScan  State_Stop NULL == m_hThread\n", m_variant.name);
        m_state = 4;
        m_link.StoreError(ERROR_NoEnoughMemory);
        return ERROR_ParameterInvalid;
    }
    return 0;
}

int CTScanner_M::LockForJob() {
    if (m_link.LockState() == 1)
        return 0;
    int ret = m_link.cmdLockScanner(!m_variant.base);
    if (ret == 0 && m_link.LockState() != 1)
        ret = ERROR_Abortscanjob;
    if (ret != 0) {
        LLDLog("%s::Scan: mvLockScanner error: %d\n", m_variant.name, ret);
        m_link.StoreError(ret);
        m_state = 4;
        return m_link.LastError();
    }
    return 0;
}

int CTScanner_M::cmdGetADFPaperStatus(int *paperStatus) {
    *paperStatus = 0;
    Block reply;
    int ret = m_link.CommandResponseGetParam(kFeederPaperStatus, &reply);
    if (ret != 0) {
        if (reply.Status() != 0 && reply.Message() == kFeederPaperStatus)
            *paperStatus = 1;
        return ret;
    }
    *paperStatus = reply.Value() != 0 ? 2 : 3;
    return 0;
}

int CTScanner_M::GetScanJobSettings(JobSettings *s) {
    if (s == nullptr)
        return ERROR_ParameterInvalid;
    uint8_t raw[kJobSettingsSize];
    int ret = m_link.CommandResponseReadBuf(kGetJobSettings, raw, sizeof raw);
    if (ret != 0) {
        LLDLog("%s::Scan: mvGetScanSetting error: %d\n", m_variant.name, ret);
        return ret;
    }
    *s = DecodeJobSettings(raw);
    return 0;
}

int CTScanner_M::SetScanJobSettings(JobSettings *s) {
    if (s == nullptr)
        return ERROR_ParameterInvalid;
    // The base scanner has no spool: its two-sided code (1536) sets bit 10 too.
    m_bAutoDuplex = !m_variant.base && (s->SourceBits() & 1024) != 0;
    m_jobResolutionBefore = int(s->Resolution());
    if (!m_variant.base) {
        // The device scans these resolutions as the next one up.
        static const uint32_t from[3] = {100, 200, 400}, to[3] = {150, 300, 600};
        for (int i = 0; i < 3; ++i)
            if (s->Resolution() == from[i]) {
                s->Resolution() = to[i];
                LLDLog("pSettings->Resolution == %u\n", to[i]);
                break;
            }
    }
    uint8_t raw[kJobSettingsSize];
    EncodeJobSettings(*s, raw);
    return m_link.CommandResponseWriteBuf(kSetJobSettings, raw, sizeof raw);
}

int CTScanner_M::Scan() {
    LLDLog("%s::Scan(): start...\n", m_variant.name);
    m_PageNum = 0;
    m_pagesStarted = 0;
    m_duplexWaitState = 0;
    m_duplexWaitStatus = 0;
    m_secondPass = false;
    m_jobActive = false;
    m_adjStarted = false;
    // Failures before the device's job: the reader gets the stored error.
    auto fail = [this](int ret) {
        m_link.StoreError(ret);
        m_state = 4;
        m_pages.EndJob();
        return m_link.LastError();
    };
    if (int ret = LockForJob()) {
        m_pages.EndJob();
        return ret;
    }
    if (!m_variant.base && FeederSource(m_settings.source)) {
        int paper = 0;
        int ret = cmdGetADFPaperStatus(&paper);
        m_ADFPaperStatus = paper;
        if (ret != 0)
            return fail(ret);
        if (paper != 2)
            return fail(ScanDrv_STATUS_NO_DOCS);
    }
    if (int ret = m_link.CommandResponse(kResetJobSettings)) {
        LLDLog("%s::Scan: mvSetScanDefaultSetting error: %d\n", m_variant.name, ret);
        return fail(ret);
    }
    JobSettings s;
    if (int ret = GetScanJobSettings(&s))
        return fail(ret);

    // The device's own block with the job's values in it.
    s.word[JobSettings::kScanType] = m_settings.colour;
    s.Resolution() = uint32_t(m_settings.resolution);
    for (int i = 0; i < 4; ++i)
        s.SetWindow(i, m_settings.window[i]);
    const int32_t maxRight = int32_t(s.word[JobSettings::kScannableRight]);
    const int32_t maxBottom = int32_t(s.word[JobSettings::kScannableBottom]);
    if (maxRight > 0 && s.Window(3) > maxRight) {
        LLDLog("pSettings->ScanWindow.Right(%d) > ScannableRight(%d)\n", s.Window(3), maxRight);
        s.SetWindow(3, maxRight);
    }
    if (maxBottom > 0 && s.Window(2) > maxBottom) {
        LLDLog("pSettings->ScanWindow.Bottom(%d) > ScannableBottom(%d)\n", s.Window(2), maxBottom);
        s.SetWindow(2, maxBottom);
    }
    s.SourceBits() |= m_settings.source;
    s.word[JobSettings::kRemoteScan] = 0;
    SetScanJobSettings(&s);

    m_DataPoolFormMFP.StartJob();
    const int result = cmdStartScan();
    m_DataPoolFormMFP.EndJob();
    // A job that ended before any data still needs an end for the reader.
    if (!m_adjStarted)
        m_pages.EndJob();
    const int un = m_link.cmdUnlockScanner();
    LLDLog("%s::Scan: cmdStartScan return %d, cmdUnlockScanner return %d, m_nLastError = %d\n", m_variant.name,
           result, un, m_link.LastError());
    return result;
}

void CTScanner_M::SendCancelOnce() {
    if (m_bCancel && !m_bCancelSent.exchange(true)) {
        LLDLog("CommandNoResponse( e_CancelScanJob )\n");
        m_bCancelAccepted = m_link.CommandNoResponse(e_CancelScanJob) == 0;
        m_link.StoreError(ERROR_Abortscanjob);
    }
}

void CTScanner_M::EndDuplexWait() {
    if (m_duplexWaitState == 2 && m_ScanCallBackFun)
        m_ScanCallBackFun(m_callbackContext, 1, 0, nullptr);
    m_duplexWaitState = 0;
}

void CTScanner_M::StartAdjustment() {
    if (m_adjStarted.exchange(true))
        return;
    try {
        m_adjThread = std::thread([this] { DataAdj(); });
    } catch (...) {
        m_adjStarted = false;
        m_link.StoreError(ERROR_NoEnoughMemory);
        m_bCancel = true;
    }
}

int CTScanner_M::cmdStartScan() {
    LLDLog("%s::cmdStartScan()\n", m_variant.name);
    m_bCancelSent = false;
    m_bCancelAccepted = false;
    int ret = m_link.CommandResponse(e_StartScanJob);
    m_link.SetStreamTimeout(90);
    // A tall window of a 1200 dpi colour flatbed scan takes the carriage a
    // while before the first page starts.
    bool longWait = false;
    if (!m_variant.base && m_settings.source == 256 && m_settings.resolution == 1200 && m_settings.colour) {
        const int top = m_settings.window[0];
        const uint32_t limit = top >= 1201 ? 180 : top >= 1001 ? 150 : top >= 801 ? 120 : 0;
        if (limit != 0) {
            m_link.SetStreamTimeout(limit);
            longWait = true;
        }
    }
    if (ret != 0) {
        LLDLog("ScanDevice::Scan: Error: e_StartScanJob failed!\n");
        m_state = 4;
        return ret;
    }
    m_jobActive = true;
    int result = 0;
    bool pageOpen = false; // a front page started and not ended
    for (bool stop = false; !stop;) {
        SendCancelOnce();
        Block pkt;
        if (int r = m_link.ReadScanHeaderPacket(&pkt)) {
            m_link.StoreError(r);
            result = r;
            break;
        }
        switch (pkt.Message()) {
        case e_AbortScanJob: {
            m_testPoints("abort read");
            // Once the caller has asked to cancel, the device's abort ends
            // the cancel, whether or not this thread had sent the command
            // by the time the packet came.
            const bool cancelAsked = m_bCancelSent || m_bCancel;
            m_link.StoreDeviceReason(AbortStatusToEngine(pkt.Status(), m_link.LastError(), cancelAsked));
            m_testPoints("abort judged");
            LLDLog("Scan parser received e_AbortScanJob! pkt.Status = %d, LastError = %d\n", int(pkt.Status()),
                   m_link.LastError());
            result = m_link.LastError();
            stop = true;
            break;
        }
        case e_ScanImageData:
            if (pkt.DataLength() >= kDataHeaderSize) {
                if (int r = ReadImageData(pkt)) {
                    result = r;
                    stop = true;
                }
            }
            break;
        case kStartOfJob: {
            JobSettings dev;
            if (m_link.ReadScanJobSettings(&dev) != 0) {
                LLDLog("ScanDevice::HandleStartJob: Communications failure.\n");
                m_link.StoreError(ERROR_ParameterInvalid);
                stop = true;
            } else {
                LLDLog("HandleStartJob: window %d,%d,%d,%d, DataType %u, ScanType %u\n", dev.Window(0),
                       dev.Window(1), dev.Window(2), dev.Window(3), dev.DataType(),
                       dev.word[JobSettings::kScanType]);
            }
            m_frontLines = 0;
            if (m_bAutoDuplex)
                m_backPages = 0;
            StartAdjustment();
            break;
        }
        case e_StartSheet:
        case e_EndSheet:
        case kNewPage:
            LLDLog("Scan parser received %u\n", pkt.Message());
            break;
        case e_StartPage:
            if (longWait) {
                m_link.SetStreamTimeout(90);
                longWait = false;
            }
            if (!m_DataPoolFormMFP.ResetPool()) {
                // No page file: the page cannot be kept.
                result = m_link.StoreError(ERROR_NoEnoughMemory);
                stop = true;
                break;
            }
            ++m_pagesStarted;
            pageOpen = true;
            m_frontWidth = m_frontLines = 0;
            m_backWidth = m_backDepth = m_backLines = 0;
            if (m_bAutoDuplex && !OpenSpool()) {
                // The back side has nowhere to go: the job cannot deliver it.
                result = m_link.StoreError(ERROR_NoEnoughMemory);
                stop = true;
            }
            break;
        case e_EndJob:
            stop = true;
            break;
        case e_EndPage:
            pageOpen = false;
            m_DataPoolFormMFP.EndData();
            if (m_bAutoDuplex)
                ReplayBackPage();
            break;
        case e_StartMannalDuplexWait:
            if (m_variant.base)
                goto invalid;
            m_duplexWaitStatus = ERROR_ManualDuplexWait;
            if (m_duplexWaitState == 0) {
                m_duplexWaitState = 1;
                if (m_ScanCallBackFun) {
                    // Until the caller has read every page begun so far (at
                    // most 4.5 s).
                    const uint32_t since = GetTickMs();
                    while (m_pages.PagesRead() < m_PageNum && !m_bCancel) {
                        const uint32_t spent = TickElapsed(since, GetTickMs());
                        if (spent >= 4500)
                            break;
                        m_pages.WaitPagesRead(m_PageNum, std::min<uint32_t>(50, 4500 - spent));
                    }
                    m_ScanCallBackFun(m_callbackContext, 0, 0, nullptr);
                    m_duplexWaitState = 2;
                }
            }
            break;
        case e_EndMannalDuplexWait:
            if (m_variant.base)
                goto invalid;
            m_duplexWaitStatus = 0;
            if (!m_secondPass && (m_duplexWaitState == 1 || m_duplexWaitState == 2))
                m_secondPass = true;
            m_bRowdataOnTime = false;
            if (m_ScanCallBackFun && m_duplexWaitState == 2) {
                m_duplexWaitState = 3;
                m_ScanCallBackFun(m_callbackContext, 1, 0, nullptr);
                m_duplexWaitState = 0;
            }
            break;
        default:
        invalid:
            LLDLog("ScanDevice::Scan: Invalid response: , response = %u\n", pkt.Message());
            EndDuplexWait();
            break;
        }
    }
    if (pageOpen && result == 0) {
        // The device ended the job inside a page: that page never comes
        // whole, and the reader must not wait for it.
        LLDLog("%s::cmdStartScan: job ended inside page %d\n", m_variant.name, int(m_pagesStarted));
        m_link.StoreError(ERROR_DataShort);
    }
    EndDuplexWait();
    m_duplexWaitStatus = 0;
    m_jobActive = false;
    m_pages.Wake();
    if (m_JpegFileB != nullptr) {
        std::fclose(m_JpegFileB);
        m_JpegFileB = nullptr;
        std::remove(strFileNameB.c_str());
    }
    return result;
}

int CTScanner_M::ReadImageData(const Block &pkt) {
    ScanDataHeader hdr;
    if (int r = m_link.ReadDataHeader(&hdr)) {
        LLDLog("ReadImageData: ReadDataHeader failed\n");
        return m_link.StoreError(r);
    }
    SendCancelOnce();
    uint64_t bytes = 0;
    if (PacketImageBytes(pkt, &bytes) != 0)
        return m_link.StoreError(ERROR_BadReply);
    // The device's claim is bounded by what the job can produce: a block is
    // never larger than the job's page (its parameters' geometry, fixed for
    // the job) at 4 bytes a pixel.
    const uint64_t most = std::max<uint64_t>(uint64_t(m_geo.inWidth) * 4 * uint64_t(m_geo.inLength + 32), 2u << 20);
    if (bytes > most) {
        LLDLog("ReadImageData: block of %llu bytes refused\n", static_cast<unsigned long long>(bytes));
        return m_link.StoreError(ERROR_BadReply);
    }
    m_lastDataType = hdr.DataType;
    m_lastLineOffset = hdr.LineOffset;
    const bool jpeg = hdr.DataType == kDataTypeJpeg;
    const bool back = m_bAutoDuplex && pkt.Value() == 1;
    const uint32_t depth = IsColourDataType(hdr.DataType) ? 3 : 1;
    if (!back) {
        m_DataPoolFormMFP.SetDataType(jpeg ? 1 : 0);
        uint8_t info[128] = {};
        if (jpeg) {
            info[0] = 1;
            m_bRowdataOnTime = false;
        } else {
            info[1] = depth == 3 ? 4 : 2;
            info[2] = uint8_t(depth * 8);
            PutLE16(info + 18, uint16_t(m_resolution));
            PutLE32(info + 20, depth * hdr.PixelsPerRowPadded);
            PutLE32(info + 24, hdr.PixelsPerRowPadded);
            PutLE32(info + 28, hdr.Lines);
        }
        // Pages of a manual duplex's second pass are back sides; byte 39
        // tells the adjustment to turn them.
        if (m_secondPass) {
            info[38] = 1;
            info[39] = 1;
        }
        m_DataPoolFormMFP.SetImageInfo(info);
    }
    if (bytes == 0)
        return 0;
    if (!m_readBuffer.Reserve(std::max<uint64_t>(bytes, m_variant.base ? (2u << 20) : (1u << 20)))) {
        LLDLog("%s::cmdReadImageData: mERROR_NoEnoughMemory and Abort Scan\n", m_variant.name);
        m_link.StoreError(ERROR_NoEnoughMemory);
        CancelScan();
        return ERROR_NoEnoughMemory;
    }
    uint8_t *data = m_readBuffer.data();
    if (int r = m_link.ReadImage(data, bytes)) {
        LLDLog("ReadImageData: Read failed\n");
        return m_link.StoreError(r);
    }
    uint8_t rec[36] = {};
    PutLE32(rec, hdr.DataType);
    PutLE32(rec + 4, hdr.Lines);
    PutLE32(rec + 8, hdr.PixelsPerRowPadded);
    PutLE32(rec + 12, hdr.LineOffset);
    PutLE32(rec + 16, hdr.BytesPerPixelPerColor);
    PutLE32(rec + 20, hdr.PixelsPerRowPadded);
    PutLE32(rec + 24, jpeg ? 0 : uint32_t(m_resolution));
    PutLE32(rec + 28, uint32_t(bytes));
    if (back) {
        // Record and bytes go to the spool whole, or the back page is lost.
        if (std::fwrite(rec, 1, sizeof rec, m_JpegFileB) != sizeof rec ||
            std::fwrite(data, 1, bytes, m_JpegFileB) != bytes) {
            LLDLog("ReadImageData: the back-side spool could not take the block\n");
            m_link.StoreError(ERROR_NoEnoughSpace);
            CancelScan();
            return ERROR_NoEnoughSpace;
        }
        m_backWidth = hdr.PixelsPerRowPadded;
        m_backDepth = depth;
        m_backLines += hdr.Lines;
        return 0;
    }
    m_frontWidth = hdr.PixelsPerRowPadded;
    m_frontLines += hdr.Lines;
    // Record and data must both go in whole: a pool that cannot take them
    // (a full disk) fails the job.
    if (m_DataPoolFormMFP.Put(rec, sizeof rec) != sizeof rec ||
        m_DataPoolFormMFP.Put(data, uint32_t(bytes)) != bytes) {
        LLDLog("ReadImageData: the input pool could not take the block\n");
        m_link.StoreError(ERROR_NoEnoughSpace);
        CancelScan();
        return ERROR_NoEnoughSpace;
    }
    return 0;
}

// The spool file of this sheet's back side, in the engine's temporary
// folder under a name of its own.
bool CTScanner_M::OpenSpool() {
    if (m_JpegFileB != nullptr) {
        std::fclose(m_JpegFileB);
        std::remove(strFileNameB.c_str());
        m_JpegFileB = nullptr;
    }
    static std::mt19937 rng(std::random_device{}());
    const time_t now = time(nullptr);
    struct tm lt;
    localtime_r(&now, &lt);
    char name[96];
    std::snprintf(name, sizeof name, "ScanData_%04d%02d%02d%02d%02d%02d%03d-%03dB.jpg", lt.tm_year + 1900,
                  lt.tm_mon, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, int(rng() % 999), m_backPages++);
    strFileNameB = TempFolder() + name;
    m_JpegFileB = std::fopen(strFileNameB.c_str(), "wb+");
    if (m_JpegFileB == nullptr) {
        LLDLog("CTScanner_M::cmdStartScan:m_JpegFileB.Open(erron=%d, reason=%s) false\n", errno,
               std::strerror(errno));
        return false;
    }
    return true;
}

// After the front page: the sheet's back side from the spool into the input
// pool as a page of its own. Sizes in the spool come from the device: each
// block is bounded by the replay buffer and by what the file holds.
void CTScanner_M::ReplayBackPage() {
    if (m_JpegFileB == nullptr)
        return;
    SleepMs(10);
    FILE *f = m_JpegFileB;
    m_JpegFileB = nullptr;
    const bool jpeg = m_lastDataType == kDataTypeJpeg;
    if (!m_DataPoolFormMFP.ResetPool()) {
        m_link.StoreError(ERROR_NoEnoughMemory);
    } else {
        ++m_pagesStarted;
        m_DataPoolFormMFP.SetDataType(jpeg ? 1 : 0);
        uint8_t info[128] = {};
        if (jpeg) {
            info[0] = 1;
        } else {
            info[2] = uint8_t(8 * m_backDepth);
            PutLE16(info + 18, uint16_t(m_jobResolutionBefore));
            PutLE32(info + 20, m_backWidth * m_backDepth);
            PutLE32(info + 24, m_backWidth);
            PutLE32(info + 28, m_backLines);
        }
        info[38] = 1;
        m_DataPoolFormMFP.SetImageInfo(info);

        std::fflush(f);
        const off_t size = (std::fseek(f, 0, SEEK_END) == 0) ? ftello(f) : 0;
        std::rewind(f);
        std::vector<uint8_t> block;
        for (uint64_t at = 0; at + 36 <= uint64_t(size);) {
            uint8_t rec[36];
            if (std::fread(rec, 1, sizeof rec, f) != sizeof rec)
                break;
            at += sizeof rec;
            const uint64_t n = GetLE32(rec + 28);
            if (n > kReplayBlockBytes || n > uint64_t(size) - at) {
                LLDLog("pJpegDataBuf: spooled block of %llu bytes refused\n", static_cast<unsigned long long>(n));
                m_link.StoreError(ERROR_BadReply);
                break;
            }
            block.resize(n);
            if (std::fread(block.data(), 1, n, f) != n)
                break;
            at += n;
            if (m_DataPoolFormMFP.Put(rec, sizeof rec) != sizeof rec ||
                m_DataPoolFormMFP.Put(block.data(), uint32_t(n)) != n) {
                m_link.StoreError(ERROR_NoEnoughSpace);
                break;
            }
        }
        m_DataPoolFormMFP.EndData();
    }
    std::fclose(f);
    std::remove(strFileNameB.c_str());
}

int CTScanner_M::ReadScanData(uint8_t *buffer, uint32_t size, uint32_t *count) {
    assert(count && "nRead");
    if (count == nullptr)
        return ERROR_NULL_Point;
    *count = 0;
    const int state = m_state;
    if ((state == 4 || state == 5) && m_link.LastError() == 0) {
        LLDLog("\nA unexpect error occur in ReadScanData() !!!!!! m_nLastError = %d.\n", 0);
        m_link.StoreError(m_bCancel ? ERROR_Abortscanjob : ERROR_ParameterInvalid);
    }
    if (state == 5)
        return m_link.LastError();
    const int ret = m_pages.Read(buffer, size, count, kNoDataYetMs);
    if (ret == ERROR_IMAGE_INFO && size < 128)
        LLDLog("CTScanner_M::ReadScanData  : buffer of read data is no enough.\n");
    else if (ret == ScanDrv_STATUS_UNCONNECT)
        LLDLog("CTScanner_M::ReadScanData:  ScanDrv_STATUS_UNCONNECT.\n");
    return ret;
}

int CTScanner_M::AbortScan() {
    CancelScan();
    return 0;
}

int CTScanner_M::CancelScan() {
    m_bCancelling = true;
    if (m_state == 0) {
        LLDLog("%s::CancelScan  wait scan start\n", m_variant.name);
        for (int i = 0; i < 80 && m_state == 0; ++i) {
            SleepMs(100);
            if (i == 9) {
                m_bCancel = true;
                m_link.SetCancel(true);
            }
        }
        LLDLog("%s::CancelScan  wait scan end\n", m_variant.name);
    }
    {
        std::lock_guard<std::mutex> guard(m_jobLock);
        m_bCancel = true;
        m_link.SetCancel(true);
        m_state = 4;
    }
    m_testPoints("cancel asked");
    LLDLog("%s::CancelScan  State_Stop", m_variant.name);
    // Stores 16 when no error is stored, and wakes every waiter.
    m_link.StoreError(ERROR_Abortscanjob);
    m_pages.Wake();
    m_DataPoolFormMFP.Notify();
    m_bCancelling = false;
    return 0;
}

int CTScanner_M::CheckNextPage() {
    const int ret = GetADFStatus();
    if (ret == 0 || ret == ERROR_ManualDuplexWait)
        return ret;
    return ERROR_DeviceAbortJob;
}

// The feeder before a job: the lock (three tries), the paper query, and
// the lock given back when the feeder is empty.
int CTScanner_M::PaperQueryBeforeJob() {
    bool took = false;
    if (m_link.LockState() != 1) {
        int ret = 0;
        for (int i = 0; i < 3; ++i) {
            ret = m_link.cmdLockScanner(!m_variant.base);
            if (ret == 0)
                break;
            SleepMs(1000);
        }
        if (ret != 0) {
            LLDLog("CTScanner_M::GetADFStatus: mvLockScanner ScanDrv_STATUS_DEVICE_BUSY\n");
            m_link.StoreError(ret);
            m_state = 4;
            return m_link.LastError();
        }
        took = true;
    }
    int paper = 0;
    cmdGetADFPaperStatus(&paper);
    m_ADFPaperStatus = paper;
    const int answer = paper == 3 ? ScanDrv_STATUS_NO_DOCS : 0;
    if (took && answer == ScanDrv_STATUS_NO_DOCS)
        m_link.cmdUnlockScanner();
    LLDLog("GetADFStatus ret:%d\n", answer);
    return answer;
}

int CTScanner_M::GetADFStatus() {
    const int state = m_state;
    if (state == 0)
        return PaperQueryBeforeJob();
    if (state != 1) {
        m_ADFPaperStatus = 0;
        LLDLog("GetADFStatus ret:%d\n", 0);
        return 0;
    }
    LLDLog("GetADFStatus State_Start, wait for new page or end job event\n");
    if (m_link.LastError() == ERROR_DeviceAbortJob)
        return ERROR_DeviceAbortJob;
    const uint32_t start = GetTickMs();
    int result;
    for (;;) {
        const int e = m_link.LastError();
        if (TickElapsed(start, GetTickMs()) >= 120000 || e != 0) {
            if (e == 7 || e == 8 || e == 22 || e == 34)
                return e;
            result = ScanDrv_STATUS_NO_DOCS;
            break;
        }
        if (m_pages.Ended() && m_pages.PagesPublished() <= m_pages.PagesRead()) {
            result = ScanDrv_STATUS_NO_DOCS;
            break;
        }
        if (m_PageNum > m_pages.PagesRead()) {
            result = 0;
            break;
        }
        m_pages.WaitChange(100);
        if (!m_variant.base && m_param.SummoFlag == 1 && m_duplexWaitStatus == ERROR_ManualDuplexWait &&
            (m_duplexWaitState == 1 || m_duplexWaitState == 2) && m_PageNum == m_pages.PagesRead()) {
            LLDLog("GetADFStatus return ERROR_startMannalDuplexWait\n");
            return ERROR_ManualDuplexWait;
        }
        if (m_link.LastError() == ERROR_DeviceAbortJob)
            return ERROR_DeviceAbortJob;
    }
    m_ADFPaperStatus = 0;
    LLDLog("GetADFStatus ret:%d\n", result);
    return result;
}

} // namespace swlld
