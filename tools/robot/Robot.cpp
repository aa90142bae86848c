#include "Robot.h"

#include <QApplication>
#include <QDir>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "Ui.h"

namespace robot {

namespace {

constexpr int kTickMs = 100;
constexpr int kEndSeconds = 30; // for an application to end after its finish button

// "one-click page: USB found" -> "one-click-page-usb-found"
QString fileNameOf(const QString &name)
{
    QString out;
    for (QChar c : name.toLower()) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            out += c;
        else if (!out.isEmpty() && !out.endsWith('-'))
            out += '-';
    }
    while (out.endsWith('-'))
        out.chop(1);
    return out.isEmpty() ? QStringLiteral("step") : out;
}

Params paramsFromEnvironment()
{
    Params p;
    p.wifiName = qEnvironmentVariable("KELMAR_ROBOT_WIFI");
    if (const QString path = qEnvironmentVariable("KELMAR_ROBOT_WIFI_PASSWORD_FILE"); !path.isEmpty()) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            p.wifiPassword = QString::fromUtf8(file.readLine(256)).remove('\n');
    }
    return p;
}

} // namespace

Robot::Robot(const QString &routeName, QObject *parent)
    : QObject(parent)
    , routeName_(routeName)
{
    outDir_ = qEnvironmentVariable("KELMAR_ROBOT_DIR");
    if (!outDir_.isEmpty() && QDir().mkpath(outDir_)) {
        logFile_.setFileName(outDir_ + "/robot.log");
        logFile_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
    }
    bool ok = false;
    if (const int seconds = qEnvironmentVariableIntValue("KELMAR_ROBOT_SECONDS", &ok); ok && seconds > 0)
        limitSeconds_ = seconds;
    const auto &table = routes();
    if (auto it = table.find(routeName); it != table.end()) {
        route_ = it->second(paramsFromEnvironment());
        known_ = true;
    }
    connect(qApp, &QCoreApplication::aboutToQuit, this, &Robot::applicationEnding);
    connect(&timer_, &QTimer::timeout, this, &Robot::tick);
    sinceStart_.start();
    sinceStep_.start();
    timer_.start(kTickMs);
}

void Robot::tick()
{
    if (state_ == State::done || state_ == State::failed)
        return;
    if (!known_) {
        QStringList names;
        for (const auto &[name, make] : routes())
            names << name;
        return fail(QStringLiteral("no route named \"%1\" (routes: %2)").arg(routeName_, names.join(", ")));
    }
    if (!announced_) {
        // The application's event loop runs from here on.
        announced_ = true;
        log(QStringLiteral("route %1: %2 steps").arg(routeName_).arg(route_.steps().size()));
    }
    if (sinceStart_.elapsed() > limitSeconds_ * 1000LL)
        return fail(QStringLiteral("the route took longer than %1 s").arg(limitSeconds_));
    if (state_ == State::awaitingEnd) {
        if (sinceStep_.elapsed() > kEndSeconds * 1000LL)
            fail(QStringLiteral("the application did not end within %1 s of its last step").arg(kEndSeconds));
        return;
    }
    for (const Guard &g : route_.guards())
        if (g.fromStep <= next_)
            if (const QString why = g.check(); !why.isEmpty())
                return fail(why);
    const auto &steps = route_.steps();
    if (next_ == steps.size()) {
        state_ = State::done;
        log(QStringLiteral("route %1 done").arg(routeName_));
        QCoreApplication::exit(0);
        return;
    }
    const Step &step = steps[next_];
    QWidget *target = step.ready();
    if (!target) {
        if (sinceStep_.elapsed() > step.limitSeconds * 1000LL)
            fail(QStringLiteral("waited %1 s for: %2").arg(step.limitSeconds).arg(step.name));
        return;
    }
    const QString note = step.note ? step.note(target) : describeScreen();
    log(QStringLiteral("step %1/%2 %3: %4").arg(next_ + 1).arg(steps.size()).arg(step.name, note));
    shoot(step.name);
    if (step.act)
        step.act(target);
    ++next_;
    sinceStep_.restart();
    if (step.endsApplication) {
        state_ = State::awaitingEnd;
        log(QStringLiteral("route %1 done; the application ends by itself").arg(routeName_));
    }
}

void Robot::fail(const QString &why)
{
    const auto &steps = route_.steps();
    const QString at = next_ < steps.size() ? steps[next_].name : QStringLiteral("the end");
    log(QStringLiteral("FAILED at step %1 (%2): %3").arg(next_ + 1).arg(at, why));
    log(QStringLiteral("on screen: %1").arg(describeScreen()));
    shoot(QStringLiteral("failed"));
    state_ = State::failed;
    timer_.stop();
    QCoreApplication::exit(1);
}

void Robot::applicationEnding()
{
    if (state_ != State::running)
        return;
    // The application ended by itself in the middle of the route: its own
    // status would read as success.
    const auto &steps = route_.steps();
    const QString at = next_ < steps.size() ? steps[next_].name : QStringLiteral("the end");
    log(QStringLiteral("FAILED at step %1 (%2): the application ended").arg(next_ + 1).arg(at));
    logFile_.close();
    std::fflush(stderr);
    std::_Exit(1);
}

void Robot::log(const QString &line)
{
    const QString text = QStringLiteral("[%1 s] %2\n").arg(sinceStart_.elapsed() / 1000.0, 6, 'f', 1).arg(line);
    const QByteArray bytes = text.toUtf8();
    std::fprintf(stderr, "robot: %s", bytes.constData());
    if (logFile_.isOpen()) {
        logFile_.write(bytes);
        logFile_.flush();
    }
}

void Robot::shoot(const QString &name)
{
    if (outDir_.isEmpty())
        return;
    ++shots_;
    const QString base = QStringLiteral("%1/%2-%3").arg(outDir_).arg(shots_, 2, 10, QChar('0')).arg(fileNameOf(name));
    int extra = 1;
    // The main window first, then alerts and other windows.
    QList<QWidget *> windows;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->isWindow())
            (w->inherits("QMainWindow") ? windows.prepend(w) : windows.append(w));
    for (QWidget *w : windows) {
        const QString file = extra == 1 ? base + ".png" : QStringLiteral("%1-%2.png").arg(base).arg(extra);
        if (!w->grab().save(file))
            log(QStringLiteral("could not save %1").arg(file));
        ++extra;
    }
}

} // namespace robot
