#include "appkit/qt/QMImageButton.h"

#include <QPainter>

#include "appkit/qt/QMButtonTitle.h"
#include "appkit/qt/QMQtUtility.h"

namespace qm {

QMImageButton::QMImageButton(QWidget *parent)
    : QAbstractButton(parent)
{
    applyRightToLeftRule(this);
    // After the action the normal image comes back.
    connect(this, &QAbstractButton::clicked, this, [this] { showImage(nmImage_); });
}

void QMImageButton::setNmImage(const QPixmap &image)
{
    nmImage_ = image;
    if (!underMouse() || moveInImage_.isNull())
        showImage(image);
    updateGeometry();
}

void QMImageButton::setMoveInImage(const QPixmap &image) { moveInImage_ = image; }

void QMImageButton::showImage(const QPixmap &image)
{
    shown_ = image;
    update();
}

QSize QMImageButton::sizeHint() const
{
    QSize s = nmImage_.isNull() ? QSize(16, 16) : (nmImage_.deviceIndependentSize().toSize());
    if (!text().isEmpty())
        s.rwidth() += buttonContentSize(this).width();
    return s;
}

void QMImageButton::enterEvent(QEnterEvent *event)
{
    showImage(moveInImage_.isNull() ? nmImage_ : moveInImage_);
    QAbstractButton::enterEvent(event);
}

void QMImageButton::leaveEvent(QEvent *event)
{
    showImage(nmImage_);
    QAbstractButton::leaveEvent(event);
}

void QMImageButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!isEnabled())
        painter.setOpacity(0.4);
    if (!shown_.isNull()) {
        QSizeF size = shown_.deviceIndependentSize();
        if (text().isEmpty()) {
            QRectF target(QPointF(0, 0), size.scaled(QSizeF(rect().size()), Qt::KeepAspectRatio));
            target.moveCenter(QRectF(rect()).center());
            painter.drawPixmap(target, shown_, QRectF(shown_.rect()));
        } else {
            // Image at the leading edge, title beside it.
            QRectF target(QPointF(0, (height() - size.height()) / 2), size);
            if (layoutDirection() == Qt::RightToLeft)
                target.moveRight(width());
            painter.drawPixmap(target, shown_, QRectF(shown_.rect()));
            QRect rest = rect().adjusted(layoutDirection() == Qt::RightToLeft ? 0 : int(size.width()), 0,
                layoutDirection() == Qt::RightToLeft ? -int(size.width()) : 0, 0);
            paintButtonContent(painter, this, rest, titleColor(this));
        }
    } else if (!text().isEmpty()) {
        paintButtonContent(painter, this, rect(), titleColor(this));
    }
}

} // namespace qm
