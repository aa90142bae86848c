// The A3 scan job: start, the job thread's data loop, reading by the caller
// and cancelling.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "CTScanner_A3.h"
#include "LLDLog.h"

namespace swlld {

using namespace a3;

int CTScanner_A3::LockForJob() {
    if (m_link.LockState() == 1)
        return 0;
    int ret = m_link.cmdLockScanner();
    if (ret == 0 && m_cancel && m_link.LockState() != 1)
        ret = m_link.LastError() ? m_link.LastError() : ERROR_Abortscanjob;
    if (ret != 0) {
        m_link.StoreError(ret);
        m_state = 4;
        return m_link.LastError();
    }
    return 0;
}

int CTScanner_A3::StartScan() {
    LLDLog("CTScanner_A3::StartScan, m_state: %d\n", int(m_state));
    int state = m_state;
    if (state == 1)
        return 0;
    if (state == 4) {
        if (m_link.LastError() == 0) {
            if (m_cancel) {
                LLDLog("CTScanner_A3:::StartScan()::CancelScan from SW !!!!!!.\n");
                m_link.StoreError(ERROR_Abortscanjob);
            } else {
                m_link.StoreError(ERROR_ParameterInvalid);
            }
        }
        LLDLog("CTScanner_A3::StartScan() !!!!!! m_nLastError = %d.\n", m_link.LastError());
        return m_link.LastError();
    }
    if (state != 0 || !m_paramSet) {
        m_link.StoreError(ERROR_ParameterInvalid);
        return ERROR_ParameterInvalid;
    }
    // The job's status starts here: a value recorded with the parameters
    // (an unusual resolution) is not an error of the job.
    m_link.ClearLastError();
    m_pages.StartJob();
    if (m_settings.Source == 0) {
        // Automatic source: ask the feeder first; an empty feeder scans
        // from the flatbed.
        m_inLockStep = true;
        int ret = LockForJob();
        if (ret != 0) {
            m_inLockStep = false;
            return ret;
        }
        ScanJobSettings s{};
        s.DataType = m_settings.DataType;
        std::memcpy(s.ScanWindow, m_settings.ScanWindow, sizeof s.ScanWindow);
        s.BitsPerPixel = m_settings.BitsPerPixel;
        s.Resolution = m_settings.Resolution;
        s.ScanType = m_settings.ScanType;
        s.Source = m_settings.Source;
        s.CompressMode = m_settings.CompressMode;
        s.MixedSize = m_settings.MixedSize;
        uint8_t block[kJobSettingsSize];
        EncodeJobSettings(s, block);
        if (m_link.CommandResponseWriteBuf(kSetJobSettings, block, sizeof block) == 0) {
            uint32_t value = 0;
            int q = m_link.cmdGetADFPaperStatus2(0, &value);
            if (q != 0) {
                if (q == ERROR_NotSupport)
                    q = ERROR_FeederNotSupport;
                m_link.StoreError(q);
                m_state = 4;
                m_link.cmdUnlockScanner();
                m_inLockStep = false;
                return q;
            }
            m_ADFPaperStatus = value == 0 ? 4 : 2;
            LLDLog("cmdGetADFPaperStatus::get status(%d)!\n", int(value));
            if (m_ADFPaperStatus == 4) {
                m_settings.Source = 1;
                m_scanSrc = 0;
                m_DataPoolFormMFP.SetScanSource(m_param.ImageMerge ? 1 : 0);
            }
        }
        m_inLockStep = false;
    }
    {
        // A cancel that came in before this point has stopped the scanner
        // (state 4) and is answered; one that comes later finds the job.
        std::lock_guard<std::mutex> guard(m_jobLock);
        if (m_state != 0) {
            LLDLog("CTScanner_A3::StartScan() !!!!!! m_nLastError = %d.\n", m_link.LastError());
            return m_link.StoreError(m_cancel ? ERROR_Abortscanjob : ERROR_ParameterInvalid);
        }
        m_cancel = false;
        m_link.SetCancel(false);
        m_state = 1;
    }
    if (!m_hThread.Start([this] { Scan(); })) {
        LLDLog("CTScanner::StartScan  State_Stop NULL == m_hThread\n");
        m_state = 4;
        m_link.StoreError(ERROR_NoEnoughMemory);
        return ERROR_ParameterInvalid;
    }
    return 0;
}

// The page-sized buffers of the job, made (and touched) while the job
// thread waits for the device anyway: before the lock and its pause.
// Pages larger than this are given memory when they come.
bool CTScanner_A3::PrepareBuffers() {
    constexpr uint64_t kPrepareUpTo = 128ull << 20;
    const uint64_t in = m_geo.inputSize;
    const uint64_t out = uint64_t(m_geo.lineBytesOut) * uint64_t(m_geo.outLength);
    const uint64_t page = std::max(in, out);
    if (!m_readBuffer.Reserve(2u << 20))
        return false;
    m_readBuffer.Touch(2u << 20);
    if (page == 0 || page > kPrepareUpTo)
        return true;
    if (!m_image.Reserve(page))
        return false;
    m_image.Touch(page);
    return m_pages.Prepare(page);
}

int CTScanner_A3::Scan() {
    LLDLog("CTScanner_A3::Scan(): start...\n");
    // The cancel flag is not cleared here: StartScan did, and a cancel
    // since then belongs to this job.
    m_PageNum = 0;
    m_pagesStarted = 0;
    m_jobActive = false;
    m_duplexWaitState = 0;
    m_duplexWaitStatus = 0;
    m_duplexSeen = false;
    if (!PrepareBuffers()) {
        LLDLog("CTScanner_A3::Scan: no memory for the page buffers\n");
        m_link.StoreError(ERROR_NoEnoughMemory);
        m_state = 4;
        m_pages.EndJob();
        return ERROR_NoEnoughMemory;
    }
    if (int ret = LockForJob()) {
        m_pages.EndJob();
        return ret;
    }
    int ret = m_link.CommandResponse(kResetJobSettings);
    if (ret != 0) {
        m_link.StoreError(ret);
        m_state = 4;
        m_link.cmdUnlockScanner();
        m_pages.EndJob();
        return ret;
    }
    ScanJobSettings s{};
    if (m_takeDeviceSettings) {
        uint8_t dev[kJobSettingsSize] = {};
        ret = m_link.CommandResponseReadBuf(kGetJobSettings, dev, sizeof dev);
        if (ret != 0) {
            m_link.StoreError(ret);
            m_state = 4;
            m_link.cmdUnlockScanner();
            m_pages.EndJob();
            return ret;
        }
        ScanJobSettings d = DecodeJobSettings(dev);
        if (d.SideBySide) {
            m_settings.SideBySide = d.SideBySide;
            m_param.EdgeEraseLeft = 0;
        }
    }
    s.ScanType = m_settings.ScanType;
    s.BitsPerPixel = m_settings.BitsPerPixel;
    s.Resolution = m_settings.Resolution;
    std::memcpy(s.ScanWindow, m_settings.ScanWindow, sizeof s.ScanWindow);
    s.DataType = m_settings.DataType;
    s.Source = m_settings.Source;
    s.MixedSize = m_settings.MixedSize;
    s.CompressMode = m_settings.CompressMode;
    s.MediaType = m_settings.MediaType;
    s.ImageMerge = m_settings.ImageMerge;
    s.SideBySide = m_settings.SideBySide;
    s.DocumentType = m_settings.DocumentType;
    s.CardScanMode = m_settings.CardScanMode;
    s.ManualDuplex = m_settings.ManualDuplex;
    LLDLog("settings.Source :%d  , m_settings.Source:%d\n", s.Source, m_settings.Source);
    LLDLog("settings.Resolution :%d  , m_settings.Resolution:%d\n", s.Resolution, m_settings.Resolution);
    LLDLog("settings.ScanWindow :%d,%d,%d,%d\n", s.ScanWindow[0], s.ScanWindow[1], s.ScanWindow[2], s.ScanWindow[3]);
    uint8_t block[kJobSettingsSize];
    EncodeJobSettings(s, block);
    int settingsRet = m_link.CommandResponseWriteBuf(kSetJobSettings, block, sizeof block);
    SleepMs(50);
    if (m_cancel) {
        m_state = 4;
        LLDLog("CTScanner_A3::Scan: software Abort scan, error: %d\n", m_link.LastError());
        m_link.StoreError(ERROR_Abortscanjob);
        m_link.cmdUnlockScanner();
        m_pages.EndJob();
        return m_link.LastError();
    }
    m_DataPoolFormMFP.StartJob();
    int result;
    if (settingsRet != 0) {
        m_link.StoreError(settingsRet);
        m_state = 4;
        result = settingsRet;
    } else {
        result = cmdStartScan();
        LLDLog("CTScanner_A3::Scan: cmdStartScan return %d\n", result);
    }
    m_DataPoolFormMFP.EndJob();
    // A job that ended before any data still needs an end for the reader.
    if (!m_adjStarted)
        m_pages.EndJob();
    int un = m_link.cmdUnlockScanner();
    LLDLog("CTScanner_A3::Scan: cmdUnlockScanner return %d, m_state = %d, m_nLastError = %d\n", un, int(m_state),
           m_link.LastError());
    return result;
}

void CTScanner_A3::SendCancelOnce() {
    if (m_cancel && !m_cancelSent.exchange(true)) {
        LLDLog("CommandNoResponse( e_A3_CancelScanJob )\n");
        m_link.CommandNoResponse(e_A3_CancelScanJob);
        m_link.StoreError(ERROR_Abortscanjob);
    }
}

int CTScanner_A3::cmdStartScan() {
    m_cancelSent = false;
    int ret = m_link.CommandResponse(e_A3_StartScanJob);
    SleepMs(100);
    // A tall window of a 1200 dpi colour flatbed scan takes the carriage a
    // while before the first data: longer limits until the page starts.
    uint32_t firstDataLimit = 120;
    if (m_settings.Source == 1 && m_settings.Resolution == 5 && m_settings.ScanType == 2) {
        const int top = m_settings.ScanWindow[0];
        firstDataLimit = top >= 14401 ? 200 : top >= 12001 ? 180 : top >= 9601 ? 150 : 120;
    }
    m_link.SetStreamTimeout(firstDataLimit);
    if (ret != 0) {
        LLDLog("ScanDevice::Scan: Error: e_A3_StartScanJob failed!\n");
        m_state = 4;
        return ret;
    }
    m_jobActive = true;
    const bool mergeFlatbed = m_settings.ImageMerge && m_settings.Source == 1;
    uint8_t cmd[kHeaderSize];
    EncodeCommand(e_A3_RequestImageData, 0, cmd);
    ret = m_link.GuardedWrite(cmd, sizeof cmd);
    if (ret != 0) {
        LLDLog("CTScanner_A3::Scan:  send e_A3_RequestImageData fail!\n");
        m_link.StoreError(ret);
        m_state = 4;
        m_jobActive = false;
        return ret;
    }
    bool pageOpen = false, mergeWait = false, pageStarted = false;
    int result = 0;
    for (;;) {
        SendCancelOnce();
        if (mergeFlatbed && mergeWait) {
            for (int i = 0; i < 30; ++i) {
                SleepMs(100);
                SendCancelOnce();
            }
            mergeWait = false;
        }
        A3DataHeader hdr;
        if (m_link.ReadDataHeader(&hdr) != 0) {
            result = 0;
            m_state = 4;
            break;
        }
        if (!m_adjStarted.exchange(true)) {
            try {
                m_adjThread = std::thread([this] { DataAdj(); });
            } catch (...) {
                m_adjStarted = false;
                m_link.StoreError(ERROR_NoEnoughMemory);
                m_cancel = true;
            }
        }
        bool stop = false;
        switch (hdr.Status) {
        case e_A3_Success:
        case e_A3_ImageStart:
            if (hdr.Status == e_A3_ImageStart && !pageStarted) {
                pageStarted = true;
                m_link.SetStreamTimeout(120);
            }
            if (!pageOpen) {
                if (!m_DataPoolFormMFP.ResetPool()) {
                    // No page file: the page cannot be kept.
                    result = m_link.StoreError(ERROR_NoEnoughMemory);
                    stop = true;
                    break;
                }
                ++m_pagesStarted;
                m_ReadImageLength = 0;
                pageOpen = true;
                m_testPoints("page start");
            }
            if (hdr.DataLength != 0) {
                if (int r = ReadImageData(hdr)) {
                    result = r;
                    stop = true;
                }
            }
            break;
        case e_A3_ImageEnd:
            if (hdr.DataLength >= 21) {
                if (int r = ReadImageData(hdr)) {
                    result = r;
                    stop = true;
                    break;
                }
            }
            if (m_settings.MixedSize || (m_rotateFlag && m_param.SummoFlag)) {
                uint8_t mark[36] = {};
                PutLE32(mark, 14);
                PutLE32(mark + 4, hdr.Lines);
                PutLE32(mark + 8, hdr.PixelsPerLine);
                PutLE32(mark + 32, hdr.DuplexSide);
                if (m_DataPoolFormMFP.Put(mark, sizeof mark) != sizeof mark) {
                    result = m_link.StoreError(ERROR_NoEnoughSpace);
                    stop = true;
                    break;
                }
            }
            pageOpen = false;
            m_DataPoolFormMFP.EndData();
            if (mergeFlatbed)
                mergeWait = true;
            break;
        case e_A3_MunualDuplexWaitStart:
            LLDLog("e_A3_MunualDuplexWaitStart: m_iMannalDuplexADFWaitState=%d, m_ScanCallBackFun=%p\n",
                   int(m_duplexWaitState), reinterpret_cast<void *>(m_callback));
            m_duplexWaitStatus = ERROR_ManualDuplexWait;
            m_geo.manualDuplex = true;
            if (m_duplexWaitState == 0) {
                m_duplexWaitState = 1;
                if (m_callback) {
                    LLDLog("Scan parser: calling HandleStartMannalDuplexWait: sleep ...\n");
                    // Until the reader has taken every page (at most 4.5 s):
                    // the reader's pool wakes us when a page is read out.
                    const uint32_t since = GetTickMs();
                    for (;;) {
                        if (m_pages.PagesRead() >= m_pagesStarted || m_cancel)
                            break;
                        uint32_t spent = TickElapsed(since, GetTickMs());
                        if (spent >= 4500)
                            break;
                        m_pages.WaitPagesRead(m_pagesStarted, std::min<uint32_t>(50, 4500 - spent));
                    }
                    LLDLog("Scan parser: calling HandleStartMannalDuplexWait\n");
                    m_callback(m_callbackContext, 0, 0, nullptr);
                    m_duplexWaitState = 2;
                }
            }
            break;
        case e_A3_MunualDuplexWaitEnd:
            LLDLog("e_A3_MunualDuplexWaitEnd: m_iMannalDuplexADFWaitState=%d, m_ScanCallBackFun=%p\n",
                   int(m_duplexWaitState), reinterpret_cast<void *>(m_callback));
            m_duplexWaitStatus = 0;
            m_duplexSeen = true;
            if (m_callback && m_duplexWaitState == 2) {
                m_duplexWaitState = 3;
                LLDLog("Scan parser: calling HandleEndMannalDuplexWait\n");
                m_callback(m_callbackContext, 1, 0, nullptr);
            }
            break;
        case e_A3_NotReady:
            SleepMs(100);
            break;
        case e_A3_ScanEnd:
            // Only an image end ends a page: a page still open now is lost.
            if (pageOpen) {
                LLDLog("CTScanner_A3::Scan: scan end inside a page\n");
                result = m_link.StoreError(ERROR_DataShort);
            } else {
                result = 0;
            }
            stop = true;
            break;
        case e_A3_AbortJob: {
            m_testPoints("abort read");
            // Once the caller has asked to cancel, the device's abort ends
            // the cancel, whichever thread wrote the command and whether or
            // not the cancelling thread has stored its status yet.
            const bool cancelAsked = m_cancel || m_cancelSent;
            result = cancelAsked ? ERROR_Abortscanjob : ERROR_DeviceAbortJob;
            m_link.StoreError(result);
            m_testPoints("abort judged");
            LLDLog("Scan parser received e_A3_AbortJob! dataHdr.Status = %d, LastError = %d\n", hdr.Status,
                   m_link.LastError());
            m_state = 4;
            stop = true;
            break;
        }
        default:
            LLDLog("ScanDevice::Scan: Invalid response: , response = %u\n", unsigned(hdr.Status));
            result = DevErrToAPPErr(hdr.Status);
            m_link.StoreError(result);
            m_state = 4;
            stop = true;
            break;
        }
        if (stop)
            break;
    }
    // A page the device did not end (an error, a lost connection) stays
    // open: it is never decoded or handed on.
    if (m_callback && m_duplexWaitState == 2) {
        LLDLog("Scan parser: calling HandleEndMannalDuplexWait\n");
        m_callback(m_callbackContext, 1, 0, nullptr);
    }
    m_duplexWaitState = 0;
    m_jobActive = false;
    m_pages.Wake();
    m_duplexWaitStatus = 0;
    m_link.SetStreamTimeout(30);
    LLDLog("CTScanner_A3:::cmdEndScanJob\n");
    m_link.CommandResponse(kEndScanJob);
    return result;
}

int CTScanner_A3::ReadImageData(const A3DataHeader &hdr) {
    SendCancelOnce();
    uint64_t bytes = 0;
    if (DataHeaderImageBytes(hdr, &bytes) != 0) {
        m_link.StoreError(ERROR_BadReply);
        return ERROR_BadReply;
    }
    // The device's claim is bounded by what the job itself can produce: a
    // block is never larger than the page the parameters ask for.
    const uint64_t most = std::max<uint64_t>(m_geo.inputSize + 4096, 2u << 20);
    if (bytes > most) {
        LLDLog("ReadImageData: block of %llu bytes for a page of %llu refused\n",
               static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(m_geo.inputSize));
        m_link.StoreError(ERROR_BadReply);
        return ERROR_BadReply;
    }
    m_lastUnknown16 = hdr.Unknown16;
    m_lastDataType = hdr.DataType;
    const bool jpeg = hdr.DataType == 14;
    m_DataPoolFormMFP.SetDataType(jpeg ? 1 : 0);
    uint8_t info[128] = {};
    if (jpeg) {
        info[0] = 1;
    } else {
        bool colour = hdr.DataType == 0 || hdr.DataType == 1 || hdr.DataType == 10 || hdr.DataType == 11 ||
                      hdr.DataType == 12;
        info[1] = colour ? 4 : 2;
        info[2] = colour ? 24 : 8;
        PutLE16(info + 18, uint16_t(m_resolution));
        PutLE32(info + 20, uint32_t(uint64_t(info[2]) * hdr.PixelsPerLine / 8));
        PutLE32(info + 24, hdr.PixelsPerLine);
        PutLE32(info + 28, hdr.Lines);
    }
    info[38] = hdr.DuplexSide == 2 ? 1 : 0;
    info[39] = hdr.DuplexSide == 3 ? 1 : 2;
    m_DataPoolFormMFP.SetImageInfo(info);
    if (bytes == 0) {
        LLDLog("ReadImageData: No Data, ...Do nothing\n");
        return 0;
    }
    // One read buffer for the open, grown when a block needs more.
    if (!m_readBuffer.Reserve(std::max<uint64_t>(bytes, 2u << 20))) {
        LLDLog("m_pReadImageBuffer(%d) == NULL\n", int(bytes));
        m_link.StoreError(ERROR_NoEnoughMemory);
        CancelScan();
        LLDLog("CTScanner_A3::cmdReadImageData: mERROR_NoEnoughMemory and Abort Scan\n");
        return ERROR_NoEnoughMemory;
    }
    uint8_t *data = m_readBuffer.data();
    uint64_t done = 0;
    while (done < bytes) {
        uint32_t n = uint32_t(std::min<uint64_t>(bytes - done, 65536));
        int r = m_stream->Read(data + done, n);
        if (r != 0) {
            LLDLog("ret = %d, numToRead = %lu\n", r, static_cast<unsigned long>(n));
            LLDLog("ReadImageData: Read failed\n");
            m_link.StoreError(r);
            return r;
        }
        done += n;
    }
    m_ReadImageLength += hdr.Lines;
    uint8_t rec[36] = {};
    PutLE32(rec, hdr.DataType);
    PutLE32(rec + 4, hdr.Lines);
    PutLE32(rec + 8, hdr.PixelsPerLine);
    PutLE32(rec + 12, hdr.Unknown16);
    PutLE32(rec + 16, hdr.BytesPerPixelPerColor);
    // Pixels per row with the device's padding, for the rows' layout.
    PutLE32(rec + 20, hdr.PixelsPerRowPadded);
    PutLE32(rec + 24, jpeg ? 0 : uint32_t(m_resolution));
    PutLE32(rec + 28, uint32_t(bytes));
    PutLE32(rec + 32, hdr.DuplexSide);
    // Record and data must both go in whole: a record stream with a
    // partial block in it cannot be read any more. A pool that cannot take
    // them (a full disk) fails the job.
    if (m_DataPoolFormMFP.Put(rec, sizeof rec) != sizeof rec ||
        m_DataPoolFormMFP.Put(data, uint32_t(bytes)) != bytes) {
        LLDLog("ReadImageData: the input pool could not take the block\n");
        m_link.StoreError(ERROR_NoEnoughSpace);
        CancelScan();
        return ERROR_NoEnoughSpace;
    }
    return 0;
}

// How long one call of ReadScanData waits for data before "no data yet"
// (255): about five rounds of 100 ms.
constexpr uint32_t kNoDataYetMs = 500;

int CTScanner_A3::ReadScanData(uint8_t *buffer, uint32_t size, uint32_t *count) {
    assert(count && "nRead");
    if (count == nullptr)
        return ERROR_NULL_Point;
    *count = 0;
    int state = m_state;
    if ((state == 4 || state == 5) && m_link.LastError() == 0) {
        LLDLog("CTScanner_A3::ReadScanData:A unexpect error occur in ReadScanData() !!!!!! m_nLastError = %d.\n", 0);
        m_link.StoreError(m_cancel ? ERROR_Abortscanjob : ERROR_ParameterInvalid);
    }
    if (state == 5)
        return m_link.LastError();
    int ret = m_pages.Read(buffer, size, count, kNoDataYetMs);
    switch (ret) {
    case ERROR_IMAGE_INFO:
        LLDLog("CTScanner_A3::ReadScanData  : send image info(W=%d,H=%d,bit=%d,LB=%d,res=%d).\n",
               int(GetLE32(buffer + 24)), int(GetLE32(buffer + 28)), buffer[2], int(GetLE32(buffer + 20)),
               int(GetLE16(buffer + 18)));
        break;
    case ERROR_PAGE_END:
        LLDLog("CTScanner_A3::ReadScanData:  page end.\n");
        break;
    case ERROR_SCAN_FINISHED:
        LLDLog("CTScanner_A3::ReadScanData:  scan finished.\n");
        break;
    case ScanDrv_STATUS_UNCONNECT:
        LLDLog("CTScanner_A3::ReadScanData:  ScanDrv_STATUS_UNCONNECT.\n");
        break;
    default:
        break;
    }
    return ret;
}

int CTScanner_A3::CancelScan() {
    m_cancelInProgress = true;
    if (m_state == 0) {
        LLDLog("CTScanner_A3::CancelScan  wait scan start\n");
        for (int i = 0; i < 80 && m_state == 0; ++i) {
            SleepMs(100);
            if (i == 9) {
                m_cancel = true;
                m_link.SetCancel(true);
            }
        }
        LLDLog("CTScanner_A3::CancelScan  wait scan end\n");
    }
    {
        std::lock_guard<std::mutex> guard(m_jobLock);
        m_cancel = true;
        m_link.SetCancel(true);
        m_state = 4;
    }
    m_testPoints("cancel asked");
    LLDLog("CTScanner_A3::CancelScan  A3_State_Stop\n");
    if (StopDevice())
        m_testPoints("cancel sent");
    // Stores 16 when no error is stored, and wakes every waiter.
    m_link.StoreError(ERROR_Abortscanjob);
    m_pages.Wake();
    m_DataPoolFormMFP.Notify();
    m_cancelInProgress = false;
    return 0;
}

// Tells a running device job to stop feeding pages (message 3, once);
// true when this call wrote the command.
bool CTScanner_A3::StopDevice() {
    if (m_jobActive && m_link.LockState() == 1 && !m_cancelSent.exchange(true)) {
        LLDLog("CTScanner_A3::CancelScan:CommandNoResponse( e_A3_CancelScanJob )\n");
        m_link.CommandNoResponse(e_A3_CancelScanJob);
        return true;
    }
    return false;
}

int CTScanner_A3::AbortScan() {
    CancelScan();
    return 0;
}

} // namespace swlld
