// Qt forms of the kit's utilities: localized texts as QString and isSafe for
// Qt values.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace qm {

// localized() of the key, as a QString.
QString qLocalized(const QString &key);

// Fills each "%@" of a localised format with the next argument (see formatText).
QString qFormatText(const QString &format, const QStringList &args);

// Text with something left after trimming white space and line ends.
bool isSafe(const QString &text);
bool isSafe(const QByteArray &data);
bool isSafe(const QStringList &list);
// Invalid (missing) never; text, bytes, lists and maps by content; other values always.
bool isSafe(const QVariant &value);

// Whether an application language writes right to left ("ar" and "he" only).
bool isRightToLeftLanguage(const QString &code);

} // namespace qm
