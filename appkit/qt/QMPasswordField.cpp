#include "appkit/qt/QMPasswordField.h"

#include "appkit/qt/QMQtUtility.h"

namespace qm {

QMPasswordField::QMPasswordField(QWidget *parent)
    : QLineEdit(parent)
{
    setEchoMode(QLineEdit::Password);
}

void QMPasswordField::setShowPassword(bool show) { setEchoMode(show ? QLineEdit::Normal : QLineEdit::Password); }

bool QMPasswordField::showPassword() const { return echoMode() == QLineEdit::Normal; }

bool QMPasswordField::isBeingEdited() const { return window() && window()->focusWidget() == this && hasFocus(); }

void QMPasswordField::paintEvent(QPaintEvent *event)
{
    if (isBeingEdited() && layoutDirection() != Qt::RightToLeft)
        applyRightToLeftRule(this);
    QLineEdit::paintEvent(event);
}

} // namespace qm
