// Lookout: wakes when a queue of the suite starts printing, polls the
// printer's status and shows its state and toner levels.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QTimer>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "QMCOM/Code/Public/QMCPrinter.h"
#include "QMCOM/Code/Public/QMCServer.h"
#include "appkit/AtomicFile.h"
#include "appkit/Bundle.h"
#include "appkit/QMLocalized.h"
#include "appkit/qt/QMAppShell.h"
#include "appkit/qt/QMEndSignals.h"
#include "lookout/CupsQueueSource.h"
#include "lookout/FrameworkRequests.h"
#include "lookout/LookoutMonitor.h"
#include "lookout/TestMessage.h"
#include "lookout/qt/StatusWindow.h"
#include "platform/dispatch/dispatch.h"
#include "platform/notify/notify.h"
#include "platform/paths/paths.h"
#include "platform/settings/settings.h"
#include "platform/system/system.h"

namespace fs = std::filesystem;
using namespace lookout;

namespace {

std::string capitalised(std::string word)
{
    for (auto &c : word)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!word.empty())
        word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
    return word;
}

std::vector<std::string> components(const std::string &id)
{
    std::vector<std::string> parts;
    std::stringstream in(id);
    for (std::string part; std::getline(in, part, '.');)
        parts.push_back(part);
    return parts;
}

std::string userDefaultsPath()
{
    const char *config = std::getenv("XDG_CONFIG_HOME");
    const char *home = std::getenv("HOME");
    const std::string base = config && *config ? config : std::string(home ? home : "") + "/.config";
    return base + "/kelmar/lookout/defaults.json";
}

// Each message on screen as a PNG and a description beside it (for tests and the demo).
void saveShot(QWidget *window, const QMShowView *view, const std::string &folder, int number)
{
    const std::string base = folder + "/shown-" + std::to_string(number);
    window->grab().save(QString::fromStdString(base + ".png"));
    Json rows = Json::array();
    for (int i = 0; i < 4; ++i)
        if (!view->colorLabels[i]->isHidden())
            rows.push_back({{"name", view->colorLabels[i]->text().toStdString()},
                {"percent", view->percentageLabels[i]->text().toStdString()},
                {"progress", view->progressViews[i]->progress()}});
    const QMMessageModel &m = view->model();
    Json shot = {{"printerName", view->printerTypeLabel->text().toStdString()},
        {"title", view->titleLabel->text().toStdString()}, {"help", view->helpMessageView->toPlainText().toStdString()},
        {"animation", m.errorAnimatesPath}, {"buyButton", view->buyButton->text().toStdString()}, {"rows", rows}};
    qm::writeFileAtomically(base + ".json", shot.dump(2) + "\n");
}

// Waits on the UI thread's timers, never blocking it.
void shotWhenDrawn(
    QWidget *window, const QMShowView *view, const std::string &folder, int number, bool animated, int triesLeft)
{
    if (animated && view->animatesImageView->pixmap().isNull() && triesLeft > 0) {
        QTimer::singleShot(100, window, [=] { shotWhenDrawn(window, view, folder, number, animated, triesLeft - 1); });
        return;
    }
    saveShot(window, view, folder, number);
}

} // namespace

