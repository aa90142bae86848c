#include "lanyard/Views/QMWPSViews.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "lanyard/Manager/QMApp.h"
#include "lanyard/Manager/QMCommandRunner.h"
#include "lanyard/Manager/QMLog.h"

namespace lanyard {

namespace {

qm::QMHoverView *optionTile(const QString &caption, QWidget *parent)
{
    auto *t = new qm::QMHoverView(parent);
    t->setMinimumSize(240, 120);
    auto *layout = new QVBoxLayout(t);
    layout->setContentsMargins(16, 40, 16, 16);
    auto *label = bodyLabel(caption, t);
    label->setAlignment(Qt::AlignCenter);
    QFont f = label->font();
    f.setPointSize(13);
    label->setFont(f);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(label);
    return t;
}

// Back at the left, the page's main button at the right.
void addButtons(QVBoxLayout *layout, QWidget *back, QWidget *main)
{
    auto *row = new QHBoxLayout;
    row->addWidget(back);
    row->addStretch();
    row->addWidget(main);
    layout->addLayout(row);
}

QVBoxLayout *pageLayout(QWidget *page, const char *title)
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(40, 30, 40, 24);
    layout->addWidget(titleLabel(qtext(title), page));
    layout->addSpacing(16);
    return layout;
}

} // namespace

QMWPSChoicePage::QMWPSChoicePage(
    const char *title, const char *first, const char *second, const char *firstLog, const char *secondLog)
    : firstLog_(firstLog)
    , secondLog_(secondLog)
{
    auto *layout = pageLayout(this, title);
    auto *tiles = new QHBoxLayout;
    firstTile = optionTile(qtext(first), this);
    secondTile = optionTile(qtext(second), this);
    tiles->addWidget(firstTile);
    tiles->addWidget(secondTile);
    layout->addLayout(tiles);
    layout->addStretch();
    previous = redBorderButton(qtext("上一步"), this);
    nextBtn = nextButton(qtext("下一步"), this);
    addButtons(layout, previous, nextBtn);
    firstTile->setIsSelect(true);
    secondTile->setIsSelect(false);
    connect(firstTile, &QAbstractButton::clicked, this, [this] { selectDone(firstTile); });
    connect(secondTile, &QAbstractButton::clicked, this, [this] { selectDone(secondTile); });
    connect(previous, &QAbstractButton::clicked, this, [this] { backPreviousView(); });
    connect(nextBtn, &QAbstractButton::clicked, this, [this] {
        qmLog().info("next step");
        if (onNext && (firstTile->isSelect() || secondTile->isSelect()))
            onNext();
    });
}

void QMWPSChoicePage::selectDone(qm::QMHoverView *tile)
{
    const bool first = tile == firstTile;
    firstTile->setIsSelect(first);
    secondTile->setIsSelect(!first);
    qmLog().info("Selected {}", first ? firstLog_ : secondLog_);
}

QMSetWPSMethodView::QMSetWPSMethodView()
    : QMWPSChoicePage("请选择启动WPS的方式", "使用打印机的Wi-Fi按键", "使用打印机的菜单", "WiFi Btn", "Printer Menu")
{
    onNext = [this] {
        pushView(firstTile->isSelect() ? std::static_pointer_cast<qm::QMView>(pages().wpsButton)
                                       : std::static_pointer_cast<qm::QMView>(pages().wpsMenu));
    };
}

QMSelectPBCModelView::QMSelectPBCModelView()
    : QMWPSChoicePage("请选择WPS连接方式", "按键方式（PBC）", "PIN码方式", "PBC", "PIN")
{
    onNext = [this] {
        pushView(firstTile->isSelect() ? std::static_pointer_cast<qm::QMView>(pages().wpsPBC)
                                       : std::static_pointer_cast<qm::QMView>(pages().wpsPIN));
    };
}

QMWPSInstructionPage::QMWPSInstructionPage(const char *title, std::initializer_list<const char *> steps)
{
    auto *layout = pageLayout(this, title);
    int n = 1;
    for (const char *step : steps) {
        layout->addWidget(bodyLabel(QStringLiteral("%1. %2").arg(n++).arg(qtext(step)), this));
        layout->addSpacing(8);
    }
    layout->addStretch();
    previous = redBorderButton(qtext("上一步"), this);
    nextBtn = nextButton(qtext("下一步"), this);
    addButtons(layout, previous, nextBtn);
    connect(previous, &QAbstractButton::clicked, this, [this] { backPreviousView(); });
    connect(nextBtn, &QAbstractButton::clicked, this, [this] {
        if (onNext)
            onNext();
    });
}

