// The configuration of one USB printer's Wi-Fi, as the configuration page
// runs it: wake, capability question (models that ask first), the set-Wi-Fi
// command with a progress bar, the 5-second pause, then up to seven address
// polls 2 seconds apart. It ends on one of the result pages through its sink.
// Runs on the main queue; every answer that comes after the flow was stopped
// or started anew is dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "lanyard/Manager/QMManager.h"
#include "lanyard/Manager/QMPrinter.h"
#include "lanyard/Manager/QMScheduler.h"

namespace lanyard {

// Which text the failure page shows.
struct QMFailure
{
    bool showInterfaceError = false;
    bool showWiFiCapabilityError = false;
    uint64_t wifiCapabilityError = 0; // 0 no Wi-Fi module, 1 Wi-Fi fault, other: general
    bool operator==(const QMFailure &) const = default;
};

// The failure page's text for a failure (a key of the string tables).
const char *failureText(const QMFailure &failure);

// What the flow does to the page and the window.
class QMConfigSink
{
public:
    virtual ~QMConfigSink() = default;
    virtual unsigned progress() const = 0;
    virtual void setProgress(unsigned value) = 0;
    virtual void showComplete() = 0;
    virtual void showFailed(const QMFailure &failure) = 0;
    virtual void showConfigFailed() = 0;
};

// The printer commands the flow sends; each answers on the main queue.
struct QMConfigOps
{
    std::function<void(const std::string &, uint32_t, QMManager::WakeCompletion)> wake;
    std::function<void(const std::string &, uint32_t, QMManager::ResultCompletion)> capability;
    std::function<void(
        const std::string &, uint32_t, const std::string &, const platform::Secret &, QMManager::ResultCompletion)>
        setWiFi;
    std::function<void(const std::string &, uint32_t, QMManager::TextCompletion)> readAddress;

    // The manager's operations over USB.
    static QMConfigOps manager();
};

// Attempts of the address poll, and the waits.
inline constexpr int kMaxAddressAttempts = 7;
inline constexpr std::chrono::milliseconds kAcceptedPause {5000};
inline constexpr std::chrono::milliseconds kRetryDelay {2000};
inline constexpr std::chrono::milliseconds kProgressTick {200};

// Failure kinds of closeTimer.
enum : int { kFailTransfer = 0, kFailSetWiFi = 4, kFailAddress = 5 };

class QMConfigFlow : public std::enable_shared_from_this<QMConfigFlow>
{
public:
    static std::shared_ptr<QMConfigFlow> create(
        QMConfigSink &sink, QMConfigOps ops, std::shared_ptr<QMScheduler> scheduler, QMManager &manager);

    // Starts the sequence anew for this printer and network.
    void start(std::shared_ptr<QMPrinter> printer, QMWiFi wifi);
    // Drops everything in flight (the page left the window).
    void stop();

    // Steps, public for the page and for tests.
    void ff_config();
    void confingWiFiStart();
    void getNetConfigWithTime(int attempt);
    void ff_getNetConfigWithTime(int attempt, unsigned long tag);
    void ff_gotoNextWith(const std::string &address);
    void closeTimer(int kind);
    void showErrorView(uint64_t error);
    void onCapability(CodeResult answer);

    bool progressRunning() const { return timer_ != nullptr; }
    int addressAttempts() const { return attempts_; }

private:
    QMConfigFlow(QMConfigSink &sink, QMConfigOps ops, std::shared_ptr<QMScheduler> scheduler, QMManager &manager);
    // A callback that runs `step` only while this run is current.
    template <class F> auto guarded(F step);
    void stopTimer();

    QMConfigSink &sink_;
    QMConfigOps ops_;
    std::shared_ptr<QMScheduler> scheduler_;
    QMManager &manager_;
    std::shared_ptr<QMPrinter> printer_;
    QMWiFi wifi_;
    uint64_t generation_ = 0;
    std::unique_ptr<QMRepeating> timer_;
    unsigned counter_ = 0;
    int attempts_ = 0;
};

} // namespace lanyard
