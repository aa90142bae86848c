// A text with links on some of its ranges. The text is shown as plain text
// (HTML-escaped; names from devices cannot inject markup); each link range
// is clamped to the text, and a range that overlaps an earlier one or is
// empty after clamping is dropped. Activating a link emits linkActivated.
#pragma once

#include <QLabel>
#include <QList>
#include <QString>

namespace qm {

struct QMLinkRange
{
    qsizetype start = 0; // in UTF-16 units of the text
    qsizetype length = 0;
    QString url;
};

class QMLinkTextView : public QLabel
{
    Q_OBJECT
public:
    explicit QMLinkTextView(QWidget *parent = nullptr);

    void setLinkedText(const QString &text, const QList<QMLinkRange> &links);
    QString plainText() const { return plain_; }
    // The links as shown, after clamping.
    const QList<QMLinkRange> &links() const { return links_; }

    // The HTML the view shows for the text and links (clamped as above).
    static QString toHtml(const QString &text, const QList<QMLinkRange> &links, QList<QMLinkRange> *shown = nullptr);

private:
    QString plain_;
    QList<QMLinkRange> links_;
};

} // namespace qm
