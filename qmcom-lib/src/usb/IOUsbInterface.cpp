#include "usb/IOUsbInterface.h"

#include "log/CFTrace.h"
#include "log/CLogger.h"
#include "product/TLProductSet.h"
#include "util/MonoClock.h"
#include "util/QMFunc.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

namespace {

namespace usb = platform::usb;

constexpr uint8_t kBulkOut = 0x01;
constexpr uint8_t kBulkIn = 0x81;
constexpr uint8_t kStatusRequestType = 0xC1;
constexpr uint32_t kRecvChunk = 4096;
// A request without a time-out of its own still must not block the send
// thread (and with it Close) for ever on a stuck device.
constexpr unsigned kDefaultTransferMs = 5000;

unsigned TransferTimeout(uint32_t requested) { return requested ? requested : kDefaultTransferMs; }

const char* UsbErrorText(usb::Error e) { return usb::errorName(e); }

// Library code of a failed transfer.
QMCOMError TransferError(usb::Error e)
{
    switch (e) {
    case usb::Error::NoMemory: return QM_OutOfMemory;
    case usb::Error::Io:
    case usb::Error::NoDevice: return QM_IOError;
    default: return QM_UsbTransferFailure;
    }
}

// ASCII copy as libusb's string reader gives it: other characters become '?'.
std::string Ascii(const std::string& utf8, size_t max)
{
    std::string out;
    for (size_t i = 0; i < utf8.size() && out.size() < max; ++i) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if ((c & 0xC0) != 0x80) {
            out += '?';
        }
    }
    return out;
}

