// Putting a USB printer on Wi-Fi: the 0xFF80 exchange (request, judging the
// reply head), the search for the same printer on the network by its serial
// number, and the field rules of the pages where the network is chosen.
// Plain C++; the configuration page drives it on the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "installer/Manager/QMPrinter.h"
#include "platform/settings/settings.h"

namespace installer {

// Results of the configuration step, as the page acts on them.
enum class WiFiConfigResult : int {
    notFound = 0, // the search ended without the printer
    failed = 1, // no usable reply head, or a status other than 1 and 0xFFFF
    found = 2,
    interfaceOff = 4, // status 0xFFFF: the printer's network is off
    wrongEcho = 5, // the reply echoes another command
};

// What a reply head says; nullopt for an accepted command (status 1), whose
// data is read before the search starts. Sets *dataSize for an echo of 0xFF80.
std::optional<WiFiConfigResult> judgeSetWiFiHead(const std::vector<uint8_t> &head, uint32_t *dataSize);

// Why the printer cannot take this network, or "" when it can: the name must
// hold visible text without control characters and fit 32 bytes, the
// password 31 bytes of UTF-8 (the fields of the 0xFF80 payload). Nothing is
// ever cut.
std::string wifiFieldsProblem(const std::string &ssid, const std::string &password);

// The request: ACL 0xFF80 with the payload (separator 0xFF), in PJL. Empty
// when the network does not fit (see wifiFieldsProblem).
std::vector<uint8_t> setWiFiRequest(const std::string &ssid, const platform::Secret &password);

// Sends the request to the USB printer behind `uri` (120 s) and reports once,
// on the framework's queue: a judged head's result, or nullopt once the
// accepted command's data has been read.
inline constexpr uint32_t kSetWiFiTimeoutMs = 120000;
void sendSetWiFi(const std::string &uri, const std::vector<uint8_t> &request,
    std::function<void(std::optional<WiFiConfigResult>)> done);

// The first printer of the list with this serial number on its network
// object and a non-empty UUID; null when none (or no serial number).
std::shared_ptr<QMPrinter> qm_isExistPrinterBySN(const std::string &sn, const QMPrinterList &list);

// The 60-second search for the configured printer on the network. Ticks and
// discovery reports come from the page (main queue); a finished search
// reports once and ignores what comes later.
class QMSNSearch
{
public:
    using Done = std::function<void(WiFiConfigResult, std::shared_ptr<QMPrinter>)>;
    // Discovery is started and stopped through these (the data source by default).
    struct Discovery
    {
        std::function<void(std::function<void(const QMPrinterList &)>)> start;
        std::function<void()> stop;
    };
    static Discovery dataSourceDiscovery();

    static constexpr double kSearchSeconds = 60.0;

    explicit QMSNSearch(Discovery discovery = dataSourceDiscovery());
    ~QMSNSearch();

    // Starts a search (ending any running one without a report). Reports come
    // through `report`, which the caller hands to the discovery's list
    // callback on the main queue.
    void start(const std::string &sn, Done done);
    // One second passed (the first tick comes at once).
    void tick();
    // A list the discovery reported.
    void report(const QMPrinterList &list);
    // Ends the search without a report.
    void cancel();

    bool running() const { return static_cast<bool>(done_); }
    double remainSec() const { return remainSec_; }

private:
    void finish(WiFiConfigResult result, std::shared_ptr<QMPrinter> printer);

    Discovery discovery_;
    std::string sn_;
    Done done_;
    std::shared_ptr<int> token_; // alive while this search runs
    double remainSec_ = 0;
};

} // namespace installer
