// Summo's Qt side offscreen, under the stall watch: alerts that leave the
// main thread serving events, and the opener of saved documents.
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "appkit/qt/testing/StallWatch.h"
#include "platform/paths/paths.h"
#include "platform/settings/settings.h"
#include "summo/app/OpenCommand.h"
#include "summo/app/QtSummoUi.h"
#include "summo/core/SummoStrings.h"

namespace {

QMessageBox *visibleAlert() {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            return box;
    return nullptr;
}

// A stand-in opener: writes beside itself what it was started with (its
// standard input, output and error, parent, session) and then its
// arguments, one a line.
void writeOpener(const std::string &path, mode_t mode) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "#!/bin/sh\n"
                           "in=$(/usr/bin/readlink /proc/$$/fd/0) out=$(/usr/bin/readlink /proc/$$/fd/1)\n"
                           "err=$(/usr/bin/readlink /proc/$$/fd/2)\n"
                           "printf '%s\\n' \"$in\" \"$out\" \"$err\" > \"$0.args.tmp\"\n"
                           "/bin/sed 's/.*) //' /proc/$$/stat | /usr/bin/cut -d' ' -f2,4 >> \"$0.args.tmp\"\n"
                           "printf '%s\\n' \"$@\" >> \"$0.args.tmp\" && mv \"$0.args.tmp\" \"$0.args\"\n";
    ::chmod(path.c_str(), mode);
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

    // The opener runs with the path as its one argument (no shell, spaces
    // and shell characters kept), detached: not our child, a session of its
    // own, nothing of ours as its input or outputs. One that cannot run is a
    // clear error.
    void openCommand_data() {
        QTest::addColumn<QString>("setting"); // "@" stands for the root
        QTest::addColumn<QString>("opener");  // the stand-in written, "" none
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("error"); // "" the stand-in gets the path
        QTest::newRow("default under the root") << "" << "/usr/bin/xdg-open" << 0755 << "";
        QTest::newRow("set") << "@/opt/open it" << "/opt/open it" << 0755 << "";
        QTest::newRow("default missing") << "" << "" << 0755 << "cannot run @/usr/bin/xdg-open: No such file or directory";
        QTest::newRow("set missing") << "@/opt/none" << "" << 0755 << "cannot run @/opt/none: No such file or directory";
        QTest::newRow("not executable") << "@/opt/opener" << "/opt/opener" << 0644 << "cannot run @/opt/opener: Permission denied";
        QTest::newRow("relative") << "xdg-open" << "" << 0755 << "summo.openCommand is not an absolute path: xdg-open";
    }
    void openCommand() {
        QFETCH(QString, setting);
        QFETCH(QString, opener);
        QFETCH(int, mode);
        QFETCH(QString, error);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::string root = dir.path().toStdString();
        qputenv("KELMAR_ROOT", dir.path().toUtf8());
        const auto withRoot = [&root](QString text) { return text.replace('@', QString::fromStdString(root)); };
        const std::string openerPath = opener.isEmpty() ? "" : platform::resolve(opener.toStdString());
        if (!openerPath.empty())
            writeOpener(openerPath, mode_t(mode));
        const std::string set = withRoot(setting).toStdString();
        platform::Settings::loadInstanceFromJson(set.empty() ? "{}" : "{\"summo.openCommand\": \"" + set + "\"}");

        const std::string document = root + "/Scans/img 1;$(touch x)'\".pdf";
        std::string message;
        const bool started = summo::runOpenCommand(document, message);
        platform::Settings::resetInstance();
        qunsetenv("KELMAR_ROOT");
        if (!error.isEmpty()) {
            QVERIFY(!started);
            QCOMPARE(QString::fromStdString(message), withRoot(error));
            return;
        }
        QVERIFY2(started, message.c_str());
        const QString args = QString::fromStdString(openerPath + ".args");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(args), 20000);
        std::ifstream recorded(args.toStdString());
        std::string in, out, err, parent, session;
        std::getline(recorded, in);
        std::getline(recorded, out);
        std::getline(recorded, err);
        recorded >> parent >> session;
        recorded.ignore(1);
        const std::string rest((std::istreambuf_iterator<char>(recorded)), std::istreambuf_iterator<char>());
        QCOMPARE(QString::fromStdString(rest), QString::fromStdString(document + "\n"));
        for (const std::string *stream : {&in, &out, &err})
            QCOMPARE(QString::fromStdString(*stream), QStringLiteral("/dev/null"));
        QVERIFY2(std::stoi(parent) != ::getpid(), "the opener is our child");
        QVERIFY2(std::stoi(session) != ::getsid(0), "the opener runs in our session");
    }
};

KIT_STALL_WATCH_MAIN(QtSummoUiTest)

#include "QtSummoUiTest.moc"
