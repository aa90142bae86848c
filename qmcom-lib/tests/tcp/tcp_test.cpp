// TCP transport and top layer against loopback peers; the ACL exchange against a
// scripted peer that answers with hand-written bytes.
#include "acl/acl_test_env.h"
#include "support/LoopbackPeer.h"

#include "qmcom.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string Unhex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::string ToHex(const std::string& bytes)
{
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// Accepts connections, reads `expect` bytes of each, records them and answers `reply`.
class ScriptedPeer {
public:
    ScriptedPeer(size_t expect, std::string reply) : m_expect(expect), m_reply(std::move(reply))
    {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(m_listen, 4);
        socklen_t len = sizeof a;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~ScriptedPeer()
    {
        m_stop = true;
        m_thread.join();
        close(m_listen);
    }
    uint16_t Port() const { return m_port; }
    int Connections() const { return m_connections.load(); }
    std::string Request()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return m_request;
    }

private:
    void Run()
    {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            int c = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            ++m_connections;
            std::string got;
            char buf[4096];
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (got.size() < m_expect && std::chrono::steady_clock::now() < until) {
                pollfd q{c, POLLIN, 0};
                if (poll(&q, 1, 20) <= 0) continue;
                ssize_t n = recv(c, buf, std::min(sizeof buf, m_expect - got.size()), 0);
                if (n <= 0) break;
                got.append(buf, static_cast<size_t>(n));
            }
            m_request = got;
            send(c, m_reply.data(), m_reply.size(), MSG_NOSIGNAL);
            // Keep the connection until the client closes it.
            while (!m_stop) {
                pollfd q{c, POLLIN, 0};
                if (poll(&q, 1, 20) > 0 && recv(c, buf, sizeof buf, 0) <= 0) break;
            }
            close(c);
        }
    }

    size_t m_expect;
    std::string m_reply;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::string m_request;
};

uint16_t ClosedPort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

