#include "installer/Views/QMWiFiPages.h"

#include <QBoxLayout>
#include <QLabel>

#include "appkit/QMLocalized.h"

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

} // namespace installer
