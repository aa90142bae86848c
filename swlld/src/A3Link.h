// A3Link: the A3 exchanges over a transport stream, with the scanner's
// stored error (the first error of a job) and the device reservation
// (lock, unlock, job information, feeder query before a job). The A3
// scanner class owns one and drives it.
#pragma once

#include <atomic>
#include <cstdint>

#include "A3Protocol.h"
#include "ITStream.h"
#include "JobStatus.h"

namespace swlld {

class A3Link {
public:
    explicit A3Link(ITStream *stream = nullptr) : m_stream(stream) {}

    void SetStream(ITStream *stream) { m_stream = stream; }
    ITStream *Stream() const { return m_stream; }

    // Stored error of the job (m_nLastError): sticky, the first error wins.
    int LastError() const { return m_status.Get(); }
    // Replaces the stored error (reservation exchanges outside a job).
    void SetLastError(int e) { m_status.Set(e); }
    void ClearLastError() { m_status.Clear(); }
    // Stores e when no error is stored yet; returns e.
    int StoreError(int e) { return m_status.Store(e); }
    JobStatus &Status() { return m_status; }

    // Exchanges; each returns an engine status.
    int CommandNoResponse(uint16_t message);
    int CommandResponse(uint16_t message);
    int CommandResponseReadBuf(uint16_t message, uint8_t *buffer, uint32_t size);
    int CommandResponseWriteBuf(uint16_t message, const uint8_t *buffer, uint32_t size);
    int cmdGetADFPaperStatus2(uint32_t source, uint32_t *value);
    int ReadDataHeader(a3::A3DataHeader *header);

    // Guarded stream access (raw reads and writes of the scanner).
    int GuardedRead(uint8_t *buffer, uint32_t length);
    int GuardedWrite(const uint8_t *buffer, uint32_t length);

    // Reservation.
    int cmdLockScanner();
    int cmdUnlockScanner();
    int cmdSetJobInformation();
    int LockState() const { return m_lockState; }
    bool WantsJobInformation() const { return m_wantsJobInfo; }
    void ResetForOpen();

    // Feeder state before a job: lock when needed, ask the feeder, and give
    // the lock back when the feeder is empty. source is the job's source
    // code for the query. Result as the scanner's GetADFStatus in the open
    // state; *paperStatus is 2 (paper) or 4 (empty) after a query.
    int FeederStatusBeforeJob(uint32_t source, int *paperStatus);

    // Cancel flag: cuts the pause before a lock short.
    void SetCancel(bool on) { m_cancel = on; }
    void SetStreamTimeout(uint32_t seconds);

    // Pause between an unlock (of any scanner of the process) and the next
    // lock: 8000 ms.
    void SetUnlockPauseMs(uint32_t ms) { m_unlockPauseMs = ms; }

private:
    int GuardCheck(bool reading);
    int Check(uint16_t message, const a3::A3CommandHeader &reply);

    ITStream *m_stream;
    JobStatus m_status;
    // Read by the caller's thread (cancel, close) while the job thread
    // exchanges.
    std::atomic<int> m_lockState{0};
    std::atomic<bool> m_wantsJobInfo{false};
    std::atomic<bool> m_cancel{false};
    std::atomic<uint32_t> m_timeoutSet{0};
    uint32_t m_unlockPauseMs = 8000;
};

} // namespace swlld
