#include "appkit/qt/QMSpinner.h"

#include <QPainter>

namespace qm {

namespace {
constexpr int kSpokes = 12;
constexpr int kTickMs = 83; // one turn a second
} // namespace

QMSpinner::QMSpinner(QWidget *parent)
    : QWidget(parent)
{
    timer_.setInterval(kTickMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % kSpokes;
        update();
    });
    hide();
}

void QMSpinner::startAnimation()
{
    show();
    if (!timer_.isActive())
        timer_.start();
}

void QMSpinner::stopAnimation()
{
    timer_.stop();
    hide();
}

void QMSpinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal side = qMin(width(), height());
    p.translate(width() / 2.0, height() / 2.0);
    QPen pen(palette().color(QPalette::WindowText));
    pen.setWidthF(side / 12.0);
    pen.setCapStyle(Qt::RoundCap);
    for (int i = 0; i < kSpokes; ++i) {
        // The spoke at step_ is darkest; the ones behind it fade.
        const int age = (step_ - i + kSpokes) % kSpokes;
        QColor c = pen.color();
        c.setAlphaF(1.0 - age * (0.85 / kSpokes));
        pen.setColor(c);
        p.setPen(pen);
        p.save();
        p.rotate(i * 360.0 / kSpokes);
        p.drawLine(QPointF(0, -side * 0.22), QPointF(0, -side * 0.42));
        p.restore();
    }
}

} // namespace qm
