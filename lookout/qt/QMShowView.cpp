#include "lookout/qt/QMShowView.h"

#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QUrl>
#include <QVBoxLayout>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "appkit/QMLocalized.h"
#include "appkit/QMUtility.h"
#include "appkit/qt/QMGifImageAnimate.h"

namespace lookout {

namespace {

struct TonerColour
{
    char letter;
    const char *name; // localised
    QRgb bar;
};
constexpr TonerColour kColours[]
    = {{'C', "青色", 0x46F2F2}, {'M', "品红色", 0xED35EC}, {'Y', "黄色", 0xFFE601}, {'K', "黑色", 0x000000}};

QString text(const std::string &s) { return QString::fromStdString(s); }

} // namespace

QMButton::QMButton(QWidget *parent)
    : QPushButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setLayoutDirection(Qt::LeftToRight);
    setFocusPolicy(Qt::NoFocus);
}

std::array<char, 4> tonerRowOrder(int64_t c, int64_t m, int64_t y, int64_t k)
{
    std::array<std::pair<char, int64_t>, 4> rows {{{'C', c}, {'M', m}, {'Y', y}, {'K', k}}};
    std::stable_partition(rows.begin(), rows.end(), [](const auto &r) { return r.second != -1; });
    std::array<char, 4> order {};
    for (int i = 0; i < 4; ++i)
        order[i] = rows[i].second == -1 ? '\0' : rows[i].first;
    return order;
}

QMShowView::QMShowView(std::function<void(const std::string &)> openURL, QWidget *parent)
    : QWidget(parent)
    , openURL_(std::move(openURL))
{
    setObjectName("QMShowView");
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet("#QMShowView { background: white; }");
    logoView = new QLabel("Kelmar", this);
    logoView->setStyleSheet("font-weight: bold; font-size: 16px; color: #D2212B;");
    printerImageView = new QLabel(this);
    printerImageView->setFixedSize(96, 96);
    printerImageView->setScaledContents(true);
    printerTypeLabel = new QLabel(this);
    printerTypeLabel->setStyleSheet("font-size: 14px; font-weight: bold; color: #333333;");
    titleLabel = new QLabel(this);
    titleLabel->setStyleSheet("font-size: 15px; font-weight: bold; color: #D2212B;");
    titleLabel->setWordWrap(true);
    helpMessageView = new QTextEdit(this);
    helpMessageView->setReadOnly(true);
    helpMessageView->setFocusPolicy(Qt::NoFocus);
    helpMessageView->setStyleSheet("QTextEdit { color: #333333; font-size: 12pt; border: none; }");
    animatesImageBView = new QWidget(this);
    animatesImageBView->setObjectName("animationFrame");
    animatesImageBView->setStyleSheet(
        "#animationFrame { border: 2px solid #FFE1E4; border-radius: 4px; background: white; }");
    animatesImageView = new QLabel(animatesImageBView);
    animatesImageView->setAlignment(Qt::AlignCenter);
    animatesImageView->setMinimumSize(200, 120);
    auto *frameLayout = new QVBoxLayout(animatesImageBView);
    frameLayout->addWidget(animatesImageView);
    buyButton = new QMButton(this);
    buyButton->setStyleSheet("QPushButton { color: #D2212B; padding: 4px 12px; }");
    connect(buyButton, &QPushButton::clicked, this, [this] { buy(); });

    auto *toner = new QGridLayout;
    for (int i = 0; i < 4; ++i) {
        colorLabels[i] = new QLabel(this);
        percentageLabels[i] = new QLabel(this);
        progressViews[i] = new qm::QMProgressView(this);
        progressViews[i]->setBackgroundColor(QColor(0xEA, 0xEE, 0xF4));
        progressViews[i]->setFixedHeight(8);
        toner->addWidget(colorLabels[i], i, 0);
        toner->addWidget(progressViews[i], i, 1);
        toner->addWidget(percentageLabels[i], i, 2);
    }
    toner->setColumnStretch(1, 1);

    auto *head = new QHBoxLayout;
    head->addWidget(printerImageView);
    auto *nameColumn = new QVBoxLayout;
    nameColumn->addWidget(logoView);
    nameColumn->addWidget(printerTypeLabel);
    nameColumn->addLayout(toner);
    head->addLayout(nameColumn, 1);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(head);
    layout->addWidget(titleLabel);
    auto *body = new QHBoxLayout;
    body->addWidget(helpMessageView, 1);
    body->addWidget(animatesImageBView);
    layout->addLayout(body, 1);
    layout->addWidget(buyButton, 0, Qt::AlignRight);
    resize(560, 360);
}

