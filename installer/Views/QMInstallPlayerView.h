// The install animation page: a picture and step texts that show how to
// connect the computer and the printer for a wired (1), Wi-Fi (2) or USB (3)
// installation; wired and Wi-Fi offer two ways (the computer on the router by
// cable or by Wi-Fi). The page starts on way 1 each time it is shown.
#pragma once

#include <QString>
#include <cstdint>

#include "appkit/qt/QMView.h"

class QLabel;
class QPushButton;

namespace qm {
class QMDefaultStyleBtn;
}

namespace installer::views {

class QMInstallPlayerView : public qm::QMView
{
    Q_OBJECT
public:
    QMInstallPlayerView();

    // 1 wired, 2 Wi-Fi, 3 USB; set by the opener before the page is shown.
    uint64_t playType = 0;

    void viewDidApear() override;
    void firstWayClick();
    void secondWayClick();
    // Shows the picture of the play type and the chosen way (none for USB).
    void nextImage();
    void backupClick();

    // The picture's name for a play type and way: "illustration_usb_step1"
    // for USB, else "illustration_wifi" or "illustration_net", the way
    // number and "_step1"; empty for an unknown play type.
    static QString imageNameFor(uint64_t playType, bool firstWay);

    bool firstWay() const { return firstWay_; }
    // The name of the picture shown (empty when none).
    QString shownImageName() const { return shownImage_; }
    qm::QMDefaultStyleBtn *backBtn() const { return backBtn_; }
    QLabel *animationImageView() const { return animationImageView_; }
    QWidget *animaBGView() const { return animaBGView_; }
    QLabel *step1() const { return step1_; }
    QLabel *step2() const { return step2_; }
    QPushButton *way1() const { return way1_; }
    QPushButton *way2() const { return way2_; }
    QWidget *buttonBackImage() const { return buttonBackImage_; }
    QString description() const override { return QStringLiteral("<QMInstallPlayerView>"); }

protected:
    // A click on the page shows the picture again.
    void mousePressEvent(QMouseEvent *event) override;

private:
    void setOnStatue(bool on, QPushButton *button);
    void chooseWay(bool first);

    bool firstWay_ = true;
    bool firstStep_ = true;
    QString shownImage_;
    qm::QMDefaultStyleBtn *backBtn_;
    QWidget *animaBGView_;
    QLabel *animationImageView_;
    QLabel *step1_, *step2_;
    QWidget *buttonBackImage_;
    QPushButton *way1_, *way2_;
};

} // namespace installer::views
