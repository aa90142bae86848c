// The start page: configure the printer over USB or join it with WPS. While
// it is shown the USB discovery runs; the printers found are listed so that
// the user can pick the one to configure.
#pragma once

#include <QComboBox>

#include "appkit/qt/QMHoverView.h"
#include "appkit/qt/QMView.h"
#include "lanyard/Views/QMPages.h"

namespace lanyard {

class QMPrinter;

class QMStartView : public qm::QMView
{
    Q_OBJECT
public:
    QMStartView();
    void viewDidApear() override;
    void selectDone(qm::QMHoverView *tile);
    void next();

    qm::QMHoverView *selectUSB;
    qm::QMHoverView *selectWPS;
    QComboBox *printerChoice; // the printers found; the chosen one is configured
    qm::QMDefaultStyleBtn *netxtBtn;

    // Fills the printer choice from the manager's list (main queue).
    void refreshPrinters();

private:
    uint64_t generation_ = 0;
};

class QMUnconnectView : public qm::QMView
{
    Q_OBJECT
public:
    QMUnconnectView();
    qm::QMButton *previous;
};

} // namespace lanyard
