// The status monitor's start to its first window drawn (goal 300 ms) against
// a plain window's as the floor: the window, the monitor and the queue watch
// made as the program makes them, with the test tool's status message handed
// over at launch. Then the longest single UI-thread event (goal 50 ms) while a
// job on a private cupsd's queue wakes the monitor, which polls the simulated
// printer on a private USB bus and shows its status, three polls long.
// The start is measured twice: from process start, in child processes of
// this program (without the queue watch, which needs a cupsd of its own), and
// from the window's construction in this warm process.
//   bench_lookout_start [--smoke]
#include <QApplication>
#include <QLabel>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>

#include "QMCOM/Code/Public/QMCServer.h"
#include "appkit/Bundle.h"
#include "appkit/QMLocalized.h"
#include "appkit/qt/QMAppShell.h"
#include "appkit/qt/testing/AppBench.h"
#include "bench/AppBenchPeers.h"
#include "appkit/qt/testing/StallWatch.h"
#include "lookout/CupsQueueSource.h"
#include "lookout/FrameworkRequests.h"
#include "lookout/LookoutMonitor.h"
#include "lookout/TestMessage.h"
#include "lookout/qt/StatusWindow.h"
#include "lookout/tests/QueuePPD.h"
#include "lookout/tests/SimPrinter.h"
#include "platform/dispatch/dispatch.h"
#include "platform/paths/paths.h"
#include "testenv/temp_dir.h"

namespace fs = std::filesystem;
using namespace lookout;

