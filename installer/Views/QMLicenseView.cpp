#include "installer/Views/QMLicenseView.h"

#include <QFile>
#include <QScrollBar>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QVBoxLayout>

#include "appkit/Bundle.h"
#include "installer/Manager/QMApp.h"
#include "installer/Manager/QMLog.h"
#include "installer/Views/QMViewsSupport.h"

namespace installer::views {

namespace {

bool rightToLeft(const std::string &language) { return language == "ar" || language == "he"; }

void appendStyled(QTextCursor &cursor, const QString &text, int points, qreal lineHeightPercent, bool first)
{
    QTextBlockFormat block;
    block.setLineHeight(lineHeightPercent, QTextBlockFormat::ProportionalHeight);
    QTextCharFormat chars;
    QFont font;
    font.setPointSize(points);
    chars.setFont(font);
    chars.setForeground(kTextColor);
    if (first)
        cursor.setBlockFormat(block), cursor.setBlockCharFormat(chars);
    else
        cursor.insertBlock(block, chars);
    cursor.insertText(text, chars);
}

} // namespace

QMLicenseView::QMLicenseView()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 30, 40, 24);
    licenseView_ = new QTextBrowser(this);
    licenseView_->setOpenLinks(false);
    licenseView_->setFrameShape(QFrame::NoFrame);
    layout->addWidget(licenseView_, 1);
    backBtn_ = new qm::QMPreviousStyleBtn(tr_("返回"), this);
    backBtn_->awakeFromNib();
    backBtn_->setFixedSize(120, 36);
    layout->addSpacing(16);
    layout->addWidget(backBtn_, 0, Qt::AlignCenter);
    connect(backBtn_, &QAbstractButton::clicked, this, [this] { backAction(); });
}

void QMLicenseView::viewDidApear()
{
    QMView::viewDidApear();
    showLicenseView();
}

void QMLicenseView::showLicenseView()
{
    backBtn_->setDisable(false);
    const std::string language = QMApp::shared().appLanguage().value_or("");
    licenseView_->setLayoutDirection(rightToLeft(language) ? Qt::RightToLeft : Qt::LeftToRight);
    shownPath_ = QString::fromStdString(qm::Bundle::main().resourcePath() + "/" + language + ".lproj/"
        + (isLicenseFlag ? "License.txt" : "privacy.txt"));

    licenseView_->clear();
    QTextCursor cursor(licenseView_->document());
    QFile file(shownPath_);
    if (!file.open(QIODevice::ReadOnly)) {
        qmLog().error("licence text missing: {}", shownPath_.toStdString());
        appendStyled(cursor, tr_("无法读取文件：%Text%", shownPath_.toStdString()), 12, 119, true);
        return;
    }
    const QString text = QString::fromUtf8(file.readAll());
    // The title is the first line; a text without a line break is all title.
    const qsizetype lineEnd = text.indexOf('\n');
    const QString title = lineEnd < 0 ? text : text.left(lineEnd).trimmed();
    appendStyled(cursor, title, 14, 122, true);
    if (lineEnd >= 0)
        for (const QString &line : text.mid(lineEnd + 1).split('\n'))
            appendStyled(cursor, line.trimmed().isEmpty() ? QString() : line.chopped(line.endsWith('\r') ? 1 : 0), 12,
                119, false);
    qm_resetStatus();
}

void QMLicenseView::backAction()
{
    qm_resetStatus();
    backPreviousView();
}

void QMLicenseView::qm_resetStatus()
{
    licenseView_->moveCursor(QTextCursor::Start);
    licenseView_->verticalScrollBar()->setValue(0);
}

} // namespace installer::views
