#include "lanyard/Views/QMResultViews.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "lanyard/Manager/QMApp.h"
#include "lanyard/Manager/QMCommandRunner.h"
#include "lanyard/Manager/QMLog.h"
#include "lanyard/Manager/QMManager.h"
#include "lanyard/Views/QMInstallingView.h"

namespace lanyard {

namespace {

QHBoxLayout *centred(QWidget *w)
{
    auto *row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(w);
    row->addStretch();
    return row;
}

} // namespace

QMCompleteView::QMCompleteView()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 70, 40, 30);
    title = titleLabel(qtext("恭喜，您完成了无线网络配置！"), this);
    layout->addWidget(title);
    layout->addSpacing(12);
    address = bodyLabel(QString(), this);
    address->setAlignment(Qt::AlignCenter);
    layout->addWidget(address);
    layout->addStretch();
    addPrinter = checkButton(qtext("立即添加打印机"), this);
    layout->addLayout(centred(addPrinter));
    layout->addSpacing(12);
    complateBtn = redFillButton(qtext("完成"), this);
    layout->addLayout(centred(complateBtn));
    isSelectFlag = false;
    connect(addPrinter, &QAbstractButton::clicked, this, [this] { addPrinterNow(); });
    connect(complateBtn, &QAbstractButton::clicked, this, [this] { over(); });
}

void QMCompleteView::setAddress(const QString &a) { address->setText(qtext("打印机的网络地址：") + a); }

void QMCompleteView::addPrinterNow()
{
    isSelectFlag = !isSelectFlag;
    setChecked(addPrinter, isSelectFlag);
}

void QMCompleteView::over()
{
    if (!isSelectFlag) {
        QMApp::shared().qm_exitApp();
        return;
    }
    // The printer set-up opens off the UI thread; the tool ends after it started.
    complateBtn->setEnabled(false);
    openAddPrinter([] { QMApp::shared().qm_exitApp(); });
}

QMFailedView::QMFailedView()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 70, 40, 30);
    layout->addWidget(titleLabel(qtext("无线网络配置失败"), this));
    layout->addSpacing(16);
    errorMessage = bodyLabel(QString(), this);
    errorMessage->setAlignment(Qt::AlignCenter);
    layout->addWidget(errorMessage);
    layout->addStretch();
    complateBtn = redFillButton(qtext("完成"), this);
    layout->addLayout(centred(complateBtn));
    connect(complateBtn, &QAbstractButton::clicked, this, [this] { backAction(); });
}

void QMFailedView::viewDidApear()
{
    QMView::viewDidApear();
    errorMessage->setText(qtext(failureText(failure)));
}

void QMFailedView::backAction() { QMApp::shared().qm_exitApp(); }

QMConfigFailedView::QMConfigFailedView()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 70, 40, 30);
    layout->addWidget(titleLabel(qtext("无线网络配置失败"), this));
    layout->addSpacing(16);
    auto *body = bodyLabel(qtext("打印机未能接入该无线网络，请检查网络名称和密码后重试。"), this);
    body->setAlignment(Qt::AlignCenter);
    layout->addWidget(body);
    layout->addStretch();
    previous = redBorderButton(qtext("返回"), this);
    layout->addLayout(centred(previous));
    connect(previous, &QAbstractButton::clicked, this, [this] { backAction(); });
}

void QMConfigFailedView::backAction()
{
    // Two pages back at once: the network page that started the configuration.
    QMManager::shared().setCloseEnable(kCloseAsk);
    auto installing = preView();
    auto networkPage = installing ? installing->preView() : nullptr;
    if (networkPage && orvaneWindow())
        orvaneWindow()->setContentView(networkPage);
}

} // namespace lanyard
