// The USB printer search of the server: a listener thread per search that
// keeps a QMCUSBPrinter for every attached device the vendor/product filter
// accepts, and reports the list whenever devices come or go.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "QMCOM/Code/Private/QMCCommon.h"
#include "platform/usb/usb.h"

namespace qmc {

struct QMCUSBSearchOptions
{
    // The USB back end of a search (libusb, or the simulated bus when
    // KELMAR_USB_SIM is set).
    std::function<platform::usb::Error(std::unique_ptr<platform::usb::Context> &)> openContext
        = platform::usb::createContext;
    // When nothing was found by then, the delegate hears of an empty list
    // once; never before the devices attached at the start are enumerated.
    std::chrono::milliseconds emptyReportDelay {2000};
    // Runs the empty-list check after the delay: a timer on the global queue
    // when null; tests run the check when they choose.
    std::function<void(std::chrono::milliseconds, std::function<void()>)> scheduleEmptyReport;
};

class QMCUSBSearch : public QMCUSBSearchService, public std::enable_shared_from_this<QMCUSBSearch>
{
public:
    explicit QMCUSBSearch(QMCUSBSearchOptions options = {});
    ~QMCUSBSearch() override;

    // Stops a running search, then starts one with this filter under a new
    // search tag.
    void start(const VIDPIDFilter &filter) override;
    // Ends the listener and empties the list; the delegate is not called.
    void stop() override;

    // The running search's tag; nullopt while none runs.
    std::optional<std::string> tag() const;

    // Whether the filter accepts a device: an empty filter accepts all; else
    // the first vendor text whose value matches decides, and an empty
    // product list accepts every product of that vendor.
    static bool accepts(const VIDPIDFilter &filter, uint16_t vendorId, uint16_t productId);
    // The low 16 bits of a hexadecimal text ("0x" put in front when missing,
    // case-sensitively); 0 when it does not parse.
    static uint16_t hexTextValue(const std::string &text);

private:
    class Listener;

    // The empty-list check, once its delay has passed; under mutex_.
    void emptyReportFallsDue();
    // The listener has handled what it was enumerating; under mutex_.
    void enumerationEnded();
    void reportEmptyWhenNothingFound();

    QMCUSBSearchOptions options_;
    mutable std::mutex mutex_;
    std::optional<std::string> tag_;
    std::shared_ptr<Listener> listener_;
    // The listener is enumerating devices: from the start until the devices
    // attached then are handled, and while an arrival is handled.
    bool enumerating_ = false;
    // The empty-list check fell due while the listener was enumerating.
    bool emptyReportDue_ = false;
};

std::shared_ptr<QMCUSBSearchService> makeUSBSearchService();

} // namespace qmc
