#include "installer/Views/QMPendingPageView.h"

#include <QVBoxLayout>

#include "appkit/QMLocalized.h"
#include "installer/Views/QMViewsSupport.h"

namespace installer::views {

QMPendingPageView::QMPendingPageView(std::string pageName)
    : pageName_(std::move(pageName))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(60, 60, 60, 40);
    message_ = new QLabel(tr_("这里将是“%Text%”页面，它尚未完成。", qm::localized(pageName_)), this);
    message_->setWordWrap(true);
    message_->setAlignment(Qt::AlignCenter);
    message_->setStyleSheet(QStringLiteral("color:%1; font-size:16px").arg(kTextColor.name()));
    layout->addStretch();
    layout->addWidget(message_);
    layout->addStretch();
    back_ = new qm::QMPreviousStyleBtn(tr_("上一步"), this);
    back_->awakeFromNib();
    back_->setDisable(false);
    back_->setFixedSize(120, 36);
    layout->addWidget(back_, 0, Qt::AlignCenter);
    connect(back_, &QAbstractButton::clicked, this, [this] { backPreviousView(); });
}

QString QMPendingPageView::description() const
{
    return QStringLiteral("<QMPendingPageView %1>").arg(QString::fromStdString(pageName_));
}

} // namespace installer::views
