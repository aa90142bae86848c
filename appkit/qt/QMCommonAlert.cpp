#include "appkit/qt/QMCommonAlert.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <memory>

#include "appkit/QMExceptionHandler.h"
#include "appkit/qt/QMQtUtility.h"

namespace qm {

namespace {
const QString kTipsTitle = QString::fromUtf8("温馨提示：");
constexpr int kMinimumWidth = 360;
}

QWidget *QMCommonAlert::getFrontWindow()
{
    // An alert on show is never the front window: a second alert parented
    // to the first would be deleted with it, its completion never called.
    // Its owner window is taken instead.
    QWidget *active = QApplication::activeWindow();
    while (qobject_cast<QMessageBox *>(active))
        active = active->parentWidget() ? active->parentWidget()->window() : nullptr;
    if (active)
        return active;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isWindow() && w->isVisible() && !qobject_cast<QMessageBox *>(w))
            return w;
    return nullptr;
}

QMessageBox *QMCommonAlert::qm_showAlert(
    const QString &title, const QString &msg, const QStringList &buttons, Completion complete)
{
    auto log = appLog();
    log->info("title👉🏻{}, msg👉🏻{}", title.toStdString(), msg.toStdString());

    QWidget *front = getFrontWindow();
    auto *box = new QMessageBox(front);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Like a sheet, the alert shows the application's icon when it has one.
    const QIcon appIcon = QApplication::windowIcon();
    if (!appIcon.isNull())
        box->setIconPixmap(appIcon.pixmap(64, 64));
    // Plain text: messages may carry names that came from devices.
    box->setTextFormat(Qt::PlainText);
    box->setText(qLocalized(title));
    box->setInformativeText(qLocalized(msg));
    if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
    }
    if (auto *info = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        info->setTextFormat(Qt::PlainText);
    // A sheet's width, so short messages do not wrap early.
    if (auto *grid = qobject_cast<QGridLayout *>(box->layout()))
        grid->addItem(new QSpacerItem(kMinimumWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0,
            1, grid->columnCount());
    auto order = std::make_shared<QList<QAbstractButton *>>();
    for (const QString &b : buttons) {
        log->info("title👉🏻{}", b.toStdString());
        // One role for all keeps the buttons in the order given.
        order->append(box->addButton(qLocalized(b), QMessageBox::AcceptRole));
    }
    if (!order->isEmpty()) {
        box->setDefaultButton(qobject_cast<QPushButton *>(order->first()));
        box->setEscapeButton(order->last());
    }

    QObject::connect(box, &QMessageBox::finished, box, [box, order, complete = std::move(complete)] {
        qsizetype index = order->indexOf(box->clickedButton());
        if (index < 0)
            index = order->size() - 1;
        const int response = kAlertFirstButtonReturn + int(index);
        appLog()->info("Select👉🏻{}", response);
        if (complete)
            complete(response);
    });
    if (front) {
        box->open(); // window-modal: a sheet on the front window
    } else {
        box->setWindowModality(Qt::ApplicationModal);
        box->show();
    }
    return box;
}

QMessageBox *QMCommonAlert::qm_showTips(const QString &msg, const QString &button, Completion complete)
{
    if (button.isEmpty())
        return nullptr;
    return qm_showAlert(kTipsTitle, msg, QStringList {button}, std::move(complete));
}

QMessageBox *QMCommonAlert::qm_showAlert(
    const QString &msg, const QString &defBtn, const QString &cancelBtn, Completion complete)
{
    if (defBtn.isEmpty() || cancelBtn.isEmpty())
        return nullptr;
    return qm_showAlert(kTipsTitle, msg, QStringList {defBtn, cancelBtn}, std::move(complete));
}

} // namespace qm