TEST(TcpTransport, ChecksAndLifecycle)
{
    IO_HANDLE h = IO_TCP_Create(nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(IO_TCP_Deinit(h), QM_NotInitialized);
    EXPECT_EQ(IO_TCP_Init(h, 0), QM_InvalidDataSize);
    ASSERT_EQ(IO_TCP_Init(h, 64), QM_Success);
    EXPECT_EQ(IO_TCP_Init(h, 64), QM_AlreadyInitialized);
    EXPECT_EQ(IO_TCP_Connect(h, "10.0.0.256", 9, 100), QM_InvalidIPAddress);
    EXPECT_EQ(IO_TCP_Connect(h, "", 9, 100), QM_EmptyString);
    EXPECT_EQ(IO_TCP_Connect(h, nullptr, 9, 100), QM_NullPointer);
    EXPECT_EQ(IO_TCP_Connect(h, "127.0.0.1", ClosedPort(), 300), QM_ConnectServerFailed);

    LoopbackPeer echo(PeerKind::Echo);
    ASSERT_EQ(IO_TCP_Connect(h, "127.0.0.1", echo.Port(), 1000), QM_Success);
    uint32_t size = 65;
    char* data = nullptr;
    EXPECT_EQ(IO_TCP_Sync_Recv(h, 10, &size, &data), QM_SizeTooLong);
    uint32_t uid = 0, uid2 = 0;
    EXPECT_EQ(IO_TCP_Async_Send(h, 100, 0, "x", [](ProtocolType, uint32_t, QMCOMError, uint32_t, void*) {}, nullptr,
                                &uid),
              QM_InvalidDataSize);
    EXPECT_EQ(IO_TCP_Async_Send(h, 100, 0, "x", [](ProtocolType, uint32_t, QMCOMError, uint32_t, void*) {}, nullptr,
                                &uid2),
              QM_InvalidDataSize);
    EXPECT_GT(uid, 0u);
    EXPECT_EQ(uid2, uid + 1) << "a rejected request still uses up a UID";
    EXPECT_EQ(IO_TCP_Sync_Send(h, 100, 0, "x"), QM_InvalidDataSize);
    EXPECT_EQ(IO_TCP_Sync_Send(h, 100, 3, nullptr), QM_NullPointer);

    ASSERT_EQ(IO_TCP_Sync_Send(h, 1000, 10, "0123456789"), QM_Success);
    size = 10;
    ASSERT_EQ(IO_TCP_Sync_Recv(h, 1000, &size, &data), QM_Success);
    EXPECT_EQ(std::string(data, size), "0123456789");
    QMCOM_Free(data);

    EXPECT_EQ(IO_TCP_Disconnect(h), QM_Success);
    EXPECT_EQ(IO_TCP_Sync_Send(h, 100, 1, "x"), QM_PostIORequstFailed);
    EXPECT_EQ(IO_TCP_Deinit(h), QM_Success);
    EXPECT_EQ(IO_TCP_Disconnect(h), QM_NotInitialized);
    EXPECT_EQ(IO_TCP_Delete(h), QM_Success);

    data = reinterpret_cast<char*>(&size);
    EXPECT_EQ(IO_TCP_Sync_Recv(nullptr, 10, &size, &data), QM_InvalidHandle);
    EXPECT_EQ(data, nullptr);
}

TEST(TcpTopLayer, ConnectSendReceive)
{
    LoopbackPeer echo(PeerKind::Echo);
    QMCOMError err = 99;
    TL_HANDLE h = TL_TCP_Connect("127.0.0.1", echo.Port(), 1000, &err);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(err, QM_Success);
    char text[] = "ping-pong";
    _QM_Packet_st out{9, text};
    ASSERT_EQ(TL_TCP_Sync_Send(h, 1000, &out), QM_Success);
    // Size 0: everything that arrives within the time-out.
    _QM_Packet_st in{0, nullptr};
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(TL_TCP_Sync_Recv(h, 300, &in), QM_Success);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    uint32_t n = in.iSize;
    char* d = in.pData;
    EXPECT_EQ(std::string(d, n), "ping-pong");
    QMCOM_Free(d);
    EXPECT_EQ(TL_TCP_Sync_Send(h, 100, nullptr), QM_NullPointer);
    EXPECT_EQ(TL_TCP_Sync_Send(nullptr, 100, &out), QM_InvalidHandle);
    EXPECT_EQ(TL_TCP_Disconnect(h), QM_Success);
    EXPECT_EQ(TL_TCP_Disconnect(nullptr), QM_InvalidHandle);

    EXPECT_EQ(TL_TCP_Connect("127.0.0.1", ClosedPort(), 300, nullptr), nullptr);
    err = 99;
    EXPECT_EQ(TL_TCP_Connect("127.0.0.1", ClosedPort(), 300, &err), nullptr);
    EXPECT_EQ(err, QM_ConnectServerFailed);
}

TEST(TcpTopLayer, AsynchronousSendAndReceive)
{
    LoopbackPeer echo(PeerKind::Echo);
    TL_HANDLE h = TL_TCP_Connect("127.0.0.1", echo.Port(), 1000, nullptr);
    ASSERT_NE(h, nullptr);
    struct Seen {
        std::atomic<int> sends{0};
        std::atomic<int> recvs{0};
        std::atomic<uint32_t> sent{0};
        std::string data;
        std::atomic<QMCOMError> recvError{99};
    } seen;
    auto onSend = [](ProtocolType p, uint32_t, QMCOMError e, uint32_t n, void* user) {
        auto* s = static_cast<Seen*>(user);
        if (p == ProtocolType_TCP && e == QM_Success) s->sent = n;
        ++s->sends;
    };
    auto onRecv = [](ProtocolType, uint32_t, QMCOMError e, uint32_t n, const char* d, void* user) {
        auto* s = static_cast<Seen*>(user);
        if (e == QM_Success) s->data.assign(d, n);
        s->recvError = e;
        ++s->recvs;
    };
    char text[] = "async!";
    _QM_Packet_st out{6, text};
    ASSERT_EQ(TL_TCP_Async_Send(h, 1000, &out, onSend, &seen), QM_Success);
    ASSERT_EQ(TL_TCP_Async_Recv(h, 1000, 6, onRecv, &seen), QM_Success);
    EXPECT_EQ(TL_TCP_Async_Recv(h, 1000, 6, nullptr, &seen), QM_NullCallbackPointer);
    for (int i = 0; i < 300 && (seen.sends == 0 || seen.recvs == 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(seen.sends.load(), 1);
    EXPECT_EQ(seen.sent.load(), 6u);
    EXPECT_EQ(seen.recvs.load(), 1);
    EXPECT_EQ(seen.recvError.load(), QM_Success);
    EXPECT_EQ(seen.data, "async!");
    EXPECT_EQ(TL_TCP_Disconnect(h), QM_Success);
}

TEST(TcpTopLayer, Transfer)
{
    LoopbackPeer echo(PeerKind::Echo);
    char text[] = "abc";
    struct {
        const char* name;
        bool send;
        uint32_t sendSize;
        bool recv;
        QMCOMError expected;
        std::string received;
    } cases[] = {
        {"send and receive", true, 3, true, QM_Success, "abc"},
        {"empty send is skipped, receive waits and finds nothing", true, 0, true, QM_NoData, ""},
        {"connect only", false, 0, false, QM_Success, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        _QM_Packet_st out{c.sendSize, text};
        _QM_Packet_st in{c.sendSize, nullptr};
        QMCOMError e = TL_TCP_Transfer("127.0.0.1", echo.Port(), 300, c.send ? &out : nullptr, c.recv ? &in : nullptr);
        EXPECT_EQ(e, c.expected);
        uint32_t n = in.iSize;
        char* d = in.pData;
        if (e == QM_Success && c.recv) {
            EXPECT_EQ(std::string(d, n), c.received);
        }
        QMCOM_Free(d);
    }
    EXPECT_EQ(TL_TCP_Transfer("127.0.0.1", ClosedPort(), 300, nullptr, nullptr), QM_ConnectServerFailed);
}

class AclOverTcp : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        LoadAclTestSettings();
        ASSERT_EQ(LoadAclTestProducts(KELMAR_ACL_FIXTURES), QM_Success);
    }
};

const std::string kUel = "1b252d313233343558";
const std::string kPjl = "40504a4c20454e544552204c414e47554147453d41434c0d0a";

TEST_F(AclOverTcp, Exchanges)
{
    struct {
        const char* name;
        PRINTER_ACL_CMD_TYPE kind;
        std::string payload;
        std::string requestHex;  // what the printer must receive
        std::string replyHex;    // what it answers
        QMCOMError expected;
        std::string info;  // the stand-in module's text
    } cases[] = {
        {"kind 4: u16 length, enciphered data", 4, "",
         kUel + kPjl + "00aca0040010" + "00000000000000000000" + kUel,
         "00aca0040001000900000000000000" "00" "532bda5dc3d4080fb4", QM_Success, "kind=4 data=68656c6c"},
        {"kind 6: u32 length", 6, "hello acl",
         kUel + kPjl + "00aca0060010" + "00000000000000000000" + "532bda5dc3d4080fb4" + kUel,
         "00aca00600010000000900000000" "0000" "532bda5dc3d4080fb4", QM_Success, "kind=6 data=68656c6c"},
        {"kind 11: the head is the reply", 11, "",
         kUel + kPjl + "00aca00b0010" + "00000000000000000000" + kUel,
         "00aca00b0001ffff0000000000000000", QM_Success, "kind=11 data=00aca00b"},
        {"kind 2: no data announced, head parsed", 2, "",
         kUel + kPjl + "00aca0020010" + "00000000000000000000" + kUel,
         "12aca0020001000000000000000000ff", QM_Success, "kind=2 data=12aca002"},
        {"kind 10: result word set", 10, "4",
         "", "00aca00a000100000000000000000000", QM_Success, ""},
        {"kind 10: result word zero", 10, "",
         kUel + kPjl + "00aca00a0010" + "00000000000000000000" + kUel,
         "00aca00a000000000000000000000000", QM_Failure, ""},
        {"kind 12: module cannot parse", 12, "",
         kUel + kPjl + "00aca00c0010" + "00000000000000000000" + kUel,
         "00aca00c000100000000000000000000", QM_ParseACLFailed, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        size_t requestSize = 59 + c.payload.size();
        ScriptedPeer peer(requestSize, Unhex(c.replyHex));
        std::string payload = c.payload;
        _QM_Packet_st data{static_cast<uint32_t>(payload.size()), payload.empty() ? nullptr : payload.data()};
        char marker = 'm';
        _QM_Packet_st info{1, &marker};
        QMCOMError e = TL_TCP_Get_ACL_Info("ACL-Test", c.kind, 1000, "127.0.0.1", peer.Port(), &data, &info);
        EXPECT_EQ(e, c.expected);
        if (!c.requestHex.empty()) {
            EXPECT_EQ(ToHex(peer.Request()), c.requestHex);
        }
        uint32_t n = info.iSize;
        char* d = info.pData;
        if (!c.info.empty()) {
            ASSERT_EQ(e, QM_Success);
            EXPECT_EQ(std::string(d, n), c.info);
            QMCOM_Free(d);
        } else {
            EXPECT_EQ(d, &marker) << "the information packet stays untouched";
        }
    }
}

TEST_F(AclOverTcp, FailuresBeforeAnyConnection)
{
    ScriptedPeer peer(59, "");
    char marker = 'm';
    _QM_Packet_st info{1, &marker};
    EXPECT_EQ(TL_TCP_Get_ACL_Info("ACL-Test", 99, 300, "127.0.0.1", peer.Port(), nullptr, &info), QM_InvalidACLCmdID);
    EXPECT_EQ(TL_TCP_Get_ACL_Info("No-Model", 3, 300, "127.0.0.1", peer.Port(), nullptr, &info), QM_UnknownModel);
    EXPECT_EQ(TL_TCP_Get_ACL_Info("", 3, 300, "127.0.0.1", peer.Port(), nullptr, &info), QM_EmptyString);
    EXPECT_EQ(TL_TCP_Get_ACL_Info("ACL-Test", 3, 300, "127.0.0.1", peer.Port(), nullptr, nullptr), QM_NullPointer);
    EXPECT_EQ(peer.Connections(), 0);
}

TEST_F(AclOverTcp, ReplyShorterThanItsHeadIsAnError)
{
    // The head announces 256 bytes; 4 arrive and the printer waits.
    ScriptedPeer peer(59, Unhex("00aca0040001010000000000000000000102030405"));
    char marker = 'm';
    _QM_Packet_st info{1, &marker};
    EXPECT_EQ(TL_TCP_Get_ACL_Info("ACL-Test", 4, 300, "127.0.0.1", peer.Port(), nullptr, &info), QM_NoData);
    char* d = info.pData;
    EXPECT_EQ(d, &marker);
}

TEST(TcpLinkTest, Checks)
{
    LoopbackPeer silent(PeerKind::Silent);
    _NET_Adapter_st adapter{};
    std::memset(&adapter, 0, sizeof adapter);
    EXPECT_EQ(TL_TCP_TestLinkConnectable(nullptr, 1, 100, &adapter), QM_NullPointer);
    EXPECT_EQ(TL_TCP_TestLinkConnectable("127.0.0.1", 1, 100, nullptr), QM_NullPointer);
    EXPECT_EQ(TL_TCP_TestLinkConnectable("", 1, 100, &adapter), QM_EmptyString);
    EXPECT_EQ(TL_TCP_TestLinkConnectable("printer", 1, 100, &adapter), QM_InvalidIPAddress);
    QMCOMError e = TL_TCP_TestLinkConnectable("127.0.0.1", silent.Port(), 500, &adapter);
    // Loopback is no adapter: the test connects, and no record is filled.
    if (e == QM_Success) {
        EXPECT_EQ(adapter.Name[0], '\0');
    } else {
        EXPECT_EQ(e, QM_NoNetAdapters);  // a machine without any other interface
    }
}

}  // namespace
