#include "appkit/qt/QMProgressView.h"

#include <QPainter>
#include <algorithm>

#include "appkit/qt/QMKitFlavour.h"
#include "appkit/qt/QMLayer.h"

namespace qm {

QMProgressView::QMProgressView(QWidget *parent)
    : QWidget(parent)
{
}

void QMProgressView::setProgress(unsigned progress)
{
    progress_ = std::min(progress, 100u);
    update();
}

QColor QMProgressView::tintColor() const
{
    if (tint_.isValid())
        return tint_;
    return isWifiToolFlavour() ? hexColor(0x69A2EE) : QColor::fromRgbF(0.41f, 0.63f, 0.93f);
}

void QMProgressView::setTintColor(const QColor &colour)
{
    tint_ = colour;
    update();
}

void QMProgressView::setBackgroundColor(const QColor &colour)
{
    background_ = colour;
    update();
}

QRectF QMProgressView::barRect() const { return QRectF(0, 0, progress_ * qreal(width()) / 100, height()); }

// The bar follows the view's size at every draw. With a track, the bar is
// clipped to the track's pill shape.
void QMProgressView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal radius = height() / 2.0;
    if (background_.isValid()) {
        const QPainterPath track = layerPath(QRectF(rect()), radius);
        painter.fillPath(track, background_);
        painter.setClipPath(track);
    }
    const QRectF bar = barRect();
    if (bar.width() > 0)
        painter.fillPath(layerPath(bar, radius), tintColor());
}

} // namespace qm