bool IEquals(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string Lower(std::string s)
{
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

const char* Bool(uint32_t v) { return v ? "true" : "false"; }

}  // namespace

IOUsbInterface::IOUsbInterface(CLogger* logger) : IOHandler(ProtocolType_USB, this, logger), m_logger(logger) {}

IOUsbInterface::~IOUsbInterface() { IOHandler::Deinit(); }

IOUsbImpl::~IOUsbImpl()
{
    // The handler's threads call into this object: stop them before it goes.
    IOHandler::Deinit();
    m_device.reset();
    m_context.reset();
}

std::string IOUsbInterface::uri_encode(const std::string& text)
{
    static const char kPass[] = "-._~!#$&'()*+,/:;=?@[]";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || (c != 0 && std::strchr(kPass, c))) {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

bool IOUsbInterface::UriMatches(const char* uri, const std::string& modelName, const std::string& serial)
{
    if (!uri || modelName.empty() || serial.empty()) return false;
    std::string text(uri);
    std::string lower = Lower(text);
    if (lower.find(Lower(uri_encode(modelName))) == std::string::npos) return false;
    // The serial must be the whole value of the query's "serial" key: "12"
    // must not open the printer "123". A serial may itself hold '&' (it passes
    // the encoding unchanged), so the value up to the end also counts.
    size_t q = text.find('?');
    if (q == std::string::npos) return false;
    const std::string wanted = uri_encode(serial);
    for (size_t pos = lower.find("serial=", q); pos != std::string::npos; pos = lower.find("serial=", pos + 1)) {
        char before = text[pos - 1];
        if (before != '?' && before != '&') continue;
        std::string value = text.substr(pos + 7);
        if (IEquals(value, wanted)) return true;
        size_t amp = value.find('&');
        if (amp != std::string::npos && IEquals(value.substr(0, amp), wanted)) return true;
    }
    return false;
}

// ---- checked operations ----

QMCOMError IOUsbInterface::Init(uint32_t maxRecvSize)
{
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(this, m_logger, "IOUsbInterface", "Init", &ret);
    trace.call("MaxRecvSize: %u", maxRecvSize);
    if (maxRecvSize == 0) return ret = QM_InvalidDataSize;
    if (!m_initialized.TryLock()) return ret = QM_AlreadyInitialized;
    ret = Init_Impl(&trace, maxRecvSize);
    if (ret != QM_Success) m_initialized.TryUnlock();
    return ret;
}

QMCOMError IOUsbInterface::Deinit()
{
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(this, m_logger, "IOUsbInterface", "Deinit", &ret);
    trace.call();
    if (!m_initialized.TryUnlock()) return ret = QM_NotInitialized;
    return ret = Deinit_Impl(&trace);
}

QMCOMError IOUsbInterface::GetDeviceList(uint32_t& count, _USB_Device_st*& list)
{
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(this, m_logger, "IOUsbInterface", "GetDeviceList", &ret);
    trace.call();
    if (!m_initialized.State()) return ret = QM_NotInitialized;
    return ret = GetDeviceList_Impl(&trace, count, list);
}

QMCOMError IOUsbInterface::Open(const _USB_Device_Name_st* n)
{
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(this, m_logger, "IOUsbInterface", "Open", &ret);
    if (!n) {
        trace.call("USB_DeviceName: %p", static_cast<const void*>(n));
        return ret = QM_NullPointer;
    }
    char text[261];
    switch (n->Type) {
    case USBDeviceNameType_PORT:
        QMFunc::StrNcpy(text, 260, n->u.Name);
        trace.call("USB_DeviceName: { Size: %u, Monopolize: %s, Timeout: %u, LocationID: 0x%08x, Type: PORT, Name: %s }",
                   n->Size, Bool(n->Monopolize), n->Timeout, n->LocationID, text);
        break;
    case USBDeviceNameType_DEVICEPATH:
        QMFunc::StrNcpy(text, 260, n->u.DevicePath);
        trace.call("USB_DeviceName: { Size: %u, Monopolize: %s, Timeout: %u, LocationID: 0x%08x, Type: DEVICEPATH, "
                   "DevicePath: %s }",
                   n->Size, Bool(n->Monopolize), n->Timeout, n->LocationID, text);
        break;
    case USBDeviceNameType_VIDPID:
        trace.call("USB_DeviceName: { Size: %u, Monopolize: %s, Timeout: %u, LocationID: 0x%08x, Type: VIDPID, "
                   "VID: 0x%04x, PID: 0x%04x }",
                   n->Size, Bool(n->Monopolize), n->Timeout, n->LocationID, n->u.VIDPID.VID, n->u.VIDPID.PID);
        break;
    case USBDeviceNameType_URI:
        QMFunc::StrNcpy(text, 260, n->u.URI);
        trace.call("USB_DeviceName: { Size: %u, Monopolize: %s, Timeout: %u, LocationID: 0x%08x, Type: URI, URI: %s }",
                   n->Size, Bool(n->Monopolize), n->Timeout, n->LocationID, text);
        break;
    default:
        trace.call("USB_DeviceName: { Type: UNKNOWN }");
        break;
    }
    if (n->Size != sizeof(_USB_Device_Name_st)) return ret = QM_InvalidStructSize;
    if (!m_initialized.State()) return ret = QM_NotInitialized;
    if (!m_opened.TryLock()) return ret = QM_DeviceAlreadyOpened;
    ret = Open_Impl(&trace, n);
    if (ret != QM_Success) m_opened.TryUnlock();
    return ret;
}

namespace {

QMCOMError CopyName(IOUsbInterface* self, CLogger* logger, const char* op, const char* argName, char* buffer,
                    const char* stored, size_t max, bool initialized, bool opened)
{
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(self, logger, "IOUsbInterface", op, &ret);
    trace.call("%s: %p", argName, static_cast<void*>(buffer));
    if (!buffer) return ret = QM_NullPointer;
    if (!initialized) return ret = QM_NotInitialized;
    if (!opened) return ret = QM_DeviceNotOpen;
    size_t n = strnlen(stored, max);
    std::memcpy(buffer, stored, n);
    buffer[n] = '\0';
    return ret;
}

}  // namespace

QMCOMError IOUsbInterface::GetManufacturer(char* buffer)
{
    return CopyName(this, m_logger, "GetManufacturer", "pManufacturer", buffer, m_manufacturer, 126,
                    m_initialized.State(), m_opened.State());
}

QMCOMError IOUsbInterface::GetModelName(char* buffer)
{
    return CopyName(this, m_logger, "GetModelName", "pModelName", buffer, m_modelName, 128, m_initialized.State(),
                    m_opened.State());
}

QMCOMError IOUsbInterface::GetSerialNumber(char* buffer)
{
    return CopyName(this, m_logger, "GetSerialNumber", "pSerialNumber", buffer, m_serialNumber, 24,
                    m_initialized.State(), m_opened.State());
}

QMCOMError IOUsbInterface::Close()
{
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(this, m_logger, "IOUsbInterface", "Close", &ret);
    trace.call();
    if (!m_initialized.State()) return ret = QM_NotInitialized;
    if (!m_opened.TryUnlock()) return ret = QM_DeviceNotOpen;
    return ret = Close_Impl(&trace);
}

QMCOMError IOUsbInterface::Sync_Send(uint32_t timeout, uint32_t size, const char* data)
{
    QMCOMError ret = QM_Success;
    uint32_t uid = ++m_uid;
    CFTraceEnum trace(this, m_logger, "IOUsbInterface", "Sync_Send", &ret);
    trace.call("UID: %u, Timeout: %u, SendSize: %u, pSendData: %p", uid, timeout, size,
               static_cast<const void*>(data));
    if (size == 0) return ret = QM_InvalidDataSize;
    if (!data) return ret = QM_NullPointer;
    if (!m_initialized.State()) return ret = QM_NotInitialized;
    if (!m_opened.State()) return ret = QM_DeviceNotOpen;
    return ret = SendSync(timeout, size, data, uid);
}

QMCOMError IOUsbInterface::Sync_Recv(uint32_t timeout, uint32_t& size, char*& data)
{
    QMCOMError ret = QM_Success;
    uint32_t uid = ++m_uid;
    CFTraceEnum trace(this, m_logger, "IOUsbInterface", "Sync_Recv", &ret);
    trace.call("UID: %u, Timeout: %u, RecvSize: %u", uid, timeout, size);
    if (!m_initialized.State()) return ret = QM_NotInitialized;
    if (size > m_maxRecvSize) return ret = QM_SizeTooLong;
    if (!m_opened.State()) return ret = QM_DeviceNotOpen;
    return ret = RecvSync(timeout, size, data, uid);
}

QMCOMError IOUsbInterface::Async_Send(uint32_t timeout, uint32_t size, const char* data, QM_SendCallback callback,
                                      void* userdata, uint32_t& uid)
{
    QMCOMError ret = QM_Success;
    uid = ++m_uid;
    CFTraceEnum trace(this, m_logger, "IOUsbInterface", "Async_Send", &ret);
    trace.call("UID: %u, Timeout: %u, SendSize: %u, pSendData: %p, pCallback: %p, pUserdata: %p", uid, timeout,
               size, static_cast<const void*>(data), reinterpret_cast<void*>(callback), userdata);
    if (size == 0) return ret = QM_InvalidDataSize;
    if (!data) return ret = QM_NullPointer;
    if (!callback) return ret = QM_NullCallbackPointer;
    if (!m_initialized.State()) return ret = QM_NotInitialized;
    if (!m_opened.State()) return ret = QM_DeviceNotOpen;
    return ret = SendAsync(timeout, size, data, callback, userdata, uid);
}

QMCOMError IOUsbInterface::Async_Recv(uint32_t timeout, uint32_t size, QM_RecvCallback callback, void* userdata,
                                      uint32_t& uid)
{
    QMCOMError ret = QM_Success;
    uid = ++m_uid;
    CFTraceEnum trace(this, m_logger, "IOUsbInterface", "Async_Recv", &ret);
    trace.call("UID: %u, Timeout: %u, RecvSize: %u, pCallback: %p, pUserdata: %p", uid, timeout, size,
               reinterpret_cast<void*>(callback), userdata);
    if (!callback) return ret = QM_NullCallbackPointer;
    if (!m_initialized.State()) return ret = QM_NotInitialized;
    if (size > m_maxRecvSize) return ret = QM_SizeTooLong;
    if (!m_opened.State()) return ret = QM_DeviceNotOpen;
    return ret = RecvAsync(timeout, size, callback, userdata, uid);
}

QMCOMError IOUsbInterface::Sync_GetStatusInfo(uint32_t inputSize, const char* input, uint32_t timeout,
                                              uint32_t& statusSize, char*& statusData)
{
    QMCOMError ret = QM_Success;
    uint32_t uid = ++m_uid;
    CFTraceEnum trace(this, m_logger, "IOUsbInterface", "Sync_GetStatusInfo", &ret);
    trace.call("UID: %u, InputSize: %u, pInputData: %p, Timeout: %u, StatusSize: %u", uid, inputSize,
               static_cast<const void*>(input), timeout, statusSize);
    if (inputSize == 0 || statusSize == 0) return ret = QM_InvalidDataSize;
    if (!input) return ret = QM_NullPointer;
    if (!m_initialized.State()) return ret = QM_NotInitialized;
    if (!m_opened.State()) return ret = QM_DeviceNotOpen;
    return ret = Sync_GetStatusInfo_Impl(&trace, inputSize, input, timeout, statusSize, statusData, uid);
}

QMCOMError IOUsbInterface::Async_GetStatusInfo(uint32_t inputSize, const char* input, uint32_t statusSize,
                                               QM_StatusCallback callback, void* userdata)
{
    QMCOMError ret = QM_Success;
    uint32_t uid = ++m_uid;
    CFTraceEnum trace(this, m_logger, "IOUsbInterface", "Async_GetStatusInfo", &ret);
    trace.call("UID: %u, InputSize: %u, pInputData: %p, StatusSize: %u, pCallback: %p, pUserdata: %p", uid,
               inputSize, static_cast<const void*>(input), statusSize, reinterpret_cast<void*>(callback), userdata);
    if (inputSize == 0 || statusSize == 0) return ret = QM_InvalidDataSize;
    if (!input) return ret = QM_NullPointer;
    if (!callback) return ret = QM_NullCallbackPointer;
    if (!m_initialized.State()) return ret = QM_NotInitialized;
    if (!m_opened.State()) return ret = QM_DeviceNotOpen;
    return ret = Async_GetStatusInfo_Impl(&trace, inputSize, input, statusSize, callback, userdata, uid);
}

QMCOMError IOUsbInterface::Sync_GetStatusInfo_OEM(uint32_t inputSize, const char* input, uint32_t timeout,
                                                  uint32_t& statusSize, char*& statusData)
{
    QMCOMError ret = QM_Success;
    uint32_t uid = ++m_uid;
    CFTraceEnum trace(this, m_logger, "IOUsbInterface", "Sync_GetStatusInfo", &ret);
    trace.call("UID: %u, InputSize: %u, pInputData: %p, Timeout: %u, StatusSize: %u", uid, inputSize,
               static_cast<const void*>(input), timeout, statusSize);
    if (inputSize == 0) return ret = QM_InvalidDataSize;
    if (!input) return ret = QM_NullPointer;
    if (!m_initialized.State()) return ret = QM_NotInitialized;
    if (!m_opened.State()) return ret = QM_DeviceNotOpen;
    trace.info("Sync_GetStatusInfo_Impl --begin");
    ret = Sync_GetStatusInfo_Impl(&trace, inputSize, input, timeout, statusSize, statusData, uid);
    trace.info("Sync_GetStatusInfo_Impl --end");
    return ret;
}

// ---- status requests ----

QMCOMError IOUsbInterface::Sync_GetStatusInfo_Impl(CFTrace*, uint32_t inputSize, const char* input,
                                                   uint32_t timeout, uint32_t& statusSize, char*& statusData,
                                                   uint32_t uid)
{
    // wLength is 16 bits: a longer request could never be filled.
    if (statusSize > 0xFFFF) return QM_SizeTooLong;
    uint32_t wanted = statusSize;
    uint32_t got = 0;
    char* reply = nullptr;
    QMCOMError result = CtrlSync(timeout, inputSize, input, wanted, got, reply, uid);
    if (result == QM_Success) {
        statusSize = got;
        statusData = reply;
    }
    return result;
}

QMCOMError IOUsbInterface::Async_GetStatusInfo_Impl(CFTrace*, uint32_t inputSize, const char* input,
                                                    uint32_t statusSize, QM_StatusCallback callback, void* userdata,
                                                    uint32_t uid)
{
    if (statusSize > 0xFFFF) return QM_SizeTooLong;
    return CtrlAsync(0, inputSize, input, statusSize, callback, userdata, uid);
}

// ---- platform steps ----

QMCOMError IOUsbImpl::Init_Impl(CFTrace* trace, uint32_t maxRecvSize)
{
    usb::Error e = usb::createContext(m_context);
    if (e != usb::Error::Success || !m_context) {
        trace->error("libusb_init", "%s", UsbErrorText(e));
        m_context.reset();
        return QM_InitUsbFailed;
    }
    m_maxRecvSize = maxRecvSize;
    return QM_Success;
}

QMCOMError IOUsbImpl::Deinit_Impl(CFTrace*)
{
    m_context.reset();
    return QM_Success;
}

void IOUsbImpl::ReadStrings(CFTrace* trace, usb::Device& device, const usb::DeviceInfo& info,
                            std::string& manufacturer, std::string& model, std::string& serial, bool log)
{
    struct Item {
        uint8_t index;
        std::string* out;
        size_t max;
        const char* warn;
        const char* line;
    } items[] = {
        {info.iManufacturer, &manufacturer, 126, "libusb_get_string_descriptor_ascii_manufacturer", "Manufacturer: %s"},
        {info.iProduct, &model, 128, "libusb_get_string_descriptor_ascii_product", "ModelName: %s"},
        {info.iSerialNumber, &serial, 24, "libusb_get_string_descriptor_ascii_sn", "SerialNumber: %s"},
    };
    for (int pass = 0; pass < 2; ++pass) {
        bool missing = false;
        for (auto& it : items) {
            if (!it.out->empty()) continue;
            usb::Error e = usb::Error::NotFound;
            std::string text;
            if (it.index != 0) e = device.stringDescriptor(it.index, text);
            if (e == usb::Error::Success) {
                *it.out = Ascii(text, it.max);
                if (log) trace->info(it.line, it.out->c_str());
            } else {
                trace->warning(it.warn, "%s", UsbErrorText(e));
            }
            if (it.out->empty()) missing = true;
        }
        if (!missing || pass == 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

QMCOMError IOUsbImpl::GetDeviceList_Impl(CFTrace* trace, uint32_t& count, _USB_Device_st*& list)
{
    count = 0;
    list = nullptr;
    std::vector<usb::DeviceInfo> devices;
    usb::Error e = m_context->devices(devices);
    if (e != usb::Error::Success || devices.empty()) {
        trace->error("libusb_get_device_list", "%s", "get device list failed");
        return QM_Success;
    }
    for (const auto& info : devices) {
        bool supported = TLProductSet::GetInstance().IsSupportedPrinter(info.vendorId, info.productId);
        trace->info("SupportedDevice: %s, idVendor: 0x%04x, idProduct: 0x%04x", supported ? "true" : "false",
                    info.vendorId, info.productId);
        if (!supported) continue;
        std::unique_ptr<usb::Device> device;
        e = m_context->open(info, device);
        if (e != usb::Error::Success) {
            trace->warning("libusb_open", "%s", UsbErrorText(e));
            continue;
        }
        std::string manufacturer, model, serial;
        ReadStrings(trace, *device, info, manufacturer, model, serial, false);
        device.reset();

        _USB_Device_st rec;
        std::memset(&rec, 0, sizeof rec);
        rec.Size = sizeof rec;
        QMFunc::StrNcpy(rec.Manufacturer, 125, manufacturer.c_str());
        QMFunc::StrNcpy(rec.ModelName, 127, model.c_str());
        QMFunc::StrNcpy(rec.SerialNumber, 23, serial.c_str());
        rec.LocationID = info.locationId;
        std::string uri = "usb://" + uri_encode(manufacturer) + "/" + uri_encode(model) +
                          "?serial=" + uri_encode(serial);
        if (uri.size() > 255) uri.resize(255);
        std::memcpy(rec.URI, uri.data(), uri.size());
        rec.VID = info.vendorId;
        rec.PID = info.productId;
        trace->debug("Manufacturer: %s, ModelName: %s, SerialNumber: %s, LocationID: 0x%x, URI: %s", rec.Manufacturer,
                     rec.ModelName, rec.SerialNumber, rec.LocationID, rec.URI);

        int size = static_cast<int>(sizeof(_USB_Device_st) * (count + 1));
        auto* grown = static_cast<_USB_Device_st*>(QMCOM_Alloc(size));
        if (!grown) {
            trace->error("QMCOM_Alloc", "Size: %d", size);
            QMCOM_Free(list);
            list = nullptr;
            count = 0;
            return QM_OutOfMemory;
        }
        if (list) std::memcpy(grown, list, sizeof(_USB_Device_st) * count);
        grown[count] = rec;
        QMCOM_Free(list);
        list = grown;
        ++count;
    }
    return count ? QM_Success : QM_DeviceNotFound;
}

QMCOMError IOUsbImpl::Open_Impl(CFTrace* trace, const _USB_Device_Name_st* n)
{
    if (n->Type != USBDeviceNameType_VIDPID && n->Type != USBDeviceNameType_URI) return QM_InvalidDeviceNameType;
    std::vector<usb::DeviceInfo> devices;
    usb::Error e = m_context->devices(devices);
    if (e != usb::Error::Success || devices.empty()) {
        trace->error("libusb_get_device_list", "UsbDevCount: %d", static_cast<int>(devices.size()));
        Close_Impl(trace);
        return QM_DeviceNotFound;
    }
    // The URI is bounded by its field, whatever the caller left in it.
    char uri[261] = {};
    if (n->Type == USBDeviceNameType_URI) QMFunc::StrNcpy(uri, 260, n->u.URI);

    std::unique_ptr<usb::Device> chosen;
    for (const auto& info : devices) {
        bool supported = TLProductSet::GetInstance().IsSupportedPrinter(info.vendorId, info.productId);
        trace->info("SupportedDevice: %s, VID: 0x%04x, PID: 0x%04x", supported ? "true" : "false", info.vendorId,
                    info.productId);
        if (!supported) continue;
        std::unique_ptr<usb::Device> device;
        e = m_context->open(info, device);
        if (e != usb::Error::Success) {
            trace->warning("libusb_open", "%s", UsbErrorText(e));
            continue;
        }
        if (n->LocationID != 0 && n->LocationID != info.locationId) continue;
        std::string manufacturer, model, serial;
        ReadStrings(trace, *device, info, manufacturer, model, serial, true);
        bool match = n->Type == USBDeviceNameType_VIDPID
                         ? (n->u.VIDPID.VID == info.vendorId && n->u.VIDPID.PID == info.productId)
                         : UriMatches(uri, model, serial);
        if (!match) continue;
        QMFunc::StrNcpy(m_manufacturer, 126, manufacturer.c_str());
        QMFunc::StrNcpy(m_modelName, 128, model.c_str());
        QMFunc::StrNcpy(m_serialNumber, 24, serial.c_str());
        chosen = std::move(device);
        break;
    }
    if (!chosen) {
        Close_Impl(trace);
        return QM_DeviceNotFound;
    }
    m_device = std::move(chosen);

    if (n->Monopolize) {
        uint64_t remaining = n->Timeout;
        for (;;) {
            uint64_t start = qmclock::NowMs();
            e = m_device->claimInterface(0, true);
            if (e == usb::Error::Success) break;
            if (e != usb::Error::Busy) {
                trace->error("libusb_claim_interface", "%s", UsbErrorText(e));
                Close_Impl(trace);
                return QM_ClaimInterfaceFailed;
            }
            if (remaining == 0) {
                Close_Impl(trace);
                return QM_DeviceOccupied;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint64_t>(remaining, 100)));
            uint64_t elapsed = qmclock::NowMs() - start;
            remaining = elapsed >= remaining ? 0 : remaining - elapsed;
            if (remaining == 0) {
                Close_Impl(trace);
                return QM_DeviceOccupied;
            }
        }
        m_claimed.TryLock();
    }

    // With the interface claimed, a collector gathers what the printer sends from now on.
    QMCOMError r = IOHandler::Init(PoolFixed, m_maxRecvSize, m_claimed.State());
    if (r != QM_Success) {
        Close_Impl(trace);
        return r;
    }
    return QM_Success;
}

QMCOMError IOUsbImpl::Close_Impl(CFTrace* trace)
{
    // The handler first: waiting callers get 24, transfers in progress are aborted
    // and ended, so none uses the device once it is released.
    IOHandler::Deinit();
    if (m_device) {
        if (m_claimed.TryUnlock()) {
            usb::Error e = m_device->releaseInterface(0);
            if (e != usb::Error::Success) trace->warning("libusb_release_interface", "%s", UsbErrorText(e));
        }
        m_device.reset();
    }
    m_claimed.TryUnlock();
    // A closed connection may be opened again, even after a failed transfer.
    ClearBroken();
    return QM_Success;
}

void IOUsbImpl::AbortTransfers()
{
    std::shared_ptr<usb::Device> device = m_device;
    if (!device) return;
    device->abortPipe(kBulkOut);
    device->abortPipe(kBulkIn);
    device->abortPipe(0);
}

namespace {

// A step without a device: the handle was closed under the request.
IOStep NoDevice()
{
    IOStep s;
    s.sysError = -4;
    s.error = QM_IOError;
    return s;
}

IOStep StepOf(usb::Error e, size_t done)
{
    IOStep s;
    s.size = static_cast<uint32_t>(done);
    if (e == usb::Error::Success) return s;
    if (e == usb::Error::Aborted) {
        s.aborted = true;
        return s;
    }
    if (e == usb::Error::Timeout) {
        // Bytes moved before the time-out are progress; nothing moved is a stuck pipe.
        if (done > 0) return s;
        s.wouldBlock = true;
    }
    s.sysError = static_cast<int>(e);
    s.error = TransferError(e);
    return s;
}

}  // namespace

IOStep IOUsbImpl::Send_Impl(CFTrace* trace, const char* data, uint32_t size, uint32_t waitMs)
{
    std::shared_ptr<usb::Device> device = m_device;
    if (!device) return NoDevice();
    size_t done = 0;
    usb::Error e = device->bulkWrite(kBulkOut, reinterpret_cast<const uint8_t*>(data), size, &done,
                                     TransferTimeout(waitMs));
    IOStep s = StepOf(e, std::min<size_t>(done, size));
    if (s.Failed()) trace->error("libusb_bulk_send", "%s", UsbErrorText(e));
    return s;
}

IOStep IOUsbImpl::Ctrl_Impl(CFTrace* trace, const char* request, uint32_t requestSize, char* reply,
                            uint32_t replySize, uint32_t waitMs)
{
    std::shared_ptr<usb::Device> device = m_device;
    if (!device) return NoDevice();
    IOStep s;
    // The reply buffer was made with the request's length; never ask for more.
    if (replySize > 0xFFFF) {
        trace->error("libusb_control_transfer", "Length: %u", replySize);
        s.sysError = static_cast<int>(usb::Error::InvalidParam);
        s.error = QM_SizeTooLong;
        return s;
    }
    uint8_t requestByte = requestSize > 0 ? static_cast<uint8_t>(request[0]) : 0;
    // Only 0, 1 and 2 are sent by the library; a byte is taken as unsigned.
    uint16_t value = requestSize > 1 ? static_cast<uint8_t>(request[1]) : 0;
    size_t done = 0;
    usb::Error e = device->control(kStatusRequestType, requestByte, value, 0, reinterpret_cast<uint8_t*>(reply),
                                   static_cast<uint16_t>(replySize), &done, TransferTimeout(waitMs));
    if (e == usb::Error::Aborted) {
        s.aborted = true;
        return s;
    }
    if (e != usb::Error::Success) {
        trace->error("libusb_control_transfer", "%s", UsbErrorText(e));
        s.sysError = static_cast<int>(e);
        s.error = TransferError(e);
        return s;
    }
    if (done == 0) {
        trace->error("libusb_control_transfer", "%s", UsbErrorText(usb::Error::Io));
        s.sysError = -1;
        s.error = QM_IOError;
        return s;
    }
    s.size = static_cast<uint32_t>(std::min<size_t>(done, replySize));
    return s;
}

IOStep IOUsbImpl::Recv_Impl(CFTrace* trace, char* buffer, uint32_t capacity, uint32_t waitMs)
{
    std::shared_ptr<usb::Device> device = m_device;
    if (!device) return NoDevice();
    size_t done = 0;
    uint32_t chunk = std::min(capacity, kRecvChunk);
    usb::Error e = device->bulkRead(kBulkIn, reinterpret_cast<uint8_t*>(buffer), chunk, &done, waitMs ? waitMs : 1);
    // An idle printer: the step ends by its time-out with nothing, which is no fault.
    if (e == usb::Error::Timeout) e = usb::Error::Success;
    IOStep s = StepOf(e, std::min<size_t>(done, chunk));
    if (s.size == 0 && !s.Failed() && !s.aborted) s.wouldBlock = true;
    if (s.Failed()) trace->error("libusb_bulk_recv", "%s", UsbErrorText(e));
    return s;
}
