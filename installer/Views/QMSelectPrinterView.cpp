#include "installer/Views/QMSelectPrinterView.h"

#include <QApplication>
#include <QFont>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "appkit/qt/QMCommonAlert.h"
#include "appkit/qt/QMImages.h"
#include "appkit/qt/QMTableCellView.h"
#include "appkit/qt/QMWindow.h"
#include "installer/Manager/QMApp.h"
#include "installer/Manager/QMCommonUtils.h"
#include "installer/Manager/QMLog.h"
#include "installer/Manager/QMPrinterDataSource.h"
#include "installer/Views/QMAutoInstallView.h"
#include "installer/Views/QMInstallingView.h"
#include "installer/Views/QMNetworkWithManualAddition.h"
#include "installer/Views/QMSearchView.h"
#include "installer/Views/QMViewsSupport.h"
#include "installer/Views/QMWiFiListView.h"
#include "platform/dispatch/dispatch.h"

namespace installer::views {

namespace {

constexpr uint64_t kBothChannels = kChannelNet | kChannelUSB;
constexpr std::size_t kMaxAddressLength = 32;
const QColor kRefreshFill {0x80, 0xB5, 0xFF};
const QColor kRefreshPressed {0x4E, 0x8D, 0xE3};
const char *kBorderOn = "#69A2EE";
const char *kBorderOff = "#D3D3D3";

std::mutex hooksMutex;
DeviceIdQuery deviceIdQueryHook;
QMGuardClock guardClockHook;

class QtGuardTimer : public QMGuardTimer
{
public:
    QtGuardTimer(std::chrono::milliseconds delay, std::function<void()> fire)
        : timer_(new QTimer)
    {
        timer_->setSingleShot(true);
        QObject::connect(timer_, &QTimer::timeout, timer_, std::move(fire));
        timer_->start(delay);
    }
    // The guard may end inside its own timeout: the timer goes once that returns.
    ~QtGuardTimer() override
    {
        timer_->stop();
        timer_->deleteLater();
    }

private:
    QTimer *timer_;
};

// The USB selection's key of a printer: what tells it apart from the other
// USB printers (its serial number, else its location), or its record's number
// when it has neither, so that two printers never become one selection. A
// record made anew (a refresh) never carries the number of one gone: such a
// choice is not kept across a refresh.
std::string usbKey(const QMPrinter &printer)
{
    std::string key = printer.identityKey();
    if (key.empty())
        key = fmt::format("record:{}", printer.recordNumber());
    return key;
}

bool usbSelected(const std::vector<std::string> &selection, const QMPrinter &printer)
{
    return std::find(selection.begin(), selection.end(), usbKey(printer)) != selection.end();
}

DeviceIdQuery deviceIdQuery()
{
    std::lock_guard lock(hooksMutex);
    return deviceIdQueryHook ? deviceIdQueryHook : DeviceIdQuery(queryDeviceId);
}

std::unique_ptr<QMGuardTimer> startGuard(std::chrono::milliseconds delay, std::function<void()> fire)
{
    QMGuardClock clock;
    {
        std::lock_guard lock(hooksMutex);
        clock = guardClockHook;
    }
    if (clock)
        return clock(delay, std::move(fire));
    return std::make_unique<QtGuardTimer>(delay, std::move(fire));
}

void setBorder(QWidget *view, const char *colour)
{
    view->setStyleSheet(QStringLiteral("#%1 { background: #FFFFFF; border: 1px solid %2; border-radius: 5px; }")
                            .arg(view->objectName(), colour));
}

// Captions of the lists and the address row.
QFont captionFont(QFont font)
{
    font.setPixelSize(15);
    font.setBold(true);
    return font;
}

void setCaptionLook(QLabel *label)
{
    label->setFont(captionFont(label->font()));
    label->setStyleSheet(QStringLiteral("color:%1").arg(kTextColor.name()));
}

QPushButton *channelButton(const QString &title, QWidget *parent)
{
    auto *b = new QPushButton(title, parent);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setIconSize({16, 16});
    b->setStyleSheet(QStringLiteral("QPushButton { color:%1; border:none; text-align:left; }").arg(kTextColor.name()));
    b->setFont(captionFont(b->font()));
    return b;
}

qm::QMButton *refreshButton(QWidget *parent)
{
    auto *b = new qm::QMButton(tr_("刷新"), parent);
    b->setTextOnColor(Qt::white);
    b->setBorderOnColor(kRefreshFill);
    b->setOnBlackColor(kRefreshFill);
    b->pressColor = kRefreshPressed;
    b->pressBorderColor = kRefreshPressed;
    b->setState(1);
    b->setFixedSize(72, 26);
    return b;
}

QString fromStd(const std::string &s) { return QString::fromStdString(s); }

void fillCell(qm::QMTableCellView *cell, const QString &a, const QString &b, const QString &c)
{
    QLabel *labels[] = {cell->label1(), cell->label2(), cell->label3()};
    const QString texts[] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
        labels[i]->setText(texts[i]);
        labels[i]->setToolTip(texts[i]);
    }
}

bool containsCaseless(const std::string &text, const std::string &part, std::size_t *at)
{
    auto it = std::search(text.begin(), text.end(), part.begin(), part.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
    if (it == text.end())
        return false;
    *at = static_cast<std::size_t>(it - text.begin());
    return true;
}

} // namespace

void QMSelectPrinterView::setDeviceIdQuery(DeviceIdQuery query)
{
    std::lock_guard lock(hooksMutex);
    deviceIdQueryHook = std::move(query);
}

void QMSelectPrinterView::setGuardClock(QMGuardClock clock)
{
    std::lock_guard lock(hooksMutex);
    guardClockHook = std::move(clock);
}

QMSelectPrinterView::QMSelectPrinterView()
    : usbListView_(new qm::QMListView(this))
    , netListView_(new qm::QMListView(this))
    , usbBtn_(channelButton({}, this))
    , wifiBtn_(channelButton({}, this))
    , ipBtn_(channelButton({}, this))
    , ipView_(new QWidget(this))
    , ipLable_(new QLabel(tr_("IP地址/主机名："), this))
    , ipTextField_(new qm::QMTextfield(ipView_))
    , usbInstallTitle_(new QLabel(this))
    , usbUpdateButton_(refreshButton(this))
    , netUpdateButton_(refreshButton(this))
    , progressIndicatorForUSB_(new qm::QMSpinner(this))
    , progressIndicator_(new qm::QMSpinner(this))
    , previousBtn_(new qm::QMPreviousStyleBtn(tr_("上一步"), this))
    , installBtn_(new qm::QMDefaultStyleBtn(tr_("安装"), this))
    , offlineBtn_(new QPushButton(tr_("脱机安装"), this))
    , searchView_(new QMSearchView(this))
{
    setObjectName("QMSelectPrinterView");
    buildLayout();
}

QMSelectPrinterView::~QMSelectPrinterView() = default;

void QMSelectPrinterView::buildLayout()
{
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(40, 24, 40, 20);
    page->setSpacing(8);
    auto *title = new QLabel(tr_("选择要安装的打印机"), this);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("color:%1; font-size:20px; font-weight:bold").arg(kTextColor.name()));
    page->addWidget(title);

