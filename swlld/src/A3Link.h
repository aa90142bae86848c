// A3Link: the A3 exchanges over a transport stream, with the scanner's
// stored error (the first error of a job) and the device reservation
// (lock, unlock, job information, feeder query before a job). The A3
// scanner class owns one and drives it.
#pragma once

#include <atomic>
#include <cstdint>

#include "A3Protocol.h"
#include "ITStream.h"

namespace swlld {

class A3Link {
public:
    explicit A3Link(ITStream *stream = nullptr) : m_stream(stream) {}

    void SetStream(ITStream *stream) { m_stream = stream; }
    ITStream *Stream() const { return m_stream; }

    // Stored error of the job (m_nLastError).
    int LastError() const { return m_lastError; }
    void SetLastError(int e) { m_lastError = e; }
    void ClearLastError() { m_lastError = 0; }
    // Stores e when no error is stored yet; returns e.
    int StoreError(int e);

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

    // Pause between an unlock and the next lock, process-wide (8000 ms).
    static void SetUnlockPauseMs(uint32_t ms);

private:
    int GuardCheck(bool reading);

    ITStream *m_stream;
    std::atomic<int> m_lastError{0};
    int m_lockState = 0;
    bool m_wantsJobInfo = false;
    std::atomic<bool> m_cancel{false};
    uint32_t m_timeoutSet = 0;
};

} // namespace swlld
