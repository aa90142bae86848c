// The progress page after a full removal: the bar runs from 0 to 100 in
// steps of 2 every 0.1 s, then the window may close at once and the finish
// page follows.
#pragma once

#include <QTimer>
#include <memory>

#include "appkit/qt/QMView.h"

namespace qm {
class QMProgressView;
}

namespace uninstaller {

class QMUninastallProgressView : public qm::QMView
{
    Q_OBJECT
public:
    QMUninastallProgressView();

    void viewDidApear() override;
    std::weak_ptr<qm::QMView> finishView;
    int progressValue() const { return progressValue_; }
    qm::QMProgressView *installProgressView() const { return bar_; }
    const QTimer &timer() const { return timer_; }

public slots:
    // One step of the timer.
    void tick();

private:
    qm::QMProgressView *bar_;
    QTimer timer_;
    int progressValue_ = 0;
};

} // namespace uninstaller
