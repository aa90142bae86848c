#include "installer/Views/QMWelcomeView.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QUrl>
#include <QVBoxLayout>

#include "installer/Manager/QMApp.h"
#include "installer/Manager/QMLog.h"
#include "installer/Views/QMInstallRules.h"
#include "installer/Views/QMLicenseView.h"
#include "installer/Views/QMViewsSupport.h"

namespace installer::views {

QMWelcomeView::QMWelcomeView()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 60, 40, 40);
    auto *title = new QLabel(tr_("欢迎使用打印机安装工具"), this);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("color:%1; font-size:24px; font-weight:bold").arg(kTextColor.name()));
    auto *subtitle = new QLabel(tr_("本工具将为您安装打印机驱动并添加打印机"), this);
    subtitle->setAlignment(Qt::AlignCenter);
    subtitle->setStyleSheet(QStringLiteral("color:%1; font-size:14px").arg(kGreyTextColor.name()));
    layout->addStretch(2);
    layout->addWidget(title);
    layout->addSpacing(12);
    layout->addWidget(subtitle);
    layout->addStretch(3);

    installBtn_ = new qm::QMDefaultStyleBtn(tr_("立即安装"), this);
    installBtn_->awakeFromNib();
    installBtn_->setFixedSize(200, 44);
    layout->addWidget(installBtn_, 0, Qt::AlignCenter);
    layout->addSpacing(16);

    auto *agreement = new QHBoxLayout;
    tickBox_ = new QPushButton(this);
    tickBox_->setFlat(true);
    tickBox_->setFixedSize(20, 20);
    tickBox_->setIcon(installerImage("icon_choosed_bg_mac"));
    tickBox_->setAccessibleName(tr_("同意"));
    textView_ = new qm::QMLinkTextView(this);
    textView_->setWordWrap(false);
    agreement->addStretch();
    agreement->addWidget(tickBox_);
    agreement->addWidget(textView_);
    agreement->addStretch();
    layout->addLayout(agreement);

    // The agreement line.
    const std::string language = QMApp::shared().appLanguage().value_or("");
    if (language == "ar" || language == "he")
        textView_->setLayoutDirection(Qt::RightToLeft);
    const QString line = tr_("我同意<a>《最终用户许可协议》</a>和<a>《隐私政策》</a>");
    strArr.clear();
    // The link view shows the line in the page's colours (its own HTML would
    // take the palette's link colour).
    textView_->setText(attributedStringFromString(line, kTextColor, &strArr, true));
    const QString plain = linkedTextFromString(line, nullptr).plain;
    textView_->setFixedWidth(agreementLineWidth(QFontMetricsF(textView_->font()).horizontalAdvance(plain)));
    connect(textView_, &QLabel::linkActivated, this,
        [this](const QString &href) { textViewClickedOnLink(QUrl::fromPercentEncoding(href.toUtf8())); });

    installBtn_->setDisable(true);
    connect(tickBox_, &QAbstractButton::clicked, this, [this] { selectAction(); });
    connect(installBtn_, &QAbstractButton::clicked, this, [this] { install(); });
}

void QMWelcomeView::selectAction()
{
    tickBox_->setIcon(installerImage(isSelectFlag ? "icon_choosed_bg_mac" : "icon_selected_blue"));
    installBtn_->setDisable(isSelectFlag);
    isSelectFlag = !isSelectFlag;
}

void QMWelcomeView::install()
{
    // The disabled button never acts, whatever calls it.
    if (!isSelectFlag)
        return;
    if (auto next = autoInstallView.lock())
        pushView(next);
}

bool QMWelcomeView::textViewClickedOnLink(const QString &link)
{
    auto page = licenseView.lock();
    if (!page)
        return true;
    if (!strArr.isEmpty() && link == strArr.value(0))
        page->isLicenseFlag = true;
    else if (strArr.size() > 1 && link == strArr.value(1))
        page->isLicenseFlag = false;
    pushView(page);
    return true;
}

void QMWelcomeView::openLicenseAction()
{
    qmLog().info("user protocol clicked");
    openLicense(true);
}

void QMWelcomeView::openSecretAction()
{
    qmLog().info("privicy clicked");
    openLicense(false);
}

void QMWelcomeView::openLicense(bool license)
{
    if (auto page = licenseView.lock()) {
        page->isLicenseFlag = license;
        pushView(page);
    }
}

} // namespace installer::views
