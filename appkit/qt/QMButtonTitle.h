// Titles of the kit's buttons: the spacing rule that widens a title, the
// title colour every button can take, and the drawing of icon and title that
// the layer-drawn buttons share.
#pragma once

#include <QColor>
#include <QRect>
#include <QSize>
#include <QString>

class QAbstractButton;
class QPainter;

namespace qm {

// The title spacing rule. A button with an image gets two spaces appended,
// always. Otherwise a title that already ends with two spaces is kept; else
// six spaces are appended when the language begins with "zh", "ja" or "ko",
// four for any other language (none chosen included).
QString spacedTitle(const QString &title, bool hasImage, const QString &language);

// Colours the title of any button when the colour is valid and the title is
// not blank; nothing happens otherwise.
void setTitleColor(QAbstractButton *button, const QColor &colour);

// The colour the kit's buttons draw their title in.
QColor titleColor(const QAbstractButton *button);

// Draws the button's icon and title, centred as one group in rect, in the
// given colour. The title's trailing spaces widen the button but are not
// part of the centred group. With a right-to-left direction the icon sits
// after the title.
void paintButtonContent(QPainter &painter, const QAbstractButton *button, const QRect &rect, const QColor &colour);

// Size of icon and title with the spaces, plus the kit's padding.
QSize buttonContentSize(const QAbstractButton *button);

} // namespace qm
