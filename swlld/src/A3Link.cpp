#include "A3Link.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>

#include "LLDLog.h"

namespace swlld {

using namespace a3;

namespace {
// Process-wide time of the last unlock; zero until the first one.
std::atomic<uint32_t> g_lastUnlockTick{0};
std::atomic<bool> g_unlockedOnce{false};
} // namespace

void A3Link::ResetForOpen() {
    m_status.Clear();
    m_wantsJobInfo = false;
    m_lockState = 0;
    m_cancel = false;
    m_timeoutSet = 0;
}

void A3Link::SetStreamTimeout(uint32_t seconds) {
    if (m_stream != nullptr && m_timeoutSet.exchange(seconds) != seconds) {
        LLDLog("CTScanner_A3::SetStreamTimeout(%u)\n", seconds);
        m_stream->SetMFPTimeOut(seconds);
    }
}

int A3Link::Check(uint16_t message, const A3CommandHeader &reply) {
    bool wants = m_wantsJobInfo;
    int ret = CheckReply(message, reply, m_status.Get(), &wants);
    m_wantsJobInfo = wants;
    return ret;
}

int A3Link::GuardCheck(bool reading) {
    if (m_stream == nullptr)
        return ScanDrv_STATUS_UNCONNECT;
    int e = m_status.Get();
    if (e == 1 || e == 2) {
        LLDLog(" CTScanner_A3::%s: fail with lasterror= %d, and return\n", reading ? "Read" : "write", e);
        return e;
    }
    return 0;
}

int A3Link::GuardedRead(uint8_t *buffer, uint32_t length) {
    if (int g = GuardCheck(true))
        return g;
    return m_stream->Read(buffer, length);
}

int A3Link::GuardedWrite(const uint8_t *buffer, uint32_t length) {
    if (int g = GuardCheck(false))
        return g;
    return m_stream->Write(buffer, length);
}

int A3Link::CommandNoResponse(uint16_t message) {
    LLDLog("CTScanner_A3::CommandNoResponse(%d)\n", message);
    if (m_stream == nullptr)
        return ScanDrv_STATUS_UNCONNECT;
    uint8_t cmd[kHeaderSize];
    EncodeCommand(message, 0, cmd);
    return m_stream->Write(cmd, sizeof cmd) == 0 ? 0 : 2;
}

int A3Link::CommandResponse(uint16_t message) {
    LLDLog("CTScanner_A3::CommandResponse(%d)\n", message);
    uint8_t cmd[kHeaderSize];
    EncodeCommand(message, 0, cmd);
    int ret = GuardedWrite(cmd, sizeof cmd);
    if (ret != 0)
        return StoreError(ret);
    uint8_t reply[kHeaderSize];
    ret = GuardedRead(reply, sizeof reply);
    if (ret != 0)
        return StoreError(ret);
    return StoreError(Check(message, DecodeHeader(reply)));
}

int A3Link::CommandResponseReadBuf(uint16_t message, uint8_t *buffer, uint32_t size) {
    LLDLog("CTScanner_A3::CommandResponseReadBuf(%d, %u)\n", message, size);
    if (buffer == nullptr && size > 0)
        return ERROR_NULL_Point;
    uint8_t cmd[kHeaderSize];
    EncodeCommand(message, 0, cmd);
    int ret = GuardedWrite(cmd, sizeof cmd);
    if (ret != 0)
        return StoreError(ret);
    std::unique_ptr<uint8_t[]> reply(new (std::nothrow) uint8_t[kHeaderSize + size]);
    if (!reply)
        return ERROR_NoEnoughMemory;
    // One answer: an error reply is a bare header, so the payload is read
    // only as far as the device sends it.
    uint32_t got = 0;
    if ((ret = GuardCheck(true)) == 0)
        ret = m_stream->ReadReply(reply.get(), kHeaderSize + size, &got);
    if (ret == 0 && got < kHeaderSize)
        ret = 2;
    if (ret != 0)
        return StoreError(ret);
    A3CommandHeader h = DecodeHeader(reply.get());
    if (h.Message != 0 && h.Cookie == kCookie && h.Direction == kDirDevice) {
        for (uint32_t i = 0; i < got; i += 8) {
            char row[64] = {};
            int n = 0;
            for (uint32_t j = i; j < i + 8 && j < got; ++j)
                n += std::snprintf(row + n, sizeof row - n, "%02x ", reply[j]);
            LLDLog("%s\n", row);
        }
    }
    ret = Check(message, h);
    if (ret != 0)
        return StoreError(ret);
    uint32_t n = std::min<uint32_t>(std::min<uint32_t>(h.DataLength, size), got - uint32_t(kHeaderSize));
    if (n > 0)
        std::memcpy(buffer, reply.get() + kHeaderSize, n);
    return 0;
}

int A3Link::CommandResponseWriteBuf(uint16_t message, const uint8_t *buffer, uint32_t size) {
    LLDLog("CTScanner_A3::CommandResponseWriteBuf(%d, %u)\n", message, size);
    if (buffer == nullptr && size > 0)
        return ERROR_NULL_Point;
    std::unique_ptr<uint8_t[]> cmd(new (std::nothrow) uint8_t[kHeaderSize + size]);
    if (!cmd)
        return ERROR_NoEnoughMemory;
    EncodeCommand(message, size, cmd.get());
    if (size > 0)
        std::memcpy(cmd.get() + kHeaderSize, buffer, size);
    int ret = GuardedWrite(cmd.get(), kHeaderSize + size);
    if (ret != 0)
        return StoreError(ret);
    uint8_t reply[kHeaderSize];
    ret = GuardedRead(reply, sizeof reply);
    if (ret != 0)
        return StoreError(ret);
    return StoreError(Check(message, DecodeHeader(reply)));
}

int A3Link::cmdGetADFPaperStatus2(uint32_t source, uint32_t *value) {
    uint8_t cmd[16];
    EncodeFeederQuery(source, cmd);
    int ret = GuardedWrite(cmd, sizeof cmd);
    if (ret != 0)
        return StoreError(ret);
    // An error answer is a bare header: the value is read only as far as
    // the device sends it.
    uint8_t reply[16] = {};
    uint32_t got = 0;
    if ((ret = GuardCheck(true)) == 0)
        ret = m_stream->ReadReply(reply, sizeof reply, &got);
    if (ret == 0 && got < kHeaderSize)
        ret = 2;
    if (ret != 0)
        return StoreError(ret);
    uint32_t v = 0;
    ret = DecodeFeederReply(reply, &v);
    if (ret != 0)
        return StoreError(ret);
    if (value) *value = v;
    return 0;
}

int A3Link::ReadDataHeader(A3DataHeader *header) {
    uint8_t raw[kDataHeaderSize];
    int ret = GuardedRead(raw, sizeof raw);
    if (ret != 0)
        return StoreError(ret);
    *header = DecodeDataHeader(raw);
    return 0;
}

int A3Link::cmdSetJobInformation() {
    LLDLog("cmdSetJobInformation::start...\n");
    time_t now = time(nullptr);
    struct tm lt;
    localtime_r(&now, &lt);
    LLDLog("SystemTime: %04d-%02d-%02d %02d:%02d:%02d\n", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
           lt.tm_hour, lt.tm_min, lt.tm_sec);
    uint8_t block[kJobInformationSize];
    std::string host, user;
    BuildLocalJobInformation(block, &host, &user);
    LLDLog("Username: %s; Hostname: %s\n", user.c_str(), host.c_str());
    int ret = CommandResponseWriteBuf(kSetJobInformation, block, sizeof block);
    LLDLog("cmdSendUserInfo::end(ret=%d)...\n", ret);
    return ret;
}

int A3Link::cmdLockScanner() {
    LLDLog("CTScanner_A3::Lock scanner\n");
    SetStreamTimeout(45);

    // Devices want a pause between jobs; the process keeps the last unlock.
    uint32_t pause = m_unlockPauseMs;
    if (g_unlockedOnce) {
        uint32_t since = TickElapsed(g_lastUnlockTick, GetTickMs());
        if (since < pause) {
            LLDLog("CTScanner_A3::cmdLockScanner:locakScanner - sleeptime \n");
            while (TickElapsed(g_lastUnlockTick, GetTickMs()) < pause) {
                SleepMs(100);
                if (m_cancel) {
                    LLDLog("CTScanner_A3::cmdLockScanner:locakScanner with cancel(%d)\n", int(m_cancel));
                    return m_status.Get();
                }
            }
        }
    }

    int ret = CommandResponse(kLockScanner);
    if (ret == 0) {
        m_lockState = 1;
        if (m_wantsJobInfo) {
            int info = cmdSetJobInformation();
            if (info != 0) {
                m_status.Set(info);
                LLDLog("CTScanner_A3::cmdLockScanner:cmdSetJobInformation() with error(%d)\n", info);
                return info;
            }
        }
        return 0;
    }
    if (!m_wantsJobInfo)
        return ret;
    int info = cmdSetJobInformation();
    if (info != 0) {
        m_status.Set(info);
        LLDLog("CTScanner_A3::cmdLockScanner:cmdSetJobInformation() with error(%d)\n", info);
        return info;
    }
    return 0;
}

int A3Link::cmdUnlockScanner() {
    LLDLog("CTScanner_A3::Unlock scanner\n");
    if (m_lockState == 2) {
        LLDLog("CTScanner_A3::scanner unlock fail with ERROR_NoConnet\n");
        return ScanDrv_STATUS_UNCONNECT;
    }
    if (m_lockState == 0) {
        LLDLog("CTScanner_A3::scanner has been unlocked\n");
        return 0;
    }
    SetStreamTimeout(30);
    int ret = CommandResponse(kUnlockScanner);
    if (ret == 0)
        m_lockState = 0;
    else if (ret == 1)
        m_lockState = 2;
    g_lastUnlockTick = GetTickMs();
    g_unlockedOnce = true;
    return ret;
}

int A3Link::FeederStatusBeforeJob(uint32_t source, int *paperStatus) {
    LLDLog("GetADFStatus A3_State_Open \n");
    bool wasLocked = m_lockState == 1;
    if (!wasLocked) {
        int ret = cmdLockScanner();
        if (ret != 0) {
            StoreError(ret);
            LLDLog("CTScanner_A3::GetADFStatus: mvLockScanner fail(%d)\n", ret);
            if (ret != 1 && ret != 2 && ret != 6 && ret != 7 && ret != 8)
                SleepMs(1000);
            return m_status.Get();
        }
    }
    LLDLog("CTScanner_A3::GetADFStatus: mvLockScanner success\n");
    uint32_t value = 0;
    int ret = cmdGetADFPaperStatus2(source, &value);
    if (ret == 0) {
        if (paperStatus)
            *paperStatus = (source == 0 && value == 0) ? 4 : 2;
        LLDLog("cmdGetADFPaperStatus::get status(%d)!\n", value);
        LLDLog("ADFPaperStatus %d\n", paperStatus ? *paperStatus : 0);
        return 0;
    }
    if (ret == ERROR_NotSupport)
        ret = ERROR_FeederNotSupport;
    if (wasLocked || ret != ScanDrv_STATUS_NO_DOCS)
        return ret;
    int un = cmdUnlockScanner();
    LLDLog("CTScanner_A3::GetADFStatus: ScanDrv_STATUS_NO_DOCS mvUnlockScanner return %d, m_state = %d, "
           "m_nLastError = %d\n", un, 0, m_status.Get());
    return ScanDrv_STATUS_NO_DOCS;
}

} // namespace swlld
