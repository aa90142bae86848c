// Layer-like drawing for the kit's views: a background, a border drawn inside
// the bounds and a corner radius, as the views' layers are described. Colours
// given as six hex digits are opaque RGB colours.
#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <QWidget>
#include <functional>

class QPainter;

namespace qm {

// 0xRRGGBB as an opaque colour.
inline QColor hexColor(unsigned rgb) { return QColor::fromRgb((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

struct QMLayerStyle
{
    QColor background; // invalid: none
    QColor border; // invalid: none
    qreal borderWidth = 0;
    qreal cornerRadius = 0;
    bool topCornersOnly = false; // a band at the top of a rounded box
};

// The rounded outline of bounds (radius limited to half the shorter side).
QPainterPath layerPath(const QRectF &bounds, qreal cornerRadius, bool topCornersOnly = false);

// Fills the background, then strokes the border inside the bounds.
void paintLayer(QPainter &painter, const QRectF &bounds, const QMLayerStyle &style);

// Runs draw with the painter, the whole drawing faded to alpha as one group
// (overlapping parts do not darken each other), as a view's alpha does.
void paintFaded(QPainter &painter, const QWidget *widget, qreal alpha, const std::function<void(QPainter &)> &draw);

// A plain view that draws itself as a layer. Its children are kept inside
// the border (the contents margins follow the border width).
class QMLayerView : public QWidget
{
    Q_OBJECT
public:
    explicit QMLayerView(QWidget *parent = nullptr);

    const QMLayerStyle &layerStyle() const { return style_; }
    void setLayerStyle(const QMLayerStyle &style);
    void setBackgroundColor(const QColor &colour);
    void setBorderColor(const QColor &colour);
    void setBorderWidth(qreal width);
    void setCornerRadius(qreal radius);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QMLayerStyle style_;
};

} // namespace qm
