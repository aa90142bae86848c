// The on/off/mixed button: a layer-drawn button whose background, border and
// title colours follow its state, with optional pointer colours for hover
// and press, and a click that fires when a press and its release both fall
// inside the button.
#pragma once

#include <QColor>
#include <QPushButton>

#include "appkit/qt/QMLayer.h"

namespace qm {

class QMButton : public QPushButton
{
    Q_OBJECT
public:
    // A button still to be woken: set title, icon, state and enabled flag,
    // then call awakeFromNib(), as loading a page does.
    explicit QMButton(QWidget *parent = nullptr);
    // A button with this title in state off, woken at once.
    explicit QMButton(const QString &title, QWidget *parent = nullptr);

    // Border defaults on. With a title that is not blank: the right-to-left
    // rule (the installer's only), the title through setTitle, the state
    // set again, and the enabled flag given before waking kept as the
    // button's own flag.
    void awakeFromNib();

    // The title with the spacing rule, then the state colours.
    void setTitle(const QString &title);
    QString title() const { return text(); }

    // 1 on, 0 off, -1 mixed apply that state's colours at once and set its
    // name ("On", "Off", "Mixed"); any other value changes neither.
    void setState(int state);
    // 1 when the state name is "On", -1 when "Mixed", 0 otherwise.
    int state() const;
    QString stateString() const { return stateString_; }

    // State colour sets; each takes its default when first read unset.
    QColor textOnColor() const;
    QColor borderOnColor() const;
    QColor onBlackColor() const; // background when on
    QColor textOffColor() const;
    QColor borderOffColor() const;
    QColor offBlackColor() const; // background when off
    QColor textMixedColor() const;
    QColor borderMixedColor() const;
    QColor mixedBlackColor() const; // background when mixed
    void setTextOnColor(const QColor &c);
    void setBorderOnColor(const QColor &c);
    void setOnBlackColor(const QColor &c);
    void setTextOffColor(const QColor &c);
    void setBorderOffColor(const QColor &c);
    void setOffBlackColor(const QColor &c);
    void setTextMixedColor(const QColor &c);
    void setBorderMixedColor(const QColor &c);
    void setMixedBlackColor(const QColor &c);

    // Pointer colours (invalid: not set). A button with a default border
    // colour but no default colour is an outline button: its title takes the
    // current border colour.
    QColor defaultColor, pressColor, hoverColor;
    QColor defaultBorderColor, pressBorderColor, hoverBorderColor;

    bool isBorder() const { return isBorder_; }
    void setIsBorder(bool on) { isBorder_ = on; }
    // With border defaults on, a width of 0 reads (and is stored) as 1.0 and
    // a radius of 0 as 4.0.
    qreal borderWidth() const;
    qreal cornerRadius() const;
    void setBorderWidth(qreal width);
    void setCornerRadius(qreal radius);

    // Enabled follows QWidget's flag (setEnabled / isEnabled, also through a
    // QWidget pointer or a disabled parent), so click(), shortcuts and the
    // keyboard refuse a disabled button. Disabled, it keeps its colours and
    // is drawn at alpha 0.4.
    // Stores the flag (and enables or disables the widget); unless the
    // pointer is on the button, alpha 1 when enabled and 0.4 when not.
    void setIdEnabled(bool enabled);
    bool idEnabled() const { return idEnabled_; }

    // Sends the action (clicked) unless the button is disabled; answers
    // whether it was sent.
    bool sendAction();

    bool isEnter() const { return isEnter_; }
    qreal alphaValue() const { return alpha_; }
    // What the button's layer shows (after the state colours are applied).
    QMLayerStyle layerStyle() const;
    QColor currentTitleColor() const;

    QSize sizeHint() const override;

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyStateColours();
    void showEnabled(bool enabled);
    bool isOutline() const { return defaultBorderColor.isValid() && !defaultColor.isValid(); }
    void pointerTitleColour(const QColor &border);
    QColor lazy(QColor &slot, const QColor &fallback) const;

    bool isEnter_ = false;
    bool pressed_ = false; // a left press inside the button awaits its release
    bool isBorder_ = false;
    bool idEnabled_ = true;
    QString stateString_;
    qreal alpha_ = 1.0;
    mutable qreal borderWidth_ = 0;
    mutable qreal cornerRadius_ = 0;
    mutable QColor textOn_, borderOn_, onBlack_, textOff_, borderOff_, offBlack_, textMixed_, borderMixed_, mixedBlack_;
    QColor layerBackground_, layerBorder_;
};

} // namespace qm
