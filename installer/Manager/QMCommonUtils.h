// The installer's stateless helpers about printers: names, descriptions,
// URIs and PPDs of print queues, model matching, CUPS queue lists, local
// addresses, address classification and the Wi-Fi password rules.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/Manager/QMPrinter.h"
#include "platform/cups/cups.h"

namespace installer {

// One CUPS queue: attribute name to text.
using QueueRecord = platform::cups::QueueRecord;
using QueueList = platform::cups::QueueList;

// Local address families (qm_getLocalSupportedIPType).
enum : uint64_t {
    kLocalIPNone = 1,
    kLocalIPv4 = 2,
    kLocalIPv6 = 3,
    kLocalIPBoth = 4,
};

// Kinds of typed search text (qm_checkSearchStrType).
enum : uint64_t {
    kSearchInvalid = 0,
    kSearchIPv4 = 1,
    kSearchIPv6 = 2,
    kSearchHostName = 3,
};

class QMCommonUtils
{
public:
    // ---- Wi-Fi fields of the pages (lengths in characters) ----
    static std::string qm_subString(std::string_view text, std::size_t count);
    static std::size_t qm_maxLengthBy(uint64_t authMode);
    // Printable ASCII and the four symbols ¥ € £ •, at most 64 characters.
    static bool qm_isVailePassword(std::string_view text);
    // Length fits the security mode: Open and OWE none, WEP 1-64, Other 0-64, the rest 8-64.
    static bool qm_isLegalPwd(std::string_view password, uint64_t authMode);

    // ---- Printer records ----
    static std::string qm_nameByPrinter(const QMPrinter &printer);
    static std::string qm_descriptionByPrinter(const QMPrinter &printer);
    static std::string qm_destinationByPrinter(const QMPrinter &printer);
    static std::string qm_URIByPrinter(const QMPrinter &printer);
    // The last blank-separated word.
    static std::string qm_filterPrinterType(const std::string &text);
    // The MAC lies in one of the printers' wired-interface blocks (setting
    // "PrinterWiredMACPrefixes").
    static bool qm_isWiredMACAddr(const std::string &mac);
    // The last product-list entry with this device_name; an empty record when none.
    static qm::QMCFGModel qm_modelByPrinterType(const std::string &printerType);
    // NO only when the record's SN is set and some element has the same SN.
    static bool qm_isNotContain(const QMPrinter *printer, const QMPrinterList &list);

    // ---- Model matching ----
    // First match of [a-z]+-?\d+[a-z]* (case ignored), in the text's own case; "" when none.
    static std::string qm_extractPrinterType(const std::string &text);
    static bool qm_compareSeries(const std::string &a, const std::string &b);
    // The MDL field of an IEEE 1284 device id line; "" for an empty line, nullopt when absent.
    static std::optional<std::string> qm_MDLFromPPDLineData(const std::string &line);
    static bool qm_isSupportedMDL(const std::string &mdl);
    // The driver's PPD to install the printer with, named as it really is
    // ("" when none fits).
    static std::string qm_PPDPath(const QMPrinter &printer);
    // The UUID that the queue's PPD carries for scanning: the printer's,
    // when its PPD is a scanner driver's and the UUID may be written into a
    // PPD; else "". (The privileged run adds the *APScannerUUID line to its
    // copy of the PPD.)
    static std::string qm_scannerUUID(const QMPrinter &printer);
    // A UUID that may be written into a PPD: hexadecimal digits and '-' only, 1 to 64 characters.
    static bool isPPDSafeUUID(const std::string &uuid);

    // ---- CUPS ----
    // Every queue with "printer-name", "printer-make-and-model", "printer-info"
    // and "printer-state" (as decimal text), each when reported; empty on failure.
    static QueueList qm_fetchAllInstalledPrinters();
    // A queue whose name contains the model text (case ignored) is processing.
    static bool qm_isPrinterWorkingBy(const std::string &model);
    static bool qm_isPrinterWorkingBy(const std::string &model, const QueueList &queues);

    // ---- Local network ----
    // "IPv4" and "IPv6": numeric addresses of the usable interfaces.
    static std::map<std::string, std::vector<std::string>> qm_getLocalIPAddrs();
    // Not loopback, not point-to-point, and not a tunnel, peer-to-peer link,
    // container or bridge by its name.
    static bool qm_enableInterface(const std::string &name, unsigned flags);
    static uint64_t qm_getLocalSupportedIPType();
    static uint64_t localSupportedIPType(const std::map<std::string, std::vector<std::string>> &addresses);
    static uint64_t qm_checkSearchStrType(const std::string &text);
};

} // namespace installer
