#include "appkit/qt/QMTableCellView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "appkit/QMExceptionHandler.h"
#include "appkit/qt/QMImages.h"
#include "appkit/qt/QMLayer.h"
#include "appkit/qt/QMListView.h"

namespace qm {

namespace {

// A label that ends a text too long for its column with "…".
class ElidingLabel : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QRect r = contentsRect();
        painter.setPen(palette().color(foregroundRole()));
        painter.drawText(
            r, int(alignment()) | Qt::TextSingleLine, fontMetrics().elidedText(text(), Qt::ElideRight, r.width()));
    }
};

const char *yesNo(bool on) { return on ? "YES" : "NO"; }
const char *mark(bool on) { return on ? "✅" : "🈲"; }
constexpr int kRowHeight = 36;
} // namespace

QMTableCellView::QMTableCellView(QWidget *parent)
    : QWidget(parent)
    , selectedBtn_(new QLabel(this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    selectedBtn_->setFixedWidth(kListLeadingWidth);
    selectedBtn_->setAlignment(Qt::AlignCenter);
    row->addWidget(selectedBtn_);
    for (int i = 0; i < 3; ++i) {
        labels_[i] = new ElidingLabel(this);
        labels_[i]->setContentsMargins(8, 0, 8, 0);
        // Columns share the row's width; long names never widen the row.
        labels_[i]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(labels_[i], kListColumnStretch[i]);
    }
    applyLook();
}

QSize QMTableCellView::sizeHint() const { return {QWidget::sizeHint().width(), kRowHeight}; }

// A list reload sets every row's flags again: only a change is logged and
// redrawn, so the log does not fill with one line per row per reload.
void QMTableCellView::setIsSelect(bool select)
{
    if (select == isSelect_)
        return;
    isSelect_ = select;
    appLog()->info("isSelect:{}", yesNo(select));
    applyLook();
}

void QMTableCellView::setSelectMore(bool more)
{
    if (more == selectMore_)
        return;
    selectMore_ = more;
    appLog()->info("selectMore:{}", yesNo(more));
    applyLook();
}

// Row background, label colour and mark by selectMore and isSelect.
void QMTableCellView::applyLook()
{
    background_ = isSelect_ ? hexColor(0x69A2EE) : QColor(Qt::white);
    const QColor text = isSelect_ ? QColor(Qt::white) : QColor(Qt::black);
    for (QLabel *l : labels_) {
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, text);
        l->setPalette(pal);
    }
    if (selectMore_)
        markName_ = isSelect_ ? QStringLiteral("icon_selected_printer") : QStringLiteral("Rectangle 394");
    else
        markName_ = isSelect_ ? QStringLiteral("icon_sigle_selected") : QStringLiteral("icon_sigle_select_bg");
    selectedBtn_->setPixmap(imageNamed(markName_));
    appLog()->info("selectMore:{}, isSelect:{}, selectedBtn:{}", mark(selectMore_), mark(isSelect_), mark(true));
    update();
}

void QMTableCellView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), background_);
}

} // namespace qm
