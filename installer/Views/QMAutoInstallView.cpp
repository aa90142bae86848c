#include "installer/Views/QMAutoInstallView.h"

#include <sys/statvfs.h>

#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "appkit/Bundle.h"
#include "appkit/qt/QMCommonAlert.h"
#include "installer/Manager/QMApp.h"
#include "installer/Manager/QMCommonUtils.h"
#include "installer/Manager/QMLog.h"
#include "installer/Manager/QMPrinterDataSource.h"
#include "installer/Views/QMInstallPlayerView.h"
#include "installer/Views/QMInstallingView.h"
#include "installer/Views/QMNetworkWithManualAddition.h"
#include "installer/Views/QMSelectPrinterView.h"
#include "installer/Views/QMViewsSupport.h"
#include "installer/Views/QMWiFiListView.h"
#include "platform/dispatch/dispatch.h"

namespace installer::views {

namespace {

constexpr uint64_t kBothChannels = kChannelNet | kChannelUSB;

std::mutex sourcesMutex;
std::function<std::optional<uint64_t>()> freeBytesSource;
std::function<uint64_t()> localIPTypeSource;

std::optional<uint64_t> homeFreeBytes()
{
    {
        std::lock_guard lock(sourcesMutex);
        if (freeBytesSource)
            return freeBytesSource();
    }
    const char *home = std::getenv("HOME");
    struct statvfs fs
    {
    };
    if (::statvfs(home && *home ? home : "/", &fs) != 0)
        return std::nullopt;
    return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
}

uint64_t localIPType()
{
    {
        std::lock_guard lock(sourcesMutex);
        if (localIPTypeSource)
            return localIPTypeSource();
    }
    return QMCommonUtils::qm_getLocalSupportedIPType();
}

QString titleForBtn(bool enabled) { return tr_(enabled ? "一键安装" : "未连接"); }

const char *mark(bool on) { return on ? "✅" : "❌"; }

} // namespace

void QMAutoInstallView::setFreeBytesSource(std::function<std::optional<uint64_t>()> source)
{
    std::lock_guard lock(sourcesMutex);
    freeBytesSource = std::move(source);
}

void QMAutoInstallView::setLocalIPTypeSource(std::function<uint64_t()> source)
{
    std::lock_guard lock(sourcesMutex);
    localIPTypeSource = std::move(source);
}

QWidget *QMAutoInstallView::choiceColumn(
    const QString &caption, qm::QMDefaultStyleBtn *&button, qm::QMImageButton *&play)
{
    auto *column = new QWidget(this);
    auto *layout = new QVBoxLayout(column);
    auto *head = new QHBoxLayout;
    auto *label = new QLabel(caption, column);
    label->setStyleSheet(QStringLiteral("color:%1; font-size:18px; font-weight:bold").arg(kTextColor.name()));
    play = new qm::QMImageButton(column);
    play->setToolTip(tr_("点击播放按钮查看动画"));
    head->addStretch();
    head->addWidget(label);
    head->addWidget(play);
    head->addStretch();
    layout->addLayout(head);
    button = new qm::QMDefaultStyleBtn(titleForBtn(false), column);
    button->awakeFromNib();
    button->setFixedSize(180, 48);
    layout->addWidget(button, 0, Qt::AlignCenter);
    return column;
}

QMAutoInstallView::QMAutoInstallView()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 30);
    auto *title = new QLabel(tr_("选择打印机的连接方式"), this);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("color:%1; font-size:22px; font-weight:bold").arg(kTextColor.name()));
    layout->addWidget(title);
    layout->addSpacing(10);
    installStyleMessage_ = new QLabel(this);
    installStyleMessage_->setAlignment(Qt::AlignCenter);
    installStyleMessage_->setTextFormat(Qt::RichText);
    layout->addWidget(installStyleMessage_);
    layout->addStretch(1);

    auto *choices = new QHBoxLayout;
    choices->addWidget(choiceColumn(QStringLiteral("Wi-Fi"), wifiButton_, wifiAnimationBtn_));
    choices->addWidget(choiceColumn(QStringLiteral("USB"), usbButton_, usbAnimationBtn_));
    choices->addWidget(choiceColumn(tr_("有线网络"), netButton_, netAnimationBtn_));
    layout->addLayout(choices);
    layout->addStretch(1);

    userHelpButton_ = new QPushButton(tr_("用户指南"), this);
    userHelpButton_->setFlat(true);
    userHelpButton_->setCursor(Qt::PointingHandCursor);
    layout->addWidget(userHelpButton_, 0, Qt::AlignCenter);
    moreInstallMessage_ = new qm::QMLinkTextView(this);
    moreInstallMessage_->setAlignment(Qt::AlignCenter);

    layout->addWidget(moreInstallMessage_);

    const std::string language = QMApp::shared().appLanguage().value_or("");
    if (language == "ar" || language == "he")
        moreInstallMessage_->setLayoutDirection(Qt::RightToLeft);

    // Title fit: the longer of the two titles decides the choices' font.
    const QString enabled = titleForBtn(true), disabled = titleForBtn(false);
    const QString longer = enabled.size() > disabled.size() ? enabled : disabled;
    const double width = QFontMetricsF(usbButton_->font()).horizontalAdvance(longer);
    if (width > 190) {
        QFont font = usbButton_->font();
        font.setPointSizeF(font.pointSizeF() - (width > 200 ? 2 : 1));
        for (auto *b : {wifiButton_, usbButton_, netButton_})
            b->setFont(font);
    }
    for (auto *b : {wifiButton_, usbButton_, netButton_})
        b->setDisable(true);
    wifiButton_->setToolTip(tr_(toolTipsFromList({}, kTipWireless, {})));
    usbButton_->setToolTip(tr_(toolTipsFromList({}, kTipUSB, {})));
    netButton_->setToolTip(tr_(toolTipsFromList({}, kTipWired, {})));

    guide_ = userGuidePath(QMApp::shared().path_resources(), language);
    std::error_code ec;
    const bool hasGuide = guide_ && std::filesystem::exists(*guide_, ec);
    userHelpButton_->setVisible(hasGuide);
    userHelpButton_->setStyleSheet(
        QStringLiteral("color:%1; text-decoration:underline; border:none").arg(kLinkColor.name()));

    installStyleMessage_->setText(attributedStringFromString(
        tr_("请开启打印机电源，点击<a>播放按钮</a>即可查看连接步骤"), kTextColor, nullptr, false));
    moreInstallMessage_->setText(attributedStringFromString(
        tr_("如一键安装无法满足您的使用场景，您可尝试<a>更多安装方式</a>"), kGreyTextColor, nullptr, true));

    connect(wifiButton_, &QAbstractButton::clicked, this, [this] { selectWiFi(); });
    connect(usbButton_, &QAbstractButton::clicked, this, [this] { selectUSB(); });
    connect(netButton_, &QAbstractButton::clicked, this, [this] { selectNET(); });
    connect(wifiAnimationBtn_, &QAbstractButton::clicked, this, [this] { gotoAnimation(2); });
    connect(usbAnimationBtn_, &QAbstractButton::clicked, this, [this] { gotoAnimation(3); });
    connect(netAnimationBtn_, &QAbstractButton::clicked, this, [this] { gotoAnimation(1); });
    connect(userHelpButton_, &QAbstractButton::clicked, this, [this] { userHelp(); });
    connect(moreInstallMessage_, &QLabel::linkActivated, this, [this] { moreWaysClicked(); });
}