QMShowView::~QMShowView() { stopShowGIF(); }

void QMShowView::setModel(const QMMessageModel &in)
{
    model_ = in;
    spdlog::info(" 👉🏻 显示的语言：{}", "zh-Hans");
    spdlog::info(" 👉🏻 显示的信息：{}", model_.description());
    const QString name = qm::isSafe(model_.printerName) ? text(model_.printerName) : QString();
    printerTypeLabel->setText(name);
    printerTypeLabel->setToolTip(name);
    if (!model_.printerIconPath.empty()) {
        if (QFileInfo(text(model_.printerIconPath)).suffix().isEmpty())
            model_.printerIconPath += ".png";
        printerImageView->setPixmap(QPixmap(text(model_.printerIconPath)));
    }
    buyButton->setText(text(qm::localized(qm::isSafe(model_.buyButtonTitle) ? model_.buyButtonTitle : "购买耗材")));
    updateC(model_.cyan, model_.magenta, model_.yellow, model_.black);
    titleLabel->setText(qm::isSafe(model_.errorTitle) ? text(model_.errorTitle) : QString());
    helpMessageView->setPlainText(qm::isSafe(model_.errorHelpMessage) ? text(model_.errorHelpMessage) : QString());
    if (!model_.errorAnimatesPath.empty() && QFileInfo(text(model_.errorAnimatesPath)).suffix().isEmpty())
        model_.errorAnimatesPath += ".gif";
    showGIFWithImageView(animatesImageView, text(model_.errorAnimatesPath));
}

void QMShowView::updateC(int64_t c, int64_t m, int64_t y, int64_t k)
{
    if (c == -1 && m == -1 && y == -1 && k == -1) {
        spdlog::error("更新碳粉剩余量异常，QMSHowView 的 updateC:{} M:{} Y:{} K:{}", c, m, y, k);
        return;
    }
    const auto order = tonerRowOrder(c, m, y, k);
    const int64_t levels[] = {c, m, y, k};
    for (int row = 0; row < 4; ++row) {
        const bool shown = order[row] != '\0';
        colorLabels[row]->setVisible(shown);
        progressViews[row]->setVisible(shown);
        percentageLabels[row]->setVisible(shown);
        if (!shown)
            continue;
        const int index = int(std::find_if(std::begin(kColours), std::end(kColours), [&](const TonerColour &t) {
            return t.letter == order[row];
        }) - std::begin(kColours));
        const int64_t level = std::clamp<int64_t>(levels[index], 0, 100);
        colorLabels[row]->setText(text(qm::localized(kColours[index].name)));
        progressViews[row]->setTintColor(QColor(kColours[index].bar));
        progressViews[row]->setProgress(static_cast<unsigned>(level));
        percentageLabels[row]->setText(QString("%1%").arg(level));
    }
}

void QMShowView::showGIFWithImageView(QLabel *view, const QString &path)
{
    if (!view)
        return;
    stopShowGIF();
    view->clear(); // never the last message's frame under a new message
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        if (!path.isEmpty())
            spdlog::warn("status animation missing: {}", path.toStdString());
        view->clear();
        return;
    }
    gif_ = std::make_unique<qm::QMGifImageAnimate>(file.read(16 << 20));
    gif_->setImageView(view);
    gif_->startAnimation();
}

void QMShowView::stopShowGIF()
{
    if (gif_) {
        gif_->stopAnimation();
        gif_.reset();
    }
}

void QMShowView::buy()
{
    spdlog::info("点击“购买耗材”：{}", model_.buyURL);
    if (model_.buyURL.empty())
        return;
    const QUrl url(text(model_.buyURL), QUrl::StrictMode);
    if (url.isValid() && openURL_)
        openURL_(url.toString(QUrl::FullyEncoded).toStdString());
}

} // namespace lookout
