// The Wi-Fi tool's route: the USB printer found on the start page, the
// network given on the manual network page (the machine has no Wi-Fi of its
// own), the configuration, and the completion page with the printer's address.
#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>

#include "Routes.h"
#include "Ui.h"

namespace robot {

namespace {

constexpr const char *kStart = "lanyard::QMStartView";
constexpr const char *kManual = "lanyard::QMNetworkWithManualAddition";
constexpr const char *kComplete = "lanyard::QMCompleteView";

} // namespace

Route lanyardUsb(const Params &params)
{
    Route r;
    r.click("start page: printer found, next",
         [] {
             QWidget *shown = page(kStart);
             auto *printers = firstVisible<QComboBox>(shown);
             QAbstractButton *next = button(shown, "下一步");
             return printers && printers->count() > 0 && enabled(next) ? next : nullptr;
         })
        .note = [](QWidget *) {
        return QStringLiteral("the printer to configure: ") + firstVisible<QComboBox>(page(kStart))->currentText();
    };
    r.guard([] {
        for (const char *failure : {"lanyard::QMUnconnectView", "lanyard::QMFailedView", "lanyard::QMConfigFailedView"})
            if (QWidget *shown = page(failure))
                return QStringLiteral("the configuration failed: ") + texts(shown).join(" | ");
        return QString();
    });
    typeNetwork(r, kManual, params);
    r.click("manual network page: next", [] {
        QAbstractButton *next = button(page(kManual), "下一步");
        return enabled(next) ? next : nullptr;
    });
    r.step("completion page: the printer's address", [] { return page(kComplete); }).limitSeconds = 240;
    r.click("completion page: finish", [] {
         QAbstractButton *finish = button(page(kComplete), "完成");
         return enabled(finish) ? finish : nullptr;
     }).endsApplication = true;
    return r;
}

} // namespace robot