QMAutoInstallView::~QMAutoInstallView() = default;

void QMAutoInstallView::viewDidApear()
{
    QMView::viewDidApear();
    ++generation_;
    for (auto *play : {wifiAnimationBtn_, usbAnimationBtn_, netAnimationBtn_}) {
        play->setNmImage(installerImage("icon_play"));
        play->setMoveInImage(installerImage("icon_play_pressed"));
    }
    qm_startDiscoveryPrinters();
}

void QMAutoInstallView::qm_startDiscoveryPrinters()
{
    std::weak_ptr<QMView> weak = weak_from_this();
    QMPrinterDataSource::qm_startSearchPrinters(kBothChannels, [weak](uint64_t kind, const QMPrinterList &) {
        if (auto page = std::static_pointer_cast<QMAutoInstallView>(weak.lock()))
            page->qm_filterChannel(kind);
    });
}

void QMAutoInstallView::qm_stopDiscoveryPrinter() { QMPrinterDataSource::qm_stopSearchPrinter(kBothChannels); }

void QMAutoInstallView::qm_filterChannel(uint64_t mask)
{
    // Filtered here, on the reporting thread; stored and shown on the main queue.
    auto &source = QMPrinterDataSource::sharedManager();
    QMPrinterList wireless, wire, usb, usbWiFi;
    if (mask & kChannelNet) {
        const uint64_t ipType = localIPType();
        wireless = filterSrc(source.list_wireless(), ipType);
        wire = filterSrc(source.list_wire(), ipType);
    }
    if (mask & kChannelUSB) {
        usbWiFi = source.list_enableConfigWIFI();
        usb = source.list_USB();
    }
    std::weak_ptr<QMView> weak = weak_from_this();
    platform::dispatch::mainQueue().async([weak, mask, wireless, wire, usb, usbWiFi] {
        if (auto page = std::static_pointer_cast<QMAutoInstallView>(weak.lock()))
            page->updateLists(mask, wireless, wire, usb, usbWiFi);
    });
}

