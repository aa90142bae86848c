// The finish page: the application quits 10 seconds after the page is shown,
// or at once on its button. A removal that went on with warnings shows them
// here instead of the congratulation, and the page stays until the button.
#pragma once

#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>

#include "appkit/qt/QMView.h"

class QLabel;

namespace qm {
class QMButton;
}

namespace uninstaller {

class QMFinishView : public qm::QMView
{
    Q_OBJECT
public:
    // quit ends the application.
    explicit QMFinishView(std::function<void()> quit);

    void viewDidApear() override;
    // What did not go as it should (empty: all went well).
    void setWarnings(const QStringList &warnings);
    const QStringList &warnings() const { return warnings_; }
    QLabel *conLabel() const { return conLabel_; }
    qm::QMButton *finishButton() const { return finishButton_; }
    std::chrono::milliseconds quitDelay() const { return quitDelay_; }
    void setQuitDelay(std::chrono::milliseconds delay) { quitDelay_ = delay; }
    // The application quits by itself when the delay is up.
    bool quitScheduled() const { return quitTimer_.isActive(); }

public slots:
    void finishAction();

private:
    std::function<void()> quit_;
    QLabel *conLabel_;
    qm::QMButton *finishButton_;
    QTimer quitTimer_;
    std::chrono::milliseconds quitDelay_ {10000};
    QStringList warnings_;
};

} // namespace uninstaller
