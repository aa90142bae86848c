// What a polling printer needs around it, each behind a small interface: the
// status window, the printer requests, and queues with a clock. The program
// uses the framework, the Qt window and platform/dispatch; tests their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "QMCOM/Code/Public/QMCCallbacks.h"
#include "lookout/QMMessageModel.h"

namespace lookout {

// The one status window. Both calls return at once; the window changes on the
// main thread in the order the calls were made.
class StatusView
{
public:
    virtual ~StatusView() = default;
    virtual void showViewWithModel(const QMMessageModel &model) = 0;
    virtual void async_closeView() = 0;
};

// The dynamic-status requests of the framework.
class StatusRequests
{
public:
    virtual ~StatusRequests() = default;
    // The USB printer of a "usb://" device URI.
    virtual void usbStatus(const std::string &uri, qmc::QMCInfoCallback callback) = 0;
    // A network printer by host name or address: credentials over TCP at
    // `authDataPort`, then SNMP at `oid`.
    virtual void networkStatus(const std::string &host, uint16_t authDataPort, const std::string &oid,
        const std::string &printerType, qmc::QMCInfoCallback callback)
        = 0;
    // Raw dynamic status bytes decoded by the model module; nullopt when it cannot.
    virtual std::optional<qmc::Bytes> decode(const qmc::Bytes &raw, const std::string &printerType) = 0;
};

using Task = std::function<void()>;
using Millis = std::chrono::milliseconds;

// A serial queue: tasks run one at a time in order.
class PollQueue
{
public:
    virtual ~PollQueue() = default;
    virtual void async(Task task) = 0;
    virtual void after(Millis delay, Task task) = 0;
};

// Queues and the monotonic clock they are timed by.
class PollRuntime
{
public:
    virtual ~PollRuntime() = default;
    virtual Millis now() = 0;
    virtual std::shared_ptr<PollQueue> makeSerialQueue(const std::string &label) = 0;
    // Runs the task on the main queue after the delay.
    virtual void afterOnMain(Millis delay, Task task) = 0;
};

// platform/dispatch: serial queues on the global pool, CLOCK_MONOTONIC.
std::shared_ptr<PollRuntime> dispatchRuntime();

} // namespace lookout