QMUseWPSSetWifiView::QMUseWPSSetWifiView()
    : QMWPSInstructionPage("使用打印机的Wi-Fi按键连接",
        {"长按打印机上的Wi-Fi按键约3秒，直到Wi-Fi指示灯开始闪烁。", "在2分钟内按下路由器上的WPS按键。",
            "等待打印机的Wi-Fi指示灯变为常亮，然后点击“下一步”。"})
{
    onNext = [this] { pushView(pages().wpsLightResult); };
}

QMPrinterScreenWPSPBCView::QMPrinterScreenWPSPBCView()
    : QMWPSInstructionPage("在打印机菜单中使用按键方式（PBC）",
        {"在打印机的菜单中选择“网络设置”→“WPS”→“按键方式”。", "在2分钟内按下路由器上的WPS按键。",
            "等待打印机屏幕显示连接结果，然后点击“下一步”。"})
{
    onNext = [this] { pushView(pages().wpsLinkResult); };
}

QMSetPINConfigView::QMSetPINConfigView()
    : QMWPSInstructionPage("在打印机菜单中使用PIN码方式",
        {"在打印机的菜单中选择“网络设置”→“WPS”→“PIN码方式”，屏幕上会显示8位PIN码。",
            "在2分钟内进入路由器的管理页面，在WPS设置中输入该PIN码。",
            "等待打印机屏幕显示连接结果，然后点击“下一步”。"})
{
    onNext = [this] { pushView(pages().wpsLinkResult); };
}

QMWPSResultPage::QMWPSResultPage(const char *question, const char *success, const char *failure, bool logChoices)
    : logChoices_(logChoices)
{
    auto *layout = pageLayout(this, question);
    auto *tiles = new QHBoxLayout;
    successView = optionTile(qtext(success), this);
    failedView = optionTile(qtext(failure), this);
    tiles->addWidget(successView);
    tiles->addWidget(failedView);
    layout->addLayout(tiles);
    layout->addStretch();
    addPrinter = checkButton(qtext("立即添加打印机"), this);
    auto *check = new QHBoxLayout;
    check->addStretch();
    check->addWidget(addPrinter);
    check->addStretch();
    layout->addLayout(check);
    layout->addSpacing(8);
    previous = redBorderButton(qtext("上一步"), this);
    finishBtn = redFillButton(qtext("完成"), this);
    addButtons(layout, previous, finishBtn);

    // Awaking: nothing chosen, Finish disabled.
    successView->setIsSelect(false);
    failedView->setIsSelect(false);
    finishBtn->setEnabled(false);
    isSelectFlag = false;
    connect(successView, &QAbstractButton::clicked, this, [this] { selectDone(successView); });
    connect(failedView, &QAbstractButton::clicked, this, [this] { selectDone(failedView); });
    connect(addPrinter, &QAbstractButton::clicked, this, [this] { addPrinterNow(); });
    connect(previous, &QAbstractButton::clicked, this, [this] { backPreviousView(); });
    connect(finishBtn, &QAbstractButton::clicked, this, [this] { finish(); });
}

void QMWPSResultPage::selectDone(qm::QMHoverView *tile)
{
    const bool success = tile == successView;
    successView->setIsSelect(success);
    failedView->setIsSelect(!success);
    finishBtn->setEnabled(success);
    if (logChoices_)
        qmLog().info("Selected Connect {}", success ? "Success" : "Failure");
}

void QMWPSResultPage::addPrinterNow()
{
    isSelectFlag = !isSelectFlag;
    setChecked(addPrinter, isSelectFlag);
    if (logChoices_)
        qmLog().info("Add Printer ? {}", isSelectFlag ? "YES" : "NO");
}

void QMWPSResultPage::finish()
{
    if (!successView->isSelect())
        return;
    finishBtn->setEnabled(false);
    // The tool ends through its normal end once the printer set-up started.
    auto end = [logChoices = logChoices_] {
        if (logChoices)
            qmLog().info("Done");
        QMApp::shared().qm_exitApp();
    };
    if (isSelectFlag) {
        if (logChoices_)
            qmLog().info("Open System Add Printer Tab");
        openAddPrinter(end);
    } else {
        end();
    }
}

QMConfigStateInfoView::QMConfigStateInfoView()
    : QMWPSResultPage("打印机的Wi-Fi指示灯是否为常亮？", "常亮：连接成功", "闪烁或熄灭：连接失败", false)
{
}

QMWpsLinkStateView::QMWpsLinkStateView()
    : QMWPSResultPage("打印机屏幕是否显示连接成功？", "连接成功", "连接失败", true)
{
}

} // namespace lanyard
