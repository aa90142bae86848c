#include "scannermanager/common/DeviceInterface.h"

#include <memory>
#include <mutex>

#include "scannermanager/common/TCPInterface.h"

namespace scannermanager {

namespace {
std::mutex g_slotMutex;
std::shared_ptr<TCPInterface> g_slot;
} // namespace

DeviceInterface::DeviceInterface() {
    std::lock_guard<std::mutex> lock(g_slotMutex);
    g_slot.reset();
}

int DeviceInterface::attach(const char *uri) {
    std::lock_guard<std::mutex> lock(g_slotMutex);
    if (g_slot || uri == nullptr)
        return -1;
    auto iface = CommInterfaceFactory::interfaceForUri(uri);
    if (!iface)
        return -1;
    g_slot = std::move(iface);
    return 0;
}

int DeviceInterface::detach() {
    std::lock_guard<std::mutex> lock(g_slotMutex);
    g_slot.reset();
    return 0;
}

int DeviceInterface::getAddress(char *host, uint32_t * /*locationId*/) {
    std::lock_guard<std::mutex> lock(g_slotMutex);
    if (!g_slot)
        return -1;
    return g_slot->getip(host);
}

} // namespace scannermanager
