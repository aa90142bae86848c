#include "appkit/qt/QMCheckBoxImageButton.h"

#include <QPainter>

#include "appkit/qt/QMImages.h"

namespace qm {

namespace {
constexpr int kGap = 6;
} // namespace

QMCheckBoxImageButton::QMCheckBoxImageButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setImages(imageNamed(QStringLiteral("icon_select_bg")), imageNamed(QStringLiteral("icon_selected")));
}

void QMCheckBoxImageButton::setImages(const QPixmap &unchecked, const QPixmap &checked)
{
    unchecked_ = unchecked;
    checked_ = checked;
    updateGeometry();
    update();
}

QSize QMCheckBoxImageButton::sizeHint() const
{
    const QSize image
        = unchecked_.deviceIndependentSize().toSize().expandedTo(checked_.deviceIndependentSize().toSize());
    const QFontMetrics fm(font());
    const int textWidth = text().isEmpty() ? 0 : kGap + fm.horizontalAdvance(text());
    return {image.width() + textWidth, qMax(image.height(), fm.height())};
}

void QMCheckBoxImageButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QPixmap image = shownImage();
    const QSize size = image.deviceIndependentSize().toSize();
    const int y = (height() - size.height()) / 2;
    if (!image.isNull())
        p.drawPixmap(QRect(QPoint(0, y), size), image);
    if (!text().isEmpty()) {
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        p.drawText(QRect(size.width() + kGap, 0, width() - size.width() - kGap, height()),
            Qt::AlignVCenter | Qt::AlignLeft, text());
    }
}

} // namespace qm
