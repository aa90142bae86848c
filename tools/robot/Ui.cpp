#include "Ui.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMessageBox>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTextDocument>
#include <QVariant>
#include <algorithm>
#include <limits>
#include <optional>

namespace robot {

namespace {

// A widget's rectangle in the coordinates of `in`.
QRect rectIn(QWidget *in, QWidget *w) { return QRect(w->mapTo(in, QPoint(0, 0)), w->size()); }

QString plainOf(const QLabel *label)
{
    if (label->textFormat() == Qt::PlainText)
        return label->text();
    if (label->textFormat() == Qt::RichText || Qt::mightBeRichText(label->text())) {
        QTextDocument doc;
        doc.setHtml(label->text());
        return doc.toPlainText();
    }
    return label->text();
}

QLabel *captionLabel(QWidget *in, const QString &caption)
{
    const QString want = squeezed(caption);
    for (QLabel *l : visibleIn<QLabel>(in))
        if (squeezed(plainOf(l)) == want)
            return l;
    return nullptr;
}

QList<QMainWindow *> visibleMainWindows()
{
    QList<QMainWindow *> windows;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *main = qobject_cast<QMainWindow *>(w); main && main->isVisible())
            windows.push_back(main);
    return windows;
}

// Qt's key code of a printable character (Latin-1 letters as their capital).
int keyOf(QChar c)
{
    const char16_t u = c.toUpper().unicode();
    return u >= 0x20 && u < 0x7f ? int(u) : 0;
}

} // namespace

QString squeezed(const QString &text)
{
    QString out;
    for (QChar c : text)
        if (!c.isSpace())
            out += c;
    return out;
}

QWidget *currentPage()
{
    for (QMainWindow *main : visibleMainWindows())
        if (QWidget *content = main->centralWidget(); content && content->isVisible())
            return content;
    return nullptr;
}

QWidget *page(const char *className)
{
    if (QWidget *content = currentPage(); content && content->inherits(className))
        return content;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        if (top->inherits(className))
            return top;
        for (QWidget *w : top->findChildren<QWidget *>())
            if (w->isVisible() && w->inherits(className))
                return w;
    }
    return nullptr;
}

QMessageBox *alert()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            return box;
    return nullptr;
}

QString alertText(const QMessageBox *box)
{
    QStringList parts;
    for (const QString &t : {box->windowTitle(), box->text(), box->informativeText()})
        if (!t.trimmed().isEmpty())
            parts << t.trimmed();
    return parts.join(" / ");
}

QAbstractButton *button(QWidget *in, const QString &title)
{
    const QString want = squeezed(title);
    for (QAbstractButton *b : visibleIn<QAbstractButton>(in))
        if (squeezed(b->text()) == want || (!b->accessibleName().isEmpty() && squeezed(b->accessibleName()) == want))
            return b;
    return nullptr;
}

namespace {
// The button titled `title` nearest to the caption along the other axis,
// among those that overlap it along `axis` (a column: its horizontal extent).
QAbstractButton *buttonBesideCaption(QWidget *in, const QString &caption, const QString &title, Qt::Orientation axis)
{
    QLabel *label = captionLabel(in, caption);
    if (!label)
        return nullptr;
    const QRect l = rectIn(in, label);
    const QString want = squeezed(title);
    QAbstractButton *best = nullptr;
    int bestDistance = std::numeric_limits<int>::max();
    for (QAbstractButton *b : visibleIn<QAbstractButton>(in)) {
        const QRect r = rectIn(in, b);
        const bool apart = axis == Qt::Vertical ? r.right() < l.left() || r.left() > l.right()
                                                : r.bottom() < l.top() || r.top() > l.bottom();
        if (squeezed(b->text()) != want || apart)
            continue;
        const int d = axis == Qt::Vertical ? std::abs(r.center().y() - l.center().y())
                                           : std::abs(r.center().x() - l.center().x());
        if (d < bestDistance) {
            best = b;
            bestDistance = d;
        }
    }
    return best;
}
} // namespace

QAbstractButton *buttonInColumnOf(QWidget *in, const QString &caption, const QString &title)
{
    return buttonBesideCaption(in, caption, title, Qt::Vertical);
}

QAbstractButton *buttonInRowOf(QWidget *in, const QString &caption, const QString &title)
{
    return buttonBesideCaption(in, caption, title, Qt::Horizontal);
}

QListWidget *listBelow(QWidget *in, const QString &caption)
{
    QLabel *label = captionLabel(in, caption);
    if (!label)
        return nullptr;
    const int bottom = rectIn(in, label).bottom();
    for (QListWidget *list : visibleIn<QListWidget>(in))
        if (rectIn(in, list).top() >= bottom)
            return list;
    return nullptr;
}

