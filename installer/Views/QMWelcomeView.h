// The installer's first page: the agreement line with its two links, the
// agreement tick box and the install button it gates.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <memory>

#include "appkit/qt/QMBaseBtn.h"
#include "appkit/qt/QMLinkTextView.h"
#include "appkit/qt/QMView.h"

namespace installer::views {

class QMLicenseView;

class QMWelcomeView : public qm::QMView
{
    Q_OBJECT
public:
    QMWelcomeView();

    // Outlets: the pages this page opens.
    std::weak_ptr<QMLicenseView> licenseView;
    std::weak_ptr<qm::QMView> autoInstallView;

    // The agreement box is ticked.
    bool isSelectFlag = false;
    // The link texts of the agreement line, in the order of the links.
    QStringList strArr;

    void selectAction();
    void install();
    // The link whose value was clicked: the first shows the licence, the
    // second the privacy policy; either way the licence page opens.
    bool textViewClickedOnLink(const QString &link);
    void openLicenseAction();
    void openSecretAction();

    QPushButton *tickBox() const { return tickBox_; }
    qm::QMDefaultStyleBtn *installBtn() const { return installBtn_; }
    qm::QMLinkTextView *textView() const { return textView_; }
    QString description() const override { return QStringLiteral("<QMWelcomeView>"); }

private:
    void openLicense(bool license);

    QPushButton *tickBox_;
    qm::QMDefaultStyleBtn *installBtn_;
    qm::QMLinkTextView *textView_;
};

} // namespace installer::views
