// The printer failure page: the printer's network is off, or the printer
// joined the network but this computer cannot reach it. Its button quits the
// installer without asking.
#pragma once

#include <functional>

#include "appkit/qt/QMView.h"

class QLabel;

namespace qm {
class QMButton;
}

namespace installer {

class QMWiFiPrinterFailPage : public qm::QMView
{
    Q_OBJECT
public:
    // quit ends the application.
    explicit QMWiFiPrinterFailPage(std::function<void()> quit = {});

    bool showInterfaceError = false;

    void viewDidApear() override;
    QLabel *pageTitle() const { return pageTitle_; }
    qm::QMButton *complateBtn() const { return complateBtn_; }

public slots:
    void complate();

private:
    std::function<void()> quit_;
    QLabel *pageTitle_;
    qm::QMButton *complateBtn_;
};

} // namespace installer
