// The status window offscreen under the stall watch: messages handed over
// from a worker thread, the toner rows, the animation, the supplies button,
// closing, and a window gone before its message arrives.
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <thread>

#include "appkit/qt/QMAppShell.h"
#include "appkit/qt/testing/GifWriter.h"
#include "appkit/qt/testing/StallWatch.h"
#include "lookout/qt/StatusWindow.h"
#include "platform/dispatch/dispatch.h"

using namespace lookout;

namespace {

// The message as a printer hands it over: from a thread of its own.
void showFromWorker(StatusView &view, const QMMessageModel &model)
{
    std::thread([&view, model] { view.showViewWithModel(model); }).join();
}

// Each shown toner row as "name percent bar-colour bar-progress"; a row is
// shown or hidden whole.
QStringList shownRows(const QMShowView *view)
{
    QStringList rows;
    for (int i = 0; i < 4; ++i) {
        const bool shown = !view->percentageLabels[i]->isHidden();
        if (shown != !view->colorLabels[i]->isHidden() || shown != !view->progressViews[i]->isHidden())
            rows << QString("row %1 half shown").arg(i + 1);
        else if (shown)
            rows << QString("%1 %2 %3 %4")
                        .arg(view->colorLabels[i]->text(), view->percentageLabels[i]->text(),
                            view->progressViews[i]->tintColor().name())
                        .arg(view->progressViews[i]->progress());
    }
    return rows;
}

} // namespace

class WindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qm::QMAppShell::installOnApplication(); }
    void cleanupTestCase() { qm::QMAppShell::removeFromApplication(); }

    // Toner rows: present colours in order with their names and bar colours,
    // absent ones last and hidden, levels clamped.
    void tonerRows_data()
    {
        QTest::addColumn<QList<qint64>>("levels"); // c m y k
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("black only") << QList<qint64> {-1, -1, -1, 15} << QStringList {"黑色 15% #000000 15"};
        QTest::newRow("four colours") << QList<qint64> {80, 60, 40, 20}
                                      << QStringList {"青色 80% #46f2f2 80", "品红色 60% #ed35ec 60",
                                             "黄色 40% #ffe601 40", "黑色 20% #000000 20"};
        QTest::newRow("absent colours last")
            << QList<qint64> {10, -1, 30, 50} << QStringList {"青色 10% #46f2f2 10", "黄色 30% #ffe601 30",
                                                     "黑色 50% #000000 50"};
        QTest::newRow("out of range is clamped")
            << QList<qint64> {-1, -1, 130, -7} << QStringList {"黄色 100% #ffe601 100", "黑色 0% #000000 0"};
    }
    void tonerRows()
    {
        QFETCH(QList<qint64>, levels);
        QFETCH(QStringList, rows);
        StatusWindow window([](const std::string &) {}, "https://shop.example/");
        QtStatusView view(&window);
        QMMessageModel model;
        model.printerName = "Office KX-100";
        model.errorTitle = "Toner low";
        model.errorHelpMessage = "Order a new cartridge.";
        model.cyan = levels[0], model.magenta = levels[1], model.yellow = levels[2], model.black = levels[3];
        showFromWorker(view, model);
        QTRY_VERIFY(window.isVisible());
        const QMShowView *content = window.contentView();
        QCOMPARE(content->printerTypeLabel->text(), QString("Office KX-100"));
        QCOMPARE(content->titleLabel->text(), QString("Toner low"));
        QCOMPARE(content->helpMessageView->toPlainText(), QString("Order a new cartridge."));
        QCOMPARE(shownRows(content), rows);
    }

    // The animation's first frame shows; the next message without one clears it.
    void animation()
    {
        QTemporaryDir dir;
        const QString gif = dir.filePath("busy.gif");
        QFile file(gif);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(qm::testing::writeGif(
            {{qm::testing::solidImage(40, 30, Qt::red), 10}, {qm::testing::solidImage(40, 30, Qt::blue), 10}}));
        file.close();

        StatusWindow window([](const std::string &) {}, "");
        QtStatusView view(&window);
        QMMessageModel model;
        model.printerName = "KX-100";
        model.black = 50;
        model.errorAnimatesPath = dir.filePath("busy").toStdString(); // ".gif" added by the window
        showFromWorker(view, model);
        QTRY_VERIFY(!window.contentView()->animatesImageView->pixmap().isNull());
        model.errorAnimatesPath.clear();
        showFromWorker(view, model);
        QTRY_VERIFY(window.contentView()->animatesImageView->pixmap().isNull());
    }

    // The supplies button opens the message's page, else the shop of the settings.
    void buyButton_data()
    {
        QTest::addColumn<QString>("buyURL");
        QTest::addColumn<QString>("opened");
        QTest::newRow("message's page") << "https://kelmar.example/toner?m=KX-100"
                                        << "https://kelmar.example/toner?m=KX-100";
        QTest::newRow("shop of the settings") << ""
                                              << "https://shop.example/";
    }
    void buyButton()
    {
        QFETCH(QString, buyURL);
        QFETCH(QString, opened);
        std::vector<std::string> urls;
        StatusWindow window([&urls](const std::string &url) { urls.push_back(url); }, "https://shop.example/");
        QMMessageModel model;
        model.printerName = "KX-100";
        model.black = 50;
        model.buyURL = buyURL.toStdString();
        window.showModel(model);
        QTest::mouseClick(window.contentView()->buyButton, Qt::LeftButton);
        QCOMPARE(urls, std::vector<std::string>({opened.toStdString()}));
    }

    // Closing from a worker hides the window; a window gone before its message
    // arrives drops the message.
    void closeAndGone()
    {
        auto *window = new StatusWindow([](const std::string &) {}, "");
        QtStatusView view(window);
        QMMessageModel model;
        model.printerName = "KX-100";
        model.black = 50;
        showFromWorker(view, model);
        QTRY_VERIFY(window->isVisible());
        std::thread([&view] { view.async_closeView(); }).join();
        QTRY_VERIFY(!window->isVisible());

        QPointer<StatusWindow> watched(window);
        showFromWorker(view, model);
        delete window;
        QVERIFY(!watched);
        // The main queue is in order: once this runs, the message did, against no window.
        bool after = false;
        platform::dispatch::mainQueue().async([&after] { after = true; });
        QTRY_VERIFY(after);
    }
};

KIT_STALL_WATCH_MAIN(WindowTest)

#include "WindowTest.moc"
