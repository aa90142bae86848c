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
                m_link.SetLastError(ERROR_Abortscanjob);
            } else {
                m_link.SetLastError(ERROR_ParameterInvalid);
            }
        }
        LLDLog("CTScanner_A3::StartScan() !!!!!! m_nLastError = %d.\n", m_link.LastError());
        return m_link.LastError();
    }
    if (state != 0 || !m_paramSet) {
        m_link.StoreError(ERROR_ParameterInvalid);
        return ERROR_ParameterInvalid;
    }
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
                m_link.SetLastError(q);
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
                uint32_t src = m_param.ImageMerge ? 1 : 0;
                m_DataPoolFormMFP.SetScanSource(src);
                m_DataPoolToTwain.SetScanSource(src);
            }
        }
        m_inLockStep = false;
    }
    m_state = 1;
    m_cancel = false;
    m_link.SetCancel(false);
    try {
        m_hThread = std::thread([this] { Scan(); });
    } catch (...) {
        LLDLog("CTScanner::StartScan  State_Stop NULL == m_hThread\n");
        m_state = 4;
        m_link.StoreError(ERROR_NoEnoughMemory);
        return ERROR_ParameterInvalid;
    }
    return 0;
}

int CTScanner_A3::Scan() {
    LLDLog("CTScanner_A3::Scan(): start...\n");
    m_PageNum = 0;
    m_ReadPages = 0;
    m_pagesStarted = 0;
    m_jobActive = false;
    m_lineBytesReading = 0;
    m_duplexWaitState = 0;
    m_duplexWaitStatus = 0;
    m_duplexSeen = false;
    if (int ret = LockForJob())
        return ret;
    int ret = m_link.CommandResponse(kResetJobSettings);
    if (ret != 0) {
        m_link.StoreError(ret);
        m_state = 4;
        m_link.cmdUnlockScanner();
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
        m_link.cmdUnlockScanner();
        return m_link.LastError();
    }
    m_DataPoolFormMFP.StartJob();
    m_DataPoolToTwain.StartJob();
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
        m_DataPoolToTwain.EndJob();
    int un = m_link.cmdUnlockScanner();
    LLDLog("CTScanner_A3::Scan: cmdUnlockScanner return %d, m_state = %d, m_nLastError = %d\n", un, int(m_state),
           m_link.LastError());
    return result;
}

void CTScanner_A3::SendCancelOnce() {
    if (m_cancel && !m_cancelSent.exchange(true)) {
        LLDLog("CommandNoResponse( e_A3_CancelScanJob )\n");
        m_link.CommandNoResponse(e_A3_CancelScanJob);
        m_link.SetLastError(ERROR_Abortscanjob);
    }
}

int CTScanner_A3::cmdStartScan() {
    m_cancelSent = false;
    int ret = m_link.CommandResponse(e_A3_StartScanJob);
    SleepMs(100);
    m_link.SetStreamTimeout(120);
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
    bool pageOpen = false, mergeWait = false;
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
            if (!pageOpen) {
                m_DataPoolFormMFP.ResetPool();
                ++m_pagesStarted;
                m_ReadImageLength = 0;
                pageOpen = true;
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
                m_DataPoolFormMFP.Put(mark, sizeof mark);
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
                        uint64_t seen = m_DataPoolToTwain.Generation();
                        if (m_ReadPages >= m_pagesStarted || m_cancel)
                            break;
                        uint32_t spent = TickElapsed(since, GetTickMs());
                        if (spent >= 4500)
                            break;
                        m_DataPoolToTwain.WaitForChange(seen, std::min<uint32_t>(50, 4500 - spent));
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
            result = 0;
            stop = true;
            break;
        case e_A3_AbortJob:
            result = (m_cancelSent && m_link.LastError() == ERROR_Abortscanjob) ? ERROR_Abortscanjob
                                                                                : ERROR_DeviceAbortJob;
            LLDLog("Scan parser received e_A3_AbortJob! dataHdr.Status = %d, LastError = %d\n", hdr.Status,
                   m_link.LastError());
            m_link.StoreError(result);
            m_state = 4;
            stop = true;
            break;
        default:
            LLDLog("ScanDevice::Scan: Invalid response: , response = %u\n", unsigned(hdr.Status));
            result = DevErrToAPPErr(hdr.Status);
            m_link.SetLastError(result);
            m_state = 4;
            stop = true;
            break;
        }
        if (stop)
            break;
    }
    if (pageOpen)
        m_DataPoolFormMFP.EndData();
    if (m_callback && m_duplexWaitState == 2) {
        LLDLog("Scan parser: calling HandleEndMannalDuplexWait\n");
        m_callback(m_callbackContext, 1, 0, nullptr);
    }
    m_duplexWaitState = 0;
    m_jobActive = false;
    m_DataPoolToTwain.Notify();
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
        if (hdr.DataLength == 20 && !m_cancelSent) {
            LLDLog("ReadImageData: set m_nLastError = ERROR_None\n");
            m_link.ClearLastError();
        }
        return 0;
    }
    // One read buffer for the open, grown when a block needs more.
    if (m_readBuffer.size() < bytes) {
        try {
            m_readBuffer.assign(std::max<uint64_t>(bytes, 2u << 20), 0);
        } catch (...) {
            LLDLog("m_pReadImageBuffer(%d) == NULL\n", int(bytes));
            CancelScan();
            LLDLog("CTScanner_A3::cmdReadImageData: mERROR_NoEnoughMemory and Abort Scan\n");
            m_link.SetLastError(ERROR_NoEnoughMemory);
            return ERROR_NoEnoughMemory;
        }
    }
    uint64_t done = 0;
    while (done < bytes) {
        uint32_t n = uint32_t(std::min<uint64_t>(bytes - done, 65536));
        int r = m_stream->Read(m_readBuffer.data() + done, n);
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
    PutLE32(rec + 24, jpeg ? 0 : uint32_t(m_resolution));
    PutLE32(rec + 28, uint32_t(bytes));
    PutLE32(rec + 32, hdr.DuplexSide);
    m_DataPoolFormMFP.Put(rec, sizeof rec);
    m_DataPoolFormMFP.Put(m_readBuffer.data(), uint32_t(bytes));
    if (!m_cancelSent) {
        LLDLog("ReadImageData: set m_nLastError = ERROR_None\n");
        m_link.ClearLastError();
    }
    return 0;
}

