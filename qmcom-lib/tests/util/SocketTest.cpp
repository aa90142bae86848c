// Addresses and sockets on loopback.

#include "log/CLogger.h"
#include "net/CSockAddr.h"
#include "net/CSocket.h"
#include "support/TempDir.h"
#include "util/MonoClock.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

namespace {

TEST(QmcomSockAddr, FromText)
{
    struct Row {
        const char* text;
        bool ok;
        int family;
        socklen_t length;
        const char* canonical;
    };
    const Row rows[] = {
        {"fe80::1", true, AF_INET6, 28, "fe80::1"},
        {"FE80:0:0::1", true, AF_INET6, 28, "fe80::1"},
        {"127.0.0.1", true, AF_INET, 16, "127.0.0.1"},
        {"printer.local", false, AF_UNSPEC, 0, ""},
        {"1.2.3.4.5", false, AF_UNSPEC, 0, ""},
        {"", false, AF_UNSPEC, 0, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        CSockAddr a;
        a.SetPort(9100);
        EXPECT_EQ(a.SetAddress(row.text), row.ok);
        EXPECT_EQ(a.Family(), row.family);
        EXPECT_EQ(a.SysLength(), row.length);
        EXPECT_STREQ(a.Text(), row.canonical);
        if (row.ok) {
            EXPECT_EQ(a.Port(), 9100);
            uint16_t net = row.family == AF_INET ? a.Record().addr.v4.sin_port : a.Record().addr.v6.sin6_port;
            EXPECT_EQ(ntohs(net), 9100);
        }
    }
    CSockAddr v6;
    ASSERT_TRUE(v6.SetAddress("fe80::1"));
    EXPECT_TRUE(v6 == "FE80::1");
    EXPECT_FALSE(v6 == "fe80::2");
    EXPECT_FALSE(v6 == "not an address");
}

TEST(QmcomSockAddr, FromSystemRecord)
{
    CSockAddr source;
    source.SetPort(631);
    ASSERT_TRUE(source.SetAddress("10.1.2.3"));
    QM_SockAddr_st rec = source.Record();
    rec.port = 0;  // the system address's port is used then
    CSockAddr copy;
    EXPECT_TRUE(copy.SetSockAddr(&rec));
    EXPECT_STREQ(copy.Text(), "10.1.2.3");
    EXPECT_EQ(copy.Port(), 631);

    QM_SockAddr_st bad{};
    bad.port = 7;
    EXPECT_FALSE(copy.SetSockAddr(&bad));
    EXPECT_EQ(copy.Port(), 7);
    EXPECT_EQ(copy.SysLength(), 0u);
}

class QmcomSocketLog : public ::testing::Test {
protected:
    void SetUp() override { logger = QMCOM_LOG_Create(dir.path("log.txt").c_str(), 255, 1); }
    void TearDown() override { QMCOM_LOG_Close(logger); }
    std::string Log() { return ReadFile(dir.path("log.txt")); }
    TempDir dir;
    CLogger* logger = nullptr;
};

TEST_F(QmcomSocketLog, BindToPortZeroLearnsThePort)
{
    CSocket s(this, logger);
    s.Init(CSocket::KindUDP);
    ASSERT_TRUE(s.Create(IPAddrFamily_IPv4));
    CSockAddr a;
    ASSERT_TRUE(a.SetAddress("127.0.0.1"));
    ASSERT_TRUE(s.Bind(&a));
    EXPECT_NE(a.Port(), 0);
    EXPECT_EQ(s.GetPort(), a.Port());
    char text[66];
    ASSERT_TRUE(s.GetIPAddr(text));
    EXPECT_STREQ(text, "127.0.0.1");
    EXPECT_NE(Log().find("CSocket::Bind(): IP: 127.0.0.1, Port: " + std::to_string(a.Port())), std::string::npos);
}

TEST_F(QmcomSocketLog, ConnectRefusedAndUnanswered)
{
    // A bound port without a listener refuses at once.
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    socklen_t len = sizeof any;
    getsockname(holder, reinterpret_cast<sockaddr*>(&any), &len);

    CSocket s(this, logger);
    s.Init(CSocket::KindTCP);
    ASSERT_TRUE(s.Create(IPAddrFamily_IPv4));
    CSockAddr a;
    a.SetPort(ntohs(any.sin_port));
    ASSERT_TRUE(a.SetAddress("127.0.0.1"));
    EXPECT_FALSE(s.Connect(&a, 1000));
    close(holder);

    // A listener whose accept queue is full drops every new handshake: time-out.
    // With a backlog of 0 one queued connection fills it; the listener is readable
    // once that connection is queued.
    int full = socket(AF_INET, SOCK_STREAM, 0);
    any.sin_port = 0;
    ASSERT_EQ(bind(full, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(listen(full, 0), 0);
    len = sizeof any;
    getsockname(full, reinterpret_cast<sockaddr*>(&any), &len);
    int filler = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    pollfd queued{full, POLLIN, 0};
    ASSERT_EQ(poll(&queued, 1, 60000), 1) << "the first connection was never queued";
    CSocket late(this, logger);
    late.Init(CSocket::KindTCP);
    ASSERT_TRUE(late.Create(IPAddrFamily_IPv4));
    CSockAddr b;
    b.SetPort(ntohs(any.sin_port));
    ASSERT_TRUE(b.SetAddress("127.0.0.1"));
    uint64_t start = qmclock::NowMs();
    bool connected = late.Connect(&b, 300);
    uint64_t elapsed = qmclock::NowMs() - start;
    close(filler);
    close(full);
    EXPECT_FALSE(connected) << "a handshake went through past the full accept queue";
    EXPECT_GE(elapsed, 250u);
    std::string log = Log();
    EXPECT_NE(log.find("CSocket::Connect::select(): IP: 127.0.0.1, Port: " + std::to_string(b.Port())),
              std::string::npos)
        << log;
}

TEST_F(QmcomSocketLog, ClosedSocketRefusesTransfers)
{
    CSocket s(this, logger);
    s.Init(CSocket::KindUDP);
    ASSERT_TRUE(s.Create(IPAddrFamily_IPv4));
    s.Close();
    EXPECT_EQ(s.LockedSocket(), -1);
    int err = 0;
    char byte = 0;
    EXPECT_EQ(s.SendSome(&byte, 1, err), -1);
    EXPECT_EQ(err, EBADF);
    EXPECT_EQ(s.RecvSome(&byte, 1, err), -1);
    EXPECT_EQ(err, EBADF);
}

}  // namespace
