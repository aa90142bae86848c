// The kit's Qt additions, driven offscreen: editing shortcuts on line edits,
// the password field's writing direction, Qt forms of the utilities.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "appkit/Bundle.h"
#include "appkit/qt/QMEditShortcuts.h"
#include "appkit/qt/QMPasswordField.h"
#include "appkit/qt/QMQtUtility.h"

class QtWidgetsTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir res_;

    void makeLanguage(const QString &code)
    {
        QDir(res_.path()).mkpath(code + ".lproj");
        QFile f(res_.path() + "/" + code + ".lproj/Localizable.strings");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("\"确定\" = \"" + code.toUtf8() + "-ok\";\n\"连接%Text%\" = \"" + code.toUtf8() + " %Text%\";\n");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(res_.isValid());
        for (const char *code : {"ar", "he", "fr", "zh-Hans"})
            makeLanguage(code);
        qm::Bundle::main().setResourcePath(res_.path().toStdString());
        qm::QMEditShortcuts::installOnApplication();
    }

    void shortcuts_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QKeySequence>("keys");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("clipboardAfter");

        QTest::newRow("select all then cut") << "hello"
                                             << "x" << QKeySequence("Ctrl+A, Ctrl+X") << ""
                                             << "hello";
        QTest::newRow("select all then copy") << "hello"
                                              << "x" << QKeySequence("Ctrl+A, Ctrl+C") << "hello"
                                              << "hello";
        QTest::newRow("paste") << "ab"
                               << "CD" << QKeySequence("Ctrl+V") << "abCD"
                               << "CD";
        QTest::newRow("paste then undo") << "ab"
                                         << "CD" << QKeySequence("Ctrl+V, Ctrl+Z") << "ab"
                                         << "CD";
        QTest::newRow("undo then redo") << "ab"
                                        << "CD" << QKeySequence("Ctrl+V, Ctrl+Z, Ctrl+Shift+Z") << "abCD"
                                        << "CD";
    }

    void shortcuts()
    {
        QFETCH(QString, start);
        QFETCH(QString, clipboard);
        QFETCH(QKeySequence, keys);
        QFETCH(QString, text);
        QFETCH(QString, clipboardAfter);

        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *edit = new QLineEdit(&window);
        layout->addWidget(edit);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        edit->setFocus();
        edit->setText(start);
        edit->end(false);
        QApplication::clipboard()->setText(clipboard);

        QTest::keySequence(edit, keys);
        QCOMPARE(edit->text(), text);
        QCOMPARE(QApplication::clipboard()->text(), clipboardAfter);
    }

    // With another modifier held the key is Qt's own (which may type the
    // letter); it must not paste, select or cut.
    void modifiedKeysFallThrough()
    {
        QLineEdit edit;
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        edit.setFocus();
        edit.setText("ab");
        QApplication::clipboard()->setText("CD");
        QTest::keySequence(&edit, QKeySequence("Ctrl+Alt+V"));
        QVERIFY2(!edit.text().contains("CD"), qPrintable(edit.text()));
        QTest::keySequence(&edit, QKeySequence("Ctrl+Meta+A, Ctrl+X"));
        QVERIFY(edit.text().startsWith("ab"));
        QCOMPARE(QApplication::clipboard()->text(), QString("CD"));
    }

    void keyAnswers()
    {
        QLineEdit edit;
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        edit.setFocus();
        auto answer = [&](int key, Qt::KeyboardModifiers mods) {
            QKeyEvent e(QEvent::KeyPress, key, mods);
            return qm::performKeyEquivalent(&edit, &e);
        };
        edit.setText("");
        QVERIFY(!answer(Qt::Key_C, Qt::ControlModifier)); // nothing selected to copy
        QVERIFY(answer(Qt::Key_Z, Qt::ControlModifier)); // undo answers yes
        QVERIFY(answer(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier));
        QVERIFY(answer(Qt::Key_A, Qt::ControlModifier));
        QVERIFY(!answer(Qt::Key_V, Qt::ControlModifier | Qt::AltModifier));
        QVERIFY(!answer(Qt::Key_Q, Qt::ControlModifier));
        // A password is never copied out of a hidden field.
        qm::QMPasswordField pw;
        pw.setText("secret");
        pw.selectAll();
        QApplication::clipboard()->setText("before");
        QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
        QVERIFY(!qm::performKeyEquivalent(&pw, &copy));
        QCOMPARE(QApplication::clipboard()->text(), QString("before"));
    }

    void passwordDirection_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("focused");
        QTest::addColumn<int>("direction");
        QTest::newRow("arabic while edited") << "ar" << true << int(Qt::RightToLeft);
        QTest::newRow("hebrew while edited") << "he" << true << int(Qt::RightToLeft);
        QTest::newRow("french while edited") << "fr" << true << int(Qt::LeftToRight);
        QTest::newRow("arabic, not edited") << "ar" << false << int(Qt::LeftToRight);
    }

    void passwordDirection()
    {
        QFETCH(QString, language);
        QFETCH(bool, focused);
        QFETCH(int, direction);
        QVERIFY(qm::Bundle::main().showLanguage(language.toStdString()));

        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *other = new QLineEdit(&window);
        auto *pw = new qm::QMPasswordField(&window);
        layout->addWidget(other);
        layout->addWidget(pw);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        (focused ? static_cast<QWidget *>(pw) : other)->setFocus();
        pw->repaint();
        QCOMPARE(int(pw->layoutDirection()), direction);
        QCOMPARE(pw->showPassword(), false);
        pw->setShowPassword(true);
        QCOMPARE(pw->echoMode(), QLineEdit::Normal);

        // Once right to left, it stays so after editing ends.
        if (direction == Qt::RightToLeft) {
            other->setFocus();
            pw->repaint();
            QCOMPARE(pw->layoutDirection(), Qt::RightToLeft);
        }
    }

    void localizedAndSafe()
    {
        QVERIFY(qm::Bundle::main().showLanguage("fr"));
        QCOMPARE(qm::qLocalized(QString::fromUtf8("确定")), QString("fr-ok"));
        QCOMPARE(qm::qFormatText(qm::qLocalized(QString::fromUtf8("连接%Text%")), {"Office"}), QString("fr Office"));
        QCOMPARE(qm::qLocalized(QString::fromUtf8("没有")), QString::fromUtf8("没有"));
        QVERIFY(!qm::isSafe(QString(" \n\u3000")));
        QVERIFY(qm::isSafe(QString("a")));
        QVERIFY(!qm::isSafe(QVariant()));
        QVERIFY(qm::isSafe(QVariant(0)));
        QVERIFY(!qm::isSafe(QVariant(QVariantList {})));
        QVERIFY(qm::isSafe(QVariant(QVariantMap {{"k", 1}})));
        QVERIFY(!qm::isSafe(QByteArray()));
        QVERIFY(qm::isRightToLeftLanguage("ar"));
        QVERIFY(!qm::isRightToLeftLanguage("ar-SA"));
    }
};

QTEST_MAIN(QtWidgetsTest)
#include "QtWidgetsTest.moc"
