// Questions and notices as sheets on the front window. Every text is a
// localisation key; the answer is 1000 for the first button, 1001 for the
// second, and so on.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QMessageBox;
class QWidget;

namespace qm {

// The answer codes of an alert's buttons.
enum : int { kAlertFirstButtonReturn = 1000, kAlertSecondButtonReturn = 1001 };

class QMCommonAlert
{
public:
    using Completion = std::function<void(int response)>;

    // Shows title, message and one button per entry (in order) as a sheet on
    // the front window and returns at once; the completion, when given, gets
    // the answer. Closing the sheet without a button (Escape) answers as the
    // last button. With no window at all the alert is an application-modal
    // dialog of its own. Returns the alert on show.
    static QMessageBox *qm_showAlert(
        const QString &title, const QString &msg, const QStringList &buttons, Completion complete = {});

    // A notice with one button under the title "温馨提示：". With an empty
    // button title nothing is shown and the completion is never called.
    static QMessageBox *qm_showTips(const QString &msg, const QString &button, Completion complete = {});

    // A question with a default and a cancel button (1000 and 1001) under the
    // title "温馨提示：". If either title is empty nothing is shown and the
    // completion is never called.
    static QMessageBox *qm_showAlert(
        const QString &msg, const QString &defBtn, const QString &cancelBtn, Completion complete = {});

    // The active window (for an alert, the window it belongs to); when there
    // is none, the first of the application's windows on show that is not an
    // alert; null when there is none at all.
    static QWidget *getFrontWindow();

    QMCommonAlert() = delete;
};

} // namespace qm
