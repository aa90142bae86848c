#include "summo/app/QtSummoUi.h"

#include <spawn.h>
#include <sys/wait.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include <thread>
#include <vector>

#include "platform/paths/paths.h"
#include "platform/settings/settings.h"
#include "summo/core/SummoLog.h"
#include "summo/core/SummoStrings.h"

extern char **environ;

namespace summo {

void presentWindow(QWidget *window) {
    // Half the difference of screen and window, from the screen's corner.
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QSize s = screen->size(), w = window->frameGeometry().size();
        window->move((s.width() - w.width()) / 2, (s.height() - w.height()) / 2);
    }
    window->show();
    window->raise();
    window->activateWindow();
}

QtSummoUi::QtSummoUi() = default;

QtSummoUi::~QtSummoUi() = default;

void QtSummoUi::showMergeScanWindow() {
    if (!m_merge)
        m_merge = std::make_unique<MergeScanWindowController>();
    m_merge->setScanOwner(m_owner);
    m_merge->setDoubleValue(0);
    m_merge->setPageValue(1);
    presentWindow(m_merge.get());
}

void QtSummoUi::mergeScanCloseWindow() {
    if (m_merge) {
        m_merge->hide();
        m_merge.reset();
    }
}

void QtSummoUi::mergeScanUpdateProgress(double percent) {
    if (m_merge)
        m_merge->setDoubleValue(percent);
}

void QtSummoUi::mergeScanUpdatePageNum(int page) {
    if (m_merge)
        m_merge->setPageValue(page);
}

void QtSummoUi::mergeScanEnableCancel(bool enable) {
    if (m_merge)
        m_merge->setCancelEnabled(enable);
}

void QtSummoUi::showManualDuplexTipsWindow() {
    if (!m_manual)
        m_manual = std::make_unique<ManualDuplexWindowController>();
    presentWindow(m_manual.get());
}

void QtSummoUi::closeManualDuplexTipsWindow() {
    if (m_manual) {
        m_manual->hide();
        m_manual.reset();
    }
}

std::unique_ptr<QMessageBox> QtSummoUi::makeAlert(const std::string &text) {
    auto box = std::make_unique<QMessageBox>();
    box->setWindowTitle(QStringLiteral(" "));
    box->setIcon(QMessageBox::Warning);
    box->setText(QString::fromStdString(text));
    box->addButton(QString::fromStdString(localizedString("OK")), QMessageBox::AcceptRole);
    return box;
}

void QtSummoUi::showAlert(const std::string &text) {
    summoLog("alert: %s", text.c_str());
    auto box = makeAlert(text);
    box->activateWindow();
    box->exec();
}

void QtSummoUi::openPath(const std::string &path) {
    // The desktop's opener, given the path as one argument (no shell), by
    // its absolute path: a bare name would be looked up in whatever PATH
    // Summo was started with.
    std::string opener = platform::Settings::instance().getString("summo.openCommand", "");
    if (opener.empty())
        opener = platform::resolve("/usr/bin/xdg-open");
    if (opener.front() != '/') {
        summoLog("summo.openCommand is not an absolute path: %s", opener.c_str());
        return;
    }
    summoLog("open %s", path.c_str());
    std::vector<std::string> args = {opener, path};
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, opener.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        summoLog("cannot run %s", opener.c_str());
        return;
    }
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
}

void QtSummoUi::terminate() { terminate(0); }

void QtSummoUi::terminate(int exitCode) {
    mergeScanCloseWindow();
    closeManualDuplexTipsWindow();
    QCoreApplication::exit(exitCode);
}

} // namespace summo
