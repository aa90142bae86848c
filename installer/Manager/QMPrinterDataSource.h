// The installer's list keeper between the printer search and the pages: every
// reported list is cut down to the supported models and split into the lists
// the pages show (network, wireless, wired, USB), and every USB printer is
// checked for whether it can be put on Wi-Fi over USB.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "installer/Manager/QMPrinter.h"
#include "installer/Manager/QMPrinterManager.h"

namespace installer {

class QMPrinterDataSource
{
public:
    static QMPrinterDataSource &sharedManager();
    QMPrinterDataSource(const QMPrinterDataSource &) = delete;
    QMPrinterDataSource &operator=(const QMPrinterDataSource &) = delete;

    // Starts the search of the kinds (2 network, 4 USB); each report is
    // filtered into the lists, then the completion gets the report's kind and
    // its list as the search reported it.
    static void qm_startSearchPrinters(uint64_t kinds, DiscoveryCompletion complete);
    static void qm_stopSearchPrinter(uint64_t kinds);

    // Keeps the supported printers, then sorts them by the kind's bits; the
    // completion comes once per kind bit, when that kind's lists are set.
    void qm_filterPrinters(uint64_t kind, const QMPrinterList &list, const std::function<void()> &callBack);
    // Printers whose printerType is the device_name of a product entry, in order.
    QMPrinterList qm_filterBySupport(const QMPrinterList &list) const;
    // Network report: wireless, wired and both (wireless first); nothing is
    // sorted when the machine has no usable address. Completion on this thread.
    void qm_filterNetPrinters(const QMPrinterList &list, const std::function<void()> &callBack);
    // USB report: every printer's Wi-Fi capability is asked concurrently; the
    // capable ones become list_enableConfigWIFI once all have answered (unless
    // a newer report began meanwhile), then the completion runs on the global queue.
    void qm_filterUSBPrinters(const QMPrinterList &list, const std::function<void()> &callBack);

    // Wi-Fi capability of one USB printer: by its model, else the answer kept
    // from the last report whose round ended, else the printer is asked over USB.
    void qm_fetchWIFIEnableConfig(const std::shared_ptr<QMPrinter> &printer, std::function<void(bool)> complete);
    // Asks the printer behind the URI with ACL 0xFF81 (20 s); the completion
    // comes once, on the framework's queue.
    void checkWifiCapability(const std::string &uri, uint32_t locationID, std::function<void(bool)> complete);
    // The answer a 0xFF81 reply head gives; sets *dataSize to the data that follows.
    static bool capableFromHead(const std::vector<uint8_t> &head, uint32_t *dataSize);

    // Whether the cache holds a record of the same printer (QMPrinter::identityKey:
    // its serial number, or its USB location when it has none), and that
    // record's answer (false when there is none).
    static bool qm_existPrinter(const std::shared_ptr<QMPrinter> &printer, const QMPrinterList &cache);
    static bool qm_fetchWIFICapability(const std::shared_ptr<QMPrinter> &printer, const QMPrinterList &cache);

    QMPrinterList list_net() const;
    QMPrinterList list_wireless() const;
    QMPrinterList list_wire() const;
    QMPrinterList list_USB() const;
    QMPrinterList list_enableConfigWIFI() const;
    void setList_net(QMPrinterList list);
    void setList_wireless(QMPrinterList list);
    void setList_wire(QMPrinterList list);
    void setList_USB(QMPrinterList list);
    // Also the printers whose answer is known from now on.
    void setList_enableConfigWIFI(QMPrinterList list);

    // The local address families (QMCommonUtils::qm_getLocalSupportedIPType
    // until set) and the time a capability probe may take; tests set them.
    void setLocalIPTypeSource(std::function<uint64_t()> source);
    void setProbeTimeout(uint32_t milliseconds);
    // Asks a printer for its Wi-Fi capability in place of checkWifiCapability
    // when set (tests answer in the order they choose).
    using CapabilityProbe = std::function<void(const std::string &uri, uint32_t locationID, std::function<void(bool)>)>;
    void setCapabilityProbe(CapabilityProbe probe);

    // Longest wait for a printer's 0xFF81 answer.
    static constexpr uint32_t kProbeTimeoutMs = 20000;

private:
    QMPrinterDataSource() = default;
    QMPrinterList get(const QMPrinterList &list) const;
    void set(QMPrinterList &field, QMPrinterList list);

    mutable std::mutex mutex_;
    QMPrinterList net_, wireless_, wire_, usb_, enableConfigWIFI_;
    QMPrinterList answeredUSB_; // the printers whose answer enableConfigWIFI_ holds
    uint64_t usbRound_ = 0; // the newest USB report's round
    CapabilityProbe probe_;
    std::function<uint64_t()> localIPType_;
    uint32_t probeTimeoutMs_ = kProbeTimeoutMs;
};

} // namespace installer
