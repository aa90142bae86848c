// The pages that end a USB configuration: success, failure with its reason,
// and the failure that offers another try.
#pragma once

#include "appkit/qt/QMView.h"
#include "lanyard/Manager/QMConfigFlow.h"
#include "lanyard/Views/QMPages.h"

namespace lanyard {

class QMCompleteView : public qm::QMView
{
    Q_OBJECT
public:
    QMCompleteView();
    void addPrinterNow();
    void over();
    // Shows the address the printer reported.
    void setAddress(const QString &address);

    QLabel *title;
    QLabel *address;
    qm::QMButton *addPrinter;
    qm::QMButton *complateBtn;
    bool isSelectFlag = false;
};

class QMFailedView : public qm::QMView
{
    Q_OBJECT
public:
    QMFailedView();
    void viewDidApear() override;
    void backAction();

    QMFailure failure;
    QLabel *errorMessage;
    qm::QMButton *complateBtn;
};

class QMConfigFailedView : public qm::QMView
{
    Q_OBJECT
public:
    QMConfigFailedView();
    void backAction();
    qm::QMButton *previous;
};

} // namespace lanyard
