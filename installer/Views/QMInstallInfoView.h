// The USB-to-Wi-Fi configuration page: a bar of four steps; step 2 sends the
// network to the USB printer (0xFF80) and, once the printer took it, looks
// for the same printer on the network by its serial number for 60 seconds.
// The found printer is handed to the installing road (steps 3 and 4).
//
// Every exchange and search carries the page's generation: an answer that
// comes after the page moved on (or started again) is dropped.
#pragma once

#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>

#include "appkit/qt/QMView.h"
#include "installer/Manager/QMPrinter.h"
#include "installer/Manager/QMWiFi.h"
#include "installer/Views/QMInstallFailure.h"
#include "installer/Views/QMWiFiConfig.h"

class QAbstractButton;
class QLabel;

namespace installer {

class QMWiFiPrinterFailPage;
class QMWiFIConfigFailView;

class QMInstallInfoView : public qm::QMView
{
    Q_OBJECT
public:
    // install takes the printer found on the network (steps 3 and 4 of the
    // installing road).
    using Install = std::function<void(std::shared_ptr<QMPrinter>)>;
    explicit QMInstallInfoView(
        Install install = {}, QMSNSearch::Discovery discovery = QMSNSearch::dataSourceDiscovery());
    ~QMInstallInfoView() override;

    // Why the installing road came back; asked when the page shows again at step 3.
    void setInstallFailure(std::function<InstallFailureInfo()> failure) { installFailure_ = std::move(failure); }

    void setPrinter(std::shared_ptr<QMPrinter> printer) { printer_ = std::move(printer); }
    void setWifi(QMWiFi wifi) { wifi_ = std::move(wifi); }
    void setStepValue(int step) { stepValue_ = step; }
    std::shared_ptr<QMPrinter> printer() const { return printer_; }
    std::shared_ptr<QMPrinter> wifiPrinter() const { return wifiPrinter_; }
    int stepValue() const { return stepValue_; }
    unsigned retryTime_configWiFi() const { return retries_; }

    void viewDidApear() override;
    // Runs step 2 (the only step this page runs itself); others do nothing.
    void changeStepState(int step);

    // Outlets: the failure pages this page opens. The page does not keep them
    // alive (each holds this page as its previous page once shown).
    void setFailePage(std::weak_ptr<QMWiFiPrinterFailPage> page) { failePage_ = std::move(page); }
    void setWifiConfigFailView(std::weak_ptr<QMWiFIConfigFailView> page) { wifiConfigFailView_ = std::move(page); }
    std::shared_ptr<QMWiFiPrinterFailPage> failePage() const { return failePage_.lock(); }
    std::shared_ptr<QMWiFIConfigFailView> wifiConfigFailView() const { return wifiConfigFailView_.lock(); }
    QLabel *stepLabel(int step) const { return steps_[step - 1]; }
    QLabel *statusLabel() const { return status_; }
    // Back to the page where the network was chosen, shown with a failure
    // of the installing road that the user is told.
    QAbstractButton *previousButton() const { return previous_; }

    // Search ticks come from a 1-second timer; tests set a shorter period
    // or drive them with searchTick (a fake clock).
    void setSearchPeriod(std::chrono::milliseconds period) { searchTimer_.setInterval(period); }
    void searchTick();
    const QMSNSearch &search() const { return search_; }
    // The delay before the configuration failure page (2 s).
    void setFailDelay(std::chrono::milliseconds delay) { failDelay_ = delay; }
    // The 0xFF80 exchange (sendSetWiFi over USB unless a test sets another).
    using Sender = std::function<void(const std::string &uri, const std::vector<uint8_t> &request,
        std::function<void(std::optional<WiFiConfigResult>)>)>;
    void setSender(Sender sender) { sender_ = std::move(sender); }

signals:
    // A step-2 result was acted on (for tests and the demo).
    void resultHandled(int result);

private:
    void configureWiFi();
    void installEnded();
    void onHead(std::optional<WiFiConfigResult> result, uint64_t generation);
    void onResult(WiFiConfigResult result, std::shared_ptr<QMPrinter> printer);
    void showStep(int step);
    bool current(uint64_t generation) const;
    void showFailePage(bool interfaceError);
    void nextView(std::shared_ptr<qm::QMView> page);

    Install install_;
    std::function<InstallFailureInfo()> installFailure_;
    Sender sender_ = sendSetWiFi;
    std::shared_ptr<QMPrinter> printer_, wifiPrinter_;
    QMWiFi wifi_;
    int stepValue_ = 0;
    unsigned retries_ = 0;
    uint64_t generation_ = 0;
    QMSNSearch search_;
    QTimer searchTimer_;
    std::chrono::milliseconds failDelay_ {2000};
    std::weak_ptr<QMWiFiPrinterFailPage> failePage_;
    std::weak_ptr<QMWiFIConfigFailView> wifiConfigFailView_;
    QLabel *steps_[4];
    QLabel *status_;
    QAbstractButton *previous_;
};

} // namespace installer
