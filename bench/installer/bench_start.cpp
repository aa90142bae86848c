// The installer's start to its first window drawn (goal 300 ms) against a
// plain window's as the floor, and the longest single UI-thread event (goal
// 50 ms) of its main flow: welcome page, licence and back, one-click page,
// the simulated USB printer found on a private bus, installing into a
// private cupsd with the projects and product.cfg as installed, the
// completion page.
// The start is measured twice: from process start, in child processes of
// this program, and from the delegate's construction in this warm process.
//   bench_installer_start [--smoke]
#include <QApplication>
#include <algorithm>

#include "QMCOM/Code/Public/QMCServer.h"
#include "appkit/Bundle.h"
#include "appkit/QMExceptionHandler.h"
#include "appkit/qt/QMAppShell.h"
#include "appkit/qt/QMButton.h"
#include "appkit/qt/QMKitFlavour.h"
#include "appkit/qt/QMLinkTextView.h"
#include "appkit/qt/testing/AppBench.h"
#include "appkit/qt/testing/StallWatch.h"
#include "bench/AppBenchPeers.h"
#include "installer/Manager/QMApp.h"
#include "installer/Manager/QMPrinterManager.h"
#include "installer/Manager/tests/TestFiles.h"
#include "installer/Views/AppDelegate.h"
#include "installer/Views/QMAutoInstallView.h"
#include "installer/Views/QMCompleteView.h"
#include "installer/Views/QMInstallingView.h"
#include "installer/Views/QMLicenseView.h"
#include "installer/Views/QMWelcomeView.h"
#include "platform/privilege/privilege.h"
#include "platform/system/process.h"
#include "platform/system/testing/fake_system.h"
#include "platform/wlan/testing/fake_client.h"
#include "testenv/staged_install.h"

using namespace installer;
using namespace installer::views;

namespace {

// As the program starts: every page with the window, then the launch
// (window shown, framework configured).
QWidget *startInstaller(std::unique_ptr<AppDelegate> &delegate)
{
    delegate = std::make_unique<AppDelegate>();
    delegate->applicationDidFinishLaunching();
    return delegate->window();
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
    qm::setKitFlavour(qm::KitFlavour::Installer);
    qm::QMAppShell::installOnApplication();
    std::unique_ptr<AppDelegate> delegate;
    return qm::testing::reportColdStart(role, [&] { return startInstaller(delegate); });
}

} // namespace

