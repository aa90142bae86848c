#include "appkit/qt/QMQtUtility.h"

#include <string>
#include <vector>

#include <QWidget>

#include "appkit/Bundle.h"
#include "appkit/QMLocalized.h"
#include "appkit/QMUtility.h"

namespace qm {

QString qLocalized(const QString &key) { return QString::fromStdString(localized(key.toStdString())); }

QString qFormatText(const QString &format, const QStringList &args)
{
    QString out;
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format[i] == u'%' && i + 1 < format.size()) {
            if (format[i + 1] == u'@') {
                if (next < args.size())
                    out += args[next++];
                ++i;
                continue;
            }
            if (format[i + 1] == u'%') {
                out += u'%';
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

bool isSafe(const QString &text) { return hasVisibleText(text.toStdString()); }

bool isSafe(const QByteArray &data) { return !data.isEmpty(); }

bool isSafe(const QStringList &list) { return !list.isEmpty(); }

bool isSafe(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return false;
    switch (value.typeId()) {
    case QMetaType::QString:
        return isSafe(value.toString());
    case QMetaType::QByteArray:
        return isSafe(value.toByteArray());
    case QMetaType::QStringList:
    case QMetaType::QVariantList:
        return !value.toList().isEmpty();
    case QMetaType::QVariantMap:
        return !value.toMap().isEmpty();
    case QMetaType::QVariantHash:
        return !value.toHash().isEmpty();
    default:
        return true;
    }
}

bool isRightToLeftLanguage(const QString &code) { return code == QLatin1String("ar") || code == QLatin1String("he"); }

QString appLanguage()
{
    auto lang = Bundle::main().language();
    return lang ? QString::fromStdString(*lang) : QString();
}

void applyRightToLeftRule(QWidget *widget)
{
    if (widget && isRightToLeftLanguage(appLanguage()))
        widget->setLayoutDirection(Qt::RightToLeft);
}

} // namespace qm