QLineEdit *field(QWidget *in, int n)
{
    const auto fields = visibleIn<QLineEdit>(in);
    return n >= 0 && n < fields.size() ? fields[n] : nullptr;
}

QLabel *labelContaining(QWidget *in, const QString &text)
{
    const QString want = squeezed(text);
    for (QLabel *l : visibleIn<QLabel>(in))
        if (squeezed(plainOf(l)).contains(want))
            return l;
    return nullptr;
}

QStringList texts(QWidget *in)
{
    QStringList out;
    for (QWidget *w : visibleIn<QWidget>(in)) {
        QString text;
        if (auto *l = qobject_cast<QLabel *>(w))
            text = plainOf(l);
        else if (auto *b = qobject_cast<QAbstractButton *>(w))
            text = b->text();
        else if (auto *f = qobject_cast<QLineEdit *>(w); f && f->echoMode() == QLineEdit::Normal)
            text = f->text();
        text = text.simplified();
        if (!text.isEmpty() && !out.contains(text))
            out << text;
    }
    return out;
}

bool enabled(const QWidget *w)
{
    if (!w || !w->isEnabled())
        return false;
    const QVariant own = w->property("disable");
    return !own.isValid() || !own.toBool();
}

QStringList rowTexts(QListWidget *list)
{
    QStringList rows;
    for (int i = 0; list && i < list->count(); ++i) {
        QListWidgetItem *item = list->item(i);
        QString text = item->text();
        if (QWidget *cell = list->itemWidget(item)) {
            QStringList parts;
            for (QLabel *l : visibleIn<QLabel>(cell))
                if (const QString t = plainOf(l).simplified(); !t.isEmpty())
                    parts << t;
            text = parts.join(" ");
        }
        rows << text;
    }
    return rows;
}

void click(QWidget *w) { clickAt(w, w->rect().center()); }

void clickAt(QWidget *w, QPoint at)
{
    const QPointF local(at), global(w->mapToGlobal(at));
    QCoreApplication::postEvent(
        w, new QMouseEvent(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(
        w, new QMouseEvent(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

void clickRow(QListWidget *list, int row)
{
    QListWidgetItem *item = list->item(row);
    if (!item)
        return;
    list->scrollToItem(item);
    clickAt(list->viewport(), list->visualItemRect(item).center());
}

void type(QLineEdit *field, const QString &text)
{
    field->setFocus(Qt::OtherFocusReason);
    for (QChar c : text) {
        const int key = keyOf(c);
        QCoreApplication::postEvent(field, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, QString(c)));
        QCoreApplication::postEvent(field, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, QString(c)));
    }
}

namespace {

// The href of the link whose visible text is `linkText`, if the label shows one.
std::optional<QString> hrefOf(const QLabel *label, const QString &linkText)
{
    static const QRegularExpression anchor(QStringLiteral("<a\\s[^>]*href=\"([^\"]*)\"[^>]*>(.*?)</a>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    const QString want = squeezed(linkText);
    for (auto it = anchor.globalMatch(label->text()); it.hasNext();) {
        const auto m = it.next();
        QTextDocument text;
        text.setHtml(m.captured(2));
        if (squeezed(text.toPlainText()) != want)
            continue;
        QTextDocument href;
        href.setHtml(m.captured(1));
        return href.toPlainText();
    }
    return std::nullopt;
}

} // namespace

QLabel *labelWithLink(QWidget *in, const QString &linkText)
{
    for (QLabel *l : visibleIn<QLabel>(in))
        if (hrefOf(l, linkText))
            return l;
    return nullptr;
}

bool activateLink(QLabel *label, const QString &linkText)
{
    const auto href = hrefOf(label, linkText);
    return href && QMetaObject::invokeMethod(label, "linkActivated", Qt::QueuedConnection, Q_ARG(QString, *href));
}

QString describeScreen()
{
    QString line;
    QWidget *shown = currentPage();
    // Without a main window: the first other window on screen (the status
    // monitor's), alerts apart.
    if (!shown)
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->isWindow() && !qobject_cast<QMessageBox *>(w)) {
                shown = w;
                break;
            }
    if (shown)
        line = QStringLiteral("%1 %2: %3")
                   .arg(shown == currentPage() ? QStringLiteral("page") : QStringLiteral("window"),
                       QString::fromLatin1(shown->metaObject()->className()), texts(shown).join(" | "));
    else
        line = QStringLiteral("no window on screen");
    if (QMessageBox *box = alert())
        line += QStringLiteral("; alert: ") + alertText(box);
    return line;
}

} // namespace robot