    auto listHead = [&](QPushButton *channel, QWidget *caption, qm::QMSpinner *spinner, qm::QMButton *refresh) {
        auto *row = new QHBoxLayout;
        row->addWidget(channel);
        row->addWidget(caption);
        row->addStretch(1);
        spinner->setFixedSize(18, 18);
        row->addWidget(spinner);
        row->addWidget(refresh);
        page->addLayout(row);
    };
    setCaptionLook(usbInstallTitle_);
    listHead(usbBtn_, usbInstallTitle_, progressIndicatorForUSB_, usbUpdateButton_);
    usbListView_->setHeaderTitles({tr_("打印机名称"), tr_("序列号"), tr_("连接方式")});
    page->addWidget(usbListView_, 1);
    auto *netTitle = new QLabel(tr_("网络打印机"), this);
    setCaptionLook(netTitle);
    listHead(wifiBtn_, netTitle, progressIndicator_, netUpdateButton_);
    netListView_->setHeaderTitles({tr_("打印机名称"), tr_("IP地址"), tr_("主机名")});
    page->addWidget(netListView_, 1);

    auto *ipRow = new QHBoxLayout;
    ipRow->addWidget(ipBtn_);
    setCaptionLook(ipLable_);
    ipRow->addWidget(ipLable_);
    ipView_->setObjectName("ipView");
    ipView_->setAttribute(Qt::WA_StyledBackground);
    auto *field = new QHBoxLayout(ipView_);
    field->setContentsMargins(6, 3, 6, 3);
    ipTextField_->setFrame(false);
    ipTextField_->setEchoMode(QLineEdit::Normal);
    ipTextField_->setPlaceholderText(tr_("请输入打印机的IP地址或主机名"));
    ipTextField_->setDelegate(this);
    field->addWidget(ipTextField_);
    ipView_->setFixedHeight(32);
    ipRow->addWidget(ipView_, 1);
    page->addLayout(ipRow);
    setBorder(ipView_, kBorderOff);

