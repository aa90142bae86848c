#include "installer/Views/QMInstallPlayerView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "appkit/qt/QMBaseBtn.h"
#include "appkit/qt/QMImages.h"
#include "installer/Manager/QMLog.h"
#include "installer/Views/QMViewsSupport.h"

// The pictures are compiled into the library (prefix /qm/images, where
// qm::imageNamed finds them when the resource folder has none).
static void initInstallerImages() { Q_INIT_RESOURCE(installer_images); }

namespace installer::views {

namespace {

constexpr const char *kTextRouter = "1、请确认计算机已通过网线或Wi-Fi连接路由器";
constexpr const char *kTextWiFiUSB = "2、请使用USB线连接计算机和打印机，用于配置打印机Wi-Fi";
constexpr const char *kTextWiredPrinter = "2、请使用网线连接打印机到同一路由器";
constexpr const char *kTextUSB = "1、请使用USB线连接计算机和打印机";

constexpr QSize kPictureSize {440, 220};
constexpr int kWayHeight = 32;

} // namespace

QMInstallPlayerView::QMInstallPlayerView()
    : backBtn_(new qm::QMDefaultStyleBtn(tr_("返回"), this))
    , animaBGView_(new QWidget(this))
    , animationImageView_(new QLabel(animaBGView_))
    , step1_(new QLabel(this))
    , step2_(new QLabel(this))
    , buttonBackImage_(new QWidget(this))
    , way1_(new QPushButton(tr_("网线连接路由器"), buttonBackImage_))
    , way2_(new QPushButton(tr_("Wi-Fi连接路由器"), buttonBackImage_))
{
    static const bool once = (initInstallerImages(), true);
    (void)once;
    setObjectName("QMInstallPlayerView");

    // The way buttons sit on a pill-shaped background.
    buttonBackImage_->setObjectName("buttonBackImage");
    buttonBackImage_->setAttribute(Qt::WA_StyledBackground);
    buttonBackImage_->setStyleSheet(QStringLiteral("#buttonBackImage { background: #FCFCFC; border: 1px solid #DEDEDE;"
                                                   " border-radius: %1px; }")
                                        .arg(kWayHeight / 2 + 2));
    auto *ways = new QHBoxLayout(buttonBackImage_);
    ways->setContentsMargins(2, 2, 2, 2);
    ways->setSpacing(0);
    for (QPushButton *way : {way1_, way2_}) {
        way->setFixedHeight(kWayHeight);
        way->setMinimumWidth(150);
        way->setCursor(Qt::PointingHandCursor);
        ways->addWidget(way);
    }

    animaBGView_->setObjectName("animaBGView");
    animaBGView_->setAttribute(Qt::WA_StyledBackground);
    animaBGView_->setStyleSheet("#animaBGView { border: 1px solid #DEDEDE; border-radius: 8px; }");
    animationImageView_->setObjectName("animationImageView");
    animationImageView_->setFixedSize(kPictureSize);
    animationImageView_->setAlignment(Qt::AlignCenter);
    animationImageView_->setStyleSheet("#animationImageView { border: 1px solid #FCFCFC; }");
    auto *frame = new QVBoxLayout(animaBGView_);
    frame->setContentsMargins(10, 10, 10, 10);
    frame->addWidget(animationImageView_, 0, Qt::AlignCenter);

    for (QLabel *step : {step1_, step2_}) {
        step->setWordWrap(true);
        step->setStyleSheet(QStringLiteral("color:%1; font-size:14px").arg(kTextColor.name()));
    }
    backBtn_->awakeFromNib();
    backBtn_->setFixedSize(120, 36);

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(60, 24, 60, 24);
    page->addWidget(buttonBackImage_, 0, Qt::AlignCenter);
    page->addSpacing(12);
    page->addWidget(animaBGView_, 0, Qt::AlignCenter);
    page->addSpacing(12);
    page->addWidget(step1_);
    page->addWidget(step2_);
    page->addStretch(1);
    page->addWidget(backBtn_, 0, Qt::AlignCenter);

    connect(way1_, &QPushButton::clicked, this, &QMInstallPlayerView::firstWayClick);
    connect(way2_, &QPushButton::clicked, this, &QMInstallPlayerView::secondWayClick);
    connect(backBtn_, &QPushButton::clicked, this, &QMInstallPlayerView::backupClick);
}

QString QMInstallPlayerView::imageNameFor(uint64_t playType, bool firstWay)
{
    switch (playType) {
    case 3:
        return QStringLiteral("illustration_usb_step1");
    case 2:
    case 1:
        return QStringLiteral("illustration_%1%2_step1")
            .arg(playType == 2 ? QStringLiteral("wifi") : QStringLiteral("net"))
            .arg(firstWay ? 1 : 2);
    default:
        return {};
    }
}

void QMInstallPlayerView::viewDidApear()
{
    QMView::viewDidApear();
    backBtn_->setDisable(false);
    firstWay_ = true;
    firstStep_ = true;
    setOnStatue(true, way1_);
    setOnStatue(false, way2_);
    qmLog().info("install animation, play type {}", playType);
    if (playType == 3) {
        step2_->hide();
        step1_->setText(tr_(kTextUSB));
        buttonBackImage_->hide();
        shownImage_ = imageNameFor(3, true);
        animationImageView_->setPixmap(qm::imageNamed(shownImage_));
        return;
    }
    step2_->show();
    step1_->setText(playType == 1 || playType == 2 ? tr_(kTextRouter) : QString());
    step2_->setText(playType == 2 ? tr_(kTextWiFiUSB) : playType == 1 ? tr_(kTextWiredPrinter) : QString());
    buttonBackImage_->show();
    nextImage();
}

void QMInstallPlayerView::firstWayClick() { chooseWay(true); }
void QMInstallPlayerView::secondWayClick() { chooseWay(false); }

void QMInstallPlayerView::chooseWay(bool first)
{
    firstWay_ = first;
    firstStep_ = true;
    setOnStatue(first, way1_);
    setOnStatue(!first, way2_);
    nextImage();
}

void QMInstallPlayerView::nextImage()
{
    if (playType == 3)
        return;
    shownImage_ = imageNameFor(playType, firstWay_);
    animationImageView_->setPixmap(shownImage_.isEmpty() ? QPixmap() : qm::imageNamed(shownImage_));
}

void QMInstallPlayerView::setOnStatue(bool on, QPushButton *button)
{
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none;"
                                         " border-radius: %3px; padding: 0 14px; }")
                              .arg(on ? QStringLiteral("#D2212B") : QStringLiteral("transparent"),
                                  on ? QStringLiteral("#FFFFFF") : QStringLiteral("#333333"))
                              .arg(kWayHeight / 2));
}

void QMInstallPlayerView::mousePressEvent(QMouseEvent *event)
{
    QMView::mousePressEvent(event);
    nextImage();
}

void QMInstallPlayerView::backupClick() { backPreviousView(); }

} // namespace installer::views
