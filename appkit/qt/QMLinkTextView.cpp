#include "appkit/qt/QMLinkTextView.h"

#include <algorithm>

namespace qm {

QMLinkTextView::QMLinkTextView(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::RichText);
    setWordWrap(true);
    setOpenExternalLinks(false);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
}

QString QMLinkTextView::toHtml(const QString &text, const QList<QMLinkRange> &links, QList<QMLinkRange> *shown)
{
    QList<QMLinkRange> sorted = links;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.start < b.start; });
    QList<QMLinkRange> kept;
    qsizetype end = 0;
    for (QMLinkRange r : sorted) {
        const qsizetype from = std::clamp<qsizetype>(r.start, 0, text.size());
        const qsizetype to = std::clamp<qsizetype>(r.length > 0 ? r.start + r.length : r.start, from, text.size());
        if (to <= from || from < end)
            continue;
        // Never split a surrogate pair.
        if (from > 0 && text[from].isLowSurrogate())
            continue;
        if (to < text.size() && text[to].isLowSurrogate())
            continue;
        kept.append({from, to - from, r.url});
        end = to;
    }
    QString html;
    qsizetype at = 0;
    for (const auto &r : kept) {
        html += text.mid(at, r.start - at).toHtmlEscaped();
        html += QStringLiteral("<a href=\"%1\">%2</a>")
                    .arg(r.url.toHtmlEscaped(), text.mid(r.start, r.length).toHtmlEscaped());
        at = r.start + r.length;
    }
    html += text.mid(at).toHtmlEscaped();
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    if (shown)
        *shown = kept;
    return html;
}

void QMLinkTextView::setLinkedText(const QString &text, const QList<QMLinkRange> &links)
{
    plain_ = text;
    setText(toHtml(text, links, &links_));
}

} // namespace qm
