// A printer on USB: its ids, its string descriptors, the device URI and the
// UUID made from its serial number; its information and ACL requests, by the
// communication library or by the framework's own device access.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "QMCOM/Code/Public/QMCCallbacks.h"
#include "QMCOM/Code/Public/QMCPrinter.h"
#include "platform/dispatch/dispatch.h"
#include "platform/usb/usb.h"

namespace qmc {

// A vendor control request as the caller describes it (also the
// usb_request_parameters key of product.cfg).
struct usb_request_parameters
{
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;
};

// Printers live in std::shared_ptr (every initialiser hands one out): the
// asynchronous requests keep their printer alive until they have answered.
class QMCUSBPrinter : public QMCPrinter, public std::enable_shared_from_this<QMCUSBPrinter>
{
    QMC_PROPERTY(uint16_t, VID, setVID)
    QMC_PROPERTY(uint16_t, PID, setPID)
    QMC_PROPERTY(uint32_t, locationID, setLocationID)
    QMC_PROPERTY(std::string, manufacturer, setManufacturer)
    QMC_PROPERTY(std::string, product, setProduct)
    QMC_PROPERTY(std::string, serialNumber, setSerialNumber)
public:
    // A record for a print queue's device URI. When the URI has the form
    // "usb://<manufacturer>/<product>?serial=<serial>[&...]" the three parts,
    // percent-decoded, fill the string properties (a part with a bad escape
    // stays empty). Any other text still gives a record with only its URI.
    static std::shared_ptr<QMCUSBPrinter> initWithURI(const std::string &uri);

    // A record with the three ids set and nothing else.
    static std::shared_ptr<QMCUSBPrinter> initWithVID(uint16_t vid, uint16_t pid, uint32_t locationID);

    // A record with the three strings set; when all three are given the URI
    // is built from them (manufacturer and product path-encoded, serial
    // number query-encoded). printerType, SN and UUID stay empty.
    static std::shared_ptr<QMCUSBPrinter> initWithManufacturer(const std::optional<std::string> &manufacturer,
        const std::optional<std::string> &product, const std::optional<std::string> &serialNumber);

    // "usb://<manufacturer>/<product>?serial=<serial>": percent escapes are
    // decoded until nothing changes, then the text is encoded once, so an
    // already encoded name gives the same URI as the plain one. An absent
    // part reads "(null)". nullopt when an escape is invalid.
    static std::optional<std::string> _URIFromManufacturer(const std::optional<std::string> &manufacturer,
        const std::optional<std::string> &product, const std::optional<std::string> &serialNumber);

    // UUID text from a serial number of 1 to 16 UTF-16 units: the low bytes of
    // the units, right-aligned in 16 bytes, as upper-case 8-4-4-4-12 text.
    // nullopt (and a system-log line) for any other serial number.
    static std::optional<std::string> _UUIDFromSN(const std::string &serialNumber);

    nlohmann::ordered_json describe() const override;

    // Serialises access to the device.
    std::mutex &deviceLock() { return deviceLock_; }
    // The printer's own serial queue, made on first use.
    platform::dispatch::Queue queue();

    // ---- PrinterInfo (QMCUSBPrinter+PrinterInfo.cpp) ----
    // Information callbacks are called exactly once per started request:
    // on the global queue for the library road, on queue() for control
    // requests. infoType: 0 raw bytes, 1 static, 2 dynamic.

