// CUSBStream: the scanner's USB stream. Finds the device by location id,
// serial number or vendor and product id, claims its interface, moves data
// over the bulk pipes and reads button packets from the interrupt pipe.
// While open it holds the engine USB lock: a byte of the device's own file
// (platform::kEngineLockByte), locked for writing.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "ITStream.h"
#include "platform/usb/usb.h"

namespace swlld {

class CUSBStream : public ITStream {
public:
    CUSBStream();
    ~CUSBStream() override;

    int Open(LLDDeviceInfo *info) override;
    int Close() override;
    int ReadDataToBuffer(uint8_t *buffer, uint32_t length, uint32_t *done) override;
    int WriteDataFromBuffer(const uint8_t *buffer, uint32_t length, uint32_t *done) override;
    int Read(uint8_t *buffer, uint32_t length) override;
    int Write(const uint8_t *buffer, uint32_t length) override;
    int SetMFPTimeOut(uint32_t seconds) override;
    int ReadReply(uint8_t *buffer, uint32_t length, uint32_t *done) override;
    void Interrupt() override;

    // Finds the device as Open does and takes the engine USB lock for it.
    int GetUSBMfpDev(LLDDeviceInfo *info);
    // Takes the engine USB lock; a stream that holds it already succeeds.
    int LockScanner();
    // Gives the engine USB lock back; always 0.
    int UnlockScanner();
    // One interrupt read without time limit; *length in: room, out: bytes.
    // An abort asked before the read began ends it as well: an abort stays
    // until a read has seen it.
    int ReadInterrupt(uint8_t *buffer, uint32_t *length);
    // Waits for a scan-button packet and hands it over as the engine's
    // callers expect it: 0x01, 'V' and the six codes; byte 0 is 0 for a
    // packet that is not a button press. A failed read is reported (its
    // status) and leaves the buffer as it was. packetLength is the size of
    // the device's packets (7 or 8).
    int ReadButton(uint8_t buffer[8], uint32_t packetLength = 8);
    // Ends a pending ReadInterrupt (from another thread), or the next one.
    int AbortInterrupt();

    uint32_t LocationId() const { return m_locationId; }
    int OpenRoad() const { return m_openRoad; }
    bool HoldsLock() const { return m_lockFd >= 0; }

    // The device file whose byte is the engine USB lock (the device found
    // last; "" before one was found).
    const std::string &LockFile() const { return m_node; }

private:
    int Find(LLDDeviceInfo *info, platform::usb::DeviceInfo *found);
    int TakeLock(const char *who, int *fd);
    int Context(platform::usb::Context **ctx);

    std::shared_ptr<platform::usb::Device> Dev(platform::usb::Endpoints *ep = nullptr) const;
    static int ChooseInterface(const platform::usb::DeviceInfo &found);

    std::unique_ptr<platform::usb::Context> m_ctx;
    // Swapped only under m_devLock; transfers hold their own reference, so
    // an abort or a close on another thread never finds it half gone.
    std::shared_ptr<platform::usb::Device> m_dev;
    mutable std::mutex m_devLock;
    std::atomic<bool> m_abortInterrupt{false};
    std::atomic<bool> m_interrupted{false};
    platform::usb::Endpoints m_ep;
    int m_iface = -1;
    uint16_t m_vid = 0, m_pid = 0;
    uint32_t m_locationId = 0;
    std::string m_node;
    bool m_located = false;
    int m_openRoad = 0;
    int m_lockFd = -1;
    std::atomic<uint32_t> m_timeout{120000};
    std::mutex m_lockMutex;
};

} // namespace swlld
