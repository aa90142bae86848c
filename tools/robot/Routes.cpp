#include "Routes.h"

#include "Ui.h"

namespace robot {

Step &Route::step(QString name, std::function<QWidget *()> ready, std::function<void(QWidget *)> act)
{
    Step s;
    s.name = std::move(name);
    s.ready = std::move(ready);
    s.act = std::move(act);
    steps_.push_back(std::move(s));
    return steps_.back();
}

Step &Route::click(QString name, std::function<QWidget *()> ready)
{
    return step(std::move(name), std::move(ready), [](QWidget *w) { robot::click(w); });
}

void Route::guard(std::function<QString()> check) { guards_.push_back({steps_.size(), std::move(check)}); }

const std::map<QString, RouteMaker> &routes()
{
    static const std::map<QString, RouteMaker> table = {
        {QStringLiteral("installer-usb"), &installerUsb},
        {QStringLiteral("installer-select"), &installerSelect},
        {QStringLiteral("installer-wifi"), &installerWifi},
        {QStringLiteral("lanyard-usb"), &lanyardUsb},
        {QStringLiteral("lookout-status"), &lookoutStatus},
        {QStringLiteral("uninstaller-remove"), &uninstallerRemove},
    };
    return table;
}

} // namespace robot
