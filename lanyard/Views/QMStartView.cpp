#include "lanyard/Views/QMStartView.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include "lanyard/Manager/QMApp.h"
#include "lanyard/Manager/QMLog.h"
#include "lanyard/Manager/QMManager.h"
#include "lanyard/Views/QMNetworkPages.h"
#include "lanyard/Views/QMWPSViews.h"

namespace lanyard {

namespace {

// A tile with its caption and a line of explanation.
qm::QMHoverView *tile(const QString &caption, const QString &detail, QWidget *parent)
{
    auto *t = new qm::QMHoverView(parent);
    t->setMinimumSize(260, 150);
    auto *layout = new QVBoxLayout(t);
    layout->setContentsMargins(20, 40, 20, 16);
    auto *c = titleLabel(caption, t);
    QFont f = c->font();
    f.setPointSize(14);
    c->setFont(f);
    layout->addWidget(c);
    auto *d = bodyLabel(detail, t);
    d->setAlignment(Qt::AlignCenter);
    layout->addWidget(d);
    for (auto *label : {c, d})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return t;
}

} // namespace

QMStartView::QMStartView()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 30, 40, 30);
    layout->addWidget(titleLabel(qtext("请选择打印机的无线网络配置方式"), this));
    layout->addSpacing(20);
    auto *tiles = new QHBoxLayout;
    selectUSB = tile(qtext("USB配置"), qtext("通过USB线为打印机配置无线网络"), this);
    selectWPS = tile(qtext("WPS配置"), qtext("使用路由器的WPS功能连接打印机"), this);
    tiles->addWidget(selectUSB);
    tiles->addWidget(selectWPS);
    layout->addLayout(tiles);
    layout->addSpacing(16);
    auto *choice = new QHBoxLayout;
    choice->addWidget(bodyLabel(qtext("要配置的打印机："), this));
    printerChoice = new QComboBox(this);
    printerChoice->setMinimumWidth(320);
    choice->addWidget(printerChoice, 1);
    layout->addLayout(choice);
    layout->addStretch();
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    netxtBtn = nextButton(qtext("下一步"), this);
    buttons->addWidget(netxtBtn);
    layout->addLayout(buttons);

    // Awaking: the USB way is chosen.
    selectUSB->setIsSelect(true);
    selectWPS->setIsSelect(false);
    connect(selectUSB, &QAbstractButton::clicked, this, [this] { selectDone(selectUSB); });
    connect(selectWPS, &QAbstractButton::clicked, this, [this] { selectDone(selectWPS); });
    connect(netxtBtn, &QAbstractButton::clicked, this, [this] { next(); });
    QPointer<QMStartView> self(this);
    QMManager::shared().setOnPrinterListChanged([self] {
        if (self)
            self->refreshPrinters();
    });
    refreshPrinters();
}

void QMStartView::viewDidApear()
{
    QMView::viewDidApear();
    QMManager::shared().qm_startDiscoverPrinter();
    refreshPrinters();
}

void QMStartView::selectDone(qm::QMHoverView *t)
{
    const bool usb = t == selectUSB;
    selectUSB->setIsSelect(usb);
    selectWPS->setIsSelect(!usb);
    qmLog().info("Selected {}", usb ? "USB" : "WPS");
    printerChoice->setEnabled(usb);
}

void QMStartView::refreshPrinters()
{
    const QString chosen = printerChoice->currentData().toString();
    printerChoice->clear();
    for (const auto &p : QMManager::shared().printerList()) {
        const QString uri = QString::fromStdString(p->usbObj.URI);
        printerChoice->addItem(QStringLiteral("%1 (%2)").arg(
                                   QString::fromStdString(p->printerType()), QString::fromStdString(p->serialNumber)),
            uri);
    }
    if (int at = printerChoice->findData(chosen); at >= 0)
        printerChoice->setCurrentIndex(at);
    else if (printerChoice->count() > 0)
        printerChoice->setCurrentIndex(0);
    if (printerChoice->count() == 0)
        printerChoice->setPlaceholderText(qtext("未发现USB打印机"));
}

void QMStartView::next()
{
    qmLog().info("next step");
    if (!selectUSB->isSelect() && !selectWPS->isSelect()) {
        qmLog().error("_selectUSB.isSelect = NO");
        return;
    }
    auto &manager = QMManager::shared();
    if (selectWPS->isSelect()) {
        manager.qm_stopDiscoverPrinter();
        pushView(pages().wpsMethod);
        return;
    }
    // The printer the user chose among those found (the first by default).
    std::shared_ptr<QMPrinter> printer;
    const auto list = manager.printerList();
    const std::string uri = printerChoice->currentData().toString().toStdString();
    for (const auto &p : list)
        if (p->usbObj.URI == uri)
            printer = p;
    if (!printer && !list.empty())
        printer = list.front();
    if (!printer) {
        manager.qm_stopDiscoverPrinter();
        pushView(pages().unconnect);
        return;
    }
    // The search lets go of the devices (off the UI thread: that may take
    // seconds), then the machine's Wi-Fi state is read, also off the UI
    // thread. A second Next meanwhile starts anew; older answers are dropped.
    netxtBtn->setDisable(true);
    const uint64_t generation = ++generation_;
    QPointer<QMStartView> self(this);
    manager.qm_stopDiscoverPrinter([self, generation, printer] {
        if (!self || self->generation_ != generation)
            return;
        QMApp::shared().checkPcNetState([self, generation, printer](QMNetState state) {
            if (!self || self->generation_ != generation)
                return;
            self->netxtBtn->setDisable(false);
            if (state.powerOnWifi) {
                pages().wifiList->printer = printer;
                self->pushView(pages().wifiList);
                pages().wifiList->ff_discoverPrinterAndUpdataWIFIList();
            } else {
                pages().manual->printer = printer;
                self->pushView(pages().manual);
            }
        });
    });
}

QMUnconnectView::QMUnconnectView()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 60, 40, 30);
    layout->addWidget(titleLabel(qtext("未检测到打印机"), this));
    layout->addSpacing(16);
    auto *body = bodyLabel(qtext("请用USB线连接打印机并打开打印机电源，然后返回重试。"), this);
    body->setAlignment(Qt::AlignCenter);
    layout->addWidget(body);
    layout->addStretch();
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    previous = redFillButton(qtext("返回"), this);
    buttons->addWidget(previous);
    buttons->addStretch();
    layout->addLayout(buttons);
    connect(previous, &QAbstractButton::clicked, this, [this] { backPreviousView(); });
}

} // namespace lanyard
