// kelmar-lanyard-configure: the Wi-Fi tool's configuration without its window, for
// the demo and for scripts. Finds the product's USB printers, puts the first
// (or the one whose serial number is given) on the named network and prints
// the address it reports. The password is the first line of standard input
// (a CRLF end taken off), never on the command line (where other users could
// read it); the network name and password must pass the field rules of the
// windows' network pages. --wait bounds the search for the printer (whole
// seconds, 10 by default); the configuration itself ends only on one of its
// result pages. Exit status: 0 joined, 1 no printer found, 2 the
// configuration failed, 3 the printer did not take the settings, 64 usage, or
// a network name or password that the pages or the printer refuse.
//
//   kelmar-lanyard-configure --ssid NAME [--serial SN] [--wait SECONDS] < password
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "appkit/QMLogSetup.h"
#include "appkit/QMWiFiFieldRules.h"
#include "lanyard/Manager/QMConfigureRun.h"
#include "lanyard/Manager/QMLog.h"
#include "platform/dispatch/dispatch.h"

using namespace lanyard;

namespace {

constexpr int kUsage = 64;
// The longest search for the printer that --wait takes: an hour.
constexpr long kMaxWaitSeconds = 3600;

int usage(const char *why = nullptr)
{
    if (why)
        std::fprintf(stderr, "kelmar-lanyard-configure: %s\n", why);
    std::fprintf(stderr, "usage: kelmar-lanyard-configure --ssid NAME [--serial SN] [--wait SECONDS] < password\n");
    return kUsage;
}

// Whole seconds, digits only, at most kMaxWaitSeconds.
std::optional<std::chrono::seconds> waitSeconds(std::string_view text)
{
    long seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (text.empty() || text.front() == '-' || error != std::errc() || end != text.data() + text.size()
        || seconds > kMaxWaitSeconds)
        return std::nullopt;
    return std::chrono::seconds(seconds);
}

// Why the network name or password cannot be sent, or nothing.
const char *refusal(const std::string &ssid, const std::string &password)
{
    if (!qm::isVaileSSID(ssid))
        return "the network name holds a control character or is not UTF-8";
    if (!qm::isVailePassword(password))
        return "the password may hold only printable ASCII characters and ¥ € £ •, at most 64";
    if (auto unfit = checkFits(ssid, password))
        return *unfit == qm::WiFiPayloadError::emptySSID  ? "no network name"
            : *unfit == qm::WiFiPayloadError::ssidTooLong ? "the network name is longer than 32 bytes"
                                                          : "the password is longer than 31 bytes";
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    QMConfigureRequest request;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--ssid") && i + 1 < argc) {
            request.ssid = argv[++i];
        } else if (!std::strcmp(argv[i], "--serial") && i + 1 < argc) {
            request.serial = argv[++i];
        } else if (!std::strcmp(argv[i], "--wait") && i + 1 < argc) {
            const auto wait = waitSeconds(argv[++i]);
            if (!wait) {
                const std::string why = "--wait takes whole seconds from 0 to " + std::to_string(kMaxWaitSeconds)
                    + ", not \"" + argv[i] + "\"";
                return usage(why.c_str());
            }
            request.wait = *wait;
        } else {
            return usage();
        }
    }
    std::string password;
    std::getline(std::cin, password);
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    if (const char *why = refusal(request.ssid, password)) {
        password.assign(password.size(), '\0');
        std::fprintf(stderr, "kelmar-lanyard-configure: %s\n", why);
        return kUsage;
    }
    request.password = platform::Secret(password);
    password.assign(password.size(), '\0');
    try {
        qm::startAppLogging({"kelmar-lanyard-configure", "", "", false});
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kelmar-lanyard-configure: no log file: %s\n", e.what());
    }

    QMConfigureResult result;
    auto run = QMConfigureRun::create(QMManager::shared(), QMConfigOps::manager(), QMScheduler::mainQueue(),
        std::move(request), [&result](const QMConfigureResult &r) {
            result = r;
            platform::dispatch::quitMainLoop();
        });
    platform::dispatch::mainQueue().async([run] { run->start(); });
    platform::dispatch::runMainLoop();
    QMManager::shared().waitForDiscoveryCalls();
    if (result.printer)
        std::printf("printer: %s, serial %s, %s\n", result.printer->printerType().c_str(),
            result.printer->serialNumber.c_str(), result.printer->usbObj.URI.c_str());
    if (result.status == kConfigureJoined)
        std::printf("%s\n", result.message.c_str());
    else
        std::fprintf(stderr, "kelmar-lanyard-configure: %s\n", result.message.c_str());
    return result.status;
}
