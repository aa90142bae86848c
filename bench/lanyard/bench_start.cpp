// The Wi-Fi tool's start to its first window drawn (goal 300 ms) against a
// plain window's as the floor, and the longest single UI-thread event (goal
// 50 ms) while it finds the simulated printer on a private USB bus, reads the
// machine's Wi-Fi list, configures the printer and reads back its address.
// The start is measured twice: from process start, in child processes of
// this program, and from the window's construction in this warm process.
//   bench_lanyard_start [--smoke]
#include <QApplication>
#include <QComboBox>

#include "appkit/Bundle.h"
#include "appkit/QMLogSetup.h"
#include "appkit/qt/QMAppShell.h"
#include "appkit/qt/QMKitFlavour.h"
#include "appkit/qt/testing/AppBench.h"
#include "bench/AppBenchPeers.h"
#include "appkit/qt/testing/StallWatch.h"
#include "lanyard/Manager/QMApp.h"
#include "lanyard/Manager/QMCommandRunner.h"
#include "lanyard/Manager/QMManager.h"
#include "lanyard/Views/QMNetworkPages.h"
#include "lanyard/Views/QMPages.h"
#include "lanyard/Views/QMResultViews.h"
#include "lanyard/Views/QMStartView.h"
#include "lanyard/tests/HomeWlan.h"
#include "lanyard/tests/TestSupport.h"
#include "platform/system/testing/fake_system.h"

using namespace lanyard;

namespace {

// As the program starts: every page with the window, the start page shown.
QWidget *startLanyard(std::unique_ptr<QMPages> &pages)
{
    pages = std::make_unique<QMPages>();
    pages->window->show();
    QMManager::shared().setCloseEnable(kCloseAsk);
    return pages->window.get();
}

void useResources()
{
    qm::Bundle::main().setResourcePath(KELMAR_RESOURCES);
    qm::Bundle::main().showLanguage("zh-Hans");
}

// A child run of coldStarts().
int coldStart(const QString &role, int argc, char **argv)
{
    useResources();
    QApplication app(argc, argv);
    qm::setKitFlavour(qm::KitFlavour::WifiTool);
    qm::QMAppShell::installOnApplication();
    std::unique_ptr<QMPages> pages;
    const int status = qm::testing::reportColdStart(role, [&] { return startLanyard(pages); });
    QMManager::shared().qm_stopDiscoverPrinter();
    QMManager::shared().waitForDiscoveryCalls();
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (const QString role = qm::testing::coldStartRole(argc, argv); !role.isEmpty())
        return coldStart(role, argc, argv);
    const bool smoke = qm::testing::smokeRun(argc, argv);
    const qm::testing::ColdStart cold = qm::testing::coldStarts(smoke ? 1 : 5);
    kelmar::testenv::TempDir dir("bench-lanyard");
    testing::PrivateRoot root({testing::entry("KP-3100DW", "-1")});
    // The busy check asks the cupsd for jobs.
    qm::testing::AppBenchPeers peers(KELMAR_PRINTER_SIM);
    if (const auto status
        = peers.ready(R"({"product": "KP-3100DW", "serial": "KP0042", "wifi": {"address": "192.168.7.20"}})"))
        return *status;

    auto log = qm::startAppLogging({"bench-lanyard", dir / "logs", "Lanyard", false});
    QMManager::shared().setLogPath(dir / "logs/QMCore-Lanyard.log");
    useResources();
    QMApp::shared().setWlan(testing::homeWlan("Zq7-Geheim"));
    setSystemServices(std::make_shared<platform::system::testing::FakeSystem>());
    QMApp::shared().setTerminate([] {});

    qm::testing::StallWatchApplication app(argc, argv, std::chrono::milliseconds(1000));
    qm::setKitFlavour(qm::KitFlavour::WifiTool);
    qm::QMAppShell::installOnApplication();

    double floorEventMs = 0;
    const double floorMs = qm::testing::warmFloorMs(&floorEventMs);
    std::unique_ptr<QMPages> pages;
    const double startMs = qm::testing::msToFirstPaint([&pages] { return startLanyard(pages); });

    auto shown = [&pages](const auto &page) {
        return pages->window->contentView().get() == static_cast<const qm::QMView *>(page.get());
    };
    qm::testing::FlowDriver flow;
    flow.add(
        "the printer found", [&] { return pages->start->printerChoice->count() == 1; }, pages->start->netxtBtn,
        [&] { pages->start->netxtBtn->click(); });
    flow.add(
        "the Wi-Fi list read", [&] { return shown(pages->wifiList) && pages->wifiList->list_WIFI.size() == 3; },
        pages->wifiList->nextBtn, [&] { pages->wifiList->nextBtn->click(); });
    flow.add("the printer's address shown", [&] { return shown(pages->complete); });
    bool finished = false;
    bool ok = qm::testing::runFlow(flow, "the configuration", floorEventMs, &finished);

    ok &= qm::testing::printStarts(cold, "window made to first window drawn", startMs, floorMs);
    QMManager::shared().qm_stopDiscoverPrinter();
    QMManager::shared().waitForDiscoveryCalls();
    pages.reset();
    qm::QMAppShell::removeFromApplication();
    return finished && (ok || smoke) ? 0 : 1;
}
