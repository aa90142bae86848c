#include "summo/app/QtSummoUi.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

#include "platform/dispatch/dispatch.h"
#include "summo/app/OpenCommand.h"
#include "summo/core/SummoLog.h"
#include "summo/core/SummoStrings.h"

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

void QtSummoUi::showAlert(const std::string &text, std::function<void()> answered) {
    summoLog("alert: %s", text.c_str());
    QMessageBox *box = m_alerts.emplace_back(makeAlert(text)).get();
    // Application-modal, but shown without a loop of its own: the main
    // thread goes on serving the scan while the alert is up.
    box->setWindowModality(Qt::ApplicationModal);
    QObject::connect(box, &QMessageBox::finished, box, [this, box, answered = std::move(answered)] {
        const auto it = std::find_if(m_alerts.begin(), m_alerts.end(), [box](const auto &a) { return a.get() == box; });
        if (it != m_alerts.end()) {
            it->release()->deleteLater(); // it is still sending this signal
            m_alerts.erase(it);
        }
        if (answered)
            answered();
    });
    box->show();
    box->raise();
    box->activateWindow();
}

void QtSummoUi::openPath(const std::string &path) {
    summoLog("open %s", path.c_str());
    // Starting the opener waits for its exec: never on the UI thread.
    platform::dispatch::globalQueue().async([path] {
        if (std::string error; !runOpenCommand(path, error))
            summoLog("%s", error.c_str());
    });
}

void QtSummoUi::terminate() { terminate(0); }

void QtSummoUi::terminate(int exitCode) {
    mergeScanCloseWindow();
    closeManualDuplexTipsWindow();
    QCoreApplication::exit(exitCode);
}

} // namespace summo
