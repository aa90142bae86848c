#include "Routes.h"

#include <QLineEdit>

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

void typeNetwork(Route &r, const char *pageClass, const Params &params)
{
    r.step("manual network page: network typed",
         [pageClass] { return field(page(pageClass), 1); },
         [pageClass, params](QWidget *) {
             QWidget *shown = page(pageClass);
             type(field(shown, 0), params.wifiName);
             type(field(shown, 1), params.wifiPassword);
         })
        .note = [params](QWidget *) {
        return QStringLiteral("network \"%1\", a password of %2 characters")
            .arg(params.wifiName)
            .arg(params.wifiPassword.size());
    };
}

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
