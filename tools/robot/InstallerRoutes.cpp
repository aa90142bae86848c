// The installer's routes: the welcome page, a printer chosen on the one-click
// page (USB or Wi-Fi) or on the printer selection page, the installation run
// (the install script with administrator rights, one queue per printer) and
// the completion page with its test page.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>

#include "Routes.h"
#include "Ui.h"

namespace robot {

namespace {

constexpr const char *kWelcome = "installer::views::QMWelcomeView";
constexpr const char *kOneClick = "installer::views::QMAutoInstallView";
constexpr const char *kSelect = "installer::views::QMSelectPrinterView";
constexpr const char *kInstalling = "installer::views::QMInstallingView";
constexpr const char *kComplete = "installer::views::QMCompleteView";
constexpr const char *kManualNetwork = "installer::QMNetworkWithManualAddition";
constexpr const char *kConfiguration = "installer::QMInstallInfoView";
constexpr const char *kPrinterFail = "installer::QMWiFiPrinterFailPage";
constexpr const char *kConfigFail = "installer::QMWIFIConfigFailView";

QWidget *whenEnabled(QWidget *w) { return enabled(w) ? w : nullptr; }

// The agreement ticked, then "install now".
void welcome(Route &r)
{
    r.click("welcome page: agreement ticked", [] { return button(page(kWelcome), "同意"); });
    r.click("welcome page: install now", [] { return whenEnabled(button(page(kWelcome), "立即安装")); });
}

// A choice of the one-click page once the search lit it up; the log names
// the printers its tooltip lists.
void oneClick(Route &r, const char *column)
{
    r.click(QStringLiteral("one-click page: %1 printer found").arg(column),
         [column] { return whenEnabled(buttonInColumnOf(page(kOneClick), column, "一键安装")); })
        .note = [](QWidget *b) { return QStringLiteral("the choice's tooltip: ") + b->toolTip().simplified(); };
}

// The installing page (within `reachSeconds`), the completion page,
// optionally a test page, and Finish, which ends the installer.
void installAndFinish(Route &r, bool testPage, int reachSeconds)
{
    r.step("installing page", [] {
         QWidget *shown = page(kInstalling);
         return shown ? shown : page(kComplete);
     }).limitSeconds = reachSeconds;
    // Once installing, the only way on is the completion page: the page goes
    // back when the install script fails or its prompt is cancelled.
    r.guard([] {
        QWidget *shown = currentPage();
        if (!shown || shown->inherits(kInstalling) || shown->inherits(kComplete))
            return QString();
        return QStringLiteral("the installation went back to %1 (the install script failed or was cancelled; "
                              "see the installer's log)")
            .arg(QString::fromLatin1(shown->metaObject()->className()));
    });
    r.step("completion page", [] { return page(kComplete); }).limitSeconds = 180;
    r.guard([] {
        QLabel *failed = labelContaining(page(kComplete), "以下打印机未能添加");
        return failed ? QStringLiteral("a queue was not added: ") + failed->text() : QString();
    });
    if (testPage) {
        r.click("completion page: print a test page", [] { return whenEnabled(button(page(kComplete), "打印测试页")); });
        r.guard([] {
            QMessageBox *box = alert();
            const QString text = box ? alertText(box) : QString();
            return text.contains("测试页发送失败") ? QStringLiteral("the test page was refused: ") + text : QString();
        });
        r.step("completion page: test page sent",
             [] {
                 QMessageBox *box = alert();
                 return box && alertText(box).contains("测试页") ? button(box, "确定") : nullptr;
             },
             [](QWidget *ok) { click(ok); })
            .note = [](QWidget *) { return alertText(alert()); };
    }
    r.click("completion page: finish", [] { return whenEnabled(button(page(kComplete), "完成")); }).endsApplication
        = true;
}

} // namespace

// The simulated USB printer chosen on the one-click page.
Route installerUsb(const Params &)
{
    Route r;
    welcome(r);
    oneClick(r, "USB");
    installAndFinish(r, true, 30);
    return r;
}

// The one-click page's "more ways" link, the printer selection page's USB
// list refreshed, its first row chosen and installed.
Route installerSelect(const Params &)
{
    Route r;
    welcome(r);
    r.step("one-click page: USB printer found, more ways",
         [] {
             QWidget *shown = page(kOneClick);
             return whenEnabled(buttonInColumnOf(shown, "USB", "一键安装")) ? labelWithLink(shown, "更多安装方式")
                                                                          : nullptr;
         },
         [](QWidget *link) { activateLink(static_cast<QLabel *>(link), "更多安装方式"); })
        .note = [](QWidget *) {
        return QStringLiteral("the USB choice's tooltip: ")
            + buttonInColumnOf(page(kOneClick), "USB", "一键安装")->toolTip().simplified();
    };
    r.click("printer selection page: refresh the USB list",
        [] { return whenEnabled(buttonInRowOf(page(kSelect), "USB打印机", "刷新")); });
    // The refresh is over once its button reads "refresh" again.
    r.step("printer selection page: USB printer listed",
         [] {
             QWidget *shown = page(kSelect);
             QListWidget *list = listBelow(shown, "USB打印机");
             return whenEnabled(buttonInRowOf(shown, "USB打印机", "刷新")) && list && list->count() > 0 ? list
                                                                                                      : nullptr;
         },
         [](QWidget *list) { clickRow(static_cast<QListWidget *>(list), 0); })
        .note = [](QWidget *list) { return rowTexts(static_cast<QListWidget *>(list)).join(" / "); };
    r.click("printer selection page: install", [] { return whenEnabled(button(page(kSelect), "安装")); });
    installAndFinish(r, true, 30);
    return r;
}

// The Wi-Fi road: the USB printer that can join a network is given the
// network on the manual network page (the machine has no Wi-Fi of its own),
// found again on the network by its serial number and installed as a
// network queue. No test page: the network printer is only announced.
Route installerWifi(const Params &params)
{
    Route r;
    welcome(r);
    oneClick(r, "Wi-Fi");
    typeNetwork(r, kManualNetwork, params);
    r.click("manual network page: next", [] { return whenEnabled(button(page(kManualNetwork), "下一步")); });
    r.guard([] {
        for (const char *failure : {kPrinterFail, kConfigFail})
            if (QWidget *shown = page(failure))
                return QStringLiteral("the Wi-Fi configuration failed: ") + texts(shown).join(" | ");
        return QString();
    });
    r.step("configuration page: the printer took the network, searching for it",
         [] { return page(kConfiguration); })
        .limitSeconds = 60;
    installAndFinish(r, false, 120);
    return r;
}

} // namespace robot
