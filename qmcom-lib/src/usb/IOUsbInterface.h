// The library's connection to one USB printer: lists the supported printers,
// opens one by ids or by URI (optionally at one USB location), claims its
// interface 0 for exclusive use, moves data over the bulk pipes and reads
// status blocks with vendor control requests. Runs on platform/usb, so the
// same code drives libusb and the simulated bus.
#pragma once

#include "base/CLock.h"
#include "io/IOHandler.h"
#include "platform/usb/usb.h"
#include "tcp/IOInterface.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class IOUsbInterface : public IOInterface, public IOHandler {
public:
    explicit IOUsbInterface(CLogger* logger);
    ~IOUsbInterface() override;

    QMCOMError Init(uint32_t maxRecvSize);
    QMCOMError Deinit();
    QMCOMError GetDeviceList(uint32_t& count, _USB_Device_st*& list);
    QMCOMError Open(const _USB_Device_Name_st* name);
    QMCOMError GetManufacturer(char* buffer);
    QMCOMError GetModelName(char* buffer);
    QMCOMError GetSerialNumber(char* buffer);
    QMCOMError Close();
    QMCOMError Sync_Send(uint32_t timeout, uint32_t size, const char* data);
    QMCOMError Sync_Recv(uint32_t timeout, uint32_t& size, char*& data);
    QMCOMError Async_Send(uint32_t timeout, uint32_t size, const char* data, QM_SendCallback callback,
                          void* userdata, uint32_t& uid);
    QMCOMError Async_Recv(uint32_t timeout, uint32_t size, QM_RecvCallback callback, void* userdata,
                          uint32_t& uid);
    QMCOMError Sync_GetStatusInfo(uint32_t inputSize, const char* input, uint32_t timeout, uint32_t& statusSize,
                                  char*& statusData);
    QMCOMError Async_GetStatusInfo(uint32_t inputSize, const char* input, uint32_t statusSize,
                                   QM_StatusCallback callback, void* userdata);
    QMCOMError Sync_GetStatusInfo_OEM(uint32_t inputSize, const char* input, uint32_t timeout,
                                      uint32_t& statusSize, char*& statusData);

    virtual QMCOMError Init_Impl(CFTrace* trace, uint32_t maxRecvSize) = 0;
    virtual QMCOMError Deinit_Impl(CFTrace* trace) = 0;
    virtual QMCOMError GetDeviceList_Impl(CFTrace* trace, uint32_t& count, _USB_Device_st*& list) = 0;
    virtual QMCOMError Open_Impl(CFTrace* trace, const _USB_Device_Name_st* name) = 0;
    virtual QMCOMError Close_Impl(CFTrace* trace) = 0;
    QMCOMError Sync_GetStatusInfo_Impl(CFTrace* trace, uint32_t inputSize, const char* input, uint32_t timeout,
                                       uint32_t& statusSize, char*& statusData, uint32_t uid);
    QMCOMError Async_GetStatusInfo_Impl(CFTrace* trace, uint32_t inputSize, const char* input,
                                        uint32_t statusSize, QM_StatusCallback callback, void* userdata,
                                        uint32_t uid);

    // Percent-encoding of URI parts: unreserved and reserved characters pass.
    static std::string uri_encode(const std::string& text);
    // Whether a selector URI names this device: the encoded model name appears
    // in it and its serial query value equals the encoded serial (ignoring case).
    static bool UriMatches(const char* uri, const std::string& modelName, const std::string& serial);

protected:
    CLogger* m_logger;
    std::atomic<uint32_t> m_uid{0};
    CAtomicLock m_initialized;
    CAtomicLock m_opened;
    CAtomicLock m_claimed;
    uint32_t m_maxRecvSize = 0;
    char m_manufacturer[127] = {};
    char m_modelName[129] = {};
    char m_serialNumber[25] = {};
};

class IOUsbImpl : public IOUsbInterface {
public:
    explicit IOUsbImpl(CLogger* logger) : IOUsbInterface(logger) {}
    ~IOUsbImpl() override;

    int TransportFd() override { return -1; }
    IOStep Send_Impl(CFTrace* trace, const char* data, uint32_t size, uint32_t waitMs) override;
    IOStep Recv_Impl(CFTrace* trace, char* buffer, uint32_t capacity, uint32_t waitMs) override;
    IOStep Ctrl_Impl(CFTrace* trace, const char* request, uint32_t requestSize, char* reply, uint32_t replySize,
                     uint32_t waitMs) override;
    void AbortTransfers() override;
    QMCOMError Init_Impl(CFTrace* trace, uint32_t maxRecvSize) override;
    QMCOMError Deinit_Impl(CFTrace* trace) override;
    QMCOMError GetDeviceList_Impl(CFTrace* trace, uint32_t& count, _USB_Device_st*& list) override;
    QMCOMError Open_Impl(CFTrace* trace, const _USB_Device_Name_st* name) override;
    QMCOMError Close_Impl(CFTrace* trace) override;

private:
    // Reads the three strings (two passes, 50 ms apart) into the given buffers.
    void ReadStrings(CFTrace* trace, platform::usb::Device& device, const platform::usb::DeviceInfo& info,
                     std::string& manufacturer, std::string& model, std::string& serial, bool log);

    std::unique_ptr<platform::usb::Context> m_context;
    // Held by each transfer while it uses the device; Close lets it go after the
    // handler has stopped, so no transfer outlives the handle.
    std::shared_ptr<platform::usb::Device> m_device;
};
