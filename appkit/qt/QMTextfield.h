// The kit's text field. It tells its delegate and the whole application when
// it takes the focus (pages colour the frame of the focused field), and hands
// its delegate each edit the user makes.
#pragma once

#include <QLineEdit>
#include <QPointer>

#include "appkit/qt/QMNotificationCenter.h"

namespace qm {

// Name of the notification posted when a field takes the focus.
inline const QString kTextFieldDidBecomeFirstResponder
    = QStringLiteral("MyTextFieldControlDidBecomeFirstResponderNotification");
// Name of the notification a delegate receives for each edit by the user.
inline const QString kControlTextDidChange = QStringLiteral("QMControlTextDidChangeNotification");

class QMTextfield : public QLineEdit
{
    Q_OBJECT
public:
    // In the installer the right-to-left rule applies; not in the Wi-Fi tool.
    explicit QMTextfield(QWidget *parent = nullptr);

    // The delegate is held weakly. It may offer the slots
    // controlDidBecomeFirstResponder(qm::QMNotification) and
    // controlTextDidChange(qm::QMNotification); each is called when present.
    void setDelegate(QObject *delegate) { delegate_ = delegate; }
    QObject *delegate() const { return delegate_; }

protected:
    // On taking the focus: the delegate's controlDidBecomeFirstResponder
    // first, then the notification on the default centre.
    void focusInEvent(QFocusEvent *event) override;

private:
    QPointer<QObject> delegate_;
};

} // namespace qm