    // initWithURI, then getPrinterInfoWithInfoType.
    static void getPrinterInfoWithURI(const std::string &uri, uint64_t infoType, QMCInfoCallback callback);
    // The library's status request (TL_USB_GetStatusInfo, 2000 ms): JSON
    // (format 2) for infoType 1 and 2, raw bytes (format 1) for 0. A printer
    // without ids, URI or string descriptors is answered with
    // InvalidDeviceNameType (18) and nothing is started.
    void getPrinterInfoWithInfoType(uint64_t infoType, QMCInfoCallback callback);
    // initWithURI, then IOKit_getPrinterInfoWithInfoType.
    static void IOKit_getPrinterInfoWithURI(const std::string &uri, uint64_t infoType, QMCInfoCallback callback);
    // The fixed request 0xC1 / bRequest 1 (static) or 0 (any other type) /
    // 512 bytes / 2000 ms on the framework's own device access, decoded by
    // the model module of the printer's product: JSON (2), else raw (1).
    void IOKit_getPrinterInfoWithInfoType(uint64_t infoType, QMCInfoCallback callback);
    // The caller's request through the library (2000 ms); every non-empty
    // reply is reported as format 2. printerType is only logged.
    static void getPrinterInfoWithURI(const std::string &uri, const usb_request_parameters &parameters,
        uint64_t infoType, const std::string &printerType, QMCInfoCallback callback);
    // The caller's request on the framework's device access (2000 ms); for
    // infoType 1 and 2 decoded with printerType (empty: the printer's
    // product), else or when decoding fails the raw bytes.
    static void IOKit_getPrinterInfoWithURI(const std::string &uri, const usb_request_parameters &parameters,
        uint64_t infoType, const std::string &printerType, QMCInfoCallback callback);
    // One control request on queue(): the reply as raw bytes (format 1).
    // Requests longer than the 512-byte reply buffer are refused with
    // SizeTooLong (26); no device 22, device not opened 36, nothing back 5.
    void IOKit_send_EP0_bmRequestType(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
        uint16_t wLength, uint32_t timeoutMs, QMCInfoCallback callback);
    // One request through the library on queue() (TL_USB_Filter_GetStatusInfo_
    // Request_Command, 2000 ms whatever `timeoutMs` says), answered as JSON.
    void send_EP0_bmRequestType(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
        uint16_t wLength, uint32_t timeoutMs, uint64_t infoType, QMCInfoCallback callback);
    // JSON text of a raw status block made by the model module of
    // printerType (a device_name of product.cfg); nullopt when the model,
    // its module or its text is missing, or the block is shorter than the
    // module's size for the type. The module is loaded for this call only.
    static std::optional<Bytes> decodeDataFromRAW(const Bytes &raw, uint64_t infoType, const std::string &printerType);

    // ---- ACL (QMCUSBPrinter+ACL.cpp) ----
    // One ACL command packet out, the reply's head and data back through the
    // callbacks; `timeoutMs` is the budget of the whole exchange. They return
    // at once; the library road works on the global queue, the framework's
    // own road (IOKit_) on queue(). Errors reach the data callback.
    static void sendACLWithURI(const std::string &uri, const Bytes &data, uint32_t timeoutMs,
        QMC_ACLHeadCallback headCallback, QMC_ACLDataCallback dataCallback);
    static void sendACLWithURI(const std::string &uri, const Bytes &data, uint32_t headSize, uint32_t timeoutMs,
        QMC_ACLHeadCallback headCallback, QMC_ACLDataCallback dataCallback);
    static void IOKit_sendACLWithURI(const std::string &uri, const Bytes &data, uint32_t timeoutMs,
        QMC_ACLHeadCallback headCallback, QMC_ACLDataCallback dataCallback);
    static void IOKit_sendACLWithURI(const std::string &uri, const Bytes &data, uint32_t headSize, uint32_t timeoutMs,
        QMC_ACLHeadCallback headCallback, QMC_ACLDataCallback dataCallback);
    void sendACLWithData(
        const Bytes &data, uint32_t timeoutMs, QMC_ACLHeadCallback headCallback, QMC_ACLDataCallback dataCallback);
    void sendACLWithData(const Bytes &data, uint32_t headSize, uint32_t timeoutMs, QMC_ACLHeadCallback headCallback,
        QMC_ACLDataCallback dataCallback);
    void IOKit_sendACLWithData(
        const Bytes &data, uint32_t timeoutMs, QMC_ACLHeadCallback headCallback, QMC_ACLDataCallback dataCallback);
    void IOKit_sendACLWithData(const Bytes &data, uint32_t headSize, uint32_t timeoutMs,
        QMC_ACLHeadCallback headCallback, QMC_ACLDataCallback dataCallback);

    // ---- QM_IOKit: the framework's own device access ----
    // (Code/Private/QMCUSBPrinter+QM_IOKit.cpp) For the framework's requests:
    // synchronous, run on queue(); nothing stays open between exchanges.
    // Errors are platform::usb codes: domain errorName(), code the number.

