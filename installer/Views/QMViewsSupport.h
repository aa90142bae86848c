// What the installer's pages share: localised Qt texts, the link markup as
// rich text, the pages' images (drawn when the resources have none), and
// the application's small colour palette.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <string>

#include "appkit/qt/QMLinkTextView.h"

namespace installer::views {

inline const QColor kTextColor {0x33, 0x33, 0x33};
inline const QColor kGreyTextColor {0x66, 0x66, 0x66};
inline const QColor kLinkColor {0x69, 0xA2, 0xEE};

// qm::localized of a Chinese source text, as a QString.
QString tr_(const std::string &key);
// The same with "%Text%" filled.
QString tr_(const std::string &key, const std::string &value);

// The link-markup routine for Qt labels: the localised text with its "<a>"
// marks as rich text, links coloured (and, with underline, underlined), every
// link's href its own text. saveArr, when given, receives the link texts
// (an empty entry for a piece without a link). An empty text gives "".
QString attributedStringFromString(
    const QString &text, const QColor &otherTextColor, QStringList *saveArr, bool isLine);

// The same markup for the kit's link view: the localised text without its
// marks and one range per link (UTF-16 offsets), each link's url its own
// text; saveArr as above.
struct LinkedText
{
    QString plain;
    QList<qm::QMLinkRange> links;
};
LinkedText linkedTextFromString(const QString &text, QStringList *saveArr);

// The named image of the resources, else a simple drawing of it: "icon_play"
// and "icon_play_pressed" (play buttons), "icon_choosed_bg_mac" and
// "Rectangle 394" (empty tick box), "icon_selected_blue" and "icon_selected 1"
// (ticked box).
QPixmap installerImage(const QString &name);

} // namespace installer::views
