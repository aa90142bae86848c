#include "lanyard/Manager/QMConfigureRun.h"

#include "lanyard/Manager/QMLog.h"
#include "platform/dispatch/dispatch.h"

namespace lanyard {

std::shared_ptr<QMConfigureRun> QMConfigureRun::create(QMManager &manager, QMConfigOps ops,
    std::shared_ptr<QMScheduler> scheduler, QMConfigureRequest request, Done done)
{
    return std::shared_ptr<QMConfigureRun>(
        new QMConfigureRun(manager, std::move(ops), std::move(scheduler), std::move(request), std::move(done)));
}

QMConfigureRun::QMConfigureRun(QMManager &manager, QMConfigOps ops, std::shared_ptr<QMScheduler> scheduler,
    QMConfigureRequest request, Done done)
    : manager_(manager)
    , ops_(std::move(ops))
    , scheduler_(std::move(scheduler))
    , request_(std::move(request))
    , done_(std::move(done))
{
}

void QMConfigureRun::start()
{
    if (phase_ != Phase::idle)
        return;
    phase_ = Phase::discovering;
    std::weak_ptr<QMConfigureRun> weak = weak_from_this();
    manager_.setOnPrinterListChanged([weak] {
        if (auto self = weak.lock())
            self->listChanged();
    });
    // The wait belongs to the discovery: once a printer is taken it ends nothing.
    scheduler_->after(request_.wait, [weak] {
        if (auto self = weak.lock(); self && self->phase_ == Phase::discovering)
            self->end(kConfigureNoPrinter, "no supported USB printer found");
    });
    manager_.qm_startDiscoverPrinter();
}

void QMConfigureRun::listChanged()
{
    if (phase_ != Phase::discovering)
        return;
    for (const auto &p : manager_.printerList()) {
        if (!request_.serial.empty() && p->serialNumber != request_.serial && p->usbObj.serialNumber != request_.serial)
            continue;
        phase_ = Phase::configuring;
        printer_ = p;
        qmLog().info("configuring {} ({})", p->printerType(), p->usbObj.URI);
        manager_.setOnPrinterListChanged({});
        // The commands go out once the search has let go of the devices.
        std::weak_ptr<QMConfigureRun> weak = weak_from_this();
        manager_.qm_stopDiscoverPrinter([weak] {
            auto self = weak.lock();
            if (!self || self->phase_ != Phase::configuring)
                return;
            QMWiFi wifi;
            wifi.SSID = self->request_.ssid;
            wifi.password = self->request_.password;
            self->flow_ = QMConfigFlow::create(*self, self->ops_, self->scheduler_, self->manager_);
            self->flow_->start(self->printer_, wifi);
        });
        return;
    }
}

void QMConfigureRun::showComplete()
{
    end(kConfigureJoined, "joined \"" + request_.ssid + "\"; address read back: " + printer_->ip);
}

void QMConfigureRun::showFailed(const QMFailure &failure) { end(kConfigureFailed, failureText(failure)); }

void QMConfigureRun::showConfigFailed() { end(kConfigureRefused, "the printer did not take the settings"); }

void QMConfigureRun::end(int status, std::string message)
{
    if (phase_ == Phase::ended)
        return;
    const bool discovering = phase_ == Phase::discovering;
    phase_ = Phase::ended;
    if (flow_)
        flow_->stop();
    QMConfigureResult result {status, std::move(message), printer_};
    if (!discovering) {
        platform::dispatch::mainQueue().async([done = done_, result] { done(result); });
        return;
    }
    manager_.setOnPrinterListChanged({});
    manager_.qm_stopDiscoverPrinter([done = done_, result] { done(result); });
}

} // namespace lanyard
