// A printer on USB: its ids, its string descriptors, the device URI and the
// UUID made from its serial number.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "QMCOM/Code/Public/QMCPrinter.h"
#include "platform/dispatch/dispatch.h"

namespace qmc {

class QMCUSBPrinter : public QMCPrinter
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

private:
    std::mutex deviceLock_;
    std::mutex queueMutex_;
    platform::dispatch::Queue queue_;
};

} // namespace qmc
