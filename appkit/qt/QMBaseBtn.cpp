#include "appkit/qt/QMBaseBtn.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "appkit/qt/QMButtonTitle.h"
#include "appkit/qt/QMKitFlavour.h"
#include "appkit/qt/QMQtUtility.h"

namespace qm {

QMBaseBtn::QMBaseBtn(QWidget *parent)
    : QPushButton(parent)
{
    init();
}

QMBaseBtn::QMBaseBtn(const QString &title, QWidget *parent)
    : QPushButton(parent)
{
    init();
    QAbstractButton::setText(title);
    awakeFromNib();
}

void QMBaseBtn::init()
{
    // An action sent brings the normal look back.
    connect(this, &QAbstractButton::clicked, this, [this] { setQMBtnState(LookNormal); });
}

void QMBaseBtn::awakeFromNib()
{
    const QString nibTitle = text();
    if (!isSafe(nibTitle))
        return;
    setTitle(nibTitle);
    QWidget::setEnabled(true);
    qm_customConfig();
    setQMBtnState(LookInitial);
    if (isWifiToolFlavour())
        clearFocus();
    else
        setDisable(true);
}

void QMBaseBtn::qm_customConfig()
{
    layer_.borderWidth = 1.0;
    layer_.cornerRadius = 4.0;
}

void QMBaseBtn::setDisable(bool disable)
{
    alpha_ = disable ? 0.4 : 1.0;
    disable_ = disable;
    if (disable)
        setQMBtnState(LookDisabled);
    else if (look_ != LookHover && look_ != LookPressed)
        setQMBtnState(LookNormal);
    update();
}

void QMBaseBtn::setQMBtnState(unsigned look)
{
    look_ = look;
    qm_setTitleColor(colorByState(look, PartTitle));
    layer_.border = colorByState(look, PartBorder);
    layer_.background = colorByState(look, PartBackground);
    update();
}

const QMBaseBtnColorModel *QMBaseBtn::colorSetBy(int part) const
{
    switch (part) {
    case PartTitle:
        return &m_title;
    case PartBorder:
        return &m_border;
    case PartBackground:
        return &m_bg;
    default:
        return nullptr;
    }
}

QMBaseBtnColorModel *QMBaseBtn::colorSetBy(int part)
{
    return const_cast<QMBaseBtnColorModel *>(static_cast<const QMBaseBtn *>(this)->colorSetBy(part));
}

QColor QMBaseBtn::colorByState(unsigned look, int part) const
{
    const QMBaseBtnColorModel *model = colorSetBy(part);
    if (!model)
        return {};
    switch (look) {
    case LookInitial:
    case LookNormal:
        return model->normal;
    case LookHover:
        return model->hover;
    case LookPressed:
        return model->pressed;
    case LookDisabled:
        return model->disable;
    default:
        return {};
    }
}

void QMBaseBtn::setTitle(const QString &title)
{
    QAbstractButton::setText(spacedTitle(title, !icon().isNull(), appLanguage()));
    qm_setTitleColor(colorByState(look_, PartTitle));
    updateGeometry();
}

void QMBaseBtn::qm_setTitleColor(const QColor &colour) { setTitleColor(this, colour); }

QSize QMBaseBtn::sizeHint() const { return buttonContentSize(this); }

void QMBaseBtn::enterEvent(QEnterEvent *event)
{
    if (!disable_)
        setQMBtnState(LookHover);
    QPushButton::enterEvent(event);
}

void QMBaseBtn::leaveEvent(QEvent *event)
{
    if (!disable_)
        setQMBtnState(LookNormal);
    QPushButton::leaveEvent(event);
}

void QMBaseBtn::mousePressEvent(QMouseEvent *event)
{
    if (disable_) {
        event->accept();
        return;
    }
    setQMBtnState(LookPressed);
    QPushButton::mousePressEvent(event);
}

void QMBaseBtn::mouseReleaseEvent(QMouseEvent *event)
{
    if (disable_) {
        event->accept();
        return;
    }
    setQMBtnState(LookNormal);
    QPushButton::mouseReleaseEvent(event);
}

void QMBaseBtn::keyPressEvent(QKeyEvent *event)
{
    if (disable_)
        event->ignore();
    else
        QPushButton::keyPressEvent(event);
}

void QMBaseBtn::keyReleaseEvent(QKeyEvent *event)
{
    if (disable_)
        event->ignore();
    else
        QPushButton::keyReleaseEvent(event);
}

void QMBaseBtn::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintFaded(painter, this, alpha_, [this](QPainter &p) {
        paintLayer(p, QRectF(rect()), layer_);
        paintButtonContent(p, this, rect(), titleColor(this));
    });
}

// Primary and secondary styles.

QMDefaultStyleBtn::QMDefaultStyleBtn(QWidget *parent)
    : QMBaseBtn(parent)
{
}

QMDefaultStyleBtn::QMDefaultStyleBtn(const QString &title, QWidget *parent)
    : QMBaseBtn(parent)
{
    QAbstractButton::setText(title);
    awakeFromNib();
}

void QMDefaultStyleBtn::qm_customConfig()
{
    QMBaseBtn::qm_customConfig();
    const QColor white = hexColor(0xFFFFFF), red = hexColor(0xD2212B);
    const QColor light = hexColor(0xFF5862), dark = hexColor(0xAE1B23);
    m_title = {white, white, white, white};
    m_border = {red, light, dark, red};
    m_bg = {red, light, dark, red};
}

QMPreviousStyleBtn::QMPreviousStyleBtn(QWidget *parent)
    : QMBaseBtn(parent)
{
}

QMPreviousStyleBtn::QMPreviousStyleBtn(const QString &title, QWidget *parent)
    : QMBaseBtn(parent)
{
    QAbstractButton::setText(title);
    awakeFromNib();
}

void QMPreviousStyleBtn::qm_customConfig()
{
    QMBaseBtn::qm_customConfig();
    const QColor white = hexColor(0xFFFFFF), red = hexColor(0xD2212B);
    const QColor light = hexColor(0xFF5862), dark = hexColor(0xAE1B23);
    m_title = {red, light, dark, red};
    m_border = {red, light, dark, red};
    m_bg = {white, white, white, white};
}

} // namespace qm