namespace {

// The framework's requests, counting the status answers.
class CountingRequests : public FrameworkRequests
{
public:
    std::atomic<int> answers {0};
    void usbStatus(const std::string &uri, qmc::QMCInfoCallback callback) override
    {
        FrameworkRequests::usbStatus(uri, [this, callback](const qmc::Bytes &data, uint64_t format, const auto &error) {
            ++answers;
            callback(data, format, error);
        });
    }
};

// The installed series (under KELMAR_ROOT, which the children inherit).
constexpr const char *kModelDir = "/Library/Printers/Kelmar/Agents/ProductModules";

const platform::Secret kKey("k3lm4r-bench-key-0123456789abcde"), kIV("k3lm4r-bench-iv0");

struct Lookout
{
    std::unique_ptr<StatusWindow> window;
    std::shared_ptr<LookoutMonitor> monitor;
    std::unique_ptr<QMServer> server;
    std::shared_ptr<CountingRequests> requests = std::make_shared<CountingRequests>();
    platform::dispatch::Queue messages = platform::dispatch::makeSerialQueue("bench.lookout.messages");
};

// As the program starts; the test tool's message arrives at once, on the
// serial queue of messages. The queue watch only with watchQueues.
QWidget *startLookout(Lookout &l, const std::string &modelDir, const std::string &folder, bool watchQueues)
{
    l.window = std::make_unique<StatusWindow>([](const std::string &) {}, "https://shop.example/");
    const std::string cfgPath = modelDir + "/product.cfg";
    auto app = std::make_shared<QMApp>(modelDir, "9346", cfgPath);
    auto runtime = dispatchRuntime();
    auto view = std::make_shared<QtStatusView>(l.window.get());
    auto makeContext = [=, requests = l.requests] {
        PrinterContext c;
        c.app = app;
        c.requests = requests;
        c.view = view;
        c.runtime = runtime;
        c.localized = [](const std::string &k) { return qm::localized(k); };
        return c;
    };
    l.monitor = std::make_shared<LookoutMonitor>(
        app, std::make_shared<UserDefaults>(folder + "/defaults.json"), makeContext, kKey, kIV);
    l.monitor->applicationDidFinishLaunching();
    const std::string message = encryptTestMessage(
        R"({"device_name": "KP-3100DN", "k_toner_remain": 60, "status_list": [{"status_id": "0x30100011", "seq": 1}]})",
        kKey, kIV);
    l.messages.async([monitor = l.monitor, message] { monitor->showStatus(message); });
    if (watchQueues) {
        l.server = std::make_unique<QMServer>(app, std::make_shared<CupsQueueSource>(), runtime, makeContext);
        l.server->startMonitor();
    }
    return l.window.get();
}

// A child run of coldStarts().
int coldStart(const QString &role, int argc, char **argv)
{
    kelmar::testenv::TempDir dir("bench-lookout-cold");
    qm::Bundle::main().setResourcePath(KELMAR_RESOURCES);
    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    qm::QMAppShell::installOnApplication();
    qm::QMAppShell::activateLanguage();
    Lookout lookout;
    return qm::testing::reportColdStart(
        role, [&] { return startLookout(lookout, platform::resolve(kModelDir), dir.path(), false); });
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (const QString role = qm::testing::coldStartRole(argc, argv); !role.isEmpty())
        return coldStart(role, argc, argv);
    const bool smoke = qm::testing::smokeRun(argc, argv);
    kelmar::testenv::TempDir dir("bench-lookout");
    const fs::path root = fs::path(dir.path()) / "root";
    ::setenv("KELMAR_ROOT", root.c_str(), 1);
    // The installed series: product.cfg, the model module and its resources.
    const fs::path modelDir = platform::resolve(kModelDir);
    const std::string cfgPath = modelDir / "product.cfg";
    fs::create_directories(modelDir);
    fs::copy_file(KELMAR_PRODUCT_CFG, cfgPath);
    fs::copy_file(KELMAR_MODULE_FILE, modelDir / fs::path(KELMAR_MODULE_FILE).filename());
    fs::copy(KELMAR_SERIES_RESOURCES, modelDir / "9346", fs::copy_options::recursive);
    const qm::testing::ColdStart cold = qm::testing::coldStarts(smoke ? 1 : 5);
    qm::testing::AppBenchPeers peers(KELMAR_PRINTER_SIM);
    if (const auto status = peers.ready(test::tonerLowPrinter("KP0042")))
        return *status;
    auto &cupsd = peers.cupsd;

    const fs::path ppd = fs::path(dir.path()) / "kp.ppd";
    std::ofstream(ppd) << test::queuePPD("KP-3100DN Series");
    const std::string uri = "usb://Kelmar/KP-3100DN?serial=KP0042";
    if (cupsd.client({"/usr/sbin/lpadmin", "-p", "KP3100", "-E", "-v", uri, "-D", "Office printer", "-P", ppd.string()})
            .status
        != 0)
        return 1;
    qmc::QMCServer::shared().setModulePath(modelDir);
    qmc::QMCServer::shared().setCfgPath(cfgPath);
    qm::Bundle::main().setResourcePath(KELMAR_RESOURCES);

    qm::testing::StallWatchApplication application(argc, argv, std::chrono::milliseconds(1000));
    application.setQuitOnLastWindowClosed(false);
    qm::QMAppShell::installOnApplication();
    qm::QMAppShell::activateLanguage();

    double floorEventMs = 0;
    const double floorMs = qm::testing::warmFloorMs(&floorEventMs);
    Lookout lookout;
    const double startMs
        = qm::testing::msToFirstPaint([&] { return startLookout(lookout, modelDir, dir.path(), true); });
    StatusWindow *window = lookout.window.get();
    CountingRequests &requests = *lookout.requests;

    // A job once the queue is watched (a job done before that goes unseen):
    // the monitor notices it through cupsd and polls the printer. lp runs off
    // the UI thread.
    std::ofstream(dir / "job.txt") << "a page\f";
    std::atomic<int> printed {-1};
    std::promise<void> lpEnded; // lp uses this frame: it is waited for before leaving
    auto lpEndedFuture = lpEnded.get_future();
    qm::testing::FlowDriver flow;
    flow.add(
        "the queue watched", [&] { return !lookout.server->registeredQueues().empty(); }, window,
        [&] {
            printed = -2; // running
            platform::dispatch::globalQueue().async([&] {
                printed = cupsd.client({"/usr/bin/lp", "-d", "KP3100", "-o", "raw", dir / "job.txt"}).status;
                lpEnded.set_value();
            });
        });
    flow.add("the printer's status shown",
        [&] { return window->isVisible() && window->contentView()->printerTypeLabel->text() == "Office printer"; });
    flow.add("three polls of the printer", [&] { return requests.answers >= 3; });
    bool finished = false;
    bool ok = qm::testing::runFlow(flow, "watching a job", floorEventMs, &finished);
    if (printed != -1)
        lpEndedFuture.wait();
    if (printed != 0)
        std::printf("lp failed or never ran (%d)\n", printed.load());

    ok &= qm::testing::printStarts(cold, "window made to first window drawn", startMs, floorMs);
    lookout.server->stopMonitor();
    qm::QMAppShell::removeFromApplication();
    return finished && printed == 0 && (ok || smoke) ? 0 : 1;
}
