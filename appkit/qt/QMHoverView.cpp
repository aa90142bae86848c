#include "appkit/qt/QMHoverView.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPainter>

#include "appkit/qt/QMImages.h"
#include "appkit/qt/QMLayer.h"

namespace qm {

namespace {
constexpr int kPadding = 12;
constexpr int kRadioSize = 16;
const QColor kPaleBlue = hexColor(0xC1DBFF);
const QColor kBlue = hexColor(0x69A2EE);
} // namespace

QMHoverView::QMHoverView(QWidget *parent)
    : QAbstractButton(parent)
    , cardBorder_(kPaleBlue)
    , outerRing_(Qt::white)
    , innerRing_(Qt::white)
{
    auto *radio = new QLabel(this);
    radio->setFixedSize(kRadioSize, kRadioSize);
    radio->setAttribute(Qt::WA_TransparentForMouseEvents);
    radioImage_ = radio;
}

QSize QMHoverView::sizeHint() const
{
    const QFontMetrics fm(font());
    return {kPadding * 3 + kRadioSize + fm.horizontalAdvance(text()), std::max(48, fm.height() + 2 * kPadding)};
}

QRectF QMHoverView::outerRingRect() const { return QRectF(1, 1, width() - 2, height() - 2); }

QRectF QMHoverView::innerRingRect() const { return QRectF(2, 2, width() - 4, height() - 4); }

void QMHoverView::setIsSelect(bool select)
{
    isSelect_.store(select);
    QMetaObject::invokeMethod(
        this, [this] { update(); }, Qt::QueuedConnection);
}

// Border colours by state; a card that is not chosen and has hover feedback
// off keeps the colours it had.
void QMHoverView::applyLook()
{
    const bool chosen = isSelect_.load();
    if (chosen) {
        cardBorder_ = kPaleBlue, outerRing_ = kPaleBlue, innerRing_ = kBlue;
    } else if (isHover_) {
        cardBorder_ = hover_ ? kBlue : kPaleBlue;
        outerRing_ = Qt::white, innerRing_ = Qt::white;
    }
    if (radioImage_ && radioShown_ != int(chosen)) {
        radioShown_ = int(chosen);
        radioImage_->setPixmap(imageNamed(chosen ? QStringLiteral("icon_selected") : QStringLiteral("icon_select_bg")));
    }
}

void QMHoverView::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    if (radioImage_ && radioImage_->parentWidget() == this) {
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        int x = rtl ? width() - kPadding - kRadioSize : kPadding;
        radioImage_->move(x, (height() - kRadioSize) / 2);
    }
}

void QMHoverView::enterEvent(QEnterEvent *event)
{
    if (isHover_) {
        hover_ = true;
        update();
    }
    QAbstractButton::enterEvent(event);
}

void QMHoverView::leaveEvent(QEvent *event)
{
    if (isHover_) {
        hover_ = false;
        update();
    }
    QAbstractButton::leaveEvent(event);
}

void QMHoverView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        event->accept();
    else
        event->ignore();
}

void QMHoverView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) {
        event->ignore();
        return;
    }
    event->accept();
    choose();
}

void QMHoverView::keyReleaseEvent(QKeyEvent *event)
{
    if (!event->isAutoRepeat() && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return)) {
        // Space pressed the card down (QAbstractButton): let it up again.
        setDown(false);
        event->accept();
        choose();
        return;
    }
    QAbstractButton::keyReleaseEvent(event);
}

// Chooses the card, then tells the delegate, or else sends the action.
void QMHoverView::choose()
{
    setIsSelect(true);
    if (delegate_) {
        const int index = delegate_->metaObject()->indexOfMethod("selectDone(qm::QMHoverView*)");
        if (index >= 0) {
            delegate_->metaObject()->method(index).invoke(
                delegate_, Qt::DirectConnection, Q_ARG(qm::QMHoverView *, this));
            return;
        }
    }
    emit clicked(false);
}

void QMHoverView::paintEvent(QPaintEvent *)
{
    applyLook();
    QPainter painter(this);
    paintLayer(painter, QRectF(rect()), {Qt::white, cardBorder_, 1.0, 4.0});
    paintLayer(painter, outerRingRect(), {{}, outerRing_, 1.0, 4.0});
    paintLayer(painter, innerRingRect(), {{}, innerRing_, 1.0, 4.0});

    QRect textRect = rect().adjusted(kPadding * 2 + kRadioSize, 0, -kPadding, 0);
    if (layoutDirection() == Qt::RightToLeft)
        textRect = rect().adjusted(kPadding, 0, -(kPadding * 2 + kRadioSize), 0);
    painter.setPen(QColor(0x33, 0x33, 0x33));
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine, text());
}

} // namespace qm
