// Password entry with a show-password mode. While it is being edited in an
// application whose language writes right to left ("ar", "he"), the text
// runs right to left; it is never switched back.
#pragma once

#include <QLineEdit>

namespace qm {

class QMPasswordField : public QLineEdit
{
    Q_OBJECT
public:
    explicit QMPasswordField(QWidget *parent = nullptr);

    // Plain text when on, hidden characters when off (the default).
    void setShowPassword(bool show);
    bool showPassword() const;

    // Whether the field is the one being edited (it has the window's focus).
    bool isBeingEdited() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace qm
