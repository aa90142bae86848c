// The scan engine's C interface as the scan device calls it. The default
// goes straight to the lld_ functions; tests hand ScanL an engine of their
// own to play statuses the simulator cannot.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "ScanLLD.h"

namespace scannermanager {

// A pause that a cancel ends early (from any thread).
class CancelWait {
public:
    // Waits up to ms; true when cancelled (before or during the wait).
    bool waitFor(unsigned ms);
    void setCancelled(bool cancelled);
    bool cancelled() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_cancelled = false;
};

class LldEngine {
public:
    virtual ~LldEngine() = default;
    virtual int openDevice(LLDDeviceInfo *info, LLDHandle *handle) { return lld_open_device(info, handle); }
    virtual int closeDevice(LLDHandle h) { return lld_close_device(h); }
    virtual int getAdfStatus(LLDHandle h, uint8_t *status) { return lld_get_adf_status(h, status); }
    virtual int setScanParam(LLDHandle h, LLDScanParam *p) { return lld_set_scan_param(h, p); }
    virtual int startScan(LLDHandle h) { return lld_start_scan(h); }
    virtual int readScan(LLDHandle h, uint8_t *buffer, uint32_t size, uint32_t *length, uint8_t *pageEnd,
                         uint8_t *jobEnd) {
        return lld_read_scan(h, buffer, size, length, pageEnd, jobEnd);
    }
    virtual int endScan(LLDHandle h) { return lld_end_scan(h); }
    virtual int cancelScan(LLDHandle h) { return lld_cancel_scan(h); }
    virtual int readUsbInterrupt(LLDHandle h, uint8_t *buffer) { return lld_read_usb_interrupt(h, buffer); }
    virtual int abortUsbInterrupt(LLDHandle h) { return lld_abort_usb_interrupt(h); }
    // The pause between two open attempts while the engine answers busy;
    // a cancel ends it early.
    virtual void pauseMs(unsigned ms, CancelWait &cancel);

    // The engine itself.
    static LldEngine &engine();
};

} // namespace scannermanager
