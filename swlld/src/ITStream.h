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
};

} // namespace swlld
