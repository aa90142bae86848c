#include "appkit/qt/QMPasswordField.h"

#include "appkit/Bundle.h"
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
    if (isBeingEdited() && layoutDirection() != Qt::RightToLeft) {
        auto lang = Bundle::main().language();
        if (lang && isRightToLeftLanguage(QString::fromStdString(*lang)))
            setLayoutDirection(Qt::RightToLeft);
    }
    QLineEdit::paintEvent(event);
}

} // namespace qm
