#include "appkit/qt/QMEditShortcuts.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace qm {

namespace {

enum class Action { None, Cut, Copy, Paste, SelectAll, Undo, Redo };

Action actionFor(const QKeyEvent *event)
{
    // Keypad is a property of the key, not a held modifier.
    Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (mods == Qt::ControlModifier) {
        switch (event->key()) {
        case Qt::Key_X:
            return Action::Cut;
        case Qt::Key_C:
            return Action::Copy;
        case Qt::Key_V:
            return Action::Paste;
        case Qt::Key_A:
            return Action::SelectAll;
        case Qt::Key_Z:
            return Action::Undo;
        default:
            return Action::None;
        }
    }
    if (mods == (Qt::ControlModifier | Qt::ShiftModifier) && event->key() == Qt::Key_Z)
        return Action::Redo;
    return Action::None;
}

// The editor that has the keyboard focus in field's window (its "first responder").
QWidget *focusedEditor(QWidget *field)
{
    QWidget *w = field && field->window() ? field->window()->focusWidget() : nullptr;
    return w ? w : field;
}

template <typename Editor> bool apply(Editor *e, Action a)
{
    switch (a) {
    case Action::Cut:
        if constexpr (std::is_same_v<Editor, QLineEdit>) {
            if (!e->hasSelectedText() || e->echoMode() != QLineEdit::Normal || e->isReadOnly())
                return false;
        }
        e->cut();
        return true;
    case Action::Copy:
        if constexpr (std::is_same_v<Editor, QLineEdit>) {
            if (!e->hasSelectedText() || e->echoMode() != QLineEdit::Normal)
                return false;
        }
        e->copy();
        return true;
    case Action::Paste:
        if (e->isReadOnly())
            return false;
        e->paste();
        return true;
    case Action::SelectAll:
        e->selectAll();
        return true;
    case Action::Undo:
        e->undo();
        return true;
    case Action::Redo:
        e->redo();
        return true;
    default:
        return false;
    }
}

} // namespace

bool performKeyEquivalent(QWidget *field, const QKeyEvent *event)
{
    Action a = actionFor(event);
    if (a == Action::None)
        return false;
    QWidget *target = focusedEditor(field);
    bool handled = false;
    if (auto *le = qobject_cast<QLineEdit *>(target))
        handled = apply(le, a);
    else if (auto *te = qobject_cast<QTextEdit *>(target))
        handled = apply(te, a);
    else if (auto *pe = qobject_cast<QPlainTextEdit *>(target))
        handled = apply(pe, a);
    // Undo and redo answer yes even without an editor to act on.
    return handled || a == Action::Undo || a == Action::Redo;
}

QMEditShortcuts::QMEditShortcuts(QObject *parent)
    : QObject(parent)
{
}

QMEditShortcuts *QMEditShortcuts::installOnApplication()
{
    static QMEditShortcuts *filter = nullptr;
    if (!filter && qApp) {
        filter = new QMEditShortcuts(qApp);
        qApp->installEventFilter(filter);
    }
    return filter;
}

bool QMEditShortcuts::eventFilter(QObject *watched, QEvent *event)
{
    auto *field = qobject_cast<QLineEdit *>(watched);
    if (!field)
        return false;
    if (event->type() == QEvent::ShortcutOverride) {
        // Keep window shortcuts from taking the keys the field handles.
        if (actionFor(static_cast<QKeyEvent *>(event)) != Action::None) {
            event->accept();
            return true;
        }
        return false;
    }
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (actionFor(key) == Action::None)
            return false;
        performKeyEquivalent(field, key);
        return true;
    }
    return false;
}

} // namespace qm
