// ITStream: the transport under a scanner class (USB bulk pipes or TCP).
// Statuses: 0 success, 1 not connected or lost, 2 transfer failed or short,
// 5 busy, 20 missing buffer or zero length.
#pragma once

#include <cstdint>

#include "ScanLLD.h"

namespace swlld {

class ITStream {
public:
    virtual ~ITStream() = default;
    virtual int Open(LLDDeviceInfo *info) = 0;
    virtual int Close() = 0;
    virtual int ReadDataToBuffer(uint8_t *buffer, uint32_t length, uint32_t *done) = 0;
    virtual int WriteDataFromBuffer(const uint8_t *buffer, uint32_t length, uint32_t *done) = 0;
    virtual int Read(uint8_t *buffer, uint32_t length) = 0;
    virtual int Write(const uint8_t *buffer, uint32_t length) = 0;
    virtual int SetMFPTimeOut(uint32_t seconds) = 0;

    // Reads one answer of the device of at most length bytes: a 12-byte
    // reply header and as much of the payload it announces as fits (an
    // error reply may be the bare header). *done gets the bytes read.
    virtual int ReadReply(uint8_t *buffer, uint32_t length, uint32_t *done) = 0;
    // Ends the transfers in progress and fails every later one at once
    // (the scanner is being closed and the device no longer answers).
    virtual void Interrupt() = 0;
};

} // namespace swlld