// A flatbed job ends for the reader with its page, while the scan thread
// still ends the job with the device: a close right after the end would
// cancel a finished job. Wait (at most 2 s) until the device's job is over.
void CTScanner_A3::WaitForDeviceJobEnd() {
    const uint32_t since = GetTickMs();
    for (;;) {
        uint64_t seen = m_DataPoolToTwain.Generation();
        if (!m_jobActive || m_cancel)
            return;
        uint32_t spent = TickElapsed(since, GetTickMs());
        if (spent >= 2000)
            return;
        m_DataPoolToTwain.WaitForChange(seen, 2000 - spent);
    }
}

// The longest forty rounds of waiting for the pool have ever lasted: each
// round up to 200 ms in the pool and a 12 ms pause.
constexpr uint32_t kNoDataYetMs = 40 * (200 + 12);

int CTScanner_A3::ReadScanData(uint8_t *buffer, uint32_t size, uint32_t *count) {
    assert(count && "nRead");
    if (count == nullptr)
        return ERROR_NULL_Point;
    *count = 0;
    int waits = 0;
    uint32_t waitSince = 0;
    bool waiting = false;
    for (;;) {
        int e = m_link.LastError();
        int state = m_state;
        if (state == 4 || state == 5 || (e != 0 && m_PageNum > 0 && m_ReadPages >= m_PageNum - 1)) {
            if (e == 0) {
                LLDLog("CTScanner_A3::ReadScanData:A unexpect error occur in ReadScanData() !!!!!! m_nLastError = "
                       "%d.\n",
                       e);
                m_link.SetLastError(m_cancel ? ERROR_Abortscanjob : ERROR_ParameterInvalid);
                e = m_link.LastError();
            }
            if (m_ReadPages >= m_PageNum || e == ERROR_Abortscanjob || e == ERROR_NoEnoughMemory)
                return e;
        }
        uint32_t lineBytes = m_lineBytesReading;
        if (lineBytes != 0 && size > lineBytes)
            size -= size % lineBytes;
        const uint64_t seen = m_DataPoolToTwain.Generation();
        int w = m_DataPoolToTwain.WaitForDateLen(size);
        e = m_link.LastError();
        if (e != 0) {
            if (e == ERROR_Abortscanjob || e == ERROR_NoEnoughMemory)
                return e;
            if (m_ReadPages >= m_PageNum) {
                if (e == ScanDrv_STATUS_UNCONNECT)
                    LLDLog("CTScanner_A3::ReadScanData:  ScanDrv_STATUS_UNCONNECT.\n");
                return e;
            }
        }
        switch (w) {
        case ERROR_NoEnoughMemory:
            m_link.SetLastError(ERROR_NoEnoughMemory);
            return ERROR_NoEnoughMemory;
        case ERROR_MisPick:
            if (e != 0)
                return e;
            return m_cancel ? ERROR_Abortscanjob : ERROR_MisPick;
        case ERROR_SCAN_FINISHED:
            if (e == 0 || m_ReadPages < m_PageNum - 1) {
                LLDLog("CTScanner_A3::ReadScanData:  scan finished.\n");
                m_lineBytesReading = 0;
                WaitForDeviceJobEnd();
                return ERROR_SCAN_FINISHED;
            }
            return e;
        case ERROR_IMAGE_INFO: {
            if (buffer == nullptr || size < 128) {
                LLDLog("CTScanner_A3::ReadScanData  : buffer of read data is no enough. count(%d)<imageInfoSize(%d)\n",
                       int(size), 128);
                return ERROR_NoEnoughMemory;
            }
            uint8_t info[128];
            if (m_DataPoolToTwain.GetImageInfo(info) != 0)
                continue;
            std::memcpy(buffer, info, 128);
            m_lineBytesReading = GetLE32(info + 20);
            LLDLog("CTScanner_A3::ReadScanData  : send image info(W=%d,H=%d,bit=%d,LB=%d,res=%d).\n",
                   int(GetLE32(info + 24)), int(GetLE32(info + 28)), info[2], int(GetLE32(info + 20)),
                   int(GetLE16(info + 18)));
            *count = 128;
            return ERROR_IMAGE_INFO;
        }
        case kPoolNothingYet:
        case kPoolStillWriting:
            // Forty idle rounds (or as long as forty full rounds last), then
            // "no data yet"; a round ends early when the pool changes.
            if (!waiting) {
                waiting = true;
                waitSince = GetTickMs();
            }
            if (TickElapsed(waitSince, GetTickMs()) >= kNoDataYetMs)
                return ERROR_NoDataYet;
            if (!m_DataPoolToTwain.WaitForChange(seen, 12) && ++waits > 40)
                return ERROR_NoDataYet;
            continue;
        case ERROR_DataShort: {
            LLDLog("CTScanner_A3::ReadScanData:ERROR EOF!! AP require mora data than pool's data size .\n");
            uint32_t got = 0;
            int g = m_DataPoolToTwain.Get(buffer, 0, &got);
            if (g != ERROR_PAGE_END) {
                if (e != 0 && m_ReadPages >= m_PageNum - 1)
                    return e;
                return m_cancel ? ERROR_Abortscanjob : ERROR_DataShort;
            }
            ++m_ReadPages;
            m_DataPoolToTwain.Notify();
            m_lineBytesReading = 0;
            int next;
            for (;;) {
                uint64_t before = m_DataPoolToTwain.Generation();
                if ((next = m_DataPoolToTwain.WaitForDateLen(size)) != kPoolNothingYet)
                    break;
                m_DataPoolToTwain.WaitForChange(before, 100);
            }
            return next == ERROR_SCAN_FINISHED ? ERROR_SCAN_FINISHED : ERROR_PAGE_END;
        }
        case 0: {
            if (buffer == nullptr)
                return ERROR_NULL_Point;
            uint32_t got = 0;
            int g = m_DataPoolToTwain.Get(buffer, int32_t(std::min<uint32_t>(size, 0x7FFFFFFF)), &got);
            *count = got;
            if (g == ERROR_PAGE_END) {
                m_lineBytesReading = 0;
                ++m_ReadPages;
                m_DataPoolToTwain.Notify();
                LLDLog("CTScanner_A3::ReadScanData:  page end.\n");
                return ERROR_PAGE_END;
            }
            return g;
        }
        default:
            waits = 0;
            waiting = false;
            continue;
        }
    }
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
    m_cancel = true;
    m_link.SetCancel(true);
    m_state = 4;
    // Threads waiting on a pool look at the state again now.
    m_DataPoolFormMFP.Notify();
    m_DataPoolToTwain.Notify();
    LLDLog("CTScanner_A3::CancelScan  A3_State_Stop\n");
    if (m_jobActive && m_link.LockState() == 1 && !m_cancelSent.exchange(true)) {
        LLDLog("CTScanner_A3::CancelScan:CommandNoResponse( e_A3_CancelScanJob )\n");
        m_link.CommandNoResponse(e_A3_CancelScanJob);
    }
    m_link.StoreError(ERROR_Abortscanjob);
    m_cancelInProgress = false;
    return 0;
}

int CTScanner_A3::AbortScan() {
    CancelScan();
    return 0;
}

} // namespace swlld
