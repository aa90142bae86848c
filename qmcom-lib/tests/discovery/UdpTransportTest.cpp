// The UDP connection over loopback: argument and state checks, and datagrams both
// ways, from the peer and from another sender.
#include "qmcom.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// A plain loopback UDP socket on a port of the system's choice.
struct Peer {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    Peer()
    {
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        timeval tv{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Peer() { close(fd); }
    uint16_t port() const { return ntohs(addr.sin_port); }
    std::string recv(sockaddr_in* from = nullptr)
    {
        char buf[70000];
        sockaddr_in f{};
        socklen_t len = sizeof f;
        long n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&f), &len);
        if (from) *from = f;
        return n > 0 ? std::string(buf, size_t(n)) : std::string();
    }
    void sendTo(const sockaddr_in& to, const std::string& data)
    {
        sendto(fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
};

struct Handle {
    IO_HANDLE h = IO_UDP_Create(nullptr);
    ~Handle()
    {
        IO_UDP_Deinit(h);
        IO_UDP_Delete(h);
    }
};

TEST(UdpTransport, InitChecks)
{
    Handle u;
    ASSERT_NE(u.h, nullptr);
    uint32_t max = 77;
    EXPECT_EQ(IO_UDP_GetMaxMsgSize(u.h, &max), QM_NotInitialized);
    EXPECT_EQ(max, 0u);
    EXPECT_EQ(IO_UDP_Deinit(u.h), QM_NotInitialized);
    struct Case {
        const char* ip;
        QMCOMError rc;
    } cases[] = {{nullptr, QM_NullPointer}, {"", QM_EmptyString}, {"localhost", QM_InvalidIPAddress},
                 {"10.0.0.300", QM_InvalidIPAddress}};
    for (const Case& c : cases) EXPECT_EQ(IO_UDP_Init(u.h, c.ip, 9), c.rc) << (c.ip ? c.ip : "null");
    for (const char* ip : {"127.0.0.1", "::1"}) {
        EXPECT_EQ(IO_UDP_Init(u.h, ip, 9), QM_Success) << ip;
        EXPECT_EQ(IO_UDP_Init(u.h, ip, 9), QM_AlreadyInitialized);
        EXPECT_EQ(IO_UDP_Deinit(u.h), QM_Success);
    }
    EXPECT_EQ(IO_UDP_Init(nullptr, "127.0.0.1", 9), QM_InvalidHandle);
    EXPECT_EQ(IO_UDP_Sync_Send(nullptr, 1, 1, "x"), QM_InvalidHandle);
}

TEST(UdpTransport, SendSizeLimits)
{
    Peer peer;
    Handle u;
    char x = 'x';
    EXPECT_EQ(IO_UDP_Sync_Send(u.h, 100, 1, &x), QM_NotInitialized);
    ASSERT_EQ(IO_UDP_Init(u.h, "127.0.0.1", peer.port()), QM_Success);
    uint32_t max = 0;
    ASSERT_EQ(IO_UDP_GetMaxMsgSize(u.h, &max), QM_Success);
    ASSERT_GT(max, 0u);
    EXPECT_LE(max, 65507u);  // never more than one IPv4 datagram can carry
    EXPECT_EQ(IO_UDP_Sync_Send(u.h, 100, 0, nullptr), QM_InvalidDataSize);
    EXPECT_EQ(IO_UDP_Sync_Send(u.h, 100, 1, nullptr), QM_NullPointer);
    std::vector<char> big(max + 1, 'b');
    EXPECT_EQ(IO_UDP_Sync_Send(u.h, 1000, max + 1, big.data()), QM_ExceedUDPLimit);
    ASSERT_EQ(IO_UDP_Sync_Send(u.h, 3000, max, big.data()), QM_Success);
    EXPECT_EQ(peer.recv().size(), max);
}

TEST(UdpTransport, DatagramsBothWaysFromAnySender)
{
    Peer peer, stranger;
    Handle u;
    ASSERT_EQ(IO_UDP_Init(u.h, "127.0.0.1", peer.port()), QM_Success);
    ASSERT_EQ(IO_UDP_Sync_Send(u.h, 2000, 5, "hello"), QM_Success);
    sockaddr_in lib{};
    EXPECT_EQ(peer.recv(&lib), "hello");

    peer.sendTo(lib, "from peer");
    uint32_t size = 0;
    char* data = nullptr;
    ASSERT_EQ(IO_UDP_Sync_Recv(u.h, 3000, &size, &data), QM_Success);
    EXPECT_EQ(std::string(data, size), "from peer");
    QMCOM_Free(data);

    stranger.sendTo(lib, "from elsewhere");
    ASSERT_EQ(IO_UDP_Sync_Recv(u.h, 3000, &size, &data), QM_Success);
    EXPECT_EQ(std::string(data, size), "from elsewhere");
    QMCOM_Free(data);
}

struct Calls {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<uint32_t, std::string>> got;  // UID, data or "sent:N"
    static void sent(ProtocolType, uint32_t uid, QMCOMError e, uint32_t n, void* u)
    {
        auto* c = static_cast<Calls*>(u);
        std::lock_guard<std::mutex> g(c->m);
        c->got.push_back({uid, e ? "error" : "sent:" + std::to_string(n)});
        c->cv.notify_all();
    }
    static void received(ProtocolType, uint32_t uid, QMCOMError e, uint32_t n, const char* data, void* u)
    {
        auto* c = static_cast<Calls*>(u);
        std::lock_guard<std::mutex> g(c->m);
        c->got.push_back({uid, e ? "error" : std::string(data, n)});
        c->cv.notify_all();
    }
    bool waitFor(size_t n)
    {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, std::chrono::seconds(5), [&] { return got.size() >= n; });
    }
};

TEST(UdpTransport, AsyncCallsAndTheirIds)
{
    Peer peer;
    Handle u;
    Calls calls;
    uint32_t uid = 0;
    EXPECT_EQ(IO_UDP_Async_Send(u.h, 1000, 1, "x", nullptr, &calls, &uid), QM_NullCallbackPointer);
    EXPECT_EQ(uid, 1u);  // a fresh id even for a refused request
    EXPECT_EQ(IO_UDP_Async_Recv(u.h, 1000, &Calls::received, &calls, &uid), QM_NotInitialized);
    EXPECT_EQ(uid, 2u);
    ASSERT_EQ(IO_UDP_Init(u.h, "127.0.0.1", peer.port()), QM_Success);
    uint32_t sendUid = 0, recvUid = 0;
    ASSERT_EQ(IO_UDP_Async_Send(u.h, 2000, 4, "ping", &Calls::sent, &calls, &sendUid), QM_Success);
    sockaddr_in lib{};
    EXPECT_EQ(peer.recv(&lib), "ping");
    ASSERT_TRUE(calls.waitFor(1));
    ASSERT_EQ(IO_UDP_Async_Recv(u.h, 3000, &Calls::received, &calls, &recvUid), QM_Success);
    peer.sendTo(lib, "pong");
    ASSERT_TRUE(calls.waitFor(2));
    std::lock_guard<std::mutex> g(calls.m);
    EXPECT_EQ(calls.got[0], std::make_pair(sendUid, std::string("sent:4")));
    EXPECT_EQ(calls.got[1], std::make_pair(recvUid, std::string("pong")));
}

}  // namespace
