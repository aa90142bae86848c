// IScanner: the scanner object behind an lld_ handle. Each scanner class
// (chosen by platform type in lld_open_device) implements these operations;
// an operation a class does not implement answers "not supported" (31).
#pragma once

#include <cstdint>

#include "ScanLLD.h"

namespace swlld {

class IScanner {
public:
    virtual ~IScanner() = default;

    virtual int Open(LLDDeviceInfo *info) = 0;
    virtual int Close() = 0;
    virtual int LockScanner() { return ERROR_NotSupport; }
    virtual int UnlockScanner() { return ERROR_NotSupport; }
    virtual int SetScanParameter(int /*resX*/, int /*resY*/, int /*colorMode*/, int /*startX*/,
                                 int /*startY*/, int /*endX*/, int /*endY*/, int /*unused*/,
                                 int /*scanSrc*/) { return ERROR_NotSupport; }
    virtual int GetImageSize(uint32_t * /*pixels*/, uint32_t * /*lines*/) { return ERROR_NotSupport; }
    virtual int SetScanParameter(LLDScanParam *param) = 0;
    virtual int GetScanParameter(LLDScanParam *param) = 0;
    virtual int GetDeviceAbility(void * /*ability*/) { return ERROR_NotSupport; }
    virtual int StartScan() = 0;
    virtual int AbortScan() = 0;
    virtual int ReadScanData(uint8_t *buffer, uint32_t size, uint32_t *count) = 0;
    virtual int CancelScan() { return ERROR_NotSupport; }
    virtual int CheckNextPage() { return ERROR_NotSupport; }
    virtual int GetADFStatus() = 0;
    virtual int ResetTimeOut() { return ERROR_NotSupport; }
    virtual int LapControl(uint8_t /*on*/) { return ERROR_NotSupport; }
    virtual int SetSerialNumber(uint8_t *, uint16_t) { return ERROR_NotSupport; }
    virtual int GetSerialNumber(uint8_t *, uint16_t) { return ERROR_NotSupport; }
    virtual int SetSleepMode(uint16_t, uint16_t, uint16_t) { return ERROR_NotSupport; }
    virtual int GetSleepMode(uint16_t *, uint16_t *, uint16_t *) { return ERROR_NotSupport; }
    virtual int SetLanguage(uint32_t) { return ERROR_NotSupport; }
    virtual int GetLanguage(uint8_t *) { return ERROR_NotSupport; }
    virtual int CheckVersion(uint8_t *) { return ERROR_NotSupport; }
    virtual int GetFWVersion(uint8_t *, uint16_t) { return ERROR_NotSupport; }
    virtual int SetPIDVID(uint16_t, uint16_t) { return ERROR_NotSupport; }
    virtual int GetPIDVID(uint16_t *, uint16_t *) { return ERROR_NotSupport; }
    virtual int SetOemName(uint8_t *, uint16_t) { return ERROR_NotSupport; }
    virtual int GetOemName(uint8_t *, uint16_t) { return ERROR_NotSupport; }
    virtual int GetDeviceInfo(uint32_t *, uint32_t *) { return ERROR_NotSupport; }
    virtual int SetTime(uint16_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) { return ERROR_NotSupport; }
    virtual int GetTime(uint16_t *, uint8_t *, uint8_t *, uint8_t *, uint8_t *, uint8_t *) {
        return ERROR_NotSupport;
    }
    virtual int CmdWrite(uint8_t *, uint32_t) { return ERROR_NotSupport; }
    virtual int CmdRead(uint8_t *, uint32_t) { return ERROR_NotSupport; }
    virtual int SetScanCallBackFun(LLDScanCallback, void *) { return ERROR_NotSupport; }
    virtual int ReadUsbInterrupt(uint8_t *buffer) = 0;
    virtual int AbortUsbInterrupt() = 0;
    virtual int Scan() { return ERROR_NotSupport; }
    virtual int GetImageDimension(uint32_t *, uint32_t *) { return ERROR_NotSupport; }
    virtual int Reserved41() { return 0; }
};

} // namespace swlld
