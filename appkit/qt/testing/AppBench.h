// The applications' benchmark harness (release build): start to first window
// drawn and the longest single UI-thread event of a flow, each printed beside
// its floor from the same run and its goal:
//   "<name>: 123.4 ms, x_floor 1.9 (floor 64.0 ms), goal 300 ms: met".
// Run under a StallWatchApplication so that longest events are recorded.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

namespace qm::testing {

// Runs start() (which makes and shows the application's window and hands it
// back; the caller keeps owning it), then the event loop until that window
// has drawn itself once; returns the milliseconds from before start() to the
// end of that first paint, -1 when nothing was drawn within 60 s.
double msToFirstPaint(const std::function<QWidget *()> &start);

// Start from process start: the benchmark runs itself again as
// "<program> --cold-start app|floor", and each child prints the milliseconds
// from just before its parent forked it to the end of its window's first
// paint (CLOCK_MONOTONIC, one clock for both). Each role runs `runs` times,
// interleaved; the medians are answered. Call before any thread starts.
struct ColdStart
{
    double appMs = -1, floorMs = -1;
};
ColdStart coldStarts(int runs);
// In the child: its role ("app" or "floor"), empty in the benchmark itself.
QString coldStartRole(int argc, char **argv);
// In the child, once its QApplication is made: for role "app" startApp() as
// for msToFirstPaint, for "floor" a plain window; prints the figure and
// answers the exit code.
int reportColdStart(const QString &role, const std::function<QWidget *()> &startApp);

// A plain QMainWindow with a label: the floor of a start.
std::unique_ptr<QWidget> floorWindow();

// The floor of a start in a warm process: one plain window drawn first (the
// first window of a process also pays for fonts and styles), then the
// milliseconds to a second one's first paint. "longestEventMs" gets the
// longest single event of that second start (its paint, mostly): the floor of
// a flow's longest event.
double warmFloorMs(double *longestEventMs = nullptr);

// The longest single UI-thread event while flow() runs the event loop until
// it answers true (or 60 s pass); "what" names that event, "finished" says
// whether the flow answered true in time.
double longestEventMs(const std::function<bool()> &flowDone, QString *what = nullptr, bool *finished = nullptr);

// A flow driven as a user drives it: steps in order, each waiting until it is
// ready, then acting in an event of its own posted to its target, so that the
// longest event names the widget that handled the action, not the driver.
// A step without an action only waits.
class FlowDriver
{
public:
    void add(QString name, std::function<bool()> ready, QObject *target = nullptr, std::function<void()> act = {});
    // One look at the current step (the poll of longestEventMs); true once
    // every step has passed.
    bool advance();
    // The step the flow waits on ("" when done).
    QString waitingFor() const;

private:
    struct Step
    {
        QString name;
        std::function<bool()> ready;
        QPointer<QObject> target;
        std::function<void()> act;
    };
    std::vector<Step> steps_;
    std::size_t next_ = 0;
};

// Runs the flow to its end (or 60 s) and prints the line of its longest
// event, "longest UI event of <name> (<event>)", beside the floor given
// (warmFloorMs), goal 50 ms, and the step it waited on when it did not end.
// Answers whether the goal was met; "finished" whether the flow ended.
bool runFlow(FlowDriver &flow, const std::string &name, double floorMs, bool *finished);

// Prints both start figures, from process start and in the warm process
// ("<what>, warm process"), goal 300 ms; answers whether both met it.
bool printStarts(const ColdStart &cold, const char *what, double warmMs, double warmFloorMs);

// "--smoke" among the arguments: the flows run to their end but goals are not
// judged (the test run starts each benchmark so, in the sanitizer build, where
// its figures mean nothing).
bool smokeRun(int argc, char **argv);

// The exit code of a benchmark whose peer (cupsd, the simulated bus) cannot be
// had: the skip code, or a failure under CI (CI=true), where every peer must be
// there. Prints the reason.
int peerMissing(const char *reason);

// Prints one figure line; answers whether the goal was met (a figure below
// zero is none, a goal missed).
bool printFigure(const char *name, double ms, double floorMs, double goalMs);

} // namespace qm::testing
