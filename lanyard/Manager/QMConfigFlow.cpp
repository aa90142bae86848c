#include "lanyard/Manager/QMConfigFlow.h"

#include "lanyard/Manager/QMLog.h"

namespace lanyard {

const char *failureText(const QMFailure &f)
{
    if (f.showWiFiCapabilityError) {
        if (f.wifiCapabilityError == 0)
            return "打印机配置失败，当前打印机Wi-Fi模块未装配，无法进行配网。";
        if (f.wifiCapabilityError == 1)
            return "Wi-Fi故障，打印机配置失败。";
        return "配网失败";
    }
    if (f.showInterfaceError)
        return "打印机配置失败，当前打印机网络未开启，无法进行配网。";
    return "配网失败";
}

QMConfigOps QMConfigOps::manager()
{
    QMConfigOps ops;
    ops.wake = &QMManager::qm_wakeUpPrinter;
    ops.capability = &QMManager::checkWiFiCapabilityFromPrinter;
    ops.setWiFi = &QMManager::wifiConfigForPrinter;
    ops.readAddress = &QMManager::getIPAddressFromPrinter;
    return ops;
}

std::shared_ptr<QMConfigFlow> QMConfigFlow::create(
    QMConfigSink &sink, QMConfigOps ops, std::shared_ptr<QMScheduler> scheduler, QMManager &manager)
{
    return std::shared_ptr<QMConfigFlow>(new QMConfigFlow(sink, std::move(ops), std::move(scheduler), manager));
}

QMConfigFlow::QMConfigFlow(
    QMConfigSink &sink, QMConfigOps ops, std::shared_ptr<QMScheduler> scheduler, QMManager &manager)
    : sink_(sink)
    , ops_(std::move(ops))
    , scheduler_(std::move(scheduler))
    , manager_(manager)
{
}

template <class F> auto QMConfigFlow::guarded(F step)
{
    return [weak = weak_from_this(), generation = generation_, step = std::move(step)](auto &&...args) {
        auto self = weak.lock();
        if (!self || self->generation_ != generation)
            return;
        step(*self, std::forward<decltype(args)>(args)...);
    };
}

void QMConfigFlow::start(std::shared_ptr<QMPrinter> printer, QMWiFi wifi)
{
    stop();
    printer_ = std::move(printer);
    wifi_ = std::move(wifi);
    attempts_ = 0;
    if (!printer_)
        return;
    ops_.wake(printer_->usbObj.URI, printer_->usbObj.locationID,
        guarded([](QMConfigFlow &self, bool ok, const std::string &message) {
            qmLog().info("wakeup result:{} msg:{}", ok ? "✅" : "❌", message);
            self.ff_config();
        }));
}

void QMConfigFlow::stop()
{
    ++generation_;
    stopTimer();
}

void QMConfigFlow::stopTimer()
{
    if (timer_)
        timer_->cancel();
    timer_.reset();
}

void QMConfigFlow::ff_config()
{
    manager_.setCloseEnable(kCloseIgnore);
    switch (printer_->wifiCode) {
    case kWifiConfigure:
        qmLog().info("Support Wi-Fi Config");
        confingWiFiStart();
        return;
    case kWifiAskFirst:
        qmLog().info("检查是否可以配网！！！！！");
        ops_.capability(printer_->usbObj.URI, printer_->usbObj.locationID,
            guarded([](QMConfigFlow &self, CodeResult answer) { self.onCapability(answer); }));
        return;
    default:
        // A model without Wi-Fi (or unknown to product.cfg) has nothing to
        // configure: the failure page says so and the window closes again.
        qmLog().error("wifiCode {} of {}: no Wi-Fi configuration", printer_->wifiCode, printer_->printerType());
        showErrorView(0);
        return;
    }
}

void QMConfigFlow::onCapability(CodeResult answer)
{
    if (answer.code != 0) {
        showErrorView(3);
        return;
    }
    switch (answer.result) {
    case 1:
    case 0xFFFA:
    case 0xFFFF:
        confingWiFiStart();
        return;
    case 0xFFFB:
        manager_.setCloseEnable(kCloseQuit);
        sink_.setProgress(0);
        sink_.showFailed({.showInterfaceError = true, .showWiFiCapabilityError = false});
        return;
    case 0xFFFD:
        showErrorView(1);
        return;
    case 0xFFFE:
        showErrorView(0);
        return;
    default:
        showErrorView(3);
        return;
    }
}

void QMConfigFlow::confingWiFiStart()
{
    if (auto unfit = checkFits(wifi_.SSID, wifi_.password.reveal())) {
        // The network pages refuse such a network before they come here.
        qmLog().error("network does not fit the printer's fields");
        closeTimer(kFailSetWiFi);
        return;
    }
    // The bar runs while the printer works (started first: an answer that
    // came at once would otherwise find no timer to stop).
    counter_ = sink_.progress();
    stopTimer();
    timer_ = scheduler_->every(kProgressTick, guarded([](QMConfigFlow &self) {
        if (self.counter_ <= 100)
            self.sink_.setProgress(self.counter_++);
    }));
    ops_.setWiFi(printer_->usbObj.URI, printer_->usbObj.locationID, wifi_.SSID, wifi_.password,
        guarded([](QMConfigFlow &self, CodeResult answer) {
            qmLog().info("FF80->errorCode:{}, respCode:{}", answer.code, answer.result);
            if (answer.code == 0) {
                // The printer needs a moment to join before it can answer.
                self.scheduler_->after(
                    kAcceptedPause, self.guarded([](QMConfigFlow &flow) { flow.getNetConfigWithTime(0); }));
            } else if (answer.code == 1) {
                self.closeTimer(kFailSetWiFi);
            } else {
                self.closeTimer(kFailTransfer);
            }
        }));
}

void QMConfigFlow::getNetConfigWithTime(int attempt)
{
    qmLog().info("🏷：{}", attempt);
    if (attempt >= kMaxAddressAttempts) {
        qmLog().error("Too many times");
        closeTimer(kFailAddress);
        return;
    }
    ++attempts_;
    ops_.readAddress(
        printer_->usbObj.URI, printer_->usbObj.locationID, guarded([attempt](QMConfigFlow &self, CodeText answer) {
            switch (answer.code) {
            case 0:
                qmLog().info("QMACL_Success:{}", answer.text);
                self.ff_gotoNextWith(answer.text);
                return;
            case 7:
                qmLog().error("QMACL_Response_nodataError:{}", answer.text);
                self.ff_getNetConfigWithTime(attempt, 1024);
                return;
            case 6:
                qmLog().error("QMACL_Response_dataError:{}", answer.text);
                self.ff_getNetConfigWithTime(attempt, 1028);
                return;
            default:
                self.ff_getNetConfigWithTime(attempt, 1032);
                return;
            }
        }));
}

void QMConfigFlow::ff_getNetConfigWithTime(int attempt, unsigned long tag)
{
    scheduler_->after(kRetryDelay, guarded([attempt, tag](QMConfigFlow &self) {
        qmLog().info("Retry time 👉🏻 {}, Tag 👉🏻 {}", attempt, tag);
        self.getNetConfigWithTime(attempt + 1);
    }));
}

void QMConfigFlow::ff_gotoNextWith(const std::string &address)
{
    printer_->ip = address;
    qmLog().info("ipInfo ipString :{}", address);
    manager_.setCloseEnable(kCloseQuit);
    sink_.setProgress(100);
    stopTimer();
    sink_.showComplete();
}

void QMConfigFlow::closeTimer(int kind)
{
    qmLog().info("🏷 result：{}", kind);
    sink_.setProgress(100);
    stopTimer();
    manager_.setCloseEnable(kCloseAsk);
    if (kind == kFailSetWiFi)
        sink_.showConfigFailed();
    else
        sink_.showFailed({});
}

void QMConfigFlow::showErrorView(uint64_t error)
{
    qmLog().info("🏷 error:{}", error);
    manager_.setCloseEnable(kCloseQuit);
    stopTimer();
    sink_.setProgress(0);
    sink_.showFailed({.showWiFiCapabilityError = true, .wifiCapabilityError = error});
}

} // namespace lanyard
