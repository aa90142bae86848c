// The uninstaller's start to its first window drawn (goal 300 ms) against a
// plain window's as the floor, and the longest single UI-thread event while
// its list loads from a private cupsd with three queues (goal 50 ms).
//   bench_uninstaller_start [--smoke]
#include <QApplication>

#include "appkit/qt/QMAppShell.h"
#include "appkit/qt/testing/AppBench.h"
#include "appkit/qt/testing/StallWatch.h"
#include "testenv/private_cupsd.h"
#include "uninstaller/Manager/QMUninstallManager.h"
#include "uninstaller/Views/AppDelegate.h"
#include "uninstaller/Views/QMUninstallView.h"

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const bool smoke = qm::testing::smokeRun(argc, argv);
    kelmar::testenv::PrivateCupsd cupsd;
    if (!cupsd.running())
        return qm::testing::peerMissing("a private cupsd could not be started");
    cupsd.useInThisProcess();
    // Queues of the suite's driver (their PPDs run its filter).
    for (const char *name : {"XY10", "XY20", "XY30"})
        cupsd.addQueue(name, "file:///dev/null",
            cupsd.writePpd(std::string("Kelmar ") + name + " Series",
                "*cupsFilter2: \"application/vnd.cups-command application/octet-stream 0 commandtoqm\"\n"));
    qm::testing::StallWatchApplication app(argc, argv, std::chrono::milliseconds(1000));
    qm::QMAppShell::installOnApplication();
    qm::QMAppShell::activateLanguage();

    double floorEventMs = 0;
    const double floorMs = qm::testing::warmFloorMs(&floorEventMs);
    std::unique_ptr<uninstaller::AppDelegate> delegate;
    bool listed = false;
    const double startMs = qm::testing::msToFirstPaint([&] {
        delegate = std::make_unique<uninstaller::AppDelegate>([] {});
        QObject::connect(delegate->uninstallView().get(), &uninstaller::QMUninstallView::tableReloaded,
            [&listed] { listed = true; });
        delegate->applicationDidFinishLaunching();
        return static_cast<QWidget *>(delegate->window());
    });
    qm::testing::FlowDriver flow;
    flow.add("the list loaded", [&listed] { return listed; });
    bool finished = false;
    bool ok = qm::testing::runFlow(flow, "listing", floorEventMs, &finished);
    ok &= qm::testing::printFigure("start to first window", startMs, floorMs, 300);
    return finished && (ok || smoke) ? 0 : 1;
}
