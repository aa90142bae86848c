// The colour-per-look button family: a button whose title, border and
// background each take one colour per look (normal, hover, pressed,
// disabled), and its two styles, the primary QMDefaultStyleBtn and the
// secondary QMPreviousStyleBtn.
#pragma once

#include <QColor>
#include <QPushButton>

#include "appkit/qt/QMLayer.h"

namespace qm {

// The colours of one part of a QMBaseBtn in its four looks.
struct QMBaseBtnColorModel
{
    QColor normal;
    QColor hover;
    QColor pressed;
    QColor disable;
};

class QMBaseBtn : public QPushButton
{
    Q_OBJECT
    // The button's own disabled flag, as tools that drive the window read it.
    Q_PROPERTY(bool disable READ disable)
public:
    // Looks (QMBtnState); 0 until the button is first configured.
    enum Look : unsigned {
        LookNone = 0,
        LookInitial = 1,
        LookNormal = 2,
        LookHover = 3,
        LookPressed = 4,
        LookDisabled = 5
    };
    // Parts for colorByState.
    enum Part : int { PartTitle = 1, PartBorder = 2, PartBackground = 3 };

    // A button still to be woken: set its title (and icon), then call
    // awakeFromNib(), as loading a page does.
    explicit QMBaseBtn(QWidget *parent = nullptr);
    // A button with this title, woken at once.
    explicit QMBaseBtn(const QString &title, QWidget *parent = nullptr);

    // With a title that is not blank: the title through setTitle, the colours
    // of qm_customConfig, look 1, and then disabled (the installer; a page
    // enables it when its condition is met). In the Wi-Fi tool the button
    // gives up the focus instead and stays enabled in look 1. A button
    // without a title gets none of this.
    void awakeFromNib();

    // Border width 1 and corner radius 4. Styles call it first and then set
    // their three colour models.
    virtual void qm_customConfig();

    // Disabling: alpha 0.4 and look 5. Enabling: alpha 1 and look 2, except
    // that a button in look 3 or 4 (the pointer is on it) keeps that look.
    // While disabled the button ignores the mouse and the keyboard.
    void setDisable(bool disable);
    bool disable() const { return disable_; }

    // Stores the look and applies its title, border and background colours.
    void setQMBtnState(unsigned look);
    unsigned QMBtnState() const { return look_; }

    // The colour of a part in a look: looks 1 and 2 normal, 3 hover,
    // 4 pressed, 5 disable; invalid for other looks or parts.
    QColor colorByState(unsigned look, int part) const;
    // The colour model of a part (1 title, 2 border, 3 background), or null.
    QMBaseBtnColorModel *colorSetBy(int part);
    const QMBaseBtnColorModel *colorSetBy(int part) const;

    // The title with the spacing rule, in the title colour of the current look.
    void setTitle(const QString &title);
    QString title() const { return text(); }
    // Colours a title that is not blank; nothing otherwise.
    void qm_setTitleColor(const QColor &colour);

    qreal alphaValue() const { return alpha_; }
    // What the button's layer shows now.
    const QMLayerStyle &layerStyle() const { return layer_; }

    QSize sizeHint() const override;

protected:
    QMBaseBtnColorModel m_title;
    QMBaseBtnColorModel m_border;
    QMBaseBtnColorModel m_bg;
    QMLayerStyle layer_;

    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void init();

    unsigned look_ = LookNone;
    bool disable_ = false;
    qreal alpha_ = 1.0;
};

// The primary button: white title on red.
class QMDefaultStyleBtn final : public QMBaseBtn
{
    Q_OBJECT
public:
    explicit QMDefaultStyleBtn(QWidget *parent = nullptr);
    explicit QMDefaultStyleBtn(const QString &title, QWidget *parent = nullptr);
    void qm_customConfig() override;
};

// The secondary button (such as a back button): red title and border on white.
class QMPreviousStyleBtn final : public QMBaseBtn
{
    Q_OBJECT
public:
    explicit QMPreviousStyleBtn(QWidget *parent = nullptr);
    explicit QMPreviousStyleBtn(const QString &title, QWidget *parent = nullptr);
    void qm_customConfig() override;
};

} // namespace qm
