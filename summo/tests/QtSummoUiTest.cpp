// Summo's Qt side offscreen, under the stall watch: alerts that leave the
// main thread serving events.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QtTest>

#include "appkit/qt/testing/StallWatch.h"
#include "summo/app/QtSummoUi.h"
#include "summo/core/SummoStrings.h"

namespace {

QMessageBox *visibleAlert() {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            return box;
    return nullptr;
}

} // namespace

class QtSummoUiTest : public QObject {
    Q_OBJECT

private slots:
    // The alert is asked for from a queued call, as the Summoner does. While
    // it is up, later events are served; the answer (OK or Escape) reaches
    // the caller once.
    void alertLeavesTheLoopServing_data() {
        QTest::addColumn<bool>("byEscape");
        QTest::newRow("ok button") << false;
        QTest::newRow("escape") << true;
    }
    void alertLeavesTheLoopServing() {
        QFETCH(bool, byEscape);
        const std::string text = "The scanner cannot be reached or is busy.";
        summo::QtSummoUi ui;
        int answers = 0;
        bool returned = false;
        QMetaObject::invokeMethod(
            qApp,
            [&] {
                ui.showAlert(text, [&answers] { ++answers; });
                returned = true;
            },
            Qt::QueuedConnection);
        // An alert with a loop of its own would hold the call above (and this
        // test under it) until closed: close it after a while so the test
        // ends, failed by the stall watch and the checks below.
        QTimer rescue;
        rescue.setSingleShot(true);
        QObject::connect(&rescue, &QTimer::timeout, [] {
            if (QMessageBox *box = visibleAlert())
                box->done(0);
        });
        rescue.start(3000);

        QTRY_VERIFY_WITH_TIMEOUT(returned, 2000);
        QPointer<QMessageBox> box = visibleAlert();
        QVERIFY2(box, "the alert is up when the call returns");
        bool served = false;
        QTimer::singleShot(0, [&served] { served = true; });
        QTRY_VERIFY(served);
        QVERIFY(box->isVisible());
        QCOMPARE(answers, 0);

        QCOMPARE(box->windowTitle(), QStringLiteral(" "));
        QCOMPARE(box->text(), QString::fromStdString(text));
        QCOMPARE(box->icon(), QMessageBox::Warning);
        QCOMPARE(box->buttons().size(), 1);
        QCOMPARE(box->buttons().first()->text(), QString::fromStdString(summo::localizedString("OK")));

        if (byEscape)
            QTest::keyClick(box, Qt::Key_Escape);
        else
            box->buttons().first()->click();
        QTRY_COMPARE(answers, 1);
        QTRY_VERIFY(box.isNull()); // let go once answered
        QVERIFY(!visibleAlert());
        rescue.stop();
    }

    // Two alerts at once: each answer reaches its own caller; one left open
    // goes with the UI.
    void alertsAnswerTheirOwnCallers() {
        QPointer<QMessageBox> left;
        {
            summo::QtSummoUi ui;
            std::vector<int> answered;
            ui.showAlert("first", [&answered] { answered.push_back(1); });
            QPointer<QMessageBox> first = visibleAlert();
            QVERIFY(first);
            ui.showAlert("second", [&answered] { answered.push_back(2); });
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *b = qobject_cast<QMessageBox *>(w); b && b != first && b->isVisible())
                    left = b;
            QVERIFY(left);
            QCOMPARE(left->text(), QStringLiteral("second"));
            first->buttons().first()->click();
            QTRY_COMPARE(answered, std::vector<int>{1});
            QVERIFY(left->isVisible());
        }
        QVERIFY(left.isNull());
    }

};

KIT_STALL_WATCH_MAIN(QtSummoUiTest)

#include "QtSummoUiTest.moc"
