// BaseLink: the exchanges of the base command family over a transport
// stream, with the scanner's stored error (the first error of a job) and
// the device lock. The M scanner and the base scanner own one each.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "BaseProtocol.h"
#include "ITStream.h"
#include "JobStatus.h"

namespace swlld {

class BaseLink {
public:
    // who names the scanner class in trace lines ("CTScanner_M").
    explicit BaseLink(const char *who) : m_who(who) {}

    void SetStream(ITStream *stream) { m_stream = stream; }
    ITStream *Stream() const { return m_stream; }

    // Stored error of the job (m_nLastError): sticky, the first error wins.
    int LastError() const { return m_status.Get(); }
    void SetLastError(int e) {
        m_reasonFromDevice = false;
        m_status.Set(e);
    }
    void ClearLastError() {
        m_reasonFromDevice = false;
        m_status.Clear();
    }
    int StoreError(int e) { return m_status.Store(e); }
    // Stores the reason of the device's own abort packet. The device sent
    // it, so the link works: a reason that reads like a lost connection (1,
    // 2) does not close the link, and the unlock still goes out.
    int StoreDeviceReason(int e);
    JobStatus &Status() { return m_status; }

    // Command routines; each returns 0 or an engine status. Those that
    // expect a reply store their failures (a busy answer to the lock
    // command excepted); the others store nothing.
    int CommandNoResponse(uint32_t message);
    int CommandResponse(uint32_t message);
    // As CommandResponse; *reply gets the converted reply block whatever
    // its checks found, and a busy answer is stored like any other.
    int CommandResponseGetParam(uint32_t message, base::Block *reply);
    // CommandResponse, then one read of size bytes of payload (not stored).
    int CommandResponseReadBuf(uint32_t message, uint8_t *buffer, uint32_t size);
    // The command block with size bytes of payload after it; any non-zero
    // device status of the reply gives 3.
    int CommandResponseWriteBuf(uint32_t message, const uint8_t *payload, uint32_t size);
    // One scan header packet; only the magic is checked.
    int ReadScanHeaderPacket(base::Block *packet);
    int ReadScanJobSettings(base::JobSettings *settings);
    int ReadDataHeader(base::ScanDataHeader *header);
    // size bytes of image data, read in pieces of at most 64 KiB.
    int ReadImage(uint8_t *buffer, uint64_t size);

    // Device lock: the lock command, retried for 3 s while the device is
    // busy. With cancelEndsWait a cancel ends the retries (result: the
    // stored error).
    int cmdLockScanner(bool cancelEndsWait);
    int cmdUnlockScanner();
    // 0 unlocked, 1 locked, 2 the unlock found no connection.
    int LockState() const { return m_lockState; }
    void ResetForOpen();

    void SetCancel(bool on) { m_cancel = on; }
    void SetStreamTimeout(uint32_t seconds);
    // Pause between two lock attempts on a busy device (1000 ms) and how
    // long they go on (3000 ms).
    void SetLockRetry(uint32_t pauseMs, uint32_t limitMs) {
        m_lockPauseMs = pauseMs;
        m_lockLimitMs = limitMs;
    }

private:
    int Guard(const char *what);
    int Exchange(uint32_t message, const uint8_t *payload, uint32_t size, base::Block *reply, const char *who);

    std::string m_who;
    ITStream *m_stream = nullptr;
    JobStatus m_status;
    std::atomic<int> m_lockState{0};
    std::atomic<bool> m_reasonFromDevice{false};
    std::atomic<bool> m_cancel{false};
    std::atomic<uint32_t> m_timeoutSet{0};
    uint32_t m_lockPauseMs = 1000, m_lockLimitMs = 3000;
};

} // namespace swlld