    auto *bottom = new QHBoxLayout;
    offlineBtn_->setFlat(true);
    offlineBtn_->setCursor(Qt::PointingHandCursor);
    offlineBtn_->setStyleSheet(
        QStringLiteral("QPushButton { color:%1; text-decoration:underline; border:none; }").arg(kLinkColor.name()));
    bottom->addWidget(offlineBtn_);
    bottom->addStretch(1);
    for (qm::QMBaseBtn *b : {static_cast<qm::QMBaseBtn *>(previousBtn_), static_cast<qm::QMBaseBtn *>(installBtn_)}) {
        b->awakeFromNib();
        b->setFixedSize(120, 36);
        bottom->addWidget(b);
    }
    page->addLayout(bottom);

    for (auto *table : {usbListView_->tableView(), netListView_->tableView()})
        table->setSelectionMode(QAbstractItemView::NoSelection);
    connect(usbListView_->tableView(), &QListWidget::itemClicked, this,
        [this](QListWidgetItem *item) { selectRow(false, usbListView_->tableView()->row(item)); });
    connect(netListView_->tableView(), &QListWidget::itemClicked, this,
        [this](QListWidgetItem *item) { selectRow(true, netListView_->tableView()->row(item)); });
    for (auto *b : {usbBtn_, wifiBtn_, ipBtn_})
        connect(b, &QAbstractButton::clicked, this, [this, b] { selectAction(b); });
    connect(usbUpdateButton_, &QAbstractButton::clicked, this, [this] { refrashClick(); });
    connect(netUpdateButton_, &QAbstractButton::clicked, this, [this] { netRefreshClick(); });
    connect(previousBtn_, &QAbstractButton::clicked, this, [this] { back(); });
    connect(installBtn_, &QAbstractButton::clicked, this, [this] { install(); });
    connect(offlineBtn_, &QAbstractButton::clicked, this, [this] { offlineInstallAction(); });
    connect(ipTextField_, &QLineEdit::textEdited, this, [this] { addressChanged(); });
    connect(ipTextField_, &QLineEdit::editingFinished, this, [this] {
        const std::string text = ipTextField_->text().toStdString();
        const std::string cut = QMCommonUtils::qm_subString(text, kMaxAddressLength);
        if (cut != text)
            ipTextField_->setText(fromStd(cut));
        qm_updateInstallBtnStatus();
    });
}

// ---- Appearance and state ----

void QMSelectPrinterView::viewDidApear()
{
    QMView::viewDidApear();
    qm_filterNetPrinters();
    qm_filterUSBPrinters();
    pruneSelections();
    previousBtn_->setDisable(false);
    const bool usbOpen = selectMethod != kSelectWired;
    usbBtn_->setEnabled(usbOpen);
    usbUpdateButton_->setEnabled(usbOpen && !progressIndicatorForUSB_->isAnimating());
    const bool byAddress = enterType == kSelectByAddress;
    for (QWidget *w : {static_cast<QWidget *>(ipBtn_), static_cast<QWidget *>(ipLable_), ipView_,
             static_cast<QWidget *>(offlineBtn_)})
        w->setVisible(byAddress);
    if (wifiConfig) {
        usbInstallTitle_->setText(tr_("通过USB给打印机配置Wi-Fi并安装"));
        if (!list_USB.empty())
            list_USB_selected = {usbKey(*list_USB.front())};
    } else {
        usbInstallTitle_->setText(tr_("USB打印机"));
    }
    updateView();
}

uint64_t QMSelectPrinterView::type_selectChannel() const
{
    switch (selectMethod) {
    case kSelectUSB:
        return 1;
    case kSelectByAddress:
        return 3;
    default:
        return 2;
    }
}

