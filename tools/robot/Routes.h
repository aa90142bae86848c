// A route: the steps a user takes through an application's window, in
// order. Each step waits until what it needs is on screen (its control,
// enabled), then acts on it once; guards name what must not happen on the
// way (a failure page, an alert), each from the step it was added at.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <vector>

namespace robot {

struct Step
{
    QString name; // the log line's and the screenshot's name
    // The control the step acts on once it can run (or, for a step that only
    // waits, anything non-null); null: not yet.
    std::function<QWidget *()> ready;
    // What the step does with it; empty: the step only waits.
    std::function<void(QWidget *)> act;
    // What the log says the user sees once the step runs; empty: the page's texts.
    std::function<QString(QWidget *)> note;
    int limitSeconds = 60;
    // The action ends the application (its own finish button): the route is
    // done once it has acted, and the application must then end by itself.
    bool endsApplication = false;
};

struct Guard
{
    std::size_t fromStep = 0;
    // A failure message when what it watches for is on screen; empty: fine.
    std::function<QString()> check;
};

// What a route may need besides the screen (from the environment).
struct Params
{
    QString wifiName; // KELMAR_ROBOT_WIFI
    QString wifiPassword; // read from the file KELMAR_ROBOT_WIFI_PASSWORD_FILE; never logged
};

class Route
{
public:
    Step &step(QString name, std::function<QWidget *()> ready, std::function<void(QWidget *)> act = {});
    // A step that clicks what ready() found.
    Step &click(QString name, std::function<QWidget *()> ready);
    void guard(std::function<QString()> check);

    const std::vector<Step> &steps() const { return steps_; }
    const std::vector<Guard> &guards() const { return guards_; }

private:
    std::vector<Step> steps_;
    std::vector<Guard> guards_;
};

// The step that types the network of `params` (name, then password) into
// the first two fields of the manual network page of class `pageClass`; the
// log tells the password's length only.
void typeNetwork(Route &r, const char *pageClass, const Params &params);

using RouteMaker = Route (*)(const Params &);
// Every route by name.
const std::map<QString, RouteMaker> &routes();

// The routes of each application (InstallerRoutes.cpp ...).
Route installerUsb(const Params &);
Route installerSelect(const Params &);
Route installerWifi(const Params &);
Route lanyardUsb(const Params &);
Route lookoutStatus(const Params &);
Route uninstallerRemove(const Params &);

} // namespace robot
