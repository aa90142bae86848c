// Drives the uninstaller's window offscreen through a whole removal and saves
// each page as a PNG: uninstaller-window-shots <resources> <out folder>. As
// root the uninstall script runs directly and removes the installed suite:
// the demo runs it in a mount namespace over a staged install
// (tools/in-staged-root.sh), with its private cupsd as the system's CUPS.
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QListWidget>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>

#include "appkit/qt/QMAppShell.h"
#include "appkit/qt/QMButton.h"
#include "uninstaller/Manager/QMUninstallManager.h"
#include "uninstaller/Views/AppDelegate.h"
#include "uninstaller/Views/QMFinishView.h"
#include "uninstaller/Views/QMUninastallProgressView.h"
#include "uninstaller/Views/QMUninstallView.h"

using namespace uninstaller;

namespace {

// Runs the event loop until the condition holds (at most 60 s).
bool waitFor(const std::function<bool()> &done)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(20);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

void print(const char *what, const std::vector<QMPrinter> &list)
{
    std::printf("  %s:", what);
    for (const auto &p : list)
        std::printf(" %s (%s)", p.ppdName.c_str(), p.printerType.c_str());
    std::printf("%s\n", list.empty() ? " none" : "");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <resources> <out folder>\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qm::QMAppShell::installOnApplication();
    qm::QMAppShell::activateLanguage();
    const QString out = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(out);
    QMUninstallManager::shared().setResourcePath(argv[1]);
    int quits = 0;
    AppDelegate delegate([&quits] { ++quits; });
    auto page = delegate.uninstallView();
    auto shot = [&](QWidget *w, const char *name) {
        w->grab().save(out + "/" + name + ".png");
        std::printf("  %s/%s.png\n", qPrintable(out), name);
    };
    QEventLoop listed;
    QObject::connect(page.get(), &QMUninstallView::tableReloaded, &listed, &QEventLoop::quit);
    delegate.applicationDidFinishLaunching();
    listed.exec();
    print("queues of the series", page->list_printer());
    shot(delegate.window(), "1-list");
    if (page->list_printer().empty())
        return 1;
    page->selectRowAt(0);
    shot(delegate.window(), "2-selected");
    page->deleteAllAction();
    if (!waitFor([&] { return delegate.window()->contentView() == delegate.progressView() || page->lastAlert; })) {
        std::fprintf(stderr, "  the removal did not end\n");
        return 1;
    }
    if (page->lastAlert) {
        std::printf("  refused: %s\n", qPrintable(page->lastAlert->informativeText()));
        shot(page->lastAlert, "3-alert");
        return 1;
    }
    auto progress = delegate.progressView();
    for (int i = 0; i < 24; ++i)
        progress->tick();
    shot(delegate.window(), "3-progress");
    for (int i = 0; i < 26; ++i)
        progress->tick();
    shot(delegate.window(), "4-finish");
    auto left = QMUninstallManager::shared().configUninstallPrinters();
    print("queues of the series after the removal", left.value.value_or(std::vector<QMPrinter> {}));
    delegate.finishView()->finishAction();
    return quits == 1 ? 0 : 1;
}
