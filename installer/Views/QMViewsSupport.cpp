#include "installer/Views/QMViewsSupport.h"

#include <QPainter>
#include <QPainterPath>
#include <QUrl>

#include "appkit/QMLocalized.h"
#include "appkit/qt/QMImages.h"
#include "installer/Views/QMInstallRules.h"

namespace installer::views {

QString tr_(const std::string &key) { return QString::fromStdString(qm::localized(key)); }

QString tr_(const std::string &key, const std::string &value)
{
    return QString::fromStdString(qm::formatText(qm::localized(key), {value}));
}

QString attributedStringFromString(const QString &text, const QColor &otherTextColor, QStringList *saveArr, bool isLine)
{
    const LinkedText linked = linkedTextFromString(text, saveArr);
    if (linked.plain.isEmpty())
        return {};
    auto plain = [&](qsizetype from, qsizetype to) {
        return linked.plain.mid(from, to - from).toHtmlEscaped().replace("\r\n", "<br>");
    };
    QString html = QStringLiteral("<span style=\"color:%1\">").arg(otherTextColor.name());
    qsizetype at = 0;
    for (const auto &link : linked.links) {
        html += plain(at, link.start);
        html += QStringLiteral("<a href=\"%1\" style=\"color:%2;text-decoration:%3\">%4</a>")
                    .arg(QString::fromUtf8(QUrl::toPercentEncoding(link.url)), kLinkColor.name(),
                        isLine ? QStringLiteral("underline") : QStringLiteral("none"), link.url.toHtmlEscaped());
        at = link.start + link.length;
    }
    html += plain(at, linked.plain.size());
    return html + QStringLiteral("</span>");
}

LinkedText linkedTextFromString(const QString &text, QStringList *saveArr)
{
    LinkedText out;
    auto parsed = parseLinkMarkup(text.toStdString());
    if (!parsed)
        return out;
    if (saveArr)
        for (const auto &t : parsed->linkTexts)
            saveArr->append(QString::fromStdString(t));
    out.plain = QString::fromStdString(parsed->plain);
    for (const auto &link : parsed->links) {
        const qsizetype start = QString::fromStdString(parsed->plain.substr(0, link.start)).size();
        const QString linkText = QString::fromStdString(link.text);
        out.links.append({start, linkText.size(), linkText});
    }
    return out;
}

QPixmap installerImage(const QString &name)
{
    QPixmap image = qm::imageNamed(name);
    if (!image.isNull())
        return image;
    const bool play = name.startsWith("icon_play");
    const QSize size = play ? QSize(28, 28) : QSize(16, 16);
    image = QPixmap(size * 2);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    if (play) {
        const QColor c = name.endsWith("pressed") ? QColor(0xE6, 0x2B, 0x2B) : QColor(0x99, 0x99, 0x99);
        p.setPen(QPen(c, 1.5));
        p.drawEllipse(QRectF(1, 1, 26, 26));
        QPainterPath tri;
        tri.moveTo(11, 8);
        tri.lineTo(20, 14);
        tri.lineTo(11, 20);
        tri.closeSubpath();
        p.fillPath(tri, c);
        return image;
    }
    const bool ticked = name == "icon_selected_blue" || name == "icon_selected 1";
    p.setPen(QPen(ticked ? kLinkColor : QColor(0xBB, 0xBB, 0xBB), 1));
    p.setBrush(ticked ? kLinkColor : Qt::white);
    p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 2.5, 2.5);
    if (ticked) {
        p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(4.5, 8), QPointF(7, 10.5), QPointF(11.5, 5.5)}));
    }
    return image;
}

} // namespace installer::views
