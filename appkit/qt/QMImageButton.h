// A button drawn as an image that changes while the pointer is over it.
#pragma once

#include <QAbstractButton>
#include <QPixmap>

namespace qm {

class QMImageButton : public QAbstractButton
{
    Q_OBJECT
public:
    // Applies the right-to-left rule.
    explicit QMImageButton(QWidget *parent = nullptr);

    // Shown normally.
    QPixmap nmImage() const { return nmImage_; }
    void setNmImage(const QPixmap &image);
    // Shown while the pointer is over the button (the normal image when unset).
    QPixmap moveInImage() const { return moveInImage_; }
    void setMoveInImage(const QPixmap &image);

    // The image on show now.
    QPixmap shownImage() const { return shown_; }

    QSize sizeHint() const override;

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void showImage(const QPixmap &image);

    QPixmap nmImage_;
    QPixmap moveInImage_;
    QPixmap shown_;
};

} // namespace qm
