#include "BaseLink.h"

#include <algorithm>
#include <memory>
#include <new>
#include <cstring>

#include "LLDLog.h"

namespace swlld {

using namespace base;

void BaseLink::ResetForOpen() {
    ClearLastError();
    m_lockState = 0;
    m_cancel = false;
    m_timeoutSet = 0;
}

void BaseLink::SetStreamTimeout(uint32_t seconds) {
    if (m_stream != nullptr && m_timeoutSet.exchange(seconds) != seconds)
        m_stream->SetMFPTimeOut(seconds);
}

// A lost connection or a failed write ends every later exchange of the job.
int BaseLink::Guard(const char *what) {
    if (m_stream == nullptr) {
        LLDLog("%s: No open device\n", what);
        return ScanDrv_STATUS_UNCONNECT;
    }
    const int e = m_status.Get();
    if ((e == ScanDrv_STATUS_UNCONNECT || e == ERROR_WriteFail) && !m_reasonFromDevice) {
        LLDLog("%s::%s: fail with lasterror= %d, and return\n", m_who.c_str(), what, e);
        return e;
    }
    return 0;
}

int BaseLink::StoreDeviceReason(int e) {
    // An earlier error stands, with its meaning.
    if (m_status.TryStore(e))
        m_reasonFromDevice = true;
    return e;
}

// Writes the command block (and payload), reads and converts the reply and
// checks magic and echoed code. The device status is left to the caller.
int BaseLink::Exchange(uint32_t message, const uint8_t *payload, uint32_t size, Block *reply, const char *who) {
    if (int g = Guard(who))
        return g;
    std::unique_ptr<uint8_t[]> cmd(new (std::nothrow) uint8_t[kBlockSize + size]);
    if (!cmd) {
        LLDLog("%s: No memory\n", who);
        return ERROR_NoEnoughMemory;
    }
    EncodeCommand(message, size, cmd.get());
    if (size > 0)
        std::memcpy(cmd.get() + kBlockSize, payload, size);
    int ret = m_stream->Write(cmd.get(), uint32_t(kBlockSize + size));
    if (ret != 0)
        return ret;
    uint8_t raw[kBlockSize];
    ret = m_stream->Read(raw, sizeof raw);
    if (ret != 0)
        return ret;
    *reply = DecodeBlock(raw);
    if (reply->Cookie() != kCookie) {
        LLDLog("%s: return cookie [%d] not equal to org cookie [%d]\n", who, int(reply->Cookie()), int(kCookie));
        return ERROR_BadReply;
    }
    if (reply->Message() != message) {
        LLDLog("%s: return message [%d] not equal to org message [%d]\n", who, int(reply->Message()),
               int(message));
        return ERROR_BadReply;
    }
    return 0;
}

int BaseLink::CommandNoResponse(uint32_t message) {
    LLDLog("%s::CommandNoResponse(%u)\n", m_who.c_str(), message);
    if (m_stream == nullptr) {
        LLDLog("CommandNoResponse: No open device\n");
        return ScanDrv_STATUS_UNCONNECT;
    }
    uint8_t cmd[kBlockSize];
    EncodeCommand(message, 0, cmd);
    return m_stream->Write(cmd, sizeof cmd) == 0 ? 0 : ERROR_WriteFail;
}

int BaseLink::CommandResponse(uint32_t message) {
    Block reply;
    int ret = Exchange(message, nullptr, 0, &reply, "CommandResponse");
    if (ret == 0)
        ret = DeviceStatusToEngine(reply.Status());
    // A busy device at the lock is asked again; that is no error of the job.
    if (ret != 0 && !(message == kLockScanner && ret == ScanDrv_STATUS_DEVICE_BUSY))
        m_status.Store(ret);
    return ret;
}

int BaseLink::CommandResponseGetParam(uint32_t message, Block *reply) {
    *reply = Block{};
    int ret = Exchange(message, nullptr, 0, reply, "CommandResponseGetParam");
    if (ret == 0)
        ret = DeviceStatusToEngine(reply->Status());
    return m_status.Store(ret);
}

int BaseLink::CommandResponseReadBuf(uint32_t message, uint8_t *buffer, uint32_t size) {
    int ret = CommandResponse(message);
    if (ret != 0)
        return ret;
    if (int g = Guard("CommandResponseReadBuf"))
        return g;
    return m_stream->Read(buffer, size);
}

int BaseLink::CommandResponseWriteBuf(uint32_t message, const uint8_t *payload, uint32_t size) {
    Block reply;
    int ret = Exchange(message, payload, size, &reply, "CommandResponseWriteBuf");
    if (ret == 0 && reply.Status() != 0)
        ret = ERROR_BadReply;
    if (ret != ERROR_NoEnoughMemory)
        m_status.Store(ret);
    return ret;
}

int BaseLink::ReadScanHeaderPacket(Block *packet) {
    if (int g = Guard("ReadScanHeaderPacket"))
        return g;
    uint8_t raw[kBlockSize];
    int ret = m_stream->Read(raw, sizeof raw);
    if (ret != 0)
        return ret;
    *packet = DecodeBlock(raw);
    if (packet->Cookie() != kCookie) {
        LLDLog("ReadScanHeaderPacket: return cookie [%d] not equal to org cookie [%d]\n", int(packet->Cookie()),
               int(kCookie));
        return ERROR_BadReply;
    }
    return 0;
}

int BaseLink::ReadScanJobSettings(JobSettings *settings) {
    if (int g = Guard("ReadScanJobSettings"))
        return g;
    uint8_t raw[kJobSettingsSize];
    int ret = m_stream->Read(raw, sizeof raw);
    if (ret == 0)
        *settings = DecodeJobSettings(raw);
    return ret;
}

int BaseLink::ReadDataHeader(ScanDataHeader *header) {
    if (int g = Guard("ReadDataHeader"))
        return g;
    uint8_t raw[kDataHeaderSize];
    int ret = m_stream->Read(raw, sizeof raw);
    if (ret == 0)
        *header = DecodeDataHeader(raw);
    return ret;
}

int BaseLink::ReadImage(uint8_t *buffer, uint64_t size) {
    if (int g = Guard("ReadImageData"))
        return g;
    for (uint64_t done = 0; done < size;) {
        const uint32_t n = uint32_t(std::min<uint64_t>(size - done, 65536));
        if (int r = m_stream->Read(buffer + done, n)) {
            LLDLog("ret = %d, numToRead = %u\n", r, n);
            return r;
        }
        done += n;
    }
    return 0;
}

int BaseLink::cmdLockScanner(bool cancelEndsWait) {
    const uint32_t start = GetTickMs();
    LLDLog("%s::Lock scanner\n", m_who.c_str());
    SetStreamTimeout(30);
    for (;;) {
        int ret = CommandResponse(kLockScanner);
        if (ret == 0) {
            m_lockState = 1;
            return 0;
        }
        if (ret != ScanDrv_STATUS_DEVICE_BUSY)
            return ret;
        if (TickElapsed(start, GetTickMs()) >= m_lockLimitMs)
            return ret;
        SleepMs(m_lockPauseMs);
        if (cancelEndsWait && m_cancel) {
            LLDLog("%s::cmdLockScanner:locakScanner with cancel(%d)\n", m_who.c_str(), 1);
            return m_status.Get();
        }
    }
}

int BaseLink::cmdUnlockScanner() {
    SetStreamTimeout(30);
    if (m_lockState == 0)
        return 0;
    if (m_lockState == 2)
        return ScanDrv_STATUS_UNCONNECT;
    int ret = CommandResponse(kUnlockScanner);
    if (ret == 0)
        m_lockState = 0;
    else if (ret == ScanDrv_STATUS_UNCONNECT)
        m_lockState = 2;
    return ret;
}

} // namespace swlld
