#include "appkit/qt/QMWifiTableviewCellView.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QStyle>

#include "appkit/QMExceptionHandler.h"
#include "appkit/qt/QMLayer.h"
#include "appkit/qt/QMListView.h"
#include "appkit/qt/QMQtUtility.h"
#include "appkit/qt/QMTextfield.h"

namespace qm {

namespace {

constexpr int kRowHeight = 36;

// A row field: while it only shows its text, a text too long for the column
// ends with "…"; while edited it is a plain line edit.
class RowField : public QMTextfield
{
public:
    using QMTextfield::QMTextfield;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        if (!isReadOnly() || hasFocus()) {
            QMTextfield::paintEvent(event);
            return;
        }
        QPainter painter(this);
        const QMargins m = textMargins();
        const QRect r = contentsRect().adjusted(m.left(), m.top(), -m.right(), -m.bottom());
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(r, int(QStyle::visualAlignment(layoutDirection(), alignment())) | Qt::TextSingleLine,
            fontMetrics().elidedText(text(), Qt::ElideRight, r.width()));
    }
};

} // namespace

QString printableAsciiPrefix(const QString &text)
{
    qsizetype n = 0;
    while (n < text.size() && text[n].unicode() >= 32 && text[n].unicode() <= 126)
        ++n;
    return text.left(n);
}

QMWifiTableviewCellView::QMWifiTableviewCellView(QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(kListLeadingWidth, 0, 0, 0);
    row->setSpacing(0);
    for (int i = 0; i < 3; ++i) {
        labels_[i] = new RowField(this);
        labels_[i]->setFrame(false);
        labels_[i]->setTextMargins(8, 0, 8, 0);
        labels_[i]->setAutoFillBackground(false);
        // Columns share the row's width; long texts never widen the row.
        labels_[i]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(labels_[i], kListColumnStretch[i]);
    }
    labels_[2]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setLabelsEditable(false);
    applyLook();
}

QSize QMWifiTableviewCellView::sizeHint() const { return {QWidget::sizeHint().width(), kRowHeight}; }

void QMWifiTableviewCellView::setLabelsEditable(bool editable)
{
    for (QMTextfield *l : labels_) {
        l->setReadOnly(!editable);
        l->setFocusPolicy(editable ? Qt::StrongFocus : Qt::NoFocus);
        l->setAttribute(Qt::WA_TransparentForMouseEvents, !editable);
        l->setDelegate(editable ? this : nullptr);
    }
}

void QMWifiTableviewCellView::setIsSelect(bool select)
{
    isSelect_ = select;
    applyLook();
}

void QMWifiTableviewCellView::applyLook()
{
    background_ = isSelect_ ? hexColor(0x69A2EE) : QColor(Qt::white);
    const QColor text = isSelect_ ? QColor(Qt::white) : QColor(Qt::black);
    for (QMTextfield *l : labels_) {
        QPalette pal = l->palette();
        pal.setColor(QPalette::Text, text);
        pal.setColor(QPalette::Base, Qt::transparent);
        l->setPalette(pal);
    }
    update();
}

void QMWifiTableviewCellView::updateDataBy(const QMWifiRowData &network)
{
    appLog()->info("WIFI ssid👉🏻{}, rssi👉🏻{}, auth👉🏻{}, authLab👉🏻{}", network.ssid.toStdString(),
        network.rssi, network.authMode, network.authModeLabel.toStdString());
    if (isSafe(network.ssid)) {
        labels_[0]->setText(network.ssid);
        labels_[2]->setText(QStringLiteral("%1%").arg(network.rssi));
    }
    labels_[1]->setText(network.authModeLabel);
    labels_[1]->setToolTip(network.authModeLabel);
    for (QMTextfield *l : labels_)
        l->setCursorPosition(0); // long texts show their beginning
    appLog()->info("Lab1 👉🏻{}, Lab2 👉🏻{}, Lab3 👉🏻{}", labels_[0]->text().toStdString(),
        labels_[1]->text().toStdString(), labels_[2]->text().toStdString());
}

void QMWifiTableviewCellView::controlTextDidChange(const QMNotification &notification)
{
    auto *field = qobject_cast<QMTextfield *>(notification.object.data());
    if (field != labels_[0] && field != labels_[1])
        return;
    const QString text = field->text();
    if (text.isEmpty())
        return;
    const QString kept = printableAsciiPrefix(text);
    if (kept.size() != text.size())
        field->setText(kept);
}

void QMWifiTableviewCellView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), background_);
}

} // namespace qm
