// lanyard-configure: the Wi-Fi tool's configuration without its window, for
// the demo and for scripts. Finds the product's USB printers, puts the first
// (or the one whose serial number is given) on the named network and prints
// the address it reports. The password is read from standard input, never
// from the command line (where other users could read it).
//
//   lanyard-configure --ssid NAME [--serial SN] [--wait SECONDS] < password
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "appkit/QMLogSetup.h"
#include "lanyard/Manager/QMConfigFlow.h"
#include "lanyard/Manager/QMLog.h"
#include "lanyard/Manager/QMManager.h"
#include "lanyard/Views/QMResultViews.h"
#include "platform/dispatch/dispatch.h"

using namespace lanyard;

namespace {

struct Outcome : QMConfigSink
{
    unsigned value = 0;
    int status = 1;
    std::string message;
    unsigned progress() const override { return value; }
    void setProgress(unsigned v) override { value = v; }
    void end(int s, std::string m)
    {
        status = s;
        message = std::move(m);
        platform::dispatch::quitMainLoop();
    }
    void showComplete() override { end(0, "complete"); }
    void showFailed(const QMFailure &f) override { end(2, QMFailedView::messageKey(f)); }
    void showConfigFailed() override { end(3, "the printer did not take the settings"); }
};

} // namespace

int main(int argc, char **argv)
{
    std::string ssid, serial;
    int waitSeconds = 10;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--ssid") && i + 1 < argc)
            ssid = argv[++i];
        else if (!std::strcmp(argv[i], "--serial") && i + 1 < argc)
            serial = argv[++i];
        else if (!std::strcmp(argv[i], "--wait") && i + 1 < argc)
            waitSeconds = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: lanyard-configure --ssid NAME [--serial SN] [--wait SECONDS] < password\n");
            return 64;
        }
    }
    std::string password;
    std::getline(std::cin, password);
    if (auto unfit = checkFits(ssid, password)) {
        std::fprintf(stderr, "lanyard-configure: %s\n",
            *unfit == qm::WiFiPayloadError::emptySSID         ? "no network name"
                : *unfit == qm::WiFiPayloadError::ssidTooLong ? "the network name is longer than 32 bytes"
                                                              : "the password is longer than 31 bytes");
        return 64;
    }
    try {
        qm::startAppLogging({"lanyard-configure", "", "", false});
    } catch (const std::exception &e) {
        std::fprintf(stderr, "lanyard-configure: no log file: %s\n", e.what());
    }

    // Discovery until a printer is listed (or the wait is over).
    auto &manager = QMManager::shared();
    std::shared_ptr<QMPrinter> printer;
    manager.setOnPrinterListChanged([&] {
        for (const auto &p : manager.printerList())
            if (serial.empty() || p->serialNumber == serial || p->usbObj.serialNumber == serial) {
                printer = p;
                platform::dispatch::quitMainLoop();
                return;
            }
    });
    platform::dispatch::after(
        std::chrono::seconds(waitSeconds), platform::dispatch::mainQueue(), [] { platform::dispatch::quitMainLoop(); });
    manager.qm_startDiscoverPrinter();
    platform::dispatch::runMainLoop();
    manager.qm_stopDiscoverPrinter();
    manager.setOnPrinterListChanged({});
    if (!printer) {
        std::fprintf(stderr, "lanyard-configure: no supported USB printer found\n");
        return 1;
    }
    std::printf("printer: %s, serial %s, %s\n", printer->printerType().c_str(), printer->serialNumber.c_str(),
        printer->usbObj.URI.c_str());

    Outcome outcome;
    auto flow = QMConfigFlow::create(outcome, QMConfigOps::manager(), QMScheduler::mainQueue(), manager);
    QMWiFi wifi;
    wifi.SSID = ssid;
    wifi.password = platform::Secret(password);
    password.assign(password.size(), '\0');
    platform::dispatch::mainQueue().async([&] { flow->start(printer, wifi); });
    platform::dispatch::runMainLoop();
    flow->stop();
    if (outcome.status == 0)
        std::printf("joined \"%s\"; address read back: %s\n", ssid.c_str(), printer->ip.c_str());
    else
        std::fprintf(stderr, "lanyard-configure: %s\n", outcome.message.c_str());
    return outcome.status;
}
