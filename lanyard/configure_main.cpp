// kelmar-lanyard-configure: the Wi-Fi tool's configuration without its window, for
// the demo and for scripts. Finds the product's USB printers, puts the first
// (or the one whose serial number is given) on the named network and prints
// the address it reports. The password is read from standard input, never
// from the command line (where other users could read it). --wait bounds the
// search for the printer (10 s by default); the configuration itself ends
// only on one of its result pages. Exit status: 0 joined, 1 no printer found,
// 2 the configuration failed, 3 the printer did not take the settings, 64
// usage or a network that does not fit the printer.
//
//   kelmar-lanyard-configure --ssid NAME [--serial SN] [--wait SECONDS] < password
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "appkit/QMLogSetup.h"
#include "lanyard/Manager/QMConfigureRun.h"
#include "lanyard/Manager/QMLog.h"
#include "platform/dispatch/dispatch.h"

using namespace lanyard;

int main(int argc, char **argv)
{
    QMConfigureRequest request;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--ssid") && i + 1 < argc)
            request.ssid = argv[++i];
        else if (!std::strcmp(argv[i], "--serial") && i + 1 < argc)
            request.serial = argv[++i];
        else if (!std::strcmp(argv[i], "--wait") && i + 1 < argc)
            request.wait = std::chrono::seconds(std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: kelmar-lanyard-configure --ssid NAME [--serial SN] [--wait SECONDS] < password\n");
            return 64;
        }
    }
    std::string password;
    std::getline(std::cin, password);
    if (auto unfit = checkFits(request.ssid, password)) {
        std::fprintf(stderr, "kelmar-lanyard-configure: %s\n",
            *unfit == qm::WiFiPayloadError::emptySSID         ? "no network name"
                : *unfit == qm::WiFiPayloadError::ssidTooLong ? "the network name is longer than 32 bytes"
                                                              : "the password is longer than 31 bytes");
        return 64;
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
