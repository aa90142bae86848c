// The uninstaller's route: the series' queues listed, the first chosen, the
// whole removal (the uninstall script with administrator rights, the
// suite's processes ended, every queue deleted), the finish page.
#include <QAbstractButton>
#include <QListWidget>
#include <QMessageBox>

#include "Routes.h"
#include "Ui.h"

namespace robot {

namespace {

constexpr const char *kList = "uninstaller::QMUninstallView";
constexpr const char *kProgress = "uninstaller::QMUninastallProgressView";
constexpr const char *kFinish = "uninstaller::QMFinishView";

} // namespace

Route uninstallerRemove(const Params &)
{
    Route r;
    // Any alert on the way is a refusal (a queue printing, a scan running,
    // a failed script, queues left).
    r.guard([] {
        QMessageBox *box = alert();
        return box ? QStringLiteral("the uninstaller refused: ") + alertText(box) : QString();
    });
    r.step("list page: the series' queues",
         [] {
             QListWidget *list = firstVisible<QListWidget>(page(kList));
             return list && list->count() > 0 ? list : nullptr;
         },
         [](QWidget *list) { clickRow(static_cast<QListWidget *>(list), 0); })
        .note = [](QWidget *list) { return rowTexts(static_cast<QListWidget *>(list)).join(" / "); };
    r.click("list page: remove everything", [] {
        QAbstractButton *all = button(page(kList), "全部删除");
        return enabled(all) ? all : nullptr;
    });
    r.step("progress page", [] {
         QWidget *shown = page(kProgress);
         return shown ? shown : page(kFinish);
     }).limitSeconds = 180;
    r.click("finish page", [] {
         QAbstractButton *finish = button(page(kFinish), "完成");
         return enabled(finish) ? finish : nullptr;
     }).endsApplication = true;
    return r;
}

} // namespace robot
