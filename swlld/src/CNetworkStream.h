// CNetworkStream: the scanner's TCP stream (port 9200), with bounded
// connection tries, IPv6 link-local scopes and a look-up of a moved device
// by its MAC address.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "ITStream.h"

namespace swlld {

// Timing of one time-limited connect: see socket_connect.
struct ConnectPlan {
    int limitSec;      // L
    int timeoutSec;    // socket send/receive timeout while connecting
    int timeoutUsec;
    int pauseMs;       // P
    int tries;         // N
    bool failAtOnce;   // L == 0
};
ConnectPlan MakeConnectPlan(int timeoutMs);

class CNetworkStream : public ITStream {
public:
    CNetworkStream();
    ~CNetworkStream() override;

    int Open(LLDDeviceInfo *info) override;
    int Close() override;
    int ReadDataToBuffer(uint8_t *buffer, uint32_t length, uint32_t *done) override;
    int WriteDataFromBuffer(const uint8_t *buffer, uint32_t length, uint32_t *done) override;
    int Read(uint8_t *buffer, uint32_t length) override;
    int Write(const uint8_t *buffer, uint32_t length) override;
    int SetMFPTimeOut(uint32_t seconds) override;
    int ReadReply(uint8_t *buffer, uint32_t length, uint32_t *done) override;
    void Interrupt() override;

    // Asks the device at info->DeviceAddr for its model name by SLP; 1 when
    // one arrived (then in DeviceName), else 0.
    int GetDeviceName(LLDDeviceInfo *info);

    // Port used by Open (9200); tests of a simulator on loopback may change it.
    void SetPortForTest(const std::string &port) { m_port = port; }
    // Port of the SLP question in GetDeviceName (427).
    void SetSlpPortForTest(const std::string &port) { m_slpPort = port; }

    int tcp_connect(const char *host, const char *port);
    static int socket_connect(int fd, const sockaddr *addr, socklen_t len, int timeoutMs);
    static int getIPv6ScopeId(uint32_t ids[16]);
    int GetDeviceNewIP(LLDDeviceInfo *info);

    int socket() const { return m_socket; }

private:
    void ForgetPeer();
    void SetTimeouts(int fd, int sec, int usec);

    std::atomic<uint32_t> m_timeout{120000};
    std::atomic<bool> m_interrupted{false};
    uint32_t m_rcvApplied = UINT32_MAX, m_sndApplied = UINT32_MAX;
    sockaddr_storage m_peer{};
    socklen_t m_peerLen = 0;
    bool m_peerKept = false;
    int m_socket = -1;
    std::string m_port = "9200";
    std::string m_slpPort = "427";
};

} // namespace swlld
