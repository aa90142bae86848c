// The licence page: the licence agreement or the privacy policy of the
// interface language, its first line as the title.
#pragma once

#include <QTextBrowser>

#include "appkit/qt/QMBaseBtn.h"
#include "appkit/qt/QMView.h"

namespace installer::views {

class QMLicenseView : public qm::QMView
{
    Q_OBJECT
public:
    QMLicenseView();

    // YES: the licence agreement ("License.txt"); NO: the privacy policy ("privacy.txt").
    bool isLicenseFlag = true;

    // Loads the text each time the page is shown (never while drawing).
    void viewDidApear() override;
    void showLicenseView();
    void backAction();
    // Scrolls the text back to its top.
    void qm_resetStatus();

    QTextBrowser *licenseView() const { return licenseView_; }
    qm::QMPreviousStyleBtn *backBtn() const { return backBtn_; }
    // The file shown last (also when it was missing).
    QString shownPath() const { return shownPath_; }
    QString description() const override { return QStringLiteral("<QMLicenseView>"); }

private:
    QTextBrowser *licenseView_;
    qm::QMPreviousStyleBtn *backBtn_;
    QString shownPath_;
};

} // namespace installer::views
