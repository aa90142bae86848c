// A pill-shaped progress bar: a bar from the leading edge, as wide as the
// progress (0 to 100) of the view's width, with ends rounded to half the
// view's height, over an optional track.
#pragma once

#include <QColor>
#include <QRectF>
#include <QWidget>

namespace qm {

class QMProgressView : public QWidget
{
    Q_OBJECT
public:
    explicit QMProgressView(QWidget *parent = nullptr);

    // Stored capped at 100.
    void setProgress(unsigned progress);
    unsigned progress() const { return progress_; }

    // The bar colour. Unset, it is red 0.41, green 0.63, blue 0.93 (69A2EE in
    // the Wi-Fi tool).
    QColor tintColor() const;
    void setTintColor(const QColor &colour);
    // The Wi-Fi tool's names for the bar colour.
    QColor color() const { return tintColor(); }
    void setColor(const QColor &colour) { setTintColor(colour); }

    // The track behind the bar; invalid (the default): no track is drawn.
    QColor backgroundColor() const { return background_; }
    void setBackgroundColor(const QColor &colour);

    // The bar's frame for the current progress and size.
    QRectF barRect() const;

    QSize sizeHint() const override { return {200, 10}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    unsigned progress_ = 0;
    QColor tint_;
    QColor background_;
};

} // namespace qm
