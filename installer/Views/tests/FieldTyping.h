// Typing into the pages' fields in offscreen tests.
#pragma once

#include <QLineEdit>
#include <QTest>

namespace installer::test {

// Typed key by key; characters beyond ASCII as key events carrying their text.
inline void type(QLineEdit *field, const QString &text)
{
    field->setFocus();
    for (QChar c : text) {
        if (c.unicode() < 0x80)
            QTest::keyClick(field, c.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

} // namespace installer::test
