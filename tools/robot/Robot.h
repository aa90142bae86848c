// The robot: runs one route through the application it was loaded into. A
// timer on the UI thread looks at the screen every 100 ms; each step acts
// once what it waits for is there (never blocking the loop), saves the
// screen before it acts and writes a line to the log. The route's end, or
// the first failure (a guard, a step waiting past its limit, the application
// ending early), ends the application with status 0 or 1 and a clear line.
//
// Environment:
//   KELMAR_ROBOT_DIR      folder for robot.log and the screenshots (NN-step.png);
//                         without it the lines go to standard error only
//   KELMAR_ROBOT_SECONDS  limit of the whole route (default 300)
//   KELMAR_ROBOT_WIFI, KELMAR_ROBOT_WIFI_PASSWORD_FILE  the network a Wi-Fi route types
#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

#include "Routes.h"

namespace robot {

class Robot : public QObject
{
    Q_OBJECT
public:
    explicit Robot(const QString &routeName, QObject *parent = nullptr);

private:
    enum class State { running, awaitingEnd, done, failed };

    void tick();
    void fail(const QString &why);
    void log(const QString &line);
    // Saves every visible window: "NN-<name>.png", others "NN-<name>-K.png".
    void shoot(const QString &name);
    void applicationEnding();

    QString routeName_;
    Route route_;
    bool known_ = false;
    bool announced_ = false;
    std::size_t next_ = 0;
    State state_ = State::running;
    QString outDir_;
    QFile logFile_;
    int shots_ = 0;
    int limitSeconds_ = 300;
    QElapsedTimer sinceStart_, sinceStep_;
    QTimer timer_;
};

} // namespace robot
