// The configuration without the window (lanyard-configure): the USB
// discovery until the printer is listed (the first one, or the one with the
// serial number asked for) or the wait is over, then the configuration flow
// for it, then how it ended. One phase at a time: once the printer is taken
// the discovery's wait and its reports no longer count, and the configuration
// ends only through the flow's own pages.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "lanyard/Manager/QMConfigFlow.h"

namespace lanyard {

struct QMConfigureRequest
{
    std::string ssid;
    platform::Secret password;
    std::string serial; // empty: the first printer listed
    std::chrono::milliseconds wait {10000}; // the longest discovery
};

// Exit statuses of lanyard-configure.
enum : int {
    kConfigureJoined = 0,
    kConfigureNoPrinter = 1,
    kConfigureFailed = 2, // the failure page
    kConfigureRefused = 3, // the retry page: the printer did not take the settings
};

struct QMConfigureResult
{
    int status = kConfigureNoPrinter;
    std::string message;
    std::shared_ptr<QMPrinter> printer; // the printer configured; none when none was found
};

class QMConfigureRun : public QMConfigSink, public std::enable_shared_from_this<QMConfigureRun>
{
public:
    using Done = std::function<void(const QMConfigureResult &)>;
    // `done` runs once, on the main queue, after the discovery has stopped.
    static std::shared_ptr<QMConfigureRun> create(QMManager &manager, QMConfigOps ops,
        std::shared_ptr<QMScheduler> scheduler, QMConfigureRequest request, Done done);

    // Starts the discovery. Call on the main queue.
    void start();

    unsigned progress() const override { return progress_; }
    void setProgress(unsigned value) override { progress_ = value; }
    void showComplete() override;
    void showFailed(const QMFailure &failure) override;
    void showConfigFailed() override;

private:
    QMConfigureRun(QMManager &manager, QMConfigOps ops, std::shared_ptr<QMScheduler> scheduler,
        QMConfigureRequest request, Done done);
    void listChanged();
    void end(int status, std::string message);

    enum class Phase { idle, discovering, configuring, ended };
    QMManager &manager_;
    QMConfigOps ops_;
    std::shared_ptr<QMScheduler> scheduler_;
    QMConfigureRequest request_;
    Done done_;
    Phase phase_ = Phase::idle;
    std::shared_ptr<QMPrinter> printer_;
    std::shared_ptr<QMConfigFlow> flow_;
    unsigned progress_ = 0;
};

} // namespace lanyard
