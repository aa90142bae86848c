#include "installer/Views/QMWiFIConfigFailView.h"

#include <QLabel>
#include <QVBoxLayout>

#include "appkit/qt/QMButton.h"
#include "appkit/qt/QMWindow.h"
#include "installer/Manager/QMLog.h"
#include "installer/Views/QMWiFiPages.h"
#include "installer/Views/QMWiFiTexts.h"

namespace installer {

QMWiFIConfigFailView::QMWiFIConfigFailView()
    : pageTitle_(titleLabel(kTextConfigFailed, this))
    , previousBtn_(new qm::QMButton(localizedText(kTextPrevious), this))
{
    setObjectName("QMWiFIConfigFailView");
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(48, 24, 48, 24);
    page->addStretch(1);
    page->addWidget(pageTitle_);
    page->addStretch(1);
    previousBtn_->setState(1);
    previousBtn_->setMinimumSize(110, 34);
    addButtonRow(page, nullptr, previousBtn_);
    connect(previousBtn_, &QAbstractButton::clicked, this, &QMWiFIConfigFailView::previousPage);
}

void QMWiFIConfigFailView::previousPage()
{
    auto config = preView();
    auto chosen = config ? config->preView() : nullptr;
    auto *window = orvaneWindow();
    if (!chosen || !window)
        return;
    auto before = chosen->preView();
    qmLog().info("preview:{}, view:{}", before ? before->metaObject()->className() : "(none)",
        chosen->metaObject()->className());
    window->setContentView(chosen);
}

} // namespace installer
