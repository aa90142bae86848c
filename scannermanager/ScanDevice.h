// The scan device: the scanner manager's view of one scanner. ScanDevice is
// the abstract class; ScanL drives the scan engine through its lld_
// interface: it opens the engine device, turns a ScanSetting into the
// engine's parameters, runs one job and reports every step as a scan phase,
// reads button events and maps engine statuses to results 501..520.
#pragma once

#include <atomic>
#include <cstdint>

#include "scannermanager/LldEngine.h"
#include "scannermanager/ScanTypes.h"
#include "scannermanager/ScannerModelTable.h"
#include "scannermanager/common/Device.h"

namespace scannermanager {

class ScanDevice {
public:
    // `device` is the scanner manager's transport (not owned), `row` the model.
    ScanDevice(Device *device, const Struct_DeviceInfo *row);
    virtual ~ScanDevice();
    ScanDevice(const ScanDevice &) = delete;
    ScanDevice &operator=(const ScanDevice &) = delete;

    virtual int attach(const char *uri);
    virtual int detach();
    virtual int open(const char *uri);
    virtual int close();
    virtual int getADFStatus(int *status) = 0;
    virtual int startScan() = 0;
    virtual int endScan() = 0;
    // Zeroes the job, copies the setting and computes the window.
    virtual int setParam(const ScanSetting *setting);
    virtual int readScan(ScanPhaseCallback callback, void *context) = 0;
    // May be called from any thread.
    virtual int setCancel(int flag);
    virtual int scan(const ScanSetting *setting, ScanPhaseCallback callback, void *context) = 0;
    virtual int readInterrupt(ScanInterruptPara *para) = 0;
    // Ends a waiting readInterrupt from another thread.
    virtual int abortInterrupt();
    virtual bool canListen(ScanEventCallback callback, void *context);
    // Clamps the window to the scan area and fills the job's geometry;
    // 514 when the disk cannot take three times the page, -1 without records.
    virtual int computeWindow(ScanSetting *setting, ScanJob *job, const Struct_DeviceInfo *row);
    virtual int mapError(int status);

    ScanDataBlock *dataBlock() { return &block; }
    ScanJob *scanJob() { return &job; }
    const Struct_DeviceInfo *model() const { return row; }

protected:
    Device *device;
    std::atomic<int> cancelFlag{0};
    ScanJob job{};
    ScanDataBlock block{};
    const Struct_DeviceInfo *row;
};

class ScanL : public ScanDevice {
public:
    ScanL(Device *device, const Struct_DeviceInfo *row, LldEngine &engine = LldEngine::engine());
    ~ScanL() override;

    int attach(const char *uri) override;
    int open(const char *uri) override;
    int close() override;
    int getADFStatus(int *status) override;
    int startScan() override;
    int endScan() override;
    int setParam(const ScanSetting *setting) override;
    int readScan(ScanPhaseCallback callback, void *context) override;
    int scan(const ScanSetting *setting, ScanPhaseCallback callback, void *context) override;
    int readInterrupt(ScanInterruptPara *para) override;
    int abortInterrupt() override;
    bool canListen(ScanEventCallback callback, void *context) override;
    int computeWindow(ScanSetting *setting, ScanJob *job, const Struct_DeviceInfo *row) override;
    int mapError(int status) override;
    int setCancel(int flag) override;

    // The engine parameters of the last setParam (for inspection).
    const LLDScanParam &lastParam() const { return m_param; }

private:
    LldEngine &m_engine;
    CancelWait m_cancelWait; // set with the cancel flag; ends open's waits
    std::atomic<LLDHandle> m_handle{nullptr};
    LLDScanParam m_param{};
};

// A ScanL for a supported model name, or null for an unknown one. The
// caller owns it.
ScanDevice *newScanDevice(Device *device, const char *name);

// The engine paper code for a ScanSetting (paperSize 26 looks the window up).
uint32_t enginePaperCode(const ScanSetting &setting);

} // namespace scannermanager
