// A network scanner's communication interface: its address and port and an
// unopened stream pair for them. Nothing connects here.
#pragma once

#include <memory>
#include <string>

namespace scannermanager {

// One end of a stream pair to host:port; created, never opened.
struct NetStream {
    enum Direction { Input, Output } direction;
    std::string host;
    int port;
};

// Makes the streams of a pair for host:port, only those whose pointers are
// given. False (no streams) for an empty host, a port outside 1..65535 or two
// null pointers.
bool qNetworkAdditions_getStreamsToHostNamed(const std::string &host, int port, std::shared_ptr<NetStream> *input,
                                             std::shared_ptr<NetStream> *output);

class TCPInterface {
public:
    // A new interface whose streams could be created, or null.
    static std::shared_ptr<TCPInterface> interfaceForIpAddress(const std::string &address, int port);

    TCPInterface(std::string address, int port) : m_address(std::move(address)), m_port(port) {}

    bool createStreams();
    // Copies the address text into buf (kHostBufferSize bytes, terminated); 0.
    int getip(char *buf) const;

    const std::string &address() const { return m_address; }
    int port() const { return m_port; }

private:
    std::string m_address;
    int m_port;
    std::shared_ptr<NetStream> m_input, m_output;
};

class CommInterfaceFactory {
public:
    // "net://ADDRESS:PORT" gives a TCPInterface; anything else null (USB
    // devices are never reached through a communication interface).
    static std::shared_ptr<TCPInterface> interfaceForUri(const std::string &uri);
};

} // namespace scannermanager
