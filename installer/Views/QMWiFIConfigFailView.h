// The Wi-Fi configuration failure page: the printer gave no usable answer to
// the network settings. Its button returns to the page where the network was
// chosen, which keeps its own previous page and its fields.
#pragma once

#include "appkit/qt/QMView.h"

class QLabel;

namespace qm {
class QMButton;
}

namespace installer {

class QMWiFIConfigFailView : public qm::QMView
{
    Q_OBJECT
public:
    QMWiFIConfigFailView();

    QLabel *pageTitle() const { return pageTitle_; }
    qm::QMButton *previousButton() const { return previousBtn_; }

public slots:
    // The page before the configuration page becomes the content again.
    void previousPage();

private:
    QLabel *pageTitle_;
    qm::QMButton *previousBtn_;
};

} // namespace installer
