// A Wi-Fi network row: name, security and signal strength, drawn blue with
// white text while selected. A row can also filter what the user types into
// its name and security fields down to printable ASCII.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include "appkit/qt/QMNotificationCenter.h"

namespace qm {

class QMTextfield;

// What a row shows of one network (the applications fill it from their own
// network records).
struct QMWifiRowData
{
    QString ssid;
    long rssi = 0; // signal strength in percent
    unsigned long authMode = 0; // security mode code
    QString authModeLabel; // security text
};

class QMWifiTableviewCellView : public QWidget
{
    Q_OBJECT
public:
    explicit QMWifiTableviewCellView(QWidget *parent = nullptr);

    QMTextfield *label1() const { return labels_[0]; } // network name
    QMTextfield *label2() const { return labels_[1]; } // security text
    QMTextfield *label3() const { return labels_[2]; } // signal strength

    void setIsSelect(bool select);
    bool isSelect() const { return isSelect_; }
    QColor rowBackground() const { return background_; }

    // Shows a network. A blank name keeps the name and signal shown before;
    // the security text is always shown, also as its tool tip.
    void updateDataBy(const QMWifiRowData &network);

    // Makes the three fields editable and the row their delegate, so typing
    // into the name and security fields is filtered; off, they are plain
    // labels that let clicks through to the list.
    void setLabelsEditable(bool editable);

    QSize sizeHint() const override;

public slots:
    // For label1 and label2: cuts the text before its first UTF-16 unit that
    // is not printable ASCII (32..126) and writes the rest back.
    void controlTextDidChange(const qm::QMNotification &notification);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void applyLook();

    bool isSelect_ = false;
    QColor background_;
    QMTextfield *labels_[3];
};

// The text up to its first unit outside printable ASCII.
QString printableAsciiPrefix(const QString &text);

} // namespace qm