void QMAutoInstallView::updateLists(
    uint64_t mask, QMPrinterList wireless, QMPrinterList wire, QMPrinterList usb, QMPrinterList usbWiFi)
{
    if (mask & kChannelNet) {
        wireless_ = std::move(wireless);
        wire_ = std::move(wire);
        qm_updateWireBtn();
    }
    if (mask & kChannelUSB) {
        usb_ = std::move(usb);
        usbWiFi_ = std::move(usbWiFi);
        qm_updateUSBBtn();
    }
    if (mask & kBothChannels)
        qm_updateWIFIBtn();
}

void QMAutoInstallView::qm_updateUSBBtn()
{
    const bool on = enableUSB();
    qmLog().info("USB One Step Setup👉🏻{}", mark(on));
    usbButton_->setDisable(!on);
    usbButton_->setTitle(titleForBtn(on));
    usbButton_->setToolTip(tr_(toolTipsFromList(usb_, kTipUSB, usbWiFi_)));
}

void QMAutoInstallView::qm_updateWireBtn()
{
    const bool on = enableWire();
    qmLog().info("Wire One Step Setup👉🏻{}", mark(on));
    netButton_->setDisable(!on);
    netButton_->setTitle(titleForBtn(on));
    netButton_->setToolTip(tr_(toolTipsFromList(wire_, kTipWired, usbWiFi_)));
}

void QMAutoInstallView::qm_updateWIFIBtn()
{
    const bool on = enableWIFI();
    qmLog().info("WIFI.count👉🏻{}, USB.count👉🏻{}", wireless_.size(), usbWiFi_.size());
    qmLog().info("WIFI One Step Setup👉🏻{}", mark(on));
    wifiButton_->setDisable(!on);
    wifiButton_->setTitle(titleForBtn(on));
    wifiButton_->setToolTip(tr_(toolTipsFromList(wireless_, kTipWireless, usbWiFi_)));
}

bool QMAutoInstallView::checkEnoughSpace()
{
    if (QMApp::enoughFreeSpace(homeFreeBytes()))
        return true;
    qm::QMCommonAlert::qm_showTips(
        QString::fromUtf8("盘容量不够，请确保该硬盘至少有200M的剩余空间。"), QString::fromUtf8("确定"));
    return false;
}

