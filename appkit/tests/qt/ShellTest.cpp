// The application shell: the window's close hook and page registry, the
// start banner, the spinner, the link text, the check-box image button, the
// stall watch itself (a handler that waits, one that only waited for a CPU)
// and the benchmark harness, offscreen.
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <ctime>
#include <sched.h>
#include <thread>
#include <vector>

#include "KitTest.h"
#include "appkit/qt/QMAppShell.h"
#include "appkit/qt/QMCheckBoxImageButton.h"
#include "appkit/qt/QMLinkTextView.h"
#include "appkit/qt/QMSpinner.h"
#include "appkit/qt/QMView.h"
#include "appkit/qt/QMWindow.h"
#include "appkit/qt/testing/AppBench.h"
#include "appkit/qt/testing/StallWatch.h"

Q_DECLARE_METATYPE(QList<qm::QMLinkRange>)

namespace {

class OtherPage : public qm::QMView
{
};

} // namespace

class ShellTest : public QObject
{
    Q_OBJECT

private slots:
    // The close button asks the application; closeNow closes without asking.
    void closeHook_data()
    {
        QTest::addColumn<int>("answer"); // -1: no handler, 0: refuse, 1: allow
        QTest::addColumn<bool>("closes");
        QTest::newRow("no handler closes") << -1 << true;
        QTest::newRow("handler refuses") << 0 << false;
        QTest::newRow("handler allows") << 1 << true;
    }
    void closeHook()
    {
        QFETCH(int, answer);
        QFETCH(bool, closes);
        qm::QMWindow window;
        window.resize(300, 200);
        int asked = 0;
        if (answer >= 0)
            window.setCloseHandler([&asked, answer] {
                ++asked;
                return answer == 1;
            });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.close(), closes);
        QCOMPARE(window.isVisible(), !closes);
        QCOMPARE(asked, answer >= 0 ? 1 : 0);
        if (!closes) {
            window.closeNow();
            QVERIFY(!window.isVisible());
            QCOMPARE(asked, 1); // not asked again
        }
    }

    // Pages are made once and kept with their state for the window's life.
    void pageRegistry()
    {
        auto *window = new qm::QMWindow;
        auto first = window->pages().page<qm::QMView>("first");
        auto other = window->pages().page<OtherPage>("other");
        QVERIFY(window->pages().page<qm::QMView>("first") == first);
        QVERIFY(!window->pages().page<OtherPage>("first")); // another type
        QVERIFY(window->pages().find("other") == other);
        QCOMPARE(window->pages().size(), 2u);
        first->setObjectName("kept state");
        window->setContentView(first);
        first->pushView(other);
        other->backPreviousView();
        window->setContentView(nullptr);
        QCOMPARE(window->pages().find("first")->objectName(), QString("kept state"));
        std::weak_ptr<qm::QMView> gone = first;
        first.reset();
        other.reset();
        QVERIFY(!gone.expired());
        delete window;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(gone.expired());
    }

    void banner()
    {
        const auto lines = qm::QMAppShell::banner({"AB", "a line far too long for the frame"}, 10);
        const std::vector<std::string> expect {"╔════════╗", "║AB      ║", "║a line f║", "║        ║", "╚════════╝"};
        QVERIFY(lines == expect);
        // Wide letters count as one character each.
        QVERIFY(qm::QMAppShell::banner({"卸载"}, 6)[1] == "║卸载  ║");
    }

    void spinner()
    {
        QWidget page;
        auto *spinner = new qm::QMSpinner(&page);
        page.show();
        QVERIFY(!spinner->isVisible());
        spinner->startAnimation();
        QVERIFY(spinner->isVisible());
        QVERIFY(spinner->isAnimating());
        const int step = spinner->step();
        QTRY_VERIFY(spinner->step() != step);
        kitqt::shot(spinner, "spinner");
        spinner->stopAnimation();
        QVERIFY(!spinner->isVisible() && !spinner->isAnimating());
    }

    // Texts are escaped, ranges clamped to the text; overlapping and empty
    // ranges are dropped.
    void linkText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<qm::QMLinkRange>>("links");
        QTest::addColumn<QString>("html");
        QTest::newRow("one link") << "Read the licence." << QList<qm::QMLinkRange> {{9, 7, "https://example.com/l"}}
                                  << "Read the <a href=\"https://example.com/l\">licence</a>.";
        QTest::newRow("markup in text and URL") << "<b>&x</b> here" << QList<qm::QMLinkRange> {{10, 4, "a\"b<"}}
                                                << "&lt;b&gt;&amp;x&lt;/b&gt; <a href=\"a&quot;b&lt;\">here</a>";
        QTest::newRow("range past the end is clamped")
            << "abc" << QList<qm::QMLinkRange> {{1, 100, "u"}} << "a<a href=\"u\">bc</a>";
        QTest::newRow("negative start is clamped")
            << "abc" << QList<qm::QMLinkRange> {{-5, 6, "u"}} << "<a href=\"u\">a</a>bc";
        QTest::newRow("start past the end dropped") << "abc" << QList<qm::QMLinkRange> {{7, 2, "u"}} << "abc";
        QTest::newRow("empty range dropped") << "abc" << QList<qm::QMLinkRange> {{1, 0, "u"}} << "abc";
        QTest::newRow("overlap dropped") << "abcdef" << QList<qm::QMLinkRange> {{0, 3, "u"}, {2, 2, "v"}, {4, 2, "w"}}
                                         << "<a href=\"u\">abc</a>d<a href=\"w\">ef</a>";
        QTest::newRow("inside a surrogate pair dropped")
            << QString::fromUtf8("a😀b") << QList<qm::QMLinkRange> {{2, 2, "u"}} << QString::fromUtf8("a😀b");
    }
    void linkText()
    {
        QFETCH(QString, text);
        QFETCH(QList<qm::QMLinkRange>, links);
        QFETCH(QString, html);
        QCOMPARE(qm::QMLinkTextView::toHtml(text, links), html);
        qm::QMLinkTextView view;
        view.setLinkedText(text, links);
        QCOMPARE(view.text(), html);
        QCOMPARE(view.plainText(), text);
        QVERIFY(!view.openExternalLinks());
    }

    void checkBoxImageButton()
    {
        QWidget page;
        auto *box = new qm::QMCheckBoxImageButton(&page);
        box->setText(QString::fromUtf8("我已阅读并同意"));
        box->resize(box->sizeHint());
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QSignalSpy toggled(box, &QAbstractButton::toggled);
        const qint64 off = box->shownImage().cacheKey();
        QTest::mouseClick(box, Qt::LeftButton);
        QVERIFY(box->isChecked());
        QVERIFY(box->shownImage().cacheKey() != off);
        kitqt::shot(box, "checkbox-checked");
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Space);
        QVERIFY(!box->isChecked());
        QCOMPARE(box->shownImage().cacheKey(), off);
        QCOMPARE(toggled.count(), 2);
    }

    // A handler that waits longer than the bound is recorded, named; quick
    // ones are not.
    void stallWatch()
    {
        auto *app = qm::testing::StallWatchApplication::instance();
        QVERIFY(app);
        QObject slow;
        slow.setObjectName("slow handler");
        bool ran = false;
        QMetaObject::invokeMethod(
            &slow,
            [&ran, app] {
                std::this_thread::sleep_for(app->bound() + std::chrono::milliseconds(50));
                ran = true;
            },
            Qt::QueuedConnection);
        QTRY_VERIFY(ran);
        const QStringList stalls = app->stalls();
        app->clearStalls();
        QCOMPARE(stalls.size(), 1);
        QVERIFY2(stalls[0].contains("MetaCall to QObject 'slow handler'"), qPrintable(stalls[0]));
        QVERIFY(app->longest() > app->bound());

        bool quick = false;
        QMetaObject::invokeMethod(
            &slow, [&quick] { quick = true; }, Qt::QueuedConnection);
        QTRY_VERIFY(quick);
        QVERIFY(app->stalls().isEmpty());
    }

    // Time the UI thread waits for a CPU is not the handler's: a handler that
    // works half the bound while three busy threads share its one CPU takes
    // longer than the bound, and is no stall.
    void stallWatchLeavesOutWaitForACPU()
    {
        auto *app = qm::testing::StallWatchApplication::instance();
        QVERIFY(app);
        cpu_set_t all, one;
        QCOMPARE(sched_getaffinity(0, sizeof all, &all), 0);
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        QCOMPARE(sched_setaffinity(0, sizeof one, &one), 0);
        // Threads made now share the UI thread's CPU.
        std::atomic<bool> stop {false};
        std::vector<std::thread> busy;
        for (int i = 0; i < 3; ++i)
            busy.emplace_back([&stop] {
                while (!stop.load(std::memory_order_relaxed)) {
                }
            });
        const auto stallsBefore = app->stalls().size();
        app->resetLongest();
        QObject worker;
        worker.setObjectName("working handler");
        bool ran = false;
        QMetaObject::invokeMethod(
            &worker,
            [&ran, app] {
                // Half the bound of this thread's own CPU time.
                timespec t {};
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
                const auto start = std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
                for (auto now = start; now - start < app->bound() / 2;) {
                    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
                    now = std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
                }
                ran = true;
            },
            Qt::QueuedConnection);
        QTRY_VERIFY(ran);
        stop = true;
        for (auto &t : busy)
            t.join();
        QCOMPARE(sched_setaffinity(0, sizeof all, &all), 0);
        QCOMPARE(app->stalls().size(), stallsBefore);
        QVERIFY2(app->longest() > app->bound(), qPrintable(app->longestEvent()));
    }

    // The benchmark harness: a flow's steps act in order, each in an event of
    // its own that is named after the step; the longest one is reported with
    // its time on the CPU. A start that shows nothing has no figure.
    void benchHarness()
    {
        QObject first, second;
        QStringList order;
        bool secondReady = false;
        qm::testing::FlowDriver flow;
        flow.add(
            "the slow step", [] { return true; }, &first,
            [&] {
                order << "first";
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                secondReady = true;
            });
        flow.add(
            "the quick step", [&] { return secondReady; }, &second, [&] { order << "second"; });
        flow.add("the end", [&] { return order.size() == 2; });
        QString what;
        bool finished = false;
        const double longest = qm::testing::longestEventMs([&flow] { return flow.advance(); }, &what, &finished);
        QVERIFY(finished);
        QCOMPARE(flow.waitingFor(), QString());
        QCOMPARE(order, QStringList({"first", "second"}));
        QVERIFY2(longest >= 30, qPrintable(QString::number(longest)));
        QVERIFY2(what.startsWith("MetaCall to QObject 'the slow step'; on CPU "), qPrintable(what));

        QWidget window;
        QVERIFY(qm::testing::msToFirstPaint([&window] {
            window.show();
            return &window;
        }) >= 0);
        QCOMPARE(qm::testing::msToFirstPaint([] { return nullptr; }), -1.0);
        QVERIFY(!qm::testing::printFigure("no window", -1, 0, 300));
        QVERIFY(qm::testing::printFigure("a window", 10, 5, 300));
    }
};

KIT_STALL_WATCH_MAIN(ShellTest)
#include "ShellTest.moc"
