#include "appkit/qt/QMLayer.h"

#include <QImage>
#include <QPainter>
#include <QPen>
#include <algorithm>
#include <cmath>

namespace qm {

QPainterPath layerPath(const QRectF &bounds, qreal cornerRadius, bool topCornersOnly)
{
    QPainterPath path;
    qreal r = std::clamp(cornerRadius, qreal(0), std::min(bounds.width(), bounds.height()) / 2);
    if (r <= 0) {
        path.addRect(bounds);
    } else if (!topCornersOnly) {
        path.addRoundedRect(bounds, r, r);
    } else {
        path.moveTo(bounds.bottomLeft());
        path.lineTo(bounds.left(), bounds.top() + r);
        path.arcTo(QRectF(bounds.left(), bounds.top(), 2 * r, 2 * r), 180, -90);
        path.lineTo(bounds.right() - r, bounds.top());
        path.arcTo(QRectF(bounds.right() - 2 * r, bounds.top(), 2 * r, 2 * r), 90, -90);
        path.lineTo(bounds.bottomRight());
        path.closeSubpath();
    }
    return path;
}

void paintLayer(QPainter &painter, const QRectF &bounds, const QMLayerStyle &style)
{
    if (bounds.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, style.cornerRadius > 0);
    if (style.background.isValid() && style.background.alpha() > 0)
        painter.fillPath(layerPath(bounds, style.cornerRadius, style.topCornersOnly), style.background);
    if (style.border.isValid() && style.border.alpha() > 0 && style.borderWidth > 0) {
        // The border lies inside the bounds, as a layer's border does.
        qreal half = style.borderWidth / 2;
        QRectF inner = bounds.adjusted(half, half, -half, -half);
        QPen pen(style.border, style.borderWidth);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(layerPath(inner, std::max(qreal(0), style.cornerRadius - half), style.topCornersOnly));
    }
    painter.restore();
}

void paintFaded(QPainter &painter, const QWidget *widget, qreal alpha, const std::function<void(QPainter &)> &draw)
{
    if (alpha >= 1) {
        draw(painter);
        return;
    }
    const qreal ratio = widget->devicePixelRatioF();
    QImage layer((QSizeF(widget->size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    {
        QPainter inner(&layer);
        inner.setFont(painter.font());
        draw(inner);
    }
    painter.save();
    painter.setOpacity(alpha);
    painter.drawImage(QPointF(0, 0), layer);
    painter.restore();
}

QMLayerView::QMLayerView(QWidget *parent)
    : QWidget(parent)
{
}

void QMLayerView::setLayerStyle(const QMLayerStyle &style)
{
    style_ = style;
    int m = int(std::ceil(style_.borderWidth));
    setContentsMargins(m, m, m, m);
    update();
}

void QMLayerView::setBackgroundColor(const QColor &colour)
{
    auto s = style_;
    s.background = colour;
    setLayerStyle(s);
}

void QMLayerView::setBorderColor(const QColor &colour)
{
    auto s = style_;
    s.border = colour;
    setLayerStyle(s);
}

void QMLayerView::setBorderWidth(qreal width)
{
    auto s = style_;
    s.borderWidth = width;
    setLayerStyle(s);
}

void QMLayerView::setCornerRadius(qreal radius)
{
    auto s = style_;
    s.cornerRadius = radius;
    setLayerStyle(s);
}

void QMLayerView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintLayer(painter, QRectF(rect()), style_);
}

} // namespace qm
