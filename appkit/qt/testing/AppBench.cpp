#include "appkit/qt/testing/AppBench.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>
#include <cstdio>

#include "appkit/qt/testing/StallWatch.h"

namespace qm::testing {

namespace {

// Quits the loop after the watched window's first paint has been handled.
class FirstPaint : public QObject
{
public:
    explicit FirstPaint(QEventLoop &loop)
        : loop_(loop)
    {
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            QTimer::singleShot(0, &loop_, &QEventLoop::quit); // after this paint ends
        }
        return false;
    }

private:
    QEventLoop &loop_;
    bool seen_ = false;
};

} // namespace

double msToFirstPaint(const std::function<QWidget *()> &start)
{
    QEventLoop loop;
    FirstPaint watch(loop);
    // Paints of the window and of every widget in it pass the application.
    QCoreApplication::instance()->installEventFilter(&watch);
    QElapsedTimer clock;
    clock.start();
    QWidget *window = start();
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    if (window)
        loop.exec();
    const double ms = clock.nsecsElapsed() / 1e6;
    QCoreApplication::instance()->removeEventFilter(&watch);
    return ms;
}

std::unique_ptr<QWidget> floorWindow()
{
    auto window = std::make_unique<QMainWindow>();
    window->setCentralWidget(new QLabel(QStringLiteral("floor")));
    window->resize(640, 440);
    return window;
}

double longestEventMs(const std::function<bool()> &flowDone, QString *what)
{
    auto *app = StallWatchApplication::instance();
    if (app)
        app->resetLongest();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (flowDone())
            loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    if (!app)
        return -1;
    if (what)
        *what = app->longestEvent();
    return app->longest().count() / 1e6;
}

bool printFigure(const char *name, double ms, double floorMs, double goalMs)
{
    const bool met = ms <= goalMs;
    std::printf("%s: %.1f ms, x_floor %.2f (floor %.1f ms), goal %.0f ms: %s\n", name, ms,
        floorMs > 0 ? ms / floorMs : 0.0, floorMs, goalMs, met ? "met" : "NOT met");
    return met;
}

} // namespace qm::testing
