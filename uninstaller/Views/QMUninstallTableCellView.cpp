#include "uninstaller/Views/QMUninstallTableCellView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace uninstaller {

QMUninstallTableCellView::QMUninstallTableCellView(QWidget *parent)
    : QWidget(parent)
    , label1_(new QLabel(this))
    , label2_(new QLabel(this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 0);
    label1_->setTextFormat(Qt::PlainText); // descriptions come from CUPS
    label2_->setTextFormat(Qt::PlainText);
    label1_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(label1_, 1);
    row->addWidget(label2_);
    setIsSelect(false);
}

void QMUninstallTableCellView::setIsSelect(bool select)
{
    isSelect_ = select;
    background_ = select ? QColor(0x69, 0xA2, 0xEE) : QColor(Qt::white);
    for (QLabel *l : {label1_, label2_}) {
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, select ? Qt::white : Qt::black);
        l->setPalette(pal);
    }
    update();
}

void QMUninstallTableCellView::paintEvent(QPaintEvent *) { QPainter(this).fillRect(rect(), background_); }

} // namespace uninstaller