int main(int argc, char **argv)
{
    // The application's resources (string tables) must be there: its own
    // folder beside the program, or the one the settings name.
    platform::Settings &settings = platform::Settings::instance();
    std::error_code ec;
    const fs::path exeDir = fs::read_symlink("/proc/self/exe", ec).parent_path();
    if (auto own = settings.getString("LookoutResources"))
        qm::Bundle::main().setResourcePath(*own);
    else if (fs::is_directory(exeDir / "lookout-resources", ec))
        qm::Bundle::main().setResourcePath(exeDir / "lookout-resources");
    if (!fs::is_directory(qm::Bundle::main().resourcePath(), ec))
        return 0;

    qm::QMAppShellOptions options;
    options.appName = "Lookout";
    options.bannerWidth = 90;
    options.bannerArt = {
        R"(  _                 _               _   )",
        R"( | |    ___   ___  | | __ ___  _   _| |_ )",
        R"( | |   / _ \ / _ \ | |/ // _ \| | | | __|)",
        R"( | |__| (_) | (_) ||   <| (_) | |_| | |_ )",
        R"( |_____\___/ \___/ |_|\_\\___/ \__,_|\__|)",
        R"(                                         )",
    };
    const auto logSink = qm::QMAppShell::startLogging(options);

    // The series this monitor serves and its module folder.
    const std::string bundleID = settings.getString("LookoutBundleIdentifier", "com.kelmar.lookout.9346");
    const auto parts = components(bundleID);
    const std::string series = parts.empty() ? bundleID : parts.back();
    const std::string maker = parts.size() >= 2 ? capitalised(parts[1]) : bundleID;
    const std::string fixedModelDir = "/Library/Printers/" + maker + "/Agents/ProductModules";
    const std::string modelDir = platform::resolve(fixedModelDir);
    const std::string cfgPath = platform::resolve(fixedModelDir + "/product.cfg");

    qmc::QMCServer &framework = qmc::QMCServer::shared();
    framework.setModulePath(modelDir);
    framework.setCfgPath(cfgPath);
    framework.setLogLevel(255);
    if (const std::string frameworkLog = qm::QMAppShell::frameworkLogPath(logSink.get(), "QMCore-Lookout.log");
        !frameworkLog.empty())
        framework.setLogFilePath(frameworkLog);

    spdlog::info("App Version: {}", "1.0 (1)");
    spdlog::info("Local Language: {}", qm::QMAppShell::activateLanguage().value_or("(null)"));
    spdlog::info("cfg和module目录: {}", modelDir);
    spdlog::info("cfg文件: {}", cfgPath);
    // The system profile runs programs: never on the UI thread.
    platform::dispatch::globalQueue().async([] {
        std::ifstream in(platform::resolve("/etc/os-release"));
        std::stringstream text;
        text << in.rdbuf();
        spdlog::info("System Version: {}", platform::system::prettyNameFromOsRelease(text.str()));
    });

    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    qm::QMAppShell::installOnApplication();
    // Ended from outside (the session's end, a kill): through the event loop,
    // so the CUPS subscriptions are cancelled on the way out.
    if (!qm::quitOnEndSignals())
        spdlog::warn("SIGTERM and SIGINT cannot be caught: ending by them leaves subscriptions in CUPS");

    auto system = platform::system::linuxSystem();
    StatusWindow window(
        [system](
            const std::string &url) { platform::dispatch::globalQueue().async([system, url] { system->open(url); }); },
        settings.getString("LookoutShopURL", "https://www.kelmar.example/supplies"));
    if (const char *shots = std::getenv("KELMAR_LOOKOUT_SHOTS"); shots && *shots) {
        auto count = std::make_shared<int>(0);
        // Taken once the animation shows its first frame (or at most 2 s later).
        window.onShown = [&window, folder = std::string(shots), count](const QMMessageModel &model) {
            shotWhenDrawn(&window, window.contentView(), folder, ++*count, !model.errorAnimatesPath.empty(), 20);
        };
    }

    auto app = std::make_shared<QMApp>(modelDir, series, cfgPath);
    auto runtime = dispatchRuntime();
    auto requests = std::make_shared<FrameworkRequests>();
    auto view = std::make_shared<QtStatusView>(&window);
    const std::string defaultOID = settings.getString("DynamicStatusOID", "1.3.6.1.4.1.99999.10.4.2");
    auto makeContext = [=] {
        PrinterContext c;
        c.app = app;
        c.requests = requests;
        c.view = view;
        c.runtime = runtime;
        c.localized = [](const std::string &key) { return qm::localized(key); };
        c.defaultDynamicOID = defaultOID;
        return c;
    };

    auto key = settings.getSecret(kTestMessageKeySetting);
    auto iv = settings.getSecret(kTestMessageIVSetting);
    if (!key || !iv)
        spdlog::warn("test messages are refused until the settings {} and {} are set", kTestMessageKeySetting,
            kTestMessageIVSetting);
    auto monitor = std::make_shared<LookoutMonitor>(app, std::make_shared<UserDefaults>(userDefaultsPath()),
        makeContext, key.value_or(platform::Secret()), iv.value_or(platform::Secret()));
    monitor->applicationDidFinishLaunching();

    // Settings and test messages: the same user's, on the session bus, each
    // refused there when longer than it can be; handled off the UI thread,
    // one after another. The first observer takes the session's bus name: one
    // monitor per desktop login.
    auto messages = platform::dispatch::makeSerialQueue("com.kelmar.lookout.messages");
    std::string busError;
    auto center = platform::notify::Center::open(settings.getString("LookoutBusAddress", ""), &busError);
    if (center) {
        const bool observing = center->observe(
                                   "com.lookout.Setting",
                                   [=](const platform::notify::Notification &n) {
                                       messages.async(
                                           [monitor, object = n.object] { monitor->lookoutNotification(object); });
                                   },
                                   kMaxSettingsMessage)
            && center->observe(
                "com.kelmar.monitor",
                [=](const platform::notify::Notification &n) {
                    messages.async([monitor, object = n.object] { monitor->showStatus(object); });
                },
                kMaxTestMessageText);
        if (!observing) {
            spdlog::error("another status monitor runs in this session, this one ends: {}", center->error());
            qm::QMAppShell::removeFromApplication();
            return 1;
        }
    } else {
        spdlog::error("settings and test messages are off: {}", busError);
    }

    // Before it subscribes to anything, the source cancels what an earlier
    // run of the monitor left in cupsd.
    CupsQueueSource::Options cups;
    cups.cancelLeftovers = true;
    auto source = std::make_shared<CupsQueueSource>(cups);
    QMServer server(app, source, runtime, makeContext);
    std::shared_ptr<qmc::QMCServerDelegate> bonjour;
    if (settings.getBool("LookoutBonjour", true)) {
        spdlog::info(" 👉 开启 Bonjour 搜索，并缓存 URI 与 hostName");
        bonjour = std::make_shared<qmc::QMCServerDelegate>();
        bonjour->refreshNetPrinterList = [&server](std::vector<std::shared_ptr<qmc::QMCNetPrinter>> printers) {
            std::vector<BonjourPrinter> list;
            for (const auto &p : printers)
                list.push_back({p->URI(),
                    p->hostName().empty() ? "" : qmc::QMCNetPrinter::_handleHostNameAppendingLocal(p->hostName()),
                    p->printerType(), p->deviceName()});
            server.refreshNetPrinterList(list);
        };
        framework.setDelegate(bonjour);
        framework.registerNetSearchServiceOnlyBonjour();
    }
    server.startMonitor();
    spdlog::info("lookout ready");

    const int status = application.exec();
    // Ending is bounded: a tick that waits on a cupsd that hangs is not
    // waited for, and the subscriptions are cancelled within a limit.
    server.stopMonitor();
    const bool cancelled = source->close(CupsQueueSource::kEndLimit);
    framework.setDelegate(nullptr);
    qm::QMAppShell::removeFromApplication();
    if (!cancelled || server.ticking()) {
        // A thread still waits on cupsd: the process ends without running
        // the static destructors under it.
        spdlog::error("lookout ends while CUPS does not answer");
        spdlog::default_logger()->flush();
        std::_Exit(status);
    }
    return status;
}
