// Typing into the pages' fields in offscreen tests.
#pragma once

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <functional>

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

// The password field's rules on a page whose name field holds a network the
// printer can take and whose password field is empty: 31 bytes pass, a 32nd
// is refused with the reason (never the password) in `hint`, a character
// outside the allowed set does not stay, and a paste past 64 characters is
// refused whole. `tooLong` runs while the 32 bytes are shown (a screenshot).
inline void checkPasswordRules(
    QLineEdit *pwd, const std::function<bool()> &nextEnabled, QLabel *hint, const std::function<void()> &tooLong = {})
{
    type(pwd, QString(31, 'p'));
    QVERIFY(nextEnabled());
    type(pwd, "q");
    QCOMPARE(pwd->text().size(), 32);
    QVERIFY(!nextEnabled());
    QVERIFY(hint->text().contains("31"));
    QVERIFY(!hint->text().contains("pppp"));
    if (tooLong)
        tooLong();
    pwd->clear();
    type(pwd, QString::fromUtf8("abc中"));
    QCOMPARE(pwd->text(), QString("abc"));
    QApplication::clipboard()->setText(QString(62, 'z'));
    pwd->setFocus();
    pwd->paste();
    QCOMPARE(pwd->text(), QString("abc"));
}

} // namespace installer::test
