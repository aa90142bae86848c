// USB top layer: a printer connection handle over the USB transport, status
// blocks read by vendor control request (raw or decoded by the model's module),
// the caller-described status request and the ACL exchange over USB.
#pragma once

#include "qmcom.h"

// Receive store of every top-layer connection (4 MiB).
constexpr uint32_t kTopLayerRecvStore = 4194304;

class CFTrace;
class CLogger;
class CModuleLib;

class TLUsbInterface {
public:
    explicit TLUsbInterface(CLogger* logger);
    virtual ~TLUsbInterface();
    TLUsbInterface(const TLUsbInterface&) = delete;
    TLUsbInterface& operator=(const TLUsbInterface&) = delete;

    QMCOMError Open(const _USB_Device_Name_st* name);
    QMCOMError Close();
    const char* GetManufacturer() const { return m_manufacturer; }
    const char* GetModelName() const { return m_modelName; }
    const char* GetSerialNumber() const { return m_serialNumber; }
    QMCOMError LoadModule();
    void UnloadModule();
    bool HasModule() const { return m_module != nullptr; }

    QMCOMError Sync_Send(uint32_t timeout, _QM_Packet_st* packet);
    QMCOMError Sync_Recv(uint32_t timeout, _QM_Packet_st* packet);
    QMCOMError Async_Send(uint32_t timeout, _QM_Packet_st* packet, QM_SendCallback callback, void* userdata);
    QMCOMError Async_Recv(uint32_t timeout, uint32_t size, QM_RecvCallback callback, void* userdata);

    QMCOMError CheckModule(bool noConfiguredSize, StatusParseFormat format);
    QMCOMError RepareStatusParams(CFTrace* trace, StatusType status, uint32_t& inputSize, char*& input,
                                  int& statusSize);
    QMCOMError Sync_GetStatusInfo(CFTrace* trace, StatusType status, bool checkSize, uint32_t timeout,
                                  StatusParseFormat format, _QM_Packet_st* info);
    QMCOMError Async_GetStatusInfo(CFTrace* trace, StatusType status, bool checkSize, StatusParseFormat format,
                                   QM_StatusCallback callback, void* userdata);
    QMCOMError Sync_GetStatusInfo_OEM(CFTrace* trace, _Data_Packet_st* input, _QM_Packet_st* info);

    static void StatusCallback(QMCOMError error, StatusParseFormat format, uint32_t size, const char* data,
                               void* userdata);

private:
    int ConfiguredSize(StatusType status);

    CLogger* m_logger;
    IO_HANDLE m_connection = nullptr;
    char m_manufacturer[127] = {};
    char m_modelName[129] = {};
    char m_serialNumber[25] = {};
    CModuleLib* m_module = nullptr;
};