    // Finds the device by ids and location, else by product and serial
    // number, fills the missing identity fields and obtains the device and
    // its printer-class interface. false only when those cannot be obtained
    // (also true when no device matched: the next open then fails).
    bool initDevicAndInterface();
    // Opens the listed device and finds its printer-class interface, in up
    // to five attempts; NoDevice after the fifth.
    platform::usb::Error getInterfaceWithIterator(const platform::usb::DeviceInfo &device);
    // Takes the printer interface for this process (the kernel's printer
    // driver is detached). While another client holds it: waits 100, 200,
    // 400, 800 and 1600 ms, looking the device up again each time; it is
    // never reset (that would end the other client's work). openError() says
    // why the last openDevice failed (Busy: another client still holds it).
    bool openDevice();
    platform::usb::Error openError() const { return openError_; }
    // The same, keeping the device handle between the waits.
    bool openInterface();
    bool closeDevice();
    bool closeInterface();
    // Bulk OUT and IN endpoints of the printer interface and their packet sizes.
    void getNumEndpoints();
    // Reads an endpoint's status and clears a stall.
    void checkPipe(uint8_t pipe);
    // One control request with up to three tries (a stall aborts the default
    // pipe, else resets the device, before the next). The bytes that came
    // back, nullopt when none or on failure; wLength above 512 is refused.
    std::optional<Bytes> requestTO_bmRequestType(
        uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint16_t wLength, uint32_t timeoutMs);
    // requestTO with 0xC1, wValue = high * 256 + low, wIndex 0, wLength 512.
    std::optional<Bytes> sendEP0RequestWithRequest(uint8_t request, uint8_t wValueH, uint8_t wValueL, uint32_t timeoutMs);
    // Writes data to the bulk OUT endpoint in packets of its maximum size
    // within one budget; stalls are cleared and a packet is tried again.
    bool sendData(const Bytes &data, uint32_t timeoutMs, std::optional<QMCError> *error);
    // Reads the bulk IN endpoint one packet at a time until a short packet,
    // the budget's end or an error; the bytes read (empty: none), with the
    // error when there was one. `size` only guards against 0; 0xFFFFFFFF
    // drains quietly (no failure lines, no second try).
    Bytes readWithDataSize(uint32_t size, uint32_t timeoutMs, std::optional<QMCError> *error);

    uint8_t mBulkOutPipe() const { return mBulkOutPipe_; }
    uint8_t mBulkInPipe() const { return mBulkInPipe_; }
    uint16_t mBulkOutPipeMaxPacketSize() const { return mBulkOutPipeMaxPacketSize_; }
    uint16_t mBulkInPipeMaxPacketSize() const { return mBulkInPipeMaxPacketSize_; }
    bool hasDeviceInterface() const { return deviceInterface_ != nullptr; }
    bool hasInterfaceInterface() const { return interfaceInterface_.has_value(); }

private:
    // Claims the printer interface (kernel driver detached) unless held already.
    platform::usb::Error seizeInterface();
    // seizeInterface, waiting 100, 200, 400, 800 and 1600 ms while another
    // client holds the interface; `again` readies the next try and says
    // whether the device is still there (nullopt when it is not).
    std::optional<platform::usb::Error> seizeWaitingForOthers(const char *call, const std::function<bool()> &again);

    std::mutex deviceLock_;
    std::mutex queueMutex_;
    platform::dispatch::Queue queue_;

    // Device access state, used on queue() only.
    std::unique_ptr<platform::usb::Context> usbContext_;
    std::unique_ptr<platform::usb::Device> deviceInterface_;
    std::optional<uint8_t> interfaceInterface_; // number of the printer-class interface
    bool interfaceClaimed_ = false;
    platform::usb::Error openError_ = platform::usb::Error::Success;
    uint8_t mBulkOutPipe_ = 0;
    uint16_t mBulkOutPipeMaxPacketSize_ = 0;
    uint8_t mBulkInPipe_ = 0;
    uint16_t mBulkInPipeMaxPacketSize_ = 0;
};

} // namespace qmc
