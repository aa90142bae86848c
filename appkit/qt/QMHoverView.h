// A selectable card: a white rounded box with a radio mark and a title whose
// border and two inner rings show whether it is chosen and whether the
// pointer is over it. A click chooses the card and tells its delegate (or
// sends the action); the page then clears the other cards of its group.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QPointer>
#include <atomic>

namespace qm {

class QMHoverView : public QAbstractButton
{
    Q_OBJECT
public:
    // Hover feedback on; white box, corner radius 4, border C1DBFF.
    explicit QMHoverView(QWidget *parent = nullptr);

    // The delegate is held weakly; when it has a slot selectDone(qm::QMHoverView *)
    // a click calls it instead of sending the action (clicked).
    void setDelegate(QObject *delegate) { delegate_ = delegate; }
    QObject *delegate() const { return delegate_; }

    // May be called from any thread; the card redraws on the main thread.
    void setIsSelect(bool select);
    bool isSelect() const { return isSelect_.load(); }

    // Hover feedback. Off, a card that is not chosen keeps the colours it
    // last had.
    void setIsHover(bool on) { isHover_ = on; }
    bool isHover() const { return isHover_; }
    // The pointer is over the card.
    bool hover() const { return hover_; }

    // The radio mark (the card's own, unless a page gives another).
    QLabel *radioImage() const { return radioImage_; }
    void setRadioImage(QLabel *label) { radioImage_ = label; }

    QColor cardBorderColor() const { return cardBorder_; }
    QColor outerRingColor() const { return outerRing_; }
    QColor innerRingColor() const { return innerRing_; }
    QRectF outerRingRect() const;
    QRectF innerRingRect() const;

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void applyLook();
    void choose();

    std::atomic<bool> isSelect_ {false};
    bool isHover_ = true;
    bool hover_ = false;
    int radioShown_ = -1; // which mark the radio shows: -1 none yet, 0 empty, 1 chosen
    QColor cardBorder_;
    QColor outerRing_;
    QColor innerRing_;
    QPointer<QObject> delegate_;
    QPointer<QLabel> radioImage_;
};

} // namespace qm
