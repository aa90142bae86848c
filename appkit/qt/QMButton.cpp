#include "appkit/qt/QMButton.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <utility>
#include <QPainter>

#include "appkit/qt/QMButtonTitle.h"
#include "appkit/qt/QMKitFlavour.h"
#include "appkit/qt/QMQtUtility.h"

namespace qm {

namespace {
const QColor kRed = hexColor(0xD2212B);
const QColor kSystemOrange = hexColor(0xFF9500);
} // namespace

QMButton::QMButton(QWidget *parent)
    : QPushButton(parent)
{
}

QMButton::QMButton(const QString &title, QWidget *parent)
    : QPushButton(parent)
{
    QAbstractButton::setText(title);
    awakeFromNib();
}

void QMButton::awakeFromNib()
{
    isBorder_ = true;
    const QString nibTitle = text();
    if (!isSafe(nibTitle))
        return;
    if (kitFlavour() == KitFlavour::Installer)
        applyRightToLeftRule(this);
    setTitle(nibTitle);
    setState(state());
    setIdEnabled(isEnabled() && idEnabled_);
    if (isWifiToolFlavour())
        clearFocus();
}

void QMButton::setTitle(const QString &title)
{
    QAbstractButton::setText(spacedTitle(title, !icon().isNull(), appLanguage()));
    applyStateColours();
    updateGeometry();
    update();
}

void QMButton::setState(int state)
{
    switch (state) {
    case 1:
        stateString_ = QStringLiteral("On");
        break;
    case 0:
        stateString_ = QStringLiteral("Off");
        break;
    case -1:
        stateString_ = QStringLiteral("Mixed");
        break;
    default:
        update();
        return;
    }
    // Applied at once: background, title and border of the new state.
    const bool wasEnter = isEnter_;
    isEnter_ = false;
    applyStateColours();
    isEnter_ = wasEnter;
    update();
}

int QMButton::state() const
{
    if (stateString_ == QLatin1String("On"))
        return 1;
    if (stateString_ == QLatin1String("Mixed"))
        return -1;
    return 0;
}

QColor QMButton::lazy(QColor &slot, const QColor &fallback) const
{
    if (!slot.isValid())
        slot = fallback;
    return slot;
}

QColor QMButton::textOnColor() const { return lazy(textOn_, Qt::white); }
QColor QMButton::borderOnColor() const { return lazy(borderOn_, kRed); }
QColor QMButton::onBlackColor() const { return lazy(onBlack_, kRed); }
QColor QMButton::textOffColor() const { return lazy(textOff_, kRed); }
QColor QMButton::borderOffColor() const { return lazy(borderOff_, kRed); }
QColor QMButton::offBlackColor() const { return lazy(offBlack_, Qt::white); }
QColor QMButton::textMixedColor() const { return lazy(textMixed_, kSystemOrange); }
QColor QMButton::borderMixedColor() const { return lazy(borderMixed_, kSystemOrange); }
QColor QMButton::mixedBlackColor() const { return lazy(mixedBlack_, Qt::transparent); }

void QMButton::setTextOnColor(const QColor &c) { textOn_ = c, update(); }
void QMButton::setBorderOnColor(const QColor &c) { borderOn_ = c, update(); }
void QMButton::setOnBlackColor(const QColor &c) { onBlack_ = c, update(); }
void QMButton::setTextOffColor(const QColor &c) { textOff_ = c, update(); }
void QMButton::setBorderOffColor(const QColor &c) { borderOff_ = c, update(); }
void QMButton::setOffBlackColor(const QColor &c) { offBlack_ = c, update(); }
void QMButton::setTextMixedColor(const QColor &c) { textMixed_ = c, update(); }
void QMButton::setBorderMixedColor(const QColor &c) { borderMixed_ = c, update(); }
void QMButton::setMixedBlackColor(const QColor &c) { mixedBlack_ = c, update(); }

qreal QMButton::borderWidth() const
{
    if (isBorder_ && borderWidth_ == 0)
        borderWidth_ = 1.0;
    return borderWidth_;
}

qreal QMButton::cornerRadius() const
{
    if (isBorder_ && cornerRadius_ == 0)
        cornerRadius_ = 4.0;
    return cornerRadius_;
}

void QMButton::setBorderWidth(qreal width)
{
    borderWidth_ = width;
    update();
}

void QMButton::setCornerRadius(qreal radius)
{
    cornerRadius_ = radius;
    update();
}

// While the pointer is on the button only the title follows the state;
// otherwise background, title and border all do.
void QMButton::applyStateColours()
{
    QColor text, border, background;
    switch (state()) {
    case 1:
        text = textOnColor(), border = borderOnColor(), background = onBlackColor();
        break;
    case -1:
        text = textMixedColor(), border = borderMixedColor(), background = mixedBlackColor();
        break;
    default:
        text = textOffColor(), border = borderOffColor(), background = offBlackColor();
        break;
    }
    setTitleColor(this, text);
    if (isEnter_)
        return;
    layerBackground_ = background;
    layerBorder_ = border;
}

void QMButton::setIdEnabled(bool enabled)
{
    setEnabled(enabled); // changeEvent shows it
    showEnabled(isEnabled());
}

void QMButton::showEnabled(bool enabled)
{
    idEnabled_ = enabled;
    if (!enabled)
        pressed_ = false;
    if (!isEnter_)
        alpha_ = enabled ? 1.0 : 0.4;
    update();
}

void QMButton::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange)
        showEnabled(isEnabled());
    QPushButton::changeEvent(event);
}

