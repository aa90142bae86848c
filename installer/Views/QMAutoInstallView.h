// The one-click install page: Wi-Fi, USB and wired choices that light up as
// the printer search finds printers for them, each installing the single
// printer found at once or leading to the page that completes the choice;
// play buttons for the install animations, the user guide and a link to more
// ways of installing.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "appkit/qt/QMBaseBtn.h"
#include "appkit/qt/QMImageButton.h"
#include "appkit/qt/QMLinkTextView.h"
#include "appkit/qt/QMView.h"
#include "installer/Manager/QMPrinter.h"
#include "installer/Views/QMInstallRules.h"

namespace installer::views {

class QMInstallingView;

class QMAutoInstallView : public qm::QMView
{
    Q_OBJECT
public:
    QMAutoInstallView();
    ~QMAutoInstallView() override;

    // Outlets: the pages this page opens.
    std::weak_ptr<QMInstallingView> installingView;
    std::weak_ptr<qm::QMView> selectPrinterView;
    std::weak_ptr<qm::QMView> installAnimationView;
    std::weak_ptr<qm::QMView> wifiListView;
    std::weak_ptr<qm::QMView> networkWithManualAddition;

    // Starts the printer search (again) each time the page is shown.
    void viewDidApear() override;
    void qm_startDiscoveryPrinters();
    void qm_stopDiscoveryPrinter();
    // A search report of the kinds in the mask: the page takes the data
    // source's lists (twins merged) and updates its choices on the main queue.
    // Callable from any thread.
    void qm_filterChannel(uint64_t mask);

    // The choices; each first needs enough free space and stops the search.
    void selectWiFi();
    void selectUSB();
    void selectNET();
    // The "more ways" link: false when there is too little space.
    bool moreWaysClicked();
    // Play buttons: 2 Wi-Fi, 3 USB, 1 wired.
    void gotoAnimation(uint64_t playType);
    void userHelp();

    // Free space: true when more than 200 MB are free; else shows the alert
    // and answers false. Called only where a choice is made.
    static bool checkEnoughSpace();

    QMPrinterList list_wireless() const { return wireless_; }
    QMPrinterList list_wire() const { return wire_; }
    QMPrinterList list_USB() const { return usb_; }
    QMPrinterList list_USBEnableConfigWIFI() const { return usbWiFi_; }
    bool enableWIFI() const { return !wireless_.empty() || !usbWiFi_.empty(); }
    bool enableUSB() const { return !usb_.empty(); }
    bool enableWire() const { return !wire_.empty(); }
    // The route the last choice took (what the pages it opens get).
    const Route &lastRoute() const { return lastRoute_; }
    uint64_t lastPlayType() const { return lastPlayType_; }
    std::optional<std::string> userGuide() const { return guide_; }

    qm::QMDefaultStyleBtn *wifiButton() const { return wifiButton_; }
    qm::QMDefaultStyleBtn *usbButton() const { return usbButton_; }
    qm::QMDefaultStyleBtn *netButton() const { return netButton_; }
    qm::QMImageButton *wifiAnimationBtn() const { return wifiAnimationBtn_; }
    qm::QMImageButton *usbAnimationBtn() const { return usbAnimationBtn_; }
    qm::QMImageButton *netAnimationBtn() const { return netAnimationBtn_; }
    QPushButton *userHelpButton() const { return userHelpButton_; }
    QLabel *installStyleMessage() const { return installStyleMessage_; }
    qm::QMLinkTextView *moreInstallMessage() const { return moreInstallMessage_; }
    QString description() const override { return QStringLiteral("<QMAutoInstallView>"); }

    // Where the page reads the free bytes of the home folder's file system
    // and the local address families; tests set them (empty: the machine's).
    static void setFreeBytesSource(std::function<std::optional<uint64_t>()> source);
    static void setLocalIPTypeSource(std::function<uint64_t()> source);

private:
    void updateLists(
        uint64_t mask, QMPrinterList wireless, QMPrinterList wire, QMPrinterList usb, QMPrinterList usbWiFi);
    void qm_updateUSBBtn();
    void qm_updateWireBtn();
    void qm_updateWIFIBtn();
    void follow(const Route &route);
    void qm_gotoInstalling(const std::shared_ptr<QMPrinter> &printer, uint64_t type);
    void open(const std::weak_ptr<qm::QMView> &page);
    QWidget *choiceColumn(const QString &caption, qm::QMDefaultStyleBtn *&button, qm::QMImageButton *&play);

    qm::QMDefaultStyleBtn *wifiButton_ = nullptr, *usbButton_ = nullptr, *netButton_ = nullptr;
    qm::QMImageButton *wifiAnimationBtn_ = nullptr, *usbAnimationBtn_ = nullptr, *netAnimationBtn_ = nullptr;
    QPushButton *userHelpButton_;
    QLabel *installStyleMessage_;
    qm::QMLinkTextView *moreInstallMessage_;

    QMPrinterList wireless_, wire_, usb_, usbWiFi_;
    Route lastRoute_;
    uint64_t lastPlayType_ = 0;
    std::optional<std::string> guide_;
    // Counts the page's showings and choices: a Wi-Fi state read that comes
    // back after the page moved on is dropped.
    uint64_t generation_ = 0;
};

} // namespace installer::views
