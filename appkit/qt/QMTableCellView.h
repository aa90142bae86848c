// The installer's printer row: a selection mark and three labels, drawn blue
// with white text while selected. With selectMore the mark is a check box
// (several rows may be chosen), otherwise a radio mark.
#pragma once

#include <QColor>
#include <QWidget>

class QLabel;

namespace qm {

class QMTableCellView : public QWidget
{
    Q_OBJECT
public:
    explicit QMTableCellView(QWidget *parent = nullptr);

    QLabel *label1() const { return labels_[0]; }
    QLabel *label2() const { return labels_[1]; }
    QLabel *label3() const { return labels_[2]; }
    QLabel *selectedBtn() const { return selectedBtn_; } // the selection mark

    void setIsSelect(bool select);
    bool isSelect() const { return isSelect_; }
    void setSelectMore(bool more);
    bool selectMore() const { return selectMore_; }

    QColor rowBackground() const { return background_; }
    // Name of the mark's image on show.
    QString markImageName() const { return markName_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void applyLook();

    bool isSelect_ = false;
    bool selectMore_ = false;
    QColor background_;
    QString markName_;
    QLabel *selectedBtn_;
    QLabel *labels_[3];
};

} // namespace qm
