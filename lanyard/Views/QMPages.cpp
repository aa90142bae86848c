#include "lanyard/Views/QMPages.h"

#include "appkit/qt/QMCommonAlert.h"
#include "appkit/qt/QMImages.h"
#include "lanyard/Manager/QMApp.h"
#include "lanyard/Manager/QMLog.h"
#include "lanyard/Manager/QMManager.h"
#include "lanyard/Manager/QMText.h"
#include "lanyard/Views/QMInstallingView.h"
#include "lanyard/Views/QMNetworkPages.h"
#include "lanyard/Views/QMResultViews.h"
#include "lanyard/Views/QMStartView.h"
#include "lanyard/Views/QMWPSViews.h"

namespace lanyard {

namespace {

QMPages *current = nullptr;

const QColor kRed {0xD2, 0x21, 0x2B}, kRedPressed {0xAE, 0x1B, 0x23}, kRedHover {0xFF, 0x58, 0x62};

} // namespace

QMPages &pages() { return *current; }

QMLanyardWindow::QMLanyardWindow()
{
    setWindowTitle(qtext("Wi-Fi配置工具"));
    setFixedSize(720, 520);
    // The window stays; the policy decides whether the application ends.
    setCloseHandler([this] {
        closeApplication();
        return false;
    });
}

void QMLanyardWindow::closeApplication()
{
    switch (QMManager::shared().closeEnable()) {
    case kCloseAsk:
        qm::QMCommonAlert::qm_showAlert(
            qtext("温馨提示："), qtext("是否退出Wi-Fi配置工具?"), {qtext("确定"), qtext("取消")}, [](int response) {
                if (response == qm::kAlertFirstButtonReturn)
                    QMApp::shared().qm_exitApp();
            });
        return;
    case kCloseQuit:
        QMApp::shared().qm_exitApp();
        return;
    default:
        qmLog().info("close ignored: a configuration runs");
        return;
    }
}

QMPages::QMPages()
{
    current = this;
    window = std::make_unique<QMLanyardWindow>();
    start = qm::QMView::create<QMStartView>();
    unconnect = qm::QMView::create<QMUnconnectView>();
    wifiList = qm::QMView::create<QMWiFiListView>();
    manual = qm::QMView::create<QMNetworkWithManualAddition>();
    installing = qm::QMView::create<QMInstallingView>();
    complete = qm::QMView::create<QMCompleteView>();
    failed = qm::QMView::create<QMFailedView>();
    configFailed = qm::QMView::create<QMConfigFailedView>();
    wpsMethod = qm::QMView::create<QMSetWPSMethodView>();
    wpsButton = qm::QMView::create<QMUseWPSSetWifiView>();
    wpsMenu = qm::QMView::create<QMSelectPBCModelView>();
    wpsPBC = qm::QMView::create<QMPrinterScreenWPSPBCView>();
    wpsPIN = qm::QMView::create<QMSetPINConfigView>();
    wpsLightResult = qm::QMView::create<QMConfigStateInfoView>();
    wpsLinkResult = qm::QMView::create<QMWpsLinkStateView>();
    window->setContentView(start);
}

QMPages::~QMPages()
{
    // Pages link back to each other; drop the links before the pages go.
    for (const std::shared_ptr<qm::QMView> &page :
        std::initializer_list<std::shared_ptr<qm::QMView>> {start, unconnect, wifiList, manual, installing, complete,
            failed, configFailed, wpsMethod, wpsButton, wpsMenu, wpsPBC, wpsPIN, wpsLightResult, wpsLinkResult})
        if (page)
            page->setPreView(nullptr);
    window->setContentView(nullptr);
    if (current == this)
        current = nullptr;
}

QString qtext(const char *key) { return QString::fromStdString(text(key)); }

QLabel *titleLabel(const QString &t, QWidget *parent)
{
    auto *label = new QLabel(t, parent);
    QFont f = label->font();
    f.setPointSize(18);
    f.setBold(true);
    label->setFont(f);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel *bodyLabel(const QString &t, QWidget *parent)
{
    auto *label = new QLabel(t, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, QColor(0x33, 0x33, 0x33));
    label->setPalette(pal);
    return label;
}

namespace {

void redColours(qm::QMButton *b, bool fill)
{
    if (fill) {
        b->defaultColor = kRed;
        b->pressColor = kRedPressed;
        b->hoverColor = kRedHover;
        b->setOffBlackColor(kRed);
        b->setTextOnColor(Qt::white);
        b->setTextOffColor(Qt::white);
    } else {
        b->setTextOnColor(kRed);
        b->setTextOffColor(kRed);
    }
    b->defaultBorderColor = kRed;
    b->pressBorderColor = kRedPressed;
    b->hoverBorderColor = kRedHover;
    b->setBorderOffColor(kRed);
    b->setBorderWidth(1);
    b->setCornerRadius(4);
    b->setMinimumSize(120, 34);
}

} // namespace

qm::QMButton *redFillButton(const QString &title, QWidget *parent)
{
    auto *b = new qm::QMButton(title, parent);
    redColours(b, true);
    b->setTitle(title);
    return b;
}

qm::QMButton *redBorderButton(const QString &title, QWidget *parent)
{
    auto *b = new qm::QMButton(title, parent);
    redColours(b, false);
    b->setTitle(title);
    return b;
}

qm::QMDefaultStyleBtn *nextButton(const QString &title, QWidget *parent)
{
    auto *b = new qm::QMDefaultStyleBtn(title, parent);
    b->setMinimumSize(120, 34);
    return b;
}

qm::QMButton *checkButton(const QString &title, QWidget *parent)
{
    auto *b = new qm::QMButton(parent);
    b->setFlat(true);
    b->setTextOnColor(QColor(0x66, 0x66, 0x66));
    b->setTextOffColor(QColor(0x66, 0x66, 0x66));
    b->setLayoutDirection(Qt::LeftToRight); // image left of the title
    setChecked(b, false);
    b->setTitle(title);
    b->show();
    return b;
}

void blueFill(qm::QMButton *b, const QColor &hover)
{
    const QColor blue(0x80, 0xB5, 0xFF);
    b->setTextOnColor(Qt::white);
    b->setTextOffColor(Qt::white);
    b->setBorderOnColor(blue);
    b->setOnBlackColor(blue);
    b->setBorderOffColor(blue);
    b->setOffBlackColor(blue);
    b->defaultColor = blue;
    b->defaultBorderColor = blue;
    if (hover.isValid())
        b->hoverColor = hover;
    b->setBorderWidth(1);
    b->setCornerRadius(4);
    b->setMinimumSize(120, 34);
    b->setTitle(b->text().trimmed());
}

void setChecked(qm::QMButton *button, bool on)
{
    QPixmap image = qm::imageNamed(on ? QStringLiteral("icon_selected 1") : QStringLiteral("Rectangle 394"));
    if (image.isNull() && on)
        image = qm::imageNamed(QStringLiteral("icon_selected"));
    button->setIcon(QIcon(image));
    button->setIconSize(QSize(16, 16));
    button->setProperty("checkedState", on);
}

void styleFrame(QWidget *frame, const QColor &border)
{
    frame->setObjectName(QStringLiteral("fieldFrame"));
    frame->setStyleSheet(QStringLiteral("QFrame#fieldFrame { background: #FFFFFF; border: 1px solid %1; "
                                        "border-radius: 4px; }")
                             .arg(border.name()));
}

} // namespace lanyard
