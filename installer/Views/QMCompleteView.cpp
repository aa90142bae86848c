#include "installer/Views/QMCompleteView.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <mutex>

#include "appkit/QMLocalized.h"
#include "appkit/qt/QMCommonAlert.h"
#include "installer/Manager/QMApp.h"
#include "installer/Manager/QMLog.h"
#include "installer/Manager/QMScript.h"
#include "installer/Views/QMInstallRules.h"
#include "installer/Views/QMViewsSupport.h"
#include "platform/dispatch/dispatch.h"

namespace installer::views {

namespace {

std::string joined(const std::vector<std::string> &parts)
{
    std::string out;
    for (const auto &p : parts)
        out += (out.empty() ? "" : "、") + p;
    return out;
}

} // namespace

QMCompleteView::QMCompleteView()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(60, 50, 60, 40);
    layout->addStretch(2);
    comTitle_ = new QLabel(this);
    comTitle_->setWordWrap(true);
    comTitle_->setAlignment(Qt::AlignCenter);
    comTitle_->setStyleSheet(QStringLiteral("color:%1; font-size:20px; font-weight:bold").arg(kTextColor.name()));
    layout->addWidget(comTitle_);
    failureLine_ = new QLabel(this);
    failureLine_->setWordWrap(true);
    failureLine_->setAlignment(Qt::AlignCenter);
    failureLine_->setStyleSheet(QStringLiteral("color:#E62B2B; font-size:14px"));
    layout->addWidget(failureLine_);
    layout->addSpacing(24);

    auto *test = new QHBoxLayout;
    printerTestTitle_ = new QLabel(tr_("打印测试页，检查打印机是否安装成功"), this);
    printerTestTitle_->setStyleSheet(QStringLiteral("color:%1; font-size:14px").arg(kGreyTextColor.name()));
    testPrintBtn_ = new qm::QMDefaultStyleBtn(tr_("打印测试页"), this);
    testPrintBtn_->awakeFromNib();
    testPrintBtn_->setFixedSize(140, 36);
    test->addStretch();
    test->addWidget(printerTestTitle_);
    test->addSpacing(12);
    test->addWidget(testPrintBtn_);
    test->addStretch();
    layout->addLayout(test);
    layout->addStretch(3);

    addPrinterBtn_ = new QPushButton(this);
    addPrinterBtn_->setFlat(true);
    addPrinterBtn_->setIcon(installerImage("Rectangle 394"));
    addPrinterBtn_->setStyleSheet(
        QStringLiteral("QPushButton{color:%1; border:none; background:transparent}").arg(kGreyTextColor.name()));
    layout->addWidget(addPrinterBtn_, 0, Qt::AlignCenter);
    layout->addSpacing(12);
    completeBtn_ = new qm::QMDefaultStyleBtn(tr_("完成"), this);
    completeBtn_->awakeFromNib();
    completeBtn_->setFixedSize(200, 44);
    layout->addWidget(completeBtn_, 0, Qt::AlignCenter);

    connect(addPrinterBtn_, &QAbstractButton::clicked, this, [this] { addPrinter(); });
    connect(testPrintBtn_, &QAbstractButton::clicked, this, [this] { sendTestPage(); });
    connect(completeBtn_, &QAbstractButton::clicked, this, [this] { over(); });
}

QMCompleteView::~QMCompleteView() = default;

void QMCompleteView::setOutcomes(std::vector<QueueOutcome> outcomes)
{
    outcomes_ = std::move(outcomes);
    printers.clear();
    for (const auto &o : outcomes_)
        if (o.ok)
            printers.push_back(o.printer);
}

std::string QMCompleteView::printerNames() const
{
    if (printers.empty()) {
        qmLog().info("!self.printers || !self.printers.count");
        return "";
    }
    std::vector<std::string> names;
    for (const auto &p : printers)
        names.push_back(p->realDesc());
    return joined(names);
}

std::string QMCompleteView::defaultPrinterName() const { return printers.empty() ? "" : printers.front()->realDest(); }

