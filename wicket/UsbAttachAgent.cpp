#include "UsbAttachAgent.h"

#include <cstdio>
#include <cstring>

#include "SummoInstances.h"
#include "scannermanager/ScanLog.h"
#include "scannermanager/ScannerModelTable.h"

namespace wicket {

using scannermanager::smLog;

UsbAttachAgent::UsbAttachAgent(std::string summoProgram) : m_program(std::move(summoProgram)) {}
UsbAttachAgent::~UsbAttachAgent() { stopListeningUSBDevices(); }

bool UsbAttachAgent::startListeningUSBDevices() {
    smLog("%s", "startListeningUSBDevices");
    if (platform::usb::createContext(m_context) != platform::usb::Error::Success || !m_context)
        return false;
    if (!m_launcher.joinable()) {
        m_stopping = false;
        m_launcher = std::thread([this] { launcherLoop(); });
    }
    // Devices already attached arrive first, then every new one.
    m_registration = m_context->addHotplugCallback(
        [this](platform::usb::HotplugEvent event, const platform::usb::DeviceInfo &info) {
            if (event != platform::usb::HotplugEvent::Arrived)
                return;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pending.push_back(info);
            m_arrived.notify_one();
        },
        true);
    return m_registration > 0;
}

void UsbAttachAgent::stopListeningUSBDevices() {
    if (m_launcher.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_launchMutex);
            m_stopping = true;
        }
        m_launchWake.notify_all();
        m_launcher.join();
    }
    if (!m_context)
        return;
    smLog("%s", "stopListeningUSBDevices");
    if (m_registration > 0)
        m_context->removeHotplugCallback(m_registration);
    m_registration = 0;
    m_context.reset();
}

void UsbAttachAgent::runOnce(int timeoutMs) {
    std::vector<platform::usb::DeviceInfo> batch;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !m_pending.empty(); });
        batch.assign(m_pending.begin(), m_pending.end());
        m_pending.clear();
    }
    if (!batch.empty())
        DeviceAttach(batch);
}

void UsbAttachAgent::DeviceAttach(const std::vector<platform::usb::DeviceInfo> &devices) {
    smLog("%s", "DeviceAttach");
    for (const auto &d : devices) {
        if (!scannermanager::isSupportedDevice(d.productId, d.vendorId))
            continue;
        const std::vector<std::string> args = launchArguments(d.productId, d.vendorId, d.locationId);
        smLog("argumentsArray:(%s, %s, %s)\n", args[0].c_str(), args[1].c_str(), args[2].c_str());
        {
            std::lock_guard<std::mutex> lock(m_launchMutex);
            m_launches.push_back(args);
        }
        m_launchWake.notify_one();
    }
}

void UsbAttachAgent::launcherLoop() {
    for (;;) {
        std::vector<std::string> args;
        {
            std::unique_lock<std::mutex> lock(m_launchMutex);
            m_launchWake.wait(lock, [this] { return m_stopping || !m_launches.empty(); });
            if (m_stopping)
                return;
            args = std::move(m_launches.front());
            m_launches.pop_front();
        }
        startInstance(args);
    }
}

void UsbAttachAgent::startInstance(const std::vector<std::string> &args) {
    // The instance still serving this device goes first.
    for (pid_t pid : findInstances(m_program, args)) {
        if (!endInstance(pid, m_program, args, 5000, &m_stopping)) {
            smLog("summoner %d did not end", int(pid));
            if (m_stopping)
                return;
        }
    }
    const int error = launch(m_program, args);
    smLog("monitor a  summoner in%s", m_program.c_str());
    if (error != 0)
        smLog("%s", std::strerror(error));
}

} // namespace wicket
