// The printer selection page: the USB and network printers in two lists, a
// field for one printer's address or host name, and the offline
// installation. Install goes on to the installing page with the chosen
// printers, to the Wi-Fi set-up of a USB printer, or first asks the printer
// at the typed address for its model.
#pragma once

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "appkit/qt/QMBaseBtn.h"
#include "appkit/qt/QMButton.h"
#include "appkit/qt/QMListView.h"
#include "appkit/qt/QMNotificationCenter.h"
#include "appkit/qt/QMSpinner.h"
#include "appkit/qt/QMTextfield.h"
#include "appkit/qt/QMView.h"
#include "installer/Manager/QMPrinter.h"
#include "installer/Views/QMManualSearch.h"

namespace installer {
class QMNetworkWithManualAddition;
class QMWiFiListView;
}

namespace installer::views {

class QMInstallingView;
class QMSearchView;

// The clock of the search guard: a one-shot on the main thread (a QTimer
// unless a test sets a fake clock). Destroying the handle cancels it.
class QMGuardTimer
{
public:
    virtual ~QMGuardTimer() = default;
};
using QMGuardClock
    = std::function<std::unique_ptr<QMGuardTimer>(std::chrono::milliseconds delay, std::function<void()> fire)>;

class QMSelectPrinterView : public qm::QMView
{
    Q_OBJECT
public:
    QMSelectPrinterView();
    ~QMSelectPrinterView() override;

    // Set by the opener: 0 USB, 1 wireless, 2 address entry, 3 wired.
    uint64_t enterType = 0;
    // 0 USB list, 1 network list (wireless entry), 2 address, 3 network list.
    uint64_t selectMethod = 0;
    // The USB list offers the printers that can join Wi-Fi over USB, one at
    // a time, and Install continues with their Wi-Fi set-up.
    bool wifiConfig = false;

    QMPrinterList list_USB, list_net;
    // USB printers by their serial number, else their USB location, else their record's number.
    std::vector<std::string> list_USB_selected;
    std::set<std::string> list_NET_selected; // IP addresses

    // Outlets: the pages this page opens.
    std::weak_ptr<QMInstallingView> installingView;
    std::weak_ptr<QMInstallingView> offlineInstallView;
    std::weak_ptr<QMWiFiListView> wifiListView;
    std::weak_ptr<QMNetworkWithManualAddition> manualInstallNetView;

    void viewDidApear() override;

    // Channel derived from selectMethod: 1 USB, 2 network, 3 address.
    uint64_t type_selectChannel() const;
    void updateView();
    void qm_setSelectMethod(uint64_t method);
    void qm_resetStatus();
    void qm_filterUSBPrinters();
    void qm_filterNetPrinters();
    // Drops the chosen printers that the lists no longer hold.
    void pruneSelections();
    // The chosen printers of one list (false USB, true network), each given
    // its install type, folded by queue name when more than one.
    QMPrinterList printerFromSelectList(bool network);

    // A click on a row of the USB (false) or network (true) list.
    void selectRow(bool network, int row);
    // Actions of the buttons.
    void install();
    void back();
    void offlineInstallAction();
    void selectAction(QPushButton *channel);
    void refrashClick();
    void netRefreshClick();

    // Rows' texts of a network printer.
    static QString qm_textForLab1(const QMPrinter &printer);
    static QString qm_textForLab2(const QMPrinter &printer);
    static QString qm_textForLab3(const std::string &hostName);

    // The manual search (the address text is classified again).
    void qm_manualSearchIPOrHostName(const std::string &text);
    bool isSearching() const { return guard_ != nullptr; }

    // Outlets for tests and the demo.
    qm::QMListView *usbListView() const { return usbListView_; }
    qm::QMListView *netListView() const { return netListView_; }
    QPushButton *usbBtn() const { return usbBtn_; }
    QPushButton *wifiBtn() const { return wifiBtn_; }
    QPushButton *ipBtn() const { return ipBtn_; }
    qm::QMTextfield *ipTextField() const { return ipTextField_; }
    QWidget *ipView() const { return ipView_; }
    QLabel *usbInstallTitle() const { return usbInstallTitle_; }
    qm::QMButton *usbUpdateButton() const { return usbUpdateButton_; }
    qm::QMButton *netUpdateButton() const { return netUpdateButton_; }
    qm::QMSpinner *progressIndicatorForUSB() const { return progressIndicatorForUSB_; }
    qm::QMSpinner *progressIndicator() const { return progressIndicator_; }
    qm::QMPreviousStyleBtn *previousBtn() const { return previousBtn_; }
    qm::QMDefaultStyleBtn *installBtn() const { return installBtn_; }
    QPushButton *offlineBtn() const { return offlineBtn_; }
    QMSearchView *searchView() const { return searchView_; }
    // The not-found sheet on show, if any.
    QMessageBox *notFoundAlert() const { return notFound_; }

    QString description() const override { return QStringLiteral("<QMSelectPrinterView>"); }

    // Where the device id is asked and what clock guards the search; tests
    // set them (empty: the framework's query and a QTimer). Also the guard's
    // length (20 s).
    static void setDeviceIdQuery(DeviceIdQuery query);
    static void setGuardClock(QMGuardClock clock);
    static constexpr std::chrono::seconds kSearchGuard {20};

public slots:
    void controlDidBecomeFirstResponder(const qm::QMNotification &notification);

signals:
    // The answer of a manual search was acted on (for tests and the demo).
    void searchAnswered(bool found);

private:
    void buildLayout();
    void qm_updateLayout(uint64_t channel);
    void qm_updateSelectedHint(uint64_t channel);
    void qm_updateInstallBtnStatus();
    void reloadTables();
    void addressChanged();
    void startRefreshTimer(std::chrono::milliseconds interval);
    void stopRefreshTimer();
    // Spinner and refresh button of a list (kChannelUSB or kChannelNet).
    void showRefreshing(uint64_t channel, bool on);
    void refreshList(uint64_t channel);
    void qm_showSearchingAlert();
    void qm_showNotFoundAlert(const QString &text);
    void searchAnswer(uint64_t generation, const std::string &typed, uint64_t type, const std::string &address,
        std::optional<std::string> model);
    void qm_gotoInstallView(const std::string &address, const std::string &model);
    void gotoInstalling(QMPrinterList printers, bool offline);
    void wifiSetUp(std::shared_ptr<QMPrinter> printer);

    qm::QMListView *usbListView_, *netListView_;
    QPushButton *usbBtn_, *wifiBtn_, *ipBtn_;
    QWidget *ipView_;
    QLabel *ipLable_;
    qm::QMTextfield *ipTextField_;
    QLabel *usbInstallTitle_;
    qm::QMButton *usbUpdateButton_, *netUpdateButton_;
    qm::QMSpinner *progressIndicatorForUSB_, *progressIndicator_;
    qm::QMPreviousStyleBtn *previousBtn_;
    qm::QMDefaultStyleBtn *installBtn_;
    QPushButton *offlineBtn_;
    QMSearchView *searchView_;
    QPointer<QMessageBox> notFound_;

    std::unique_ptr<QMGuardTimer> guard_;
    // Counts manual searches, returns and departures: an answer of an older
    // search, or one that comes after the page was left, is dropped.
    uint64_t searchGeneration_ = 0;
    // Likewise for the refresh reports of each list.
    uint64_t usbRefresh_ = 0, netRefresh_ = 0;
};

} // namespace installer::views
