#include "summo/app/MergeScanWindowController.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "summo/core/SummoStrings.h"
#include "summo/core/Summoner.h"

namespace summo {

namespace {

QString Text(const char *key) { return QString::fromStdString(localizedString(key)); }

QFont TimesFont() {
    QFont f("Times New Roman");
    f.setPointSize(14);
    return f;
}

} // namespace

bool wantsTimesFont(const std::string &language) { return language == "ru" || language == "tr"; }

MergeScanWindowController::MergeScanWindowController(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint) {
    setWindowTitle(QStringLiteral("Summo"));
    m_percent = new QLabel(this);
    m_page = new QLabel(this);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 100);
    m_progress->setTextVisible(false);
    m_cancel = new QPushButton(this);

    auto *top = new QHBoxLayout;
    top->addWidget(m_percent);
    top->addStretch(1);
    top->addWidget(m_page);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(m_cancel);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(10);
    layout->addLayout(top);
    layout->addWidget(m_progress);
    layout->addLayout(bottom);
    setFixedSize(400, 130);

    if (wantsTimesFont(preferredLanguage())) {
        m_cancel->setFont(TimesFont());
        m_percent->setFont(TimesFont());
        m_page->setFont(TimesFont());
    }
    connect(m_cancel, &QPushButton::clicked, this, &MergeScanWindowController::cancleScan);
    setDoubleValue(0);
    m_cancel->setText(Text("Cancel"));
    setPageValue(1);
}

void MergeScanWindowController::setDoubleValue(double value) {
    m_percent->setText(Text("ProgressPrefix") + QString::number(int(value)) + Text("ProgressSuffix"));
    m_progress->setValue(int(value));
}

void MergeScanWindowController::setPageValue(int page) {
    m_page->setText(Text("Page:") + QStringLiteral(" ") + QString::number(page));
}

void MergeScanWindowController::setCancelEnabled(bool enable) { m_cancel->setEnabled(enable); }

void MergeScanWindowController::cancleScan() {
    if (m_scanOwner == nullptr)
        return;
    m_cancel->setText(Text("Waiting..."));
    m_cancel->setEnabled(false);
    m_scanOwner->cancelScaning();
}

void MergeScanWindowController::closeEvent(QCloseEvent *event) {
    // The close button cancels; the window closes when the scan has ended.
    event->ignore();
    cancleScan();
}

ManualDuplexWindowController::ManualDuplexWindowController(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint) {
    setWindowTitle(QStringLiteral("Summo"));
    m_text = new QLabel(this);
    m_text->setWordWrap(true);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    if (wantsTimesFont(preferredLanguage()))
        m_text->setFont(TimesFont());
    m_text->setText(Text("ManualTips"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->addWidget(m_text);
    setFixedSize(420, 130);
}

} // namespace summo
