// A bordered list box: a header band with column titles and separator lines
// above a table of rows (one row view per entry), in a white box with
// rounded corners whose border turns blue while the list is the chosen one.
#pragma once

#include <QStringList>
#include <QWidget>

class QLabel;
class QListWidget;

namespace qm {

class QMLayerView;

// Column layout shared by the header and the kit's row views: a leading
// column for the selection mark, then three columns stretched 2:1:1.
constexpr int kListLeadingWidth = 36;
constexpr int kListColumnStretch[3] = {2, 1, 1};

class QMListView : public QWidget
{
    Q_OBJECT
public:
    // Header E2EEFF, separator lines D3D3D3 (B1D2FF in the Wi-Fi tool).
    explicit QMListView(QWidget *parent = nullptr);

    QListWidget *tableView() const { return tableView_; }
    QMLayerView *contentView() const { return contentView_; } // the box around the table
    QMLayerView *headerView() const { return headerView_; }
    QMLayerView *headerLineView1() const { return headerLine1_; }
    QMLayerView *headerLineView2() const { return headerLine2_; }
    QMLayerView *headerLineView() const { return headerLine1_; } // the Wi-Fi tool's name

    // Up to three column titles.
    void setHeaderTitles(const QStringList &titles);
    // Adds a row view (a QMTableCellView or QMWifiTableviewCellView) at the end.
    void appendRow(QWidget *cell);

    // The box is drawn in the selection colour (69A2EE) while set, D3D3D3
    // otherwise; the Wi-Fi tool's box is always C1DBFF.
    void setIsSelect(bool select);
    bool isSelect() const { return isSelect_; }

private:
    void applyColours();

    bool isSelect_ = false;
    QMLayerView *contentView_;
    QMLayerView *headerView_;
    QMLayerView *headerLine1_;
    QMLayerView *headerLine2_;
    QLabel *headerTitles_[3];
    QListWidget *tableView_;
};

} // namespace qm
