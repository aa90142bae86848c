// Qt forms of the kit's utilities: localized texts as QString and isSafe for
// Qt values.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

class QWidget;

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

// The application language: the code the language switch answers in
// (Bundle::main()), empty while none is chosen.
QString appLanguage();

// The right-to-left rule of the kit's controls: when the application language
// is exactly "ar" or "he", the widget's direction becomes right to left.
// Nothing changes otherwise.
void applyRightToLeftRule(QWidget *widget);

} // namespace qm
