#include "scannermanager/common/DeviceManager.h"

#include <cstring>

namespace scannermanager {

DeviceManager::~DeviceManager() {
    delete m_usb;
    if (m_net != m_usb)
        delete m_net;
}

int DeviceManager::setDevice(int isNetwork, Device *device) {
    Device *&place = isNetwork == 0 ? m_usb : m_net;
    if (place != device) {
        if (m_current == place)
            m_current = nullptr;
        Device *other = isNetwork == 0 ? m_net : m_usb;
        if (place != other)
            delete place;
        place = device;
    }
    return 0;
}

int DeviceManager::attach(const char *uri) {
    if (uri == nullptr)
        return -1;
    m_current = std::strncmp(uri, "usb://", 6) == 0 ? m_usb : m_net;
    if (m_current == nullptr)
        return -1;
    return m_current->attach(uri);
}

int DeviceManager::detach() { return m_current ? m_current->detach() : -1; }

int DeviceManager::getAddress(char *host, uint32_t *locationId) {
    return m_current ? m_current->getAddress(host, locationId) : -1;
}

} // namespace scannermanager
