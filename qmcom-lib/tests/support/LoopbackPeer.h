// Loopback TCP peers with fixed behaviours, on a port chosen by the system.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <cstdint>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <poll.h>
#include <mutex>
#include <string>
#include <vector>

enum class PeerKind {
    Echo,        // sends back every byte it gets
    Silent,      // reads and discards, never answers
    NeverReads,  // accepts and never reads (tiny receive buffer)
    CloseAfter,  // answers the first message with "bye" and closes
    Reset,       // closes with a reset as soon as it gets a byte
    Gated,       // reads nothing until OpenGate(), then keeps every byte (Recorded())
};

class LoopbackPeer {
public:
    explicit LoopbackPeer(PeerKind kind) : m_kind(kind)
    {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (kind == PeerKind::NeverReads || kind == PeerKind::Gated) {
            int small = 4096;
            setsockopt(m_listen, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(m_listen, 8);
        socklen_t len = sizeof a;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~LoopbackPeer()
    {
        m_stop = true;
        m_thread.join();
        close(m_listen);
    }
    uint16_t Port() const { return m_port; }
    uint64_t Received() const { return m_received.load(); }
    void OpenGate() { m_gateOpen = true; }
    std::string Recorded()
    {
        std::lock_guard<std::mutex> g(m_recordLock);
        return m_record;
    }

private:
    bool Readable(int fd)
    {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, 20) > 0;
    }

    void Run()
    {
        std::vector<int> clients;
        char buf[65536];
        while (!m_stop) {
            if (Readable(m_listen)) {
                int c = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    int one = 1;
                    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    clients.push_back(c);
                }
            }
            for (auto it = clients.begin(); it != clients.end();) {
                int c = *it;
                bool closed = m_kind == PeerKind::NeverReads || (m_kind == PeerKind::Gated && !m_gateOpen);
                if (closed || !Readable(c)) {
                    ++it;
                    continue;
                }
                ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0) {
                    close(c);
                    it = clients.erase(it);
                    continue;
                }
                m_received += static_cast<uint64_t>(n);
                bool drop = false;
                switch (m_kind) {
                case PeerKind::Echo: {
                    ssize_t off = 0;
                    while (off < n) {
                        ssize_t w = send(c, buf + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
                        if (w <= 0) break;
                        off += w;
                    }
                    break;
                }
                case PeerKind::Gated: {
                    // Drain what keeps coming through the small window before the next pass.
                    std::lock_guard<std::mutex> g(m_recordLock);
                    m_record.append(buf, static_cast<size_t>(n));
                    for (int more = 0; more < 1024; ++more) {
                        pollfd p{c, POLLIN, 0};
                        if (poll(&p, 1, 5) <= 0) break;
                        ssize_t k = recv(c, buf, sizeof buf, MSG_DONTWAIT);
                        if (k <= 0) break;
                        m_received += static_cast<uint64_t>(k);
                        m_record.append(buf, static_cast<size_t>(k));
                    }
                    break;
                }
                case PeerKind::CloseAfter:
                    send(c, "bye", 3, MSG_NOSIGNAL);
                    drop = true;
                    break;
                case PeerKind::Reset: {
                    linger l{1, 0};
                    setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                    drop = true;
                    break;
                }
                default:
                    break;
                }
                if (drop) {
                    close(c);
                    it = clients.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (int c : clients) close(c);
    }

    PeerKind m_kind;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_received{0};
    std::atomic<bool> m_gateOpen{false};
    std::mutex m_recordLock;
    std::string m_record;
    std::thread m_thread;
};
