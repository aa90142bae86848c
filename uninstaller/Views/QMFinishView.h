// The finish page: the application quits 10 seconds after the page is shown,
// or at once on its button.
#pragma once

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
    QLabel *conLabel() const { return conLabel_; }
    qm::QMButton *finishButton() const { return finishButton_; }
    std::chrono::milliseconds quitDelay() const { return quitDelay_; }
    void setQuitDelay(std::chrono::milliseconds delay) { quitDelay_ = delay; }

public slots:
    void finishAction();

private:
    std::function<void()> quit_;
    QLabel *conLabel_;
    qm::QMButton *finishButton_;
    QTimer quitTimer_;
    std::chrono::milliseconds quitDelay_ {10000};
};

} // namespace uninstaller
