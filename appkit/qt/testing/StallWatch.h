// The stall watch of offscreen application tests: every event the UI thread
// handles is timed, and one whose own time (running or blocked; not the time
// the thread waited for a CPU on a busy machine, from the kernel's schedstat)
// is longer than the bound (a handler that waits) is recorded with what it
// was: the event type and its receiver. A test program built with
// KIT_STALL_WATCH_MAIN fails when any was recorded.
#pragma once

#include <QApplication>
#include <QString>
#include <QStringList>
#include <QTest>
#include <chrono>

#ifndef KIT_STALL_BOUND_MS
#define KIT_STALL_BOUND_MS 100
#endif

namespace qm::testing {

class StallWatchApplication : public QApplication
{
public:
    StallWatchApplication(
        int &argc, char **argv, std::chrono::milliseconds bound = std::chrono::milliseconds(KIT_STALL_BOUND_MS));

    bool notify(QObject *receiver, QEvent *event) override;

    // "<ms> ms: <event type> to <class> '<objectName>'" (the event's own
    // time, then any time it waited for a CPU), one per stall.
    QStringList stalls() const { return stalls_; }
    void clearStalls() { stalls_.clear(); }
    // The longest single event seen since the last reset (its whole time),
    // and what it was.
    std::chrono::nanoseconds longest() const { return longest_; }
    QString longestEvent() const { return longestEvent_; }
    void resetLongest();
    std::chrono::milliseconds bound() const { return bound_; }
    // Also tells, for the longest event, how much of its time the UI thread
    // ran and how much it waited for a CPU (the kernel's schedstat, to about
    // a scheduler tick); the rest it was blocked. Tells a busy shared machine
    // apart from a handler that waits.
    void setScheduleDetail(bool on);

    // The test run's result, made a failure (and each stall printed) when
    // events stalled.
    int finish(int testResult);

    static StallWatchApplication *instance();

private:
    std::chrono::milliseconds bound_;
    int depth_ = 0;
    QStringList stalls_;
    std::chrono::nanoseconds longest_ {0};
    QString longestEvent_;
    int schedstat_ = -1; // the UI thread's /proc schedstat (-1: not readable)
    bool scheduleDetail_ = false;
};

// What an event is, for the stall report.
QString describeEvent(QObject *receiver, QEvent *event);

} // namespace qm::testing

// A QTest main whose application is the stall watch.
#define KIT_STALL_WATCH_MAIN(TestObject)                                                                               \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        qm::testing::StallWatchApplication app(argc, argv);                                                            \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return app.finish(QTest::qExec(&tc, argc, argv));                                                              \
    }
