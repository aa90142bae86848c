#include "appkit/qt/QMTextfield.h"

#include "appkit/qt/QMKitFlavour.h"
#include "appkit/qt/QMQtUtility.h"

namespace qm {

QMTextfield::QMTextfield(QWidget *parent)
    : QLineEdit(parent)
{
    if (!isWifiToolFlavour())
        applyRightToLeftRule(this);
    connect(this, &QLineEdit::textEdited, this, [this] {
        callDelegate(delegate_, "controlTextDidChange", {kControlTextDidChange, this});
    });
}

void QMTextfield::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    const QMNotification note {kTextFieldDidBecomeFirstResponder, this};
    callDelegate(delegate_, "controlDidBecomeFirstResponder", note);
    QMNotificationCenter::defaultCenter()->post(note);
}

} // namespace qm
