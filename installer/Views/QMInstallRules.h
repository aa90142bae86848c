// The installer pages' decisions as plain functions: the twin merge of
// network printers, where each one-click choice leads, the choices'
// tooltips, the user guide's path, the close policy, what finishing does,
// and the link markup of the pages' texts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "installer/Manager/QMPrinter.h"

namespace installer::views {

// ---- Twin merge: one network printer reported over IPv4 and IPv6 ----
// The printer that stands for the twins a and b, given the local address
// families (kLocalIPNone ... kLocalIPBoth).
std::shared_ptr<QMPrinter> synthesize(
    const std::shared_ptr<QMPrinter> &a, const std::shared_ptr<QMPrinter> &b, uint64_t localIPType);
// Every pair with one serial number becomes one printer; printers without a
// twin (or without a serial number) stay as they are, in order.
QMPrinterList filterSrc(const QMPrinterList &list, uint64_t localIPType);

// ---- Where a one-click choice leads ----
enum class RouteKind {
    Nothing, // the choice does nothing more
    Install, // the installing page with `printer`
    SelectPrinter, // printer selection with selectMethod, wifiConfig, enterType
    WiFiList, // the Wi-Fi list page for `printer`
    ManualNetwork, // the manual network page for `printer`
};

// Printer selection methods and entry types.
enum : uint64_t {
    kSelectUSB = 0,
    kSelectWireless = 1,
    kSelectByAddress = 2,
    kSelectWired = 3,
};

struct Route
{
    RouteKind kind = RouteKind::Nothing;
    std::shared_ptr<QMPrinter> printer;
    uint64_t installType = 0; // set on the printer before it is installed
    uint64_t selectMethod = 0;
    bool wifiConfig = false;
    uint64_t enterType = 0;
};

// wireless: network printers on Wi-Fi; usbWiFi: USB printers that can be put
// on Wi-Fi; macWiFiOn: the machine's Wi-Fi is powered on.
Route routeWiFi(const QMPrinterList &wireless, const QMPrinterList &usbWiFi, bool macWiFiOn);
Route routeUSB(const QMPrinterList &usb);
Route routeWired(const QMPrinterList &wire);
Route routeMoreWays();

// ---- Tooltips of the choices ----
enum : uint64_t { kTipWireless = 1, kTipUSB = 2, kTipWired = 3 };
// The tooltip (a localisation key or a printer's description) of a choice
// whose list is `list`; a single printer is marked with the type.
std::string toolTipsFromList(const QMPrinterList &list, uint64_t type, const QMPrinterList &usbWiFi);

// ---- User guide ----
// Projects/<the one project>/Guide/<language>.lproj/User Guide.pdf, the
// English guide when the language's is missing; nullopt when the resource
// folder does not hold exactly one project.
std::optional<std::string> userGuidePath(const std::string &resources, const std::string &language);

// ---- Close policy (status_quit) ----
enum class CloseAction { Ask, Quit, Ignore };
// While a privileged run is pending (its prompt may be up) the close always
// asks: quitting ends the prompt, so nothing waits for it with the close
// ignored.
CloseAction closeActionFor(uint64_t statusQuit, bool privilegedRunPending = false);

// ---- Finishing on the completion page ----
enum class FinishAction { Quit, OpenAddPrinterThenQuit, SetDefaultThenQuit };
FinishAction finishActionFor(bool offline, bool ticked, std::size_t installedCount);

// The agreement line's width: its measure plus 20 points, at most 600.
int agreementLineWidth(double measure);

// ---- Link markup: "<a>" ... "</a>" marks the links of a text ----
struct LinkText
{
    std::string plain; // the text without marks
    struct Link
    {
        std::size_t start = 0; // byte offset in plain
        std::size_t length = 0;
        std::string text;
    };
    std::vector<Link> links;
    // One entry per piece of the text, in order: a link's text, or an empty
    // entry for a piece without a link (text after the last link).
    std::vector<std::string> linkTexts;
};
std::optional<LinkText> parseLinkMarkup(const std::string &text);

} // namespace installer::views
