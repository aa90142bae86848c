// The synchronous TCP client against loopback peers (tools/sim/credentials_peer.py).
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include "PythonPeer.h"
#include "QMCOM/Code/Private/TCPNetworkingClient.h"
#include "TempDir.h"
#include "TestBytes.h"

using namespace qmc;
using qmc::test::hexOf;
using qmc::test::PythonPeer;

namespace {

std::vector<uint8_t> bytesOf(const std::string &text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> pattern(size_t size)
{
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>(i * 13 + 7);
    return out;
}

const std::vector<uint8_t> kRequest = bytesOf("PING!");

TEST(TCPNetworkingClient, OneTryAgainstPeersThatAnswerCloseOrStall)
{
    const auto reply = pattern(300);
    const struct
    {
        const char *name;
        std::vector<std::string> peerArgs;
        int64_t timeoutMs;
        std::optional<std::vector<uint8_t>> expected;
        std::optional<QMCError> error;
    } cases[] = {
        {"answer in one piece, then close", {"--raw-hex", hexOf(reply)}, 5000, reply, std::nullopt},
        {"answer in several segments", {"--raw-hex", hexOf(reply), "--chunks", "4"}, 5000, reply, std::nullopt},
        {"close without data", {"--raw-hex", ""}, 5000, std::nullopt,
            QMCError {"TCPNetworkingClient", -2, "Server closed connection without data"}},
        // What came before the time-out is the reply.
        {"answer, then keep the connection open", {"--raw-hex", hexOf(reply), "--hold"}, 400, reply, std::nullopt},
        {"never answer", {"--raw-hex", "", "--hold"}, 300, std::nullopt,
            QMCError {"TCPNetworkingClient", -1, "Operation timed out"}},
        {"answer past the limit", {"--raw-hex", hexOf(pattern(TCPNetworkingClient::kDefaultMaxReplySize + 1))}, 5000,
            std::nullopt, QMCError {"TCPNetworkingClient", -4, "Reply too long"}},
        {"answer of exactly the limit", {"--raw-hex", hexOf(pattern(TCPNetworkingClient::kDefaultMaxReplySize))}, 5000,
            pattern(TCPNetworkingClient::kDefaultMaxReplySize), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--expect", std::to_string(kRequest.size())};
        args.insert(args.end(), c.peerArgs.begin(), c.peerArgs.end());
        PythonPeer peer("credentials_peer.py", args);
        ASSERT_NE(peer.port(), 0);
        QMCError error {"untouched", 0};
        auto got = TCPNetworkingClient::sendRequestWithHost("127.0.0.1", peer.port(), kRequest, c.timeoutMs, &error);
        EXPECT_EQ(got, c.expected);
        if (c.error)
            EXPECT_EQ(error, *c.error) << error.description();
        else
            EXPECT_EQ(error, (QMCError {"untouched", 0}));
    }
}

TEST(TCPNetworkingClient, RequestReachesThePeerWhole)
{
    test::TempDir dir;
    const auto request = pattern(59);
    PythonPeer peer("credentials_peer.py", {"--expect", "59", "--raw-hex", "01", "--record", dir / "requests"});
    ASSERT_NE(peer.port(), 0);
    auto got = TCPNetworkingClient::sendRequestWithHost("127.0.0.1", peer.port(), request, 5000, nullptr);
    EXPECT_EQ(got, std::vector<uint8_t> {1});
    EXPECT_EQ(test::readFile(dir / "requests"), hexOf(request) + "\n");
}

TEST(TCPNetworkingClient, InvalidHostOrPortIsRefusedBeforeAnyTry)
{
    const struct
    {
        std::string host;
        uint16_t port;
    } cases[] = {{"", 9120}, {"  \n", 9120}, {"127.0.0.1", 0}};
    for (const auto &c : cases) {
        QMCError error;
        int sleeps = 0;
        TCPNetworkingClient::Options options;
        options.sleep = [&](std::chrono::microseconds) { ++sleeps; };
        EXPECT_FALSE(TCPNetworkingClient::sendRequestWithHost(c.host, c.port, kRequest, 1000, &error, options));
        EXPECT_EQ(error, (QMCError {"TCPNetworkingClient", -3, "Invalid host or port"})) << c.host << c.port;
        EXPECT_EQ(sleeps, 0);
    }
}

TEST(TCPNetworkingClient, NamesAreNotLookedUp)
{
    QMCError error;
    EXPECT_FALSE(TCPNetworkingClient::sendRequestWithHost("printer.example", 9120, kRequest, 1000, &error));
    EXPECT_EQ(error.domain, "NetDB");
}

TEST(TCPNetworkingClient, RefusedPortIsTriedTenTimesWithGrowingPauses)
{
    const uint16_t port = test::unusedLoopbackPort();
    ASSERT_NE(port, 0);
    std::vector<std::chrono::microseconds> pauses;
    TCPNetworkingClient::Options options;
    options.sleep = [&](std::chrono::microseconds pause) { pauses.push_back(pause); };
    options.jitter = [] { return 1000; }; // no spread
    QMCError error;
    EXPECT_FALSE(TCPNetworkingClient::sendRequestWithHost("127.0.0.1", port, kRequest, 1000, &error, options));
    EXPECT_EQ(error.domain, "POSIX");
    EXPECT_EQ(error.code, ECONNREFUSED);
    const std::vector<std::chrono::microseconds> expected
        = {std::chrono::milliseconds(50), std::chrono::milliseconds(100), std::chrono::milliseconds(200),
            std::chrono::milliseconds(400), std::chrono::milliseconds(800), std::chrono::milliseconds(1000),
            std::chrono::milliseconds(1000), std::chrono::milliseconds(1000), std::chrono::milliseconds(1000)};
    EXPECT_EQ(pauses, expected); // nine pauses: ten tries
}

TEST(TCPNetworkingClient, PrinterThatStartsListeningLateIsReached)
{
    test::TempDir dir;
    const uint16_t port = test::unusedLoopbackPort();
    ASSERT_NE(port, 0);
    std::unique_ptr<PythonPeer> peer;
    int pauses = 0;
    TCPNetworkingClient::Options options;
    options.jitter = [] { return 0; };
    // The printer comes up during the third pause.
    options.sleep = [&](std::chrono::microseconds) {
        if (++pauses == 3)
            peer = std::make_unique<PythonPeer>("credentials_peer.py",
                std::vector<std::string> {"--port", std::to_string(port), "--expect", "5", "--raw-hex", "4f4b"});
    };
    QMCError error;
    auto got = TCPNetworkingClient::sendRequestWithHost("127.0.0.1", port, kRequest, 2000, &error, options);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->port(), port);
    EXPECT_EQ(got, bytesOf("OK"));
    EXPECT_EQ(pauses, 3);
}

TEST(TCPNetworkingClient, OnlyFourSystemErrorsAreRetried)
{
    const struct
    {
        QMCError error;
        bool retried;
    } cases[] = {
        {{"POSIX", ECONNREFUSED, ""}, true},
        {{"POSIX", ECONNRESET, ""}, true},
        {{"POSIX", ETIMEDOUT, ""}, true},
        {{"POSIX", EHOSTUNREACH, ""}, true},
        {{"POSIX", ENETUNREACH, ""}, false},
        {{"POSIX", EPIPE, ""}, false},
        {{"TCPNetworkingClient", -1, ""}, false},
        {{"TCPNetworkingClient", -2, ""}, false},
        {{"NetDB", ECONNREFUSED, ""}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TCPNetworkingClient::isRetryable(c.error), c.retried) << c.error.description();
}

TEST(TCPNetworkingClient, PauseGrowsToOneSecondWithTwentyPercentSpread)
{
    const struct
    {
        int n;
        int jitter;
        double ms;
    } cases[] = {
        {1, 1000, 50},
        {1, 0, 40},
        {1, 2000, 60},
        {2, 1000, 100},
        {5, 1000, 800},
        {6, 1000, 1000},
        {9, 1000, 1000},
        {9, 0, 800},
        {9, 2000, 1200},
    };
    for (const auto &c : cases)
        EXPECT_NEAR(TCPNetworkingClient::retryDelayMs(c.n, c.jitter), c.ms, 0.01) << c.n << "/" << c.jitter;
}

} // namespace
