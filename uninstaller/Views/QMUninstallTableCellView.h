// One queue of the uninstall page's list: its description, drawn blue with
// white text while highlighted.
#pragma once

#include <QColor>
#include <QWidget>

class QLabel;

namespace uninstaller {

class QMUninstallTableCellView : public QWidget
{
    Q_OBJECT
public:
    explicit QMUninstallTableCellView(QWidget *parent = nullptr);

    QLabel *label1() const { return label1_; }
    QLabel *label2() const { return label2_; }
    void setIsSelect(bool select);
    bool isSelect() const { return isSelect_; }
    QColor rowBackground() const { return background_; }

    QSize sizeHint() const override { return {QWidget::sizeHint().width(), 44}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *label1_;
    QLabel *label2_;
    bool isSelect_ = false;
    QColor background_ = Qt::white;
};

} // namespace uninstaller
