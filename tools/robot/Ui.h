// What the robot sees of an application and what it does to it, as a user
// would: widgets are found by what is on the screen (a page's class, a
// button's title, the caption beside a control, the order of fields), and
// acted on with posted mouse and key events, so a disabled or hidden control
// refuses them as it refuses a user. Nothing here knows an application's
// C++ types; every lookup goes through Qt's meta-objects.
#pragma once

#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <algorithm>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QListWidget;
class QMessageBox;

namespace robot {

// Texts compare with white space removed (button titles get spacing rules).
QString squeezed(const QString &text);

// ---- Looking ----

// Visible widgets of type T inside `in`, top to bottom then left to right.
template <class T> QList<T *> visibleIn(QWidget *in)
{
    QList<T *> found;
    if (!in)
        return found;
    for (T *w : in->findChildren<T *>())
        if (w->isVisible())
            found.push_back(w);
    std::stable_sort(found.begin(), found.end(), [in](QWidget *a, QWidget *b) {
        const QPoint pa = a->mapTo(in, QPoint(0, 0)), pb = b->mapTo(in, QPoint(0, 0));
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    return found;
}
template <class T> T *firstVisible(QWidget *in)
{
    const QList<T *> found = visibleIn<T>(in);
    return found.isEmpty() ? nullptr : found.front();
}

// The page the application's main window shows when it is of (or inherits)
// that class, else any visible widget of it; null when none is on screen.
QWidget *page(const char *className);
// The page the main window shows, whatever its class; null without a window.
QWidget *currentPage();
// A visible message box (an alert or a sheet), null when none is shown.
QMessageBox *alert();
// An alert's whole text (title line, text and informative text).
QString alertText(const QMessageBox *box);

// A visible button inside `in` whose title or accessible name is `title`.
QAbstractButton *button(QWidget *in, const QString &title);
// Of those, the one in the column under (or the row beside) the visible label
// whose text is `caption`: its horizontal (vertical) extent overlaps the
// label's; the nearest one wins.
QAbstractButton *buttonInColumnOf(QWidget *in, const QString &caption, const QString &title);
QAbstractButton *buttonInRowOf(QWidget *in, const QString &caption, const QString &title);
// The visible list nearest below the label whose text is `caption`.
QListWidget *listBelow(QWidget *in, const QString &caption);
// The n-th visible text field inside `in`, top to bottom then left to right.
QLineEdit *field(QWidget *in, int n);
// A visible label inside `in` whose text contains `text`.
QLabel *labelContaining(QWidget *in, const QString &text);
// The visible texts inside `in` (labels, fields' placeholders left out),
// top to bottom, each once: what the user reads on the page.
QStringList texts(QWidget *in);
// Enabled as a user finds it: the widget's own flag and, for the kit's
// buttons that keep their own, their "disable" property.
bool enabled(const QWidget *w);
// The texts of a list's rows (each row's labels, joined by " ").
QStringList rowTexts(QListWidget *list);

// ---- Acting ----

// A left click at `at` (widget coordinates; default its centre): a press and
// a release posted to the widget.
void click(QWidget *w);
void clickAt(QWidget *w, QPoint at);
// A click on a list's row, where the user would click it.
void clickRow(QListWidget *list, int row);
// Types the text into the field, one key press and release per character.
void type(QLineEdit *field, const QString &text);
// Activates the link whose visible text is `linkText` in a label, as a click
// on it does (the label's linkActivated with the link's href). False when the
// label shows no such link.
bool activateLink(QLabel *label, const QString &linkText);
// A label inside `in` that shows a link whose text is `linkText`.
QLabel *labelWithLink(QWidget *in, const QString &linkText);

// ---- Reporting ----

// One line on what is on screen: the current page's class and its texts (or,
// without a main window, another window's), and the text of an alert when one
// is shown.
QString describeScreen();

} // namespace robot