void QMSelectPrinterView::qm_filterNetPrinters()
{
    auto &source = QMPrinterDataSource::sharedManager();
    list_net = enterType == kSelectWireless ? source.list_wireless()
        : enterType == kSelectWired         ? source.list_wire()
                                            : source.list_net();
}

void QMSelectPrinterView::qm_filterUSBPrinters()
{
    auto &source = QMPrinterDataSource::sharedManager();
    list_USB = wifiConfig ? source.list_enableConfigWIFI() : source.list_USB();
}

void QMSelectPrinterView::pruneSelections()
{
    // A chosen printer that a new list no longer holds is no longer chosen:
    // Install must not stay enabled for a printer that is gone.
    std::erase_if(list_USB_selected, [this](const std::string &key) {
        return std::none_of(list_USB.begin(), list_USB.end(), [&key](const auto &p) { return usbKey(*p) == key; });
    });
    std::erase_if(list_NET_selected, [this](const std::string &ip) {
        return std::none_of(
            list_net.begin(), list_net.end(), [&ip](const auto &p) { return p->m_net() && p->m_net()->IP() == ip; });
    });
}

void QMSelectPrinterView::qm_setSelectMethod(uint64_t method)
{
    selectMethod = method;
    if (method == kSelectUSB)
        list_NET_selected.clear();
    else
        list_USB_selected.clear();
    if (method == kSelectByAddress)
        list_NET_selected.clear();
}

void QMSelectPrinterView::updateView() { qm_updateLayout(type_selectChannel()); }

void QMSelectPrinterView::qm_updateSelectedHint(uint64_t channel)
{
    QPushButton *buttons[] = {usbBtn_, wifiBtn_, ipBtn_};
    for (uint64_t i = 0; i < 3; ++i)
        buttons[i]->setIcon(qm::imageNamed(i + 1 == channel ? "icon_selected" : "icon_select_bg"));
}

void QMSelectPrinterView::qm_updateLayout(uint64_t channel)
{
    qm_updateSelectedHint(channel);
    setBorder(ipView_, kBorderOff);
    usbListView_->setIsSelect(false);
    netListView_->setIsSelect(false);
    if (channel == 3) {
        setBorder(ipView_, kBorderOn);
        qm_updateInstallBtnStatus();
    } else if (channel == 2) {
        netListView_->setIsSelect(true);
        installBtn_->setDisable(list_NET_selected.empty());
    } else if (channel == 1) {
        usbListView_->setIsSelect(true);
        installBtn_->setDisable(list_USB_selected.empty());
    }
    reloadTables();
}

void QMSelectPrinterView::qm_updateInstallBtnStatus()
{
    if (selectMethod == kSelectByAddress)
        installBtn_->setDisable(ipTextField_->text().isEmpty());
}

QString QMSelectPrinterView::qm_textForLab1(const QMPrinter &printer)
{
    auto net = printer.m_net();
    if (!net)
        return {};
    if (auto mdns = net->mDNSInfo(); mdns && !mdns->name().empty())
        return fromStd(mdns->name());
    return fromStd(net->deviceName());
}

QString QMSelectPrinterView::qm_textForLab2(const QMPrinter &printer)
{
    auto net = printer.m_net();
    return net ? fromStd(net->IP()) : QString();
}

QString QMSelectPrinterView::qm_textForLab3(const std::string &hostName)
{
    std::size_t at = 0;
    if (containsCaseless(hostName, ".local", &at))
        return fromStd(hostName.substr(0, at));
    return fromStd(hostName);
}

void QMSelectPrinterView::reloadTables()
{
    auto *usb = usbListView_->tableView();
    usb->clear();
    for (const auto &printer : list_USB) {
        auto *cell = new qm::QMTableCellView;
        auto m = printer->m_USB();
        fillCell(cell, m ? fromStd(m->product()) : QString(), m ? fromStd(m->serialNumber()) : QString(), "USB");
        bool selected = false;
        if (selectMethod == kSelectUSB) {
            selected = wifiConfig ? !list_USB_selected.empty() && list_USB_selected.front() == usbKey(*printer)
                                  : usbSelected(list_USB_selected, *printer);
        }
        cell->setIsSelect(selected);
        cell->setSelectMore(!wifiConfig);
        usbListView_->appendRow(cell);
    }
    auto *net = netListView_->tableView();
    net->clear();
    for (const auto &printer : list_net) {
        auto *cell = new qm::QMTableCellView;
        fillCell(cell, qm_textForLab1(*printer), qm_textForLab2(*printer), qm_textForLab3(printer->hostName()));
        const bool networkMethod = selectMethod == kSelectWireless || selectMethod == kSelectWired;
        cell->setIsSelect(networkMethod && printer->m_net() && list_NET_selected.count(printer->m_net()->IP()) > 0);
        cell->setSelectMore(true);
        netListView_->appendRow(cell);
    }
}

