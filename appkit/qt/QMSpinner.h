// An indeterminate progress spinner: twelve spokes turning while work runs,
// hidden when stopped. Driven by a timer of the UI thread.
#pragma once

#include <QTimer>
#include <QWidget>

namespace qm {

class QMSpinner : public QWidget
{
    Q_OBJECT
public:
    explicit QMSpinner(QWidget *parent = nullptr);

    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return timer_.isActive(); }
    // The spoke drawn brightest (0-11); moves on each timer tick.
    int step() const { return step_; }

    QSize sizeHint() const override { return {32, 32}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QTimer timer_;
    int step_ = 0;
};

} // namespace qm
