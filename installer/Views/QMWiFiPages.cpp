#include "installer/Views/QMWiFiPages.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include "appkit/QMLocalized.h"
#include "appkit/qt/QMCustomTextFieldFromatter.h"
#include "installer/Manager/QMCommonUtils.h"

namespace installer {

QString localizedText(const char *key) { return QString::fromStdString(qm::localized(key)); }

QLabel *titleLabel(const char *key, QWidget *parent)
{
    auto *label = new QLabel(localizedText(key), parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    QFont big = label->font();
    big.setPointSizeF(big.pointSizeF() * 1.3);
    label->setFont(big);
    return label;
}

void addButtonRow(QBoxLayout *page, QWidget *left, QWidget *right)
{
    auto *row = new QHBoxLayout;
    if (left)
        row->addWidget(left);
    row->addStretch(1);
    if (right)
        row->addWidget(right);
    page->addLayout(row);
}

void setFrameColour(QWidget *frame, const char *colour)
{
    frame->setStyleSheet(QStringLiteral("#%1 { background: #FFFFFF; border: 1px solid %2; border-radius: 4px; }")
                             .arg(frame->objectName(), colour));
}

QWidget *fieldFrame(const char *name, QWidget *field, QWidget *parent)
{
    auto *frame = new QWidget(parent);
    frame->setObjectName(name);
    frame->setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QHBoxLayout(frame);
    layout->setContentsMargins(6, 3, 6, 3);
    layout->addWidget(field);
    setFrameColour(frame, kPlainFrame);
    return frame;
}

void refuseLongerThan(QLineEdit *field, int maximum)
{
    auto *limit = new qm::QMCustomTextFieldFromatter(field);
    limit->setMaximumLength(maximum);
    field->setValidator(limit);
}

bool keepValidPassword(QLineEdit *field, QString &lastPwd)
{
    if (QMCommonUtils::qm_isVailePassword(field->text().toStdString())) {
        lastPwd = field->text();
        return true;
    }
    field->setText(lastPwd);
    return false;
}

} // namespace installer
