// The GIF player: the frame list read from the file's blocks, the play time
// of one loop, ticking at the average frame delay on a fake clock, wrapping
// after the last frame, and stopping safely.
#include <QLabel>
#include <QPointer>
#include <chrono>
#include <future>
#include <thread>

#include "KitTest.h"
#include "appkit/qt/QMGifFrames.h"
#include "appkit/qt/QMGifImageAnimate.h"
#include "appkit/qt/QMMainQueue.h"
#include "appkit/qt/testing/GifWriter.h"

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

namespace {

// A clock that moves only when the test says so; due ticks run on the
// test's thread in time order.
class FakeClock : public qm::QMTickSource
{
public:
    struct Timer
    {
        nanoseconds period;
        nanoseconds due;
        std::function<void()> tick;
        bool cancelled = false;
    };
    class Ticker : public qm::QMTicker
    {
    public:
        explicit Ticker(std::shared_ptr<Timer> t)
            : t_(std::move(t))
        {
        }
        ~Ticker() override { cancel(); }
        void cancel() override { t_->cancelled = true; }

    private:
        std::shared_ptr<Timer> t_;
    };

    std::unique_ptr<qm::QMTicker> startRepeating(nanoseconds period, std::function<void()> tick) override
    {
        timers.push_back(std::make_shared<Timer>(Timer {period, now, std::move(tick)}));
        return std::make_unique<Ticker>(timers.back());
    }

    void advance(nanoseconds by)
    {
        const nanoseconds end = now + by;
        for (;;) {
            std::shared_ptr<Timer> next;
            for (auto &t : timers)
                if (!t->cancelled && t->due <= end && (!next || t->due < next->due))
                    next = t;
            if (!next)
                break;
            now = next->due;
            next->due += next->period;
            next->tick();
        }
        now = end;
        QCoreApplication::processEvents(); // images come through the main queue
    }

    nanoseconds now {0};
    std::vector<std::shared_ptr<Timer>> timers;
};

const QColor kFrameColours[]
    = {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan, Qt::magenta, Qt::black, Qt::white, Qt::gray, Qt::darkRed};

QByteArray makeGif(const QList<int> &delays)
{
    std::vector<qm::testing::GifFrame> frames;
    for (int i = 0; i < delays.size(); ++i)
        frames.push_back({qm::testing::solidImage(4, 4, kFrameColours[i % 10]), delays[i]});
    return qm::testing::writeGif(frames);
}

// Which frame the view shows: the index of its colour, -1 for none.
int shownFrame(const QLabel &view)
{
    const QImage img = view.pixmap().toImage();
    if (img.isNull())
        return -1;
    for (int i = 0; i < 10; ++i)
        if (img.pixelColor(0, 0) == kFrameColours[i])
            return i;
    return -2;
}

// A GIF89a of one 1x1 frame with a delay of 10 cs, written out by hand.
QByteArray handGif(bool withControl = true)
{
    QByteArray b = QByteArray::fromHex("474946383961"
                                       "0100"
                                       "0100"
                                       "80"
                                       "00"
                                       "00"
                                       "000000"
                                       "ffffff");
    if (withControl)
        b += QByteArray::fromHex("21f904"
                                 "00"
                                 "0a00"
                                 "00"
                                 "00");
    b += QByteArray::fromHex("2c"
                             "0000"
                             "0000"
                             "0100"
                             "0100"
                             "00"
                             "02"
                             "02"
                             "4401"
                             "00");
    return b;
}

} // namespace

Q_DECLARE_METATYPE(std::vector<qm::QMGifFrameInfo>)

class GifTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qm::installQtMainQueue(); }
    void cleanupTestCase() { qm::removeQtMainQueue(); }

    // The frame list from hand-written bytes, whole and broken.
    void frameList_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QList<int>>("delays"); // -1: no delay given
        const QByteArray one = handGif() + QByteArray::fromHex("3b");
        QTest::newRow("one frame, 10 cs") << one << true << QList<int> {10};
        QTest::newRow("no trailer") << handGif() << true << QList<int> {10};
        QTest::newRow("no control block") << handGif(false) + QByteArray::fromHex("3b") << true << QList<int> {-1};
        QTest::newRow("two frames") << handGif() + handGif().mid(19) + QByteArray::fromHex("3b") << true
                                    << QList<int> {10, 10};
        QTest::newRow("cut inside the image data") << one.left(one.size() - 4) << true << QList<int> {};
        QTest::newRow("unknown block ends the list")
            << handGif() + QByteArray::fromHex("99") + handGif().mid(19) << true << QList<int> {10};
        QTest::newRow("colour table cut short") << one.left(16) << false << QList<int> {};
        QTest::newRow("not a GIF") << QByteArray("\x89PNG\r\n\x1a\n0000000000000", 21) << false << QList<int> {};
        QTest::newRow("empty") << QByteArray() << false << QList<int> {};
    }

    void frameList()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, valid);
        QFETCH(QList<int>, delays);
        const qm::QMGifInfo info = qm::readGifInfo(data);
        QCOMPARE(info.valid, valid);
        QList<int> got;
        for (const auto &f : info.frames)
            got << (f.hasDelay ? int(f.delayCs) : -1);
        QCOMPARE(got, delays);
        if (valid)
            QCOMPARE(QSize(info.width, info.height), QSize(1, 1));
    }

    // Play time of one loop and the tick period, from GIFs that giflib wrote.
    void duration_data()
    {
        QTest::addColumn<QList<int>>("delays");
        QTest::addColumn<double>("duration");
        QTest::addColumn<qint64>("periodMs");
        QTest::newRow("10 frames of 1 cs count 10 cs each") << QList<int>(10, 1) << 1.0 << qint64(100);
        QTest::newRow("frames without delay") << QList<int>(4, -1) << 0.4 << qint64(100);
        QTest::newRow("zero delays") << QList<int>(5, 0) << 0.5 << qint64(100);
        QTest::newRow("20, 30 and 40 cs") << QList<int> {20, 30, 40} << 0.9 << qint64(300);
        QTest::newRow("mixed") << QList<int> {0, 50} << 0.6 << qint64(300);
        QTest::newRow("2 cs is kept") << QList<int> {2, 2} << 0.04 << qint64(20);
        QTest::newRow("still image") << QList<int> {10} << 0.0 << qint64(0);
    }

    void duration()
    {
        QFETCH(QList<int>, delays);
        QFETCH(double, duration);
        QFETCH(qint64, periodMs);
        qm::QMGifImageAnimate gif(makeGif(delays), std::make_shared<FakeClock>());
        QCOMPARE(gif.count(), int(delays.size()));
        QVERIFY(qAbs(gif.duration() - duration) < 1e-9);
        QCOMPARE(std::chrono::duration_cast<milliseconds>(gif.period()).count(), periodMs);
    }

    // Frames follow the clock at the average delay and start again after the
    // last one. Each step advances the clock and names the frame on show.
    void playback_data()
    {
        QTest::addColumn<QList<int>>("delays");
        QTest::addColumn<QList<int>>("advanceMs");
        QTest::addColumn<QList<int>>("frames");
        QTest::newRow("20/30/40 cs: a frame every 300 ms")
            << QList<int> {20, 30, 40} << QList<int> {0, 299, 1, 300, 299, 1, 600} << QList<int> {0, 0, 1, 2, 2, 0, 2};
        QTest::newRow("10 frames of 1 cs: a frame every 100 ms")
            << QList<int>(10, 1) << QList<int> {0, 100, 100, 700, 100, 100} << QList<int> {0, 1, 2, 9, 0, 1};
        QTest::newRow("no delays: a frame every 100 ms")
            << QList<int>(3, -1) << QList<int> {0, 100, 100, 100} << QList<int> {0, 1, 2, 0};
    }

    void playback()
    {
        QFETCH(QList<int>, delays);
        QFETCH(QList<int>, advanceMs);
        QFETCH(QList<int>, frames);
        auto clock = std::make_shared<FakeClock>();
        QLabel view;
        qm::QMGifImageAnimate gif(makeGif(delays), clock);
        gif.setImageView(&view);
        QCOMPARE(shownFrame(view), -1);
        gif.startAnimation();
        QCOMPARE(clock->timers.size(), size_t(1));
        QCOMPARE(clock->timers[0]->period, gif.period());
        for (int i = 0; i < advanceMs.size(); ++i) {
            clock->advance(milliseconds(advanceMs[i]));
            QVERIFY2(shownFrame(view) == frames[i],
                qPrintable(
                    QStringLiteral("step %1: frame %2, expected %3").arg(i).arg(shownFrame(view)).arg(frames[i])));
            QCOMPARE(gif.playIndex(), unsigned(frames[i] + 1));
        }
        gif.stopAnimation();
        const int last = shownFrame(view);
        clock->advance(10s);
        QCOMPARE(shownFrame(view), last); // stopped: no more frames
        gif.startAnimation();
        clock->advance(10s);
        QCOMPARE(shownFrame(view), last); // a stopped animator stays stopped
    }

    // A still image is shown once, without a timer; data that is not a GIF
    // shows nothing.
    void stillAndBroken()
    {
        auto clock = std::make_shared<FakeClock>();
        QLabel view;
        qm::QMGifImageAnimate still(makeGif({10}), clock);
        still.setImageView(&view);
        still.startAnimation();
        QTRY_COMPARE(shownFrame(view), 0); // decoded on a background queue

        QVERIFY(clock->timers.empty());

        QLabel other;
        qm::QMGifImageAnimate broken(QByteArray("GIF89a not really"), clock);
        broken.setImageView(&other);
        broken.startAnimation();
        clock->advance(1s);
        QCOMPARE(broken.count(), 0);
        QCOMPARE(shownFrame(other), -1);
    }

    // A tick decodes without the animator's lock: while a frame is being
    // decoded the main thread still reads and changes the animator at once.
    void decodeNeverBlocksTheMainThread()
    {
        struct Clock : qm::QMTickSource
        {
            std::function<void()> tick;
            std::unique_ptr<qm::QMTicker> startRepeating(nanoseconds, std::function<void()> t) override
            {
                tick = std::move(t);
                struct None : qm::QMTicker
                {
                    void cancel() override { }
                };
                return std::make_unique<None>();
            }
        };
        struct Blocking : qm::QMGifFrameSource
        {
            std::promise<void> entered;
            std::shared_future<void> release;
            QImage frame(int) override
            {
                entered.set_value();
                release.wait();
                return qm::testing::solidImage(4, 4, Qt::red);
            }
        };
        auto clock = std::make_shared<Clock>();
        std::promise<void> release;
        auto source = std::make_unique<Blocking>();
        source->release = release.get_future().share();
        auto entered = source->entered.get_future();
        QLabel view;
        qm::QMGifImageAnimate gif(makeGif({20, 30, 40}), clock, std::move(source));
        gif.setImageView(&view);
        gif.startAnimation();
        QVERIFY(clock->tick);
        std::thread ticker(clock->tick);
        entered.wait();
        // Asked from another thread so that a fault shows as a failure, not a hang.
        auto probe = std::async(std::launch::async, [&gif, &view] {
            gif.setImageView(&view);
            return std::make_pair(gif.playIndex(), gif.imageView());
        });
        const bool answered = probe.wait_for(10s) == std::future_status::ready;
        release.set_value();
        ticker.join();
        QVERIFY2(answered, "the animator stayed locked while a frame was decoded");
        const auto [index, shownIn] = probe.get();
        QCOMPARE(index, 1u);
        QCOMPARE(shownIn, &view);
        QTRY_COMPARE(shownFrame(view), 0);
        gif.stopAnimation();
    }

    // Without a view the first tick stops the animation; a view that goes
    // away stops it too.
    void withoutView()
    {
        auto clock = std::make_shared<FakeClock>();
        qm::QMGifImageAnimate gif(makeGif({20, 30, 40}), clock);
        gif.startAnimation();
        clock->advance(0ms);
        QCOMPARE(gif.playIndex(), 0u);
        QLabel late;
        gif.setImageView(&late);
        clock->advance(1s);
        QCOMPARE(shownFrame(late), -1);

        auto *view = new QLabel;
        qm::QMGifImageAnimate second(makeGif({20, 30, 40}), clock);
        second.setImageView(view);
        second.startAnimation();
        clock->advance(0ms);
        QCOMPARE(shownFrame(*view), 0);
        delete view;
        clock->advance(300ms); // this frame finds no view: the animation stops
        const unsigned index = second.playIndex();
        clock->advance(3s);
        QCOMPARE(second.playIndex(), index);
        QCOMPARE(second.imageView(), nullptr);
    }

    // On the real timers: frames change, and animators stopped while their
    // ticks run (or right after they were queued) end cleanly.
    void realTimer()
    {
        const QByteArray data = makeGif(QList<int>(10, 1));
        QLabel view;
        qm::QMGifImageAnimate gif(data);
        gif.setImageView(&view);
        gif.startAnimation();
        QTRY_VERIFY_WITH_TIMEOUT(shownFrame(view) >= 2, 10000);
        gif.stopAnimation();

        std::vector<std::unique_ptr<QLabel>> views;
        for (int round = 0; round < 40; ++round) {
            views.push_back(std::make_unique<QLabel>());
            auto animator = std::make_unique<qm::QMGifImageAnimate>(data);
            animator->setImageView(views.back().get());
            animator->startAnimation();
            if (round % 2)
                std::this_thread::yield();
            animator.reset(); // stops
        }
        QCoreApplication::processEvents();
        views.clear();
        QCoreApplication::processEvents();
    }
};

QTEST_MAIN(GifTest)
#include "GifTest.moc"
