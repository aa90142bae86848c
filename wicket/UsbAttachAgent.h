// Watches the USB bus for attached scanners (those already there included)
// and starts a push-scan instance for each supported one, ending the
// instance that still serves the same device first.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/usb/usb.h"

namespace wicket {

class UsbAttachAgent {
public:
    explicit UsbAttachAgent(std::string summoProgram);
    ~UsbAttachAgent();

    // False when the bus cannot be watched.
    bool startListeningUSBDevices();
    void stopListeningUSBDevices();

    // Handles the attached devices that arrived since the last call;
    // waits at most timeoutMs for one. Runs on the agent's main thread.
    void runOnce(int timeoutMs);

    // The first-match handler: every supported device gets its instance.
    // The instances are ended and started in order on a thread of their
    // own, so that an instance slow to end never holds up the main loop.
    void DeviceAttach(const std::vector<platform::usb::DeviceInfo> &devices);

private:
    void launcherLoop();
    void startInstance(const std::vector<std::string> &args);

    std::string m_program;
    std::unique_ptr<platform::usb::Context> m_context;
    int m_registration = 0;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<platform::usb::DeviceInfo> m_pending;

    // Instances to (re)start, by their arguments; the launcher thread.
    std::mutex m_launchMutex;
    std::condition_variable m_launchWake;
    std::deque<std::vector<std::string>> m_launches;
    std::atomic<bool> m_stopping{false};
    std::thread m_launcher;
};

} // namespace wicket