void QMAutoInstallView::selectWiFi()
{
    if (!checkEnoughSpace())
        return;
    qm_stopDiscoveryPrinter();
    // The machine's Wi-Fi state is read off the UI thread; the choice acts on
    // the lists as they are when it comes back, unless the page moved on.
    const uint64_t generation = ++generation_;
    std::weak_ptr<QMView> weak = weak_from_this();
    platform::dispatch::globalQueue().async([weak, generation] {
        QMApp::shared().qm_checkPCNetState();
        const bool powerOn = QMApp::shared().powerOnWifi();
        platform::dispatch::mainQueue().async([weak, generation, powerOn] {
            auto page = std::static_pointer_cast<QMAutoInstallView>(weak.lock());
            if (!page || page->generation_ != generation)
                return;
            page->follow(routeWiFi(page->wireless_, page->usbWiFi_, powerOn));
        });
    });
}

void QMAutoInstallView::selectUSB()
{
    if (!checkEnoughSpace())
        return;
    qm_stopDiscoveryPrinter();
    ++generation_;
    follow(routeUSB(usb_));
}

void QMAutoInstallView::selectNET()
{
    if (!checkEnoughSpace())
        return;
    qm_stopDiscoveryPrinter();
    ++generation_;
    follow(routeWired(wire_));
}

bool QMAutoInstallView::moreWaysClicked()
{
    if (!checkEnoughSpace())
        return false;
    qm_stopDiscoveryPrinter();
    ++generation_;
    follow(routeMoreWays());
    return true;
}

void QMAutoInstallView::gotoAnimation(uint64_t playType)
{
    qm_stopDiscoveryPrinter();
    ++generation_;
    lastPlayType_ = playType;
    if (auto player = std::dynamic_pointer_cast<QMInstallPlayerView>(installAnimationView.lock()))
        player->playType = playType;
    open(installAnimationView);
}

void QMAutoInstallView::userHelp()
{
    std::error_code ec;
    if (!guide_ || !std::filesystem::exists(*guide_, ec))
        return;
    const std::string path = *guide_;
    platform::dispatch::globalQueue().async([path] { QMApp::shared().system()->open(path); });
}

void QMAutoInstallView::follow(const Route &route)
{
    lastRoute_ = route;
    switch (route.kind) {
    case RouteKind::Nothing:
        return;
    case RouteKind::Install:
        return qm_gotoInstalling(route.printer, route.installType);
    case RouteKind::SelectPrinter:
        if (auto select = std::dynamic_pointer_cast<QMSelectPrinterView>(selectPrinterView.lock())) {
            select->enterType = route.enterType;
            select->selectMethod = route.selectMethod;
            select->wifiConfig = route.wifiConfig;
        }
        return open(selectPrinterView);
    case RouteKind::WiFiList:
        if (auto list = std::dynamic_pointer_cast<QMWiFiListView>(wifiListView.lock())) {
            list->printer = route.printer;
            pushView(list);
            list->ff_discoverPrinterAndUpdataWIFIList();
            return;
        }
        return open(wifiListView);
    case RouteKind::ManualNetwork:
        if (auto manual = std::dynamic_pointer_cast<QMNetworkWithManualAddition>(networkWithManualAddition.lock()))
            manual->setPrinter(route.printer);
        return open(networkWithManualAddition);
    }
}

void QMAutoInstallView::qm_gotoInstalling(const std::shared_ptr<QMPrinter> &printer, uint64_t type)
{
    printer->setType_install(type);
    qmLog().info("printer info👉🏻{}\ntype:{}", printer->pDesc(), type);
    auto page = installingView.lock();
    if (!page)
        return;
    page->printers = {printer};
    page->isOfflineFlag = false;
    pushView(page);
}

void QMAutoInstallView::open(const std::weak_ptr<qm::QMView> &page)
{
    if (auto next = page.lock())
        pushView(next);
}

} // namespace installer::views
