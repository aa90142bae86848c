// Command round trips of the engine over TCP on loopback, against the floor
// of plain blocking sockets with TCP_NODELAY measured in the same run.
// Prints both rates and their ratio (goal: engine >= 0.5 x floor).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "A3Link.h"
#include "A3Protocol.h"
#include "CNetworkStream.h"
#include "LLDLog.h"

namespace {

using Clock = std::chrono::steady_clock;

// A device that answers every 12-byte command with a 12-byte reply.
class EchoDevice {
public:
    EchoDevice() {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(m_listen, 4);
        socklen_t l = sizeof a;
        getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &l);
        port = ntohs(a.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~EchoDevice() {
        shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        close(m_listen);
    }
    int port = 0;

private:
    void Serve() {
        for (;;) {
            int c = accept(m_listen, nullptr, nullptr);
            if (c < 0)
                return;
            int one = 1;
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            uint8_t cmd[12], reply[12];
            swlld::a3::A3CommandHeader h;
            h.Direction = swlld::a3::kDirDevice;
            swlld::a3::EncodeHeader(h, reply);
            for (;;) {
                size_t got = 0;
                while (got < sizeof cmd) {
                    ssize_t n = recv(c, cmd + got, sizeof cmd - got, 0);
                    if (n <= 0)
                        break;
                    got += size_t(n);
                }
                if (got < sizeof cmd || send(c, reply, sizeof reply, MSG_NOSIGNAL) != sizeof reply)
                    break;
            }
            close(c);
        }
    }
    int m_listen;
    std::thread m_thread;
};

double RawRate(int port, double seconds) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    uint8_t cmd[12] = {}, reply[12];
    long count = 0;
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    auto t0 = Clock::now();
    while (Clock::now() < end) {
        send(fd, cmd, sizeof cmd, 0);
        size_t got = 0;
        while (got < sizeof reply) {
            ssize_t n = recv(fd, reply + got, sizeof reply - got, 0);
            if (n <= 0)
                break;
            got += size_t(n);
        }
        ++count;
    }
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    close(fd);
    return count / s;
}

double EngineRate(int port, double seconds) {
    swlld::CNetworkStream stream;
    stream.SetPortForTest(std::to_string(port));
    LLDDeviceInfo info{};
    std::strcpy(info.DeviceAddr, "127.0.0.1");
    if (stream.Open(&info) != 0)
        return 0;
    swlld::A3Link link(&stream);
    long count = 0;
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    auto t0 = Clock::now();
    while (Clock::now() < end) {
        if (link.CommandResponse(swlld::a3::kResetTimeOut) != 0)
            break;
        ++count;
    }
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    stream.Close();
    return count / s;
}

} // namespace

int main() {
    // The engine traces every exchange; measure the exchange, not syslog.
    swlld::SetLLDLog(0, nullptr);
    EchoDevice device;
    double raw = RawRate(device.port, 2.0);
    double engine = EngineRate(device.port, 2.0);
    std::printf("floor (blocking sockets, TCP_NODELAY): %.0f round trips/s\n", raw);
    std::printf("engine (A3 command with reply):        %.0f round trips/s\n", engine);
    std::printf("ratio engine/floor: %.2f (goal >= 0.50)\n", raw > 0 ? engine / raw : 0.0);
    return 0;
}