// ---- Choosing ----

void QMSelectPrinterView::selectRow(bool network, int row)
{
    if (QWidget *focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
        focused->clearFocus();
    if (!network) {
        if (enterType == kSelectWired || row < 0 || row >= static_cast<int>(list_USB.size()))
            return;
        const std::string key = usbKey(*list_USB[row]);
        qm_setSelectMethod(kSelectUSB);
        auto it = std::find(list_USB_selected.begin(), list_USB_selected.end(), key);
        if (it != list_USB_selected.end()) {
            list_USB_selected.erase(it);
        } else {
            if (wifiConfig)
                list_USB_selected.clear();
            list_USB_selected.push_back(key);
        }
    } else {
        if (row < 0 || row >= static_cast<int>(list_net.size()))
            return;
        auto m = list_net[row]->m_net();
        const std::string ip = m ? m->IP() : std::string();
        qm_setSelectMethod(selectMethod == kSelectWired ? kSelectWired : kSelectWireless);
        if (!list_NET_selected.erase(ip))
            list_NET_selected.insert(ip);
    }
    updateView();
}

void QMSelectPrinterView::selectAction(QPushButton *channel)
{
    if (channel == usbBtn_ && !list_USB.empty())
        qm_setSelectMethod(kSelectUSB);
    else if (channel == wifiBtn_ && !list_net.empty())
        qm_setSelectMethod(enterType == kSelectWireless ? kSelectWireless : kSelectWired);
    else if (channel == ipBtn_)
        qm_setSelectMethod(kSelectByAddress);
    updateView();
}

void QMSelectPrinterView::controlDidBecomeFirstResponder(const qm::QMNotification &)
{
    setBorder(ipView_, kBorderOn);
    qm_setSelectMethod(kSelectByAddress);
    updateView();
}

void QMSelectPrinterView::addressChanged()
{
    const std::string text = ipTextField_->text().toStdString();
    const std::string cut = QMCommonUtils::qm_subString(text, kMaxAddressLength);
    if (cut != text)
        ipTextField_->setText(fromStd(cut));
    qm_setSelectMethod(kSelectByAddress);
    updateView();
}

QMPrinterList QMSelectPrinterView::printerFromSelectList(bool network)
{
    QMPrinterList chosen;
    for (const auto &printer : network ? list_net : list_USB) {
        printer->setType_install(network ? kInstallWired : kInstallUSB);
        const bool selected = network
            ? printer->m_net() && list_NET_selected.count(printer->m_net()->IP()) > 0
            : usbSelected(list_USB_selected, *printer);
        if (selected)
            chosen.push_back(printer);
    }
    return foldByDestination(chosen);
}

// ---- Refresh ----

void QMSelectPrinterView::showRefreshing(uint64_t channel, bool on)
{
    const bool usb = channel == kChannelUSB;
    qm::QMSpinner *spinner = usb ? progressIndicatorForUSB_ : progressIndicator_;
    qm::QMButton *button = usb ? usbUpdateButton_ : netUpdateButton_;
    if (on)
        spinner->startAnimation();
    else
        spinner->stopAnimation();
    button->setTitle(on ? QString() : tr_("刷新"));
    button->setEnabled(!on && !(usb && selectMethod == kSelectWired));
}

void QMSelectPrinterView::refrashClick() { refreshList(kChannelUSB); }
void QMSelectPrinterView::netRefreshClick() { refreshList(kChannelNet); }

void QMSelectPrinterView::refreshList(uint64_t channel)
{
    showRefreshing(channel, true);
    const uint64_t generation = ++(channel == kChannelUSB ? usbRefresh_ : netRefresh_);
    std::weak_ptr<QMView> weak = weak_from_this();
    auto first = std::make_shared<std::atomic<bool>>(true);
    QMPrinterDataSource::qm_startSearchPrinters(
        channel, [weak, generation, first, channel](uint64_t kind, const QMPrinterList &) {
            if (!(kind & channel) || !first->exchange(false))
                return;
            QMPrinterDataSource::qm_stopSearchPrinter(channel);
            // The USB list settles a moment after the first report.
            const auto delay = channel == kChannelUSB ? std::chrono::seconds(1) : std::chrono::seconds(0);
            platform::dispatch::after(delay, platform::dispatch::mainQueue(), [weak, generation, channel] {
                auto page = std::static_pointer_cast<QMSelectPrinterView>(weak.lock());
                if (!page || (channel == kChannelUSB ? page->usbRefresh_ : page->netRefresh_) != generation)
                    return;
                page->showRefreshing(channel, false);
                if (channel == kChannelUSB)
                    page->qm_filterUSBPrinters();
                else
                    page->qm_filterNetPrinters();
                page->pruneSelections();
                page->updateView();
            });
        });
}

void QMSelectPrinterView::qm_resetStatus()
{
    QMPrinterDataSource::qm_stopSearchPrinter(kBothChannels);
    ++usbRefresh_;
    ++netRefresh_;
    showRefreshing(kChannelUSB, false);
    showRefreshing(kChannelNet, false);
    list_USB_selected.clear();
    list_NET_selected.clear();
    // A manual search still under way is forgotten.
    ++searchGeneration_;
    if (guard_)
        stopRefreshTimer();
}

// ---- Install, offline, back ----

void QMSelectPrinterView::install()
{
    if (!QMAutoInstallView::checkEnoughSpace())
        return;
    switch (selectMethod) {
    case kSelectWireless:
    case kSelectWired: {
        if (list_net.empty() || list_NET_selected.empty())
            return;
        QMPrinterList printers = printerFromSelectList(true);
        if (!printers.empty())
            gotoInstalling(std::move(printers), false);
        return;
    }
    case kSelectByAddress: {
        const std::string text = ipTextField_->text().toStdString();
        if (QMCommonUtils::qm_checkSearchStrType(text) == kSearchInvalid) {
            qm::QMCommonAlert::qm_showTips(tr_("请输入有效并完整的主机名称或IP地址"), tr_("确定"));
            return;
        }
        qm_manualSearchIPOrHostName(text);
        return;
    }
    default:
        break;
    }
    if (list_USB_selected.empty())
        return;
    QMPrinterList printers = printerFromSelectList(false);
    if (printers.empty())
        return;
    if (enterType == kSelectWireless && wifiConfig) {
        auto printer = printers.back();
        printer->setType_install(kInstallWiFi);
        return wifiSetUp(printer);
    }
    gotoInstalling(std::move(printers), false);
}

void QMSelectPrinterView::wifiSetUp(std::shared_ptr<QMPrinter> printer)
{
    // The machine's Wi-Fi state is read off the UI thread; the answer is
    // dropped when the page moved on meanwhile.
    const uint64_t generation = ++searchGeneration_;
    std::weak_ptr<QMView> weak = weak_from_this();
    platform::dispatch::globalQueue().async([weak, generation, printer] {
        QMApp::shared().qm_checkPCNetState();
        const bool onWiFi = QMApp::shared().isMacWiFiConnected();
        platform::dispatch::mainQueue().async([weak, generation, printer, onWiFi] {
            auto page = std::static_pointer_cast<QMSelectPrinterView>(weak.lock());
            if (!page || page->searchGeneration_ != generation)
                return;
            if (onWiFi) {
                auto next = page->wifiListView.lock();
                if (!next)
                    return;
                next->printer = printer;
                page->pushView(next);
                next->ff_discoverPrinterAndUpdataWIFIList();
                return;
            }
            auto manual = page->manualInstallNetView.lock();
            if (!manual)
                return;
            manual->setPrinter(printer);
            page->pushView(manual);
        });
    });
}

void QMSelectPrinterView::gotoInstalling(QMPrinterList printers, bool offline)
{
    auto next = (offline ? offlineInstallView : installingView).lock();
    if (!next)
        return;
    for (const auto &p : printers)
        qmLog().info("printer info👉🏻{}\ntype:{}", p->pDesc(), p->type_install());
    ++searchGeneration_;
    next->printers = std::move(printers);
    next->isOfflineFlag = offline;
    pushView(next);
}

void QMSelectPrinterView::offlineInstallAction()
{
    qm_resetStatus();
    gotoInstalling({}, true);
}

void QMSelectPrinterView::back()
{
    qm_resetStatus();
    backPreviousView();
}

// ---- Manual search ----

void QMSelectPrinterView::qm_manualSearchIPOrHostName(const std::string &text)
{
    const uint64_t type = QMCommonUtils::qm_checkSearchStrType(text);
    if (type == kSearchIPv6) {
        std::weak_ptr<QMView> weak = weak_from_this();
        qm::QMCommonAlert::qm_showTips(tr_("IPv6添加，暂不支持"), tr_("确定"), [weak](int) {
            auto page = std::static_pointer_cast<QMSelectPrinterView>(weak.lock());
            auto *window = page ? page->orvaneWindow() : nullptr;
            if (window && window->contentView() == page)
                page->back();
        });
        return;
    }
    if (type == kSearchInvalid)
        return;
    const uint64_t generation = ++searchGeneration_;
    startRefreshTimer(kSearchGuard);
    qm_showSearchingAlert();
    const std::string address = searchAddress(text, type);
    qmLog().info("manual search: {} as {}", text, address);
    std::weak_ptr<QMView> weak = weak_from_this();
    deviceIdQuery()(address, [weak, generation, text, type, address](std::optional<std::vector<uint8_t>> answer) {
        // Parsed and checked here, acted on on the main queue.
        std::optional<std::string> model = answer ? modelFromDeviceId(*answer) : std::nullopt;
        qmLog().info("device id of {}: model {}", address, model.value_or("(none)"));
        if (model && !QMCommonUtils::qm_isSupportedMDL(*model))
            model.reset();
        platform::dispatch::mainQueue().async([weak, generation, text, type, address, model] {
            if (auto page = std::static_pointer_cast<QMSelectPrinterView>(weak.lock()))
                page->searchAnswer(generation, text, type, address, model);
        });
    });
}

void QMSelectPrinterView::searchAnswer(uint64_t generation, const std::string &typed, uint64_t type,
    const std::string &address, std::optional<std::string> model)
{
    auto *window = orvaneWindow();
    if (generation != searchGeneration_ || !window || window->contentView().get() != this) {
        qmLog().info("manual search answer for {} dropped: the page moved on", address);
        return;
    }
    stopRefreshTimer();
    if (model)
        qm_gotoInstallView(address, *model);
    else
        qm_showNotFoundAlert(fromStd(notFoundText(typed, type)));
    emit searchAnswered(model.has_value());
}

void QMSelectPrinterView::qm_gotoInstallView(const std::string &address, const std::string &model)
{
    auto printer = std::make_shared<QMPrinter>();
    printer->setHostName(address);
    printer->setPrinterName(model);
    printer->setPrinterType(model);
    printer->setType_install(kInstallByAddress);
    printer->setURI(QMCommonUtils::qm_URIByPrinter(*printer));
    gotoInstalling({printer}, false);
}

void QMSelectPrinterView::startRefreshTimer(std::chrono::milliseconds interval)
{
    std::weak_ptr<QMView> weak = weak_from_this();
    guard_ = startGuard(interval, [weak] {
        if (auto page = std::static_pointer_cast<QMSelectPrinterView>(weak.lock()))
            page->stopRefreshTimer();
    });
}

void QMSelectPrinterView::stopRefreshTimer()
{
    if (!guard_) {
        qmLog().info("self.timer is invalid");
        return;
    }
    searchView_->setStopModalState();
    guard_.reset();
}

void QMSelectPrinterView::qm_showSearchingAlert()
{
    searchView_->setWindowTitle(tr_("Kelmar安装工具"));
    searchView_->message()->setText(tr_("正在搜索可用的打印机，请稍候…"));
    searchView_->runOver(window());
}

void QMSelectPrinterView::qm_showNotFoundAlert(const QString &text)
{
    notFound_
        = qm::QMCommonAlert::qm_showTips(text, tr_("确定"), [](int) { QMApp::shared().setStatus_quit(kQuitAsk); });
}

} // namespace installer::views
