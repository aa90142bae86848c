// The applications' benchmark harness (release build): start to first window
// drawn and the longest single UI-thread event of a flow, each printed beside
// its floor from the same run and its goal:
//   "<name>: 123.4 ms, x_floor 1.9 (floor 64.0 ms), goal 300 ms: met".
// Run under a StallWatchApplication so that longest events are recorded.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

namespace qm::testing {

// Runs start() (which makes and shows the application's window and hands it
// back; the caller keeps owning it), then the event loop until that window
// has drawn itself once; returns the milliseconds from before start() to the
// end of that first paint.
double msToFirstPaint(const std::function<QWidget *()> &start);

// A plain QMainWindow with a label: the floor of a start.
std::unique_ptr<QWidget> floorWindow();

// The longest single UI-thread event while flow() runs the event loop until
// it answers true (or 60 s pass); "what" names that event.
double longestEventMs(const std::function<bool()> &flowDone, QString *what = nullptr);

// Prints one figure line; answers whether the goal was met.
bool printFigure(const char *name, double ms, double floorMs, double goalMs);

} // namespace qm::testing
