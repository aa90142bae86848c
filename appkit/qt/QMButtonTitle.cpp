#include "appkit/qt/QMButtonTitle.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

#include "appkit/qt/QMQtUtility.h"

namespace qm {

namespace {

constexpr int kIconGap = 4;
constexpr int kPadX = 12;
constexpr int kPadY = 6;
constexpr int kMinHeight = 28;

QString withoutTrailingSpaces(const QString &text)
{
    qsizetype n = text.size();
    while (n > 0 && text[n - 1] == u' ')
        --n;
    return text.left(n);
}

} // namespace

QString spacedTitle(const QString &title, bool hasImage, const QString &language)
{
    if (hasImage)
        return title + QStringLiteral("  ");
    if (title.endsWith(QStringLiteral("  ")))
        return title;
    bool cjk = language.startsWith(u"zh") || language.startsWith(u"ja") || language.startsWith(u"ko");
    return title + QString(cjk ? 6 : 4, u' ');
}

void setTitleColor(QAbstractButton *button, const QColor &colour)
{
    if (!button || !colour.isValid() || !isSafe(button->text()) || titleColor(button) == colour)
        return;
    QPalette pal = button->palette();
    pal.setColor(QPalette::ButtonText, colour);
    button->setPalette(pal);
    button->update();
}

QColor titleColor(const QAbstractButton *button) { return button->palette().color(QPalette::ButtonText); }

void paintButtonContent(QPainter &painter, const QAbstractButton *button, const QRect &rect, const QColor &colour)
{
    const QFontMetrics fm(button->font());
    const QString text = withoutTrailingSpaces(button->text());
    const QSize iconSize = button->icon().isNull() ? QSize() : button->iconSize();
    const int textWidth = text.isEmpty() ? 0 : fm.horizontalAdvance(text);
    const int gap = (!iconSize.isEmpty() && textWidth > 0) ? kIconGap : 0;
    const int total = (iconSize.isEmpty() ? 0 : iconSize.width()) + gap + textWidth;
    const bool rtl = button->layoutDirection() == Qt::RightToLeft;

    int x = rect.x() + (rect.width() - total) / 2;
    QRect iconRect, textRect;
    if (!iconSize.isEmpty()) {
        int ix = rtl ? x + textWidth + gap : x;
        iconRect = QRect(QPoint(ix, rect.y() + (rect.height() - iconSize.height()) / 2), iconSize);
    }
    int tx = (rtl || iconSize.isEmpty()) ? x : x + iconSize.width() + gap;
    textRect = QRect(tx, rect.y(), textWidth, rect.height());

    if (!iconRect.isEmpty())
        button->icon().paint(
            &painter, iconRect, Qt::AlignCenter, button->isEnabled() ? QIcon::Normal : QIcon::Disabled);
    if (!text.isEmpty()) {
        painter.save();
        painter.setFont(button->font());
        painter.setPen(colour);
        painter.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine, text);
        painter.restore();
    }
}

QSize buttonContentSize(const QAbstractButton *button)
{
    const QFontMetrics fm(button->font());
    const QSize iconSize = button->icon().isNull() ? QSize() : button->iconSize();
    int w = button->text().isEmpty() ? 0 : fm.horizontalAdvance(button->text());
    if (!iconSize.isEmpty())
        w += iconSize.width() + (w > 0 ? kIconGap : 0);
    int h = std::max(fm.height(), iconSize.isEmpty() ? 0 : iconSize.height());
    return {w + 2 * kPadX, std::max(h + 2 * kPadY, kMinHeight)};
}

} // namespace qm