// Administrator rights that run only the queue step of install.sh (the
// arguments from the first "--queue" on), over the staged projects and
// against the bench's cupsd.
class QueuesOnly final : public platform::privilege::Privilege
{
public:
    explicit QueuesOnly(std::string projects)
        : projects_(std::move(projects))
    {
    }
    platform::privilege::AdminResult runAsAdministrator(
        const std::vector<std::string> &argv, std::shared_ptr<platform::system::RunStop>) override
    {
        const auto first = std::find(argv.begin(), argv.end(), std::string("--queue"));
        if (first == argv.end())
            return {true, 0, "", ""};
        std::vector<std::string> step {KELMAR_INSTALL_QUEUES_TESTING};
        step.insert(step.end(), first, argv.end());
        platform::system::RunOptions options;
        options.setEnv = {{"KELMAR_TEST_PROJECTS", projects_}};
        const auto run = platform::system::runProgram(step, options);
        return {run.succeeded(), run.succeeded() ? 0 : run.status, run.err, run.out};
    }

private:
    std::string projects_;
};

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    test::privateTmpDir();
    if (const QString role = qm::testing::coldStartRole(argc, argv); !role.isEmpty())
        return coldStart(role, argc, argv);
    const bool smoke = qm::testing::smokeRun(argc, argv);
    const qm::testing::ColdStart cold = qm::testing::coldStarts(smoke ? 1 : 5);
    qm::appLog();
    qm::testing::AppBenchPeers peers(KELMAR_PRINTER_SIM);
    // The simulated printer is the shipped product's "KP-3100DN".
    if (const auto status = peers.ready(R"({"serial": "KP0042"})"))
        return *status;
    auto &cupsd = peers.cupsd;

    // The installer's resources as the packages install them: the projects
    // with the shipped product.cfg and PPDs, the installed configuration
    // under KELMAR_ROOT. Administrator rights are granted without running
    // the driver's install.sh, which would have this machine's udev reload;
    // the queues it is asked for are made by its queue step.
    ::setenv("KELMAR_BUILD_DIR", KELMAR_BUILD_DIR, 0);
    kelmar::testenv::StagedInstall stage({"common", "cupsfilter"});
    if (!stage.ok()) {
        std::printf("the staged install failed: %s\n", stage.error().c_str());
        return 1;
    }
    ::setenv("KELMAR_ROOT", stage.root().c_str(), 1);
    auto &installer = QMApp::shared();
    installer.setPath_resources(stage.prefix() + "/share/kelmar/resources");
    installer.setSystem(std::make_shared<platform::system::testing::FakeSystem>());
    installer.setPrivilege(std::make_shared<QueuesOnly>(stage.prefix() + "/share/kelmar/resources/Projects"));
    auto wlan = std::make_shared<platform::wlan::testing::FakeClient>();
    wlan->interfaces = {{"wlan0", true, std::nullopt, {}, {}, {}}};
    installer.setWlan(wlan);
    installer.setTerminator([] {});
    test::TempDir logs;
    QMPrinterManager::sharedManager().setPath_log(logs.path() + "/QMCore-Installer.log");
    // The USB search runs for real on the private bus; the network search
    // would browse the machine's own network and stays off.
    QMPrinterManager::sharedManager().setSearchControl(SearchControl {[] {},
        [](const std::vector<std::string> &vids) { qmc::QMCServer::shared().registerUSBSearchServiceWithVIDs(vids); },
        [] {}, [] { qmc::QMCServer::shared().removeUSBSearchService(); }});
    useResources();

    qm::testing::StallWatchApplication app(argc, argv, std::chrono::milliseconds(1000));
    qm::setKitFlavour(qm::KitFlavour::Installer);
    qm::QMAppShell::installOnApplication();

    double floorEventMs = 0;
    const double floorMs = qm::testing::warmFloorMs(&floorEventMs);
    std::unique_ptr<AppDelegate> delegate;
    const double startMs = qm::testing::msToFirstPaint([&delegate] { return startInstaller(delegate); });

    AppDelegate &d = *delegate;
    auto shown = [&d](const auto &page) {
        return d.window()->contentView().get() == static_cast<const qm::QMView *>(page.get());
    };
    QMWelcomeView &welcome = *d.welcomeView;
    qm::testing::FlowDriver flow;
    flow.add(
        "the welcome page", [&] { return shown(d.welcomeView); }, welcome.textView(),
        [&] { emit welcome.textView()->linkActivated(welcome.strArr.value(0)); });
    flow.add(
        "the licence page", [&] { return shown(d.licenseView); }, d.licenseView->backBtn(),
        [&] { d.licenseView->backBtn()->click(); });
    flow.add(
        "back on the welcome page", [&] { return shown(d.welcomeView); }, welcome.tickBox(),
        [&] {
            if (!welcome.isSelectFlag)
                welcome.tickBox()->click();
        });
    flow.add(
        "the licence accepted", [&] { return !welcome.installBtn()->disable(); }, welcome.installBtn(),
        [&] { welcome.installBtn()->click(); });
    flow.add(
        "the USB printer found on the one-click page",
        [&] { return shown(d.autoInstallView) && !d.autoInstallView->usbButton()->disable(); },
        d.autoInstallView->usbButton(), [&] { d.autoInstallView->usbButton()->click(); });
    flow.add("the installing page", [&] { return shown(d.installingView); });
    flow.add("the completion page", [&] { return shown(d.completeView); });
    bool finished = false;
    bool ok = qm::testing::runFlow(flow, "a USB installation", floorEventMs, &finished);
    const auto queues = cupsd.queueNames();
    if (finished && queues.size() != 1) {
        const auto &outcomes = d.installingView->outcomes();
        std::printf("the completion page came without the printer's queue (%zu queues): %s\n", queues.size(),
            outcomes.empty() ? "no queue tried" : outcomes.front().error.c_str());
        finished = false;
    }

    ok &= qm::testing::printStarts(cold, "delegate made to first window", startMs, floorMs);
    delegate.reset();
    qm::QMAppShell::removeFromApplication();
    return finished && (ok || smoke) ? 0 : 1;
}