void QMCompleteView::viewDidApear()
{
    QMView::viewDidApear();
    ++generation_;
    addPrinterBtn_->hide();
    completeBtn_->setDisable(false);
    testPrintBtn_->setDisable(false);
    isSelectFlag = false;
    addPrinterBtn_->setIcon(installerImage("Rectangle 394"));
    if (isOfflineFlag) {
        addPrinterBtn_->setText(tr_("立即添加打印机"));
        addPrinterBtn_->show();
        testPrintBtn_->hide();
        printerTestTitle_->hide();
    } else {
        if (!printers.empty()) {
            addPrinterBtn_->setText(tr_("设置为默认打印机"));
            addPrinterBtn_->show();
        }
        // Test pages go only to queues that exist.
        testPrintBtn_->setVisible(!printers.empty());
        printerTestTitle_->setVisible(!printers.empty());
    }
    comTitle_->setText(tr_("恭喜，您已经完成%Text%打印机驱动安装。", printerNames()));
    std::vector<std::string> failed;
    for (const auto &o : outcomes_)
        if (!o.ok)
            failed.push_back(o.printer->realDesc().empty() ? o.printer->pDesc() : o.printer->realDesc());
    failureLine_->setText(failed.empty() ? QString() : tr_("以下打印机未能添加：%Text%", joined(failed)));
    failureLine_->setVisible(!failed.empty());
    QMApp::shared().setStatus_quit(kQuitAtOnce);
}

void QMCompleteView::addPrinter()
{
    isSelectFlag = !isSelectFlag;
    addPrinterBtn_->setIcon(installerImage(isSelectFlag ? "icon_selected 1" : "Rectangle 394"));
}

void QMCompleteView::sendTestPage() { qm_sendPrintTestPageJob(); }

void QMCompleteView::qm_sendPrintTestPageJob()
{
    qmLog().info("🏷 list_printers:{}", printers.size());
    if (printers.empty())
        return;
    // One job per queue, in parallel off the UI thread; the tip comes once
    // every queue has answered, and says which ones failed.
    testPrintBtn_->setDisable(true);
    struct Tally
    {
        std::mutex mutex;
        std::size_t pending = 0, sent = 0;
        std::vector<std::pair<std::string, std::string>> failed;
    };
    auto tally = std::make_shared<Tally>();
    tally->pending = printers.size();
    const uint64_t generation = generation_;
    std::weak_ptr<QMView> weak = weak_from_this();
    for (const auto &printer : printers) {
        const std::string dest = printer->realDest(), desc = printer->realDesc();
        platform::dispatch::globalQueue().async([tally, dest, desc, weak, generation] {
            qmLog().info("打印测试页 dest:{}", dest);
            CommandResult result = QMScript::qm_testPrint(dest);
            std::lock_guard lock(tally->mutex);
            if (result.ok)
                ++tally->sent;
            else
                tally->failed.emplace_back(desc, result.error);
            if (--tally->pending != 0)
                return;
            platform::dispatch::mainQueue().async([weak, generation, failed = tally->failed, sent = tally->sent] {
                if (auto page = std::static_pointer_cast<QMCompleteView>(weak.lock()))
                    page->testPagesDone(generation, failed, sent);
            });
        });
    }
}

void QMCompleteView::testPagesDone(
    uint64_t generation, const std::vector<std::pair<std::string, std::string>> &failed, std::size_t sent)
{
    if (generation != generation_)
        return;
    testPrintBtn_->setDisable(false);
    std::vector<std::string> names;
    for (const auto &[desc, error] : failed) {
        qmLog().error("test page to {} failed: {}", desc, error);
        names.push_back(desc);
    }
    QString text;
    if (sent > 0)
        text = tr_("已将测试页发送给打印机");
    if (!names.empty())
        text += (text.isEmpty() ? "" : "\n") + tr_("测试页发送失败：%Text%", joined(names));
    qm::QMCommonAlert::qm_showTips(text, QString::fromUtf8("确定"));
}

void QMCompleteView::over()
{
    // The CUPS client and the desktop tool run off the UI thread; the
    // application ends when they are done.
    completeBtn_->setDisable(true);
    const FinishAction action = finishActionFor(isOfflineFlag, isSelectFlag, printers.size());
    const std::string dest = defaultPrinterName();
    platform::dispatch::globalQueue().async([action, dest] {
        if (action == FinishAction::OpenAddPrinterThenQuit)
            QMScript::qm_openSystemApp(0);
        else if (action == FinishAction::SetDefaultThenQuit)
            QMScript::qm_setDefalultPrinter(dest);
        platform::dispatch::mainQueue().async([] { QMApp::qm_exitApp(); });
    });
}

} // namespace installer::views
