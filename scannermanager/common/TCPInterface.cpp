#include "scannermanager/common/TCPInterface.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "scannermanager/common/DeviceUri.h"

namespace scannermanager {

bool qNetworkAdditions_getStreamsToHostNamed(const std::string &host, int port, std::shared_ptr<NetStream> *input,
                                             std::shared_ptr<NetStream> *output) {
    if (host.empty() || port < 1 || port > 65535 || (input == nullptr && output == nullptr))
        return false;
    if (input != nullptr)
        *input = std::make_shared<NetStream>(NetStream{NetStream::Input, host, port});
    if (output != nullptr)
        *output = std::make_shared<NetStream>(NetStream{NetStream::Output, host, port});
    return true;
}

std::shared_ptr<TCPInterface> TCPInterface::interfaceForIpAddress(const std::string &address, int port) {
    auto iface = std::make_shared<TCPInterface>(address, port);
    if (!iface->createStreams())
        return nullptr;
    return iface;
}

bool TCPInterface::createStreams() {
    if (m_address.empty())
        return false;
    std::shared_ptr<NetStream> in, out;
    if (qNetworkAdditions_getStreamsToHostNamed(m_address, m_port, &in, &out) && in && out) {
        m_input = std::move(in);
        m_output = std::move(out);
        return true;
    }
    m_input.reset();
    m_output.reset();
    return false;
}

int TCPInterface::getip(char *buf) const {
    if (buf == nullptr)
        return 0;
    const size_t n = std::min(m_address.size(), size_t(kHostBufferSize - 1));
    std::memcpy(buf, m_address.data(), n);
    buf[n] = '\0';
    return 0;
}

std::shared_ptr<TCPInterface> CommInterfaceFactory::interfaceForUri(const std::string &uri) {
    if (uri.rfind("net://", 0) != 0)
        return nullptr;
    // "net://A:P" split at '/' gives "net:", "" and "A:P".
    std::vector<std::string> pieces;
    size_t pos = 0;
    for (;;) {
        const size_t slash = uri.find('/', pos);
        pieces.push_back(uri.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos));
        if (slash == std::string::npos)
            break;
        pos = slash + 1;
    }
    if (pieces.size() != 3)
        return nullptr;
    const std::string &hostPort = pieces[2];
    const size_t colon = hostPort.rfind(':');
    if (colon == std::string::npos)
        return nullptr;
    const int port = std::atoi(hostPort.c_str() + colon + 1);
    return TCPInterface::interfaceForIpAddress(hostPort.substr(0, colon), port);
}

} // namespace scannermanager
