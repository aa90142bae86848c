// The standard editing shortcuts for every line edit: Ctrl+X/C/V/A cut, copy,
// paste and select all in the focused editor, Ctrl+Z undo and Shift+Ctrl+Z
// redo. Only exactly those modifiers count: with Alt, Meta or another
// modifier the key goes to Qt's own handling.
#pragma once

#include <QObject>

class QKeyEvent;
class QWidget;

namespace qm {

// Handles one key for field. Returns whether it was taken: for cut, copy,
// paste and select all, whether the focused editor of field's window could
// do it; undo and redo always answer true; any other key answers false.
bool performKeyEquivalent(QWidget *field, const QKeyEvent *event);

// Event filter that applies performKeyEquivalent to every QLineEdit it sees.
// Install it on a line edit, or on the application for all of them.
class QMEditShortcuts : public QObject
{
    Q_OBJECT
public:
    explicit QMEditShortcuts(QObject *parent = nullptr);

    // One filter on the application, created on first call.
    static QMEditShortcuts *installOnApplication();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace qm
