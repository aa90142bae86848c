#include "appkit/qt/QMListView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include "appkit/qt/QMKitFlavour.h"
#include "appkit/qt/QMLayer.h"

namespace qm {

namespace {
constexpr int kHeaderHeight = 30;
}

QMListView::QMListView(QWidget *parent)
    : QWidget(parent)
    , contentView_(new QMLayerView(this))
    , headerView_(new QMLayerView(contentView_))
    , headerLine1_(new QMLayerView(headerView_))
    , headerLine2_(new QMLayerView(headerView_))
    , tableView_(new QListWidget(contentView_))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(contentView_);

    auto *box = new QVBoxLayout(contentView_);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(headerView_);
    box->addWidget(tableView_, 1);

    headerView_->setFixedHeight(kHeaderHeight);
    auto *header = new QHBoxLayout(headerView_);
    header->setContentsMargins(kListLeadingWidth, 0, 0, 0);
    header->setSpacing(0);
    QMLayerView *lines[2] = {headerLine1_, headerLine2_};
    for (int i = 0; i < 3; ++i) {
        headerTitles_[i] = new QLabel(headerView_);
        headerTitles_[i]->setContentsMargins(8, 0, 8, 0);
        headerTitles_[i]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        header->addWidget(headerTitles_[i], kListColumnStretch[i]);
        if (i < 2) {
            lines[i]->setFixedWidth(1);
            header->addWidget(lines[i]);
        }
    }

    tableView_->setFrameShape(QFrame::NoFrame);
    tableView_->setUniformItemSizes(true);
    tableView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tableView_->setFocusPolicy(Qt::NoFocus);
    QPalette pal = tableView_->palette();
    pal.setColor(QPalette::Base, Qt::white);
    tableView_->setPalette(pal);

    applyColours();
}

void QMListView::setHeaderTitles(const QStringList &titles)
{
    for (int i = 0; i < 3; ++i)
        headerTitles_[i]->setText(i < titles.size() ? titles[i] : QString());
}

void QMListView::appendRow(QWidget *cell)
{
    auto *item = new QListWidgetItem(tableView_);
    item->setSizeHint(cell->sizeHint());
    tableView_->setItemWidget(item, cell);
}

void QMListView::setIsSelect(bool select)
{
    isSelect_ = select;
    applyColours();
}

void QMListView::applyColours()
{
    const bool wifi = isWifiToolFlavour();
    QMLayerStyle box {Qt::white, hexColor(0xD3D3D3), 1.0, 4.0};
    if (wifi)
        box.border = hexColor(0xC1DBFF);
    else if (isSelect_)
        box.border = hexColor(0x69A2EE);
    contentView_->setLayerStyle(box);
    // The header band follows the box's rounded top corners.
    headerView_->setLayerStyle({hexColor(0xE2EEFF), {}, 0, box.cornerRadius - box.borderWidth, true});
    const QColor line = hexColor(wifi ? 0xB1D2FF : 0xD3D3D3);
    headerLine1_->setBackgroundColor(line);
    headerLine2_->setBackgroundColor(line);
}

} // namespace qm
