#include "appkit/qt/testing/StallWatch.h"

#include <QMetaEnum>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace qm::testing {

StallWatchApplication::StallWatchApplication(int &argc, char **argv, std::chrono::milliseconds bound)
    : QApplication(argc, argv)
    , bound_(bound)
    , schedstat_(open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC))
{
}

namespace {

struct Schedule
{
    long long runNs = 0, waitNs = 0;
};

// schedstat: nanoseconds run, nanoseconds waited on a run queue, time slices.
Schedule readSchedule(int fd)
{
    Schedule s;
    char text[128];
    const ssize_t n = fd >= 0 ? pread(fd, text, sizeof text - 1, 0) : -1;
    if (n > 0) {
        text[n] = '\0';
        char *end = nullptr;
        s.runNs = std::strtoll(text, &end, 10);
        s.waitNs = std::strtoll(end, nullptr, 10);
    }
    return s;
}

} // namespace

void StallWatchApplication::setScheduleDetail(bool on) { scheduleDetail_ = on; }

StallWatchApplication *StallWatchApplication::instance()
{
    return dynamic_cast<StallWatchApplication *>(QCoreApplication::instance());
}

QString describeEvent(QObject *receiver, QEvent *event)
{
    const QMetaEnum types = QMetaEnum::fromType<QEvent::Type>();
    const char *name = types.valueToKey(event->type());
    QString what = name ? QString::fromLatin1(name) : QStringLiteral("event %1").arg(int(event->type()));
    if (receiver)
        what += QStringLiteral(" to %1 '%2'")
                    .arg(QString::fromLatin1(receiver->metaObject()->className()), receiver->objectName());
    return what;
}

bool StallWatchApplication::notify(QObject *receiver, QEvent *event)
{
    // Only the outermost event of the UI thread is timed: the time of an
    // event sent from inside a handler belongs to that handler.
    if (depth_ > 0 || QThread::currentThread() != thread())
        return QApplication::notify(receiver, event);
    // Described before delivery: the receiver may be gone afterwards.
    const auto start = std::chrono::steady_clock::now();
    const QString what = describeEvent(receiver, event);
    const Schedule before = readSchedule(schedstat_);
    ++depth_;
    const bool result = QApplication::notify(receiver, event);
    --depth_;
    const auto took = std::chrono::steady_clock::now() - start;
    const Schedule after = readSchedule(schedstat_);
    if (took > longest_) {
        longest_ = took;
        longestEvent_ = what;
        if (scheduleDetail_ && schedstat_ >= 0)
            longestEvent_ += QStringLiteral("; on CPU %1 ms, waiting for a CPU %2 ms")
                                 .arg((after.runNs - before.runNs) / 1e6, 0, 'f', 1)
                                 .arg((after.waitNs - before.waitNs) / 1e6, 0, 'f', 1);
    }
    // The handler's own time: running or blocked. Time spent waiting for a
    // CPU on a busy machine is not the handler's doing.
    const auto waited = std::chrono::nanoseconds(std::max(0LL, after.waitNs - before.waitNs));
    const auto own = took > waited ? took - waited : std::chrono::nanoseconds(0);
    if (own > bound_) {
        using std::chrono::duration_cast, std::chrono::milliseconds;
        stalls_ << QStringLiteral("%1 ms: %2%3")
                       .arg(duration_cast<milliseconds>(own).count())
                       .arg(what)
                       .arg(waited >= milliseconds(1)
                               ? QStringLiteral(" (and %1 ms waiting for a CPU)")
                                     .arg(duration_cast<milliseconds>(waited).count())
                               : QString());
    }
    return result;
}

void StallWatchApplication::resetLongest()
{
    longest_ = std::chrono::nanoseconds(0);
    longestEvent_.clear();
}

int StallWatchApplication::finish(int testResult)
{
    for (const QString &s : stalls_)
        std::fprintf(
            stderr, "UI thread stalled (bound %lld ms): %s\n", static_cast<long long>(bound_.count()), qPrintable(s));
    return stalls_.isEmpty() ? testResult : (testResult ? testResult : 1);
}

} // namespace qm::testing