bool QMButton::sendAction()
{
    if (!isEnabled())
        return false;
    emit clicked(false);
    return true;
}

QMLayerStyle QMButton::layerStyle() const { return {layerBackground_, layerBorder_, borderWidth(), cornerRadius()}; }

QColor QMButton::currentTitleColor() const { return titleColor(this); }

QSize QMButton::sizeHint() const { return buttonContentSize(this); }

void QMButton::enterEvent(QEnterEvent *)
{
    if (!idEnabled_)
        return;
    if (hoverColor.isValid())
        layerBackground_ = hoverColor;
    if (hoverBorderColor.isValid())
        layerBorder_ = hoverBorderColor;
    pointerTitleColour(hoverBorderColor);
    isEnter_ = true;
    update();
}

// Entering and pressing: an outline button's title takes the border colour
// of the moment; the uninstaller's buttons take it whenever it is set, and
// keep their title colour when it is not.
void QMButton::pointerTitleColour(const QColor &border)
{
    if (kitFlavour() == KitFlavour::Uninstaller ? border.isValid() : isOutline())
        setTitleColor(this, border);
}

void QMButton::leaveEvent(QEvent *)
{
    if (!idEnabled_)
        return;
    if (defaultColor.isValid())
        layerBackground_ = defaultColor;
    if (defaultBorderColor.isValid())
        layerBorder_ = defaultBorderColor;
    if (isOutline())
        setTitleColor(this, defaultBorderColor);
    isEnter_ = false;
    update();
}

void QMButton::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    if (!idEnabled_)
        return;
    pressed_ = event->button() == Qt::LeftButton;
    if (pressColor.isValid())
        layerBackground_ = pressColor;
    if (pressBorderColor.isValid())
        layerBorder_ = pressBorderColor;
    pointerTitleColour(pressBorderColor);
    update();
}

void QMButton::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (!idEnabled_)
        return;
    if (defaultColor.isValid())
        layerBackground_ = defaultColor;
    if (defaultBorderColor.isValid())
        layerBorder_ = defaultBorderColor;
    if (isOutline())
        setTitleColor(this, defaultBorderColor);
    update();
    // The click fires when the press and its release both fall inside the
    // button; whether an enter event came first does not matter (a touch, a
    // window that opened under the pointer).
    const bool wasPressed = std::exchange(pressed_, false);
    if (wasPressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        sendAction();
}

void QMButton::mouseMoveEvent(QMouseEvent *event) { event->accept(); }

// Space and Return press the button only while it is enabled.
void QMButton::keyPressEvent(QKeyEvent *event)
{
    if (!idEnabled_)
        event->ignore();
    else
        QPushButton::keyPressEvent(event);
}

void QMButton::keyReleaseEvent(QKeyEvent *event)
{
    if (!idEnabled_)
        event->ignore();
    else
        QPushButton::keyReleaseEvent(event);
}

void QMButton::paintEvent(QPaintEvent *)
{
    applyStateColours();
    QPainter painter(this);
    paintFaded(painter, this, alpha_, [this](QPainter &p) {
        paintLayer(p, QRectF(rect()), layerStyle());
        paintButtonContent(p, this, rect(), titleColor(this));
    });
}

} // namespace qm
