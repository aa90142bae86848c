#include "installer/Views/QMWiFiPrinterFailPage.h"

#include <QLabel>
#include <QVBoxLayout>

#include "appkit/qt/QMButton.h"
#include "installer/Views/QMWiFiPages.h"
#include "installer/Views/QMWiFiTexts.h"

namespace installer {

QMWiFiPrinterFailPage::QMWiFiPrinterFailPage(std::function<void()> quit)
    : quit_(std::move(quit))
    , pageTitle_(titleLabel(kTextUnreachable, this))
    , complateBtn_(new qm::QMButton(localizedText(kTextFinish), this))
{
    setObjectName("QMWiFiPrinterFailPage");
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(48, 24, 48, 24);
    page->addStretch(1);
    page->addWidget(pageTitle_);
    page->addStretch(1);
    complateBtn_->setMinimumSize(110, 34);
    addButtonRow(page, nullptr, complateBtn_);
    connect(complateBtn_, &QAbstractButton::clicked, this, &QMWiFiPrinterFailPage::complate);
}

void QMWiFiPrinterFailPage::viewDidApear()
{
    QMView::viewDidApear();
    complateBtn_->setState(1);
    complateBtn_->setEnabled(true);
    pageTitle_->setText(localizedText(showInterfaceError ? kTextInterfaceOff : kTextUnreachable));
}

void QMWiFiPrinterFailPage::complate()
{
    if (quit_)
        quit_();
}

} // namespace installer
