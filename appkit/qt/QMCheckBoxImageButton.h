// A check box drawn with the kit's images: one image when unchecked, another
// when checked, the title beside it; a click or Space toggles it.
#pragma once

#include <QAbstractButton>
#include <QPixmap>

namespace qm {

class QMCheckBoxImageButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit QMCheckBoxImageButton(QWidget *parent = nullptr);

    void setImages(const QPixmap &unchecked, const QPixmap &checked);
    // The image for the current state.
    QPixmap shownImage() const { return isChecked() ? checked_ : unchecked_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap unchecked_, checked_;
};

} // namespace qm
