#include "appkit/qt/testing/AppBench.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

    bool seen() const { return seen_; }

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
    return watch.seen() ? ms : -1;
}

namespace {

constexpr const char *kSpawnVariable = "KIT_COLD_START_NS";

int64_t monotonicNs()
{
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// One child run: the figure it printed, -1 when it printed none.
double coldChild(const char *role)
{
    int out[2];
    if (pipe(out) != 0)
        return -1;
    // No thread runs yet: the variable is set for the child and taken back.
    ::setenv(kSpawnVariable, std::to_string(monotonicNs()).c_str(), 1);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl("/proc/self/exe", "/proc/self/exe", "--cold-start", role, static_cast<char *>(nullptr));
        _exit(127);
    }
    ::unsetenv(kSpawnVariable);
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, std::size_t(n));
    close(out[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    const auto at = text.rfind("cold-start ");
    return at == std::string::npos ? -1 : std::atof(text.c_str() + at + 11);
}

double median(std::vector<double> values)
{
    if (values.empty() || *std::min_element(values.begin(), values.end()) < 0)
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

ColdStart coldStarts(int runs)
{
    std::vector<double> app, floor;
    for (int i = 0; i < runs; ++i) {
        floor.push_back(coldChild("floor"));
        app.push_back(coldChild("app"));
    }
    return {median(app), median(floor)};
}

QString coldStartRole(int argc, char **argv)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (QByteArray(argv[i]) == "--cold-start")
            return QString::fromLatin1(argv[i + 1]);
    return {};
}

int reportColdStart(const QString &role, const std::function<QWidget *()> &startApp)
{
    const char *spawn = std::getenv(kSpawnVariable);
    if (!spawn)
        return 1;
    std::unique_ptr<QWidget> floor;
    if (msToFirstPaint([&]() -> QWidget * {
            if (role == "app")
                return startApp();
            floor = floorWindow();
            floor->show();
            return floor.get();
        })
        < 0)
        return 1;
    std::printf("cold-start %.1f\n", (monotonicNs() - std::atoll(spawn)) / 1e6);
    std::fflush(stdout);
    return 0;
}

std::unique_ptr<QWidget> floorWindow()
{
    auto window = std::make_unique<QMainWindow>();
    window->setCentralWidget(new QLabel(QStringLiteral("floor")));
    window->resize(640, 440);
    return window;
}

double warmFloorMs(double *longestEventMs)
{
    auto *app = StallWatchApplication::instance();
    double ms = -1;
    for (int i = 0; i < 2; ++i) {
        if (app)
            app->resetLongest();
        std::unique_ptr<QWidget> window;
        ms = msToFirstPaint([&window] {
            window = floorWindow();
            window->show();
            return window.get();
        });
    }
    if (longestEventMs)
        *longestEventMs = app ? app->longest().count() / 1e6 : -1;
    return ms;
}

double longestEventMs(const std::function<bool()> &flowDone, QString *what, bool *finished)
{
    auto *app = StallWatchApplication::instance();
    if (app) {
        app->resetLongest();
        app->setScheduleDetail(true);
    }
    QEventLoop loop;
    QTimer poll;
    bool done = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!done && flowDone()) {
            done = true;
            loop.quit();
        }
    });
    poll.start(5);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    if (finished)
        *finished = done;
    if (!app)
        return -1;
    app->setScheduleDetail(false);
    if (what)
        *what = app->longestEvent();
    return app->longest().count() / 1e6;
}

void FlowDriver::add(QString name, std::function<bool()> ready, QObject *target, std::function<void()> act)
{
    // Named after the step when it has no name, so that the longest event says which it was.
    if (target && target->objectName().isEmpty())
        target->setObjectName(name);
    steps_.push_back({std::move(name), std::move(ready), target, std::move(act)});
}

bool FlowDriver::advance()
{
    if (next_ < steps_.size() && steps_[next_].ready()) {
        const Step &step = steps_[next_++];
        if (step.act && step.target)
            QMetaObject::invokeMethod(step.target, step.act, Qt::QueuedConnection);
    }
    return next_ == steps_.size();
}

QString FlowDriver::waitingFor() const { return next_ < steps_.size() ? steps_[next_].name : QString(); }

bool smokeRun(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (QByteArray(argv[i]) == "--smoke")
            return true;
    return false;
}

bool runFlow(FlowDriver &flow, const std::string &name, double floorMs, bool *finished)
{
    QString what;
    bool done = false;
    const double longest = longestEventMs([&flow] { return flow.advance(); }, &what, &done);
    if (!done)
        std::printf("flow stopped waiting for %s\n", qPrintable(flow.waitingFor()));
    if (finished)
        *finished = done;
    return printFigure(("longest UI event of " + name + " (" + what.toStdString() + ")").c_str(), longest, floorMs, 50);
}

bool printStarts(const ColdStart &cold, const char *what, double warmMs, double warmFloorMs)
{
    const bool met = printFigure("process start to first window", cold.appMs, cold.floorMs, 300);
    return printFigure((std::string(what) + ", warm process").c_str(), warmMs, warmFloorMs, 300) && met;
}

int peerMissing(const char *reason)
{
    const QByteArray ci = qgetenv("CI");
    const bool underCi = !ci.isEmpty() && ci != "0" && ci != "false";
    std::printf("%s: %s\n", underCi ? "a required peer is missing" : "skipped", reason);
    return underCi ? 1 : 77;
}

bool printFigure(const char *name, double ms, double floorMs, double goalMs)
{
    if (ms < 0) {
        std::printf("%s: no figure (nothing was drawn), goal %.0f ms: NOT met\n", name, goalMs);
        return false;
    }
    const bool met = ms <= goalMs;
    std::printf("%s: %.1f ms, x_floor %.2f (floor %.1f ms), goal %.0f ms: %s\n", name, ms,
        floorMs > 0 ? ms / floorMs : 0.0, floorMs, goalMs, met ? "met" : "NOT met");
    return met;
}

} // namespace qm::testing
