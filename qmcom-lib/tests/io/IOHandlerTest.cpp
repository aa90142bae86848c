// The IO handler against loopback peers: echo, silent, never-reading, closing,
// resetting and refusing; and over a blocking transport whose first read is stuck.

#include "support/LoopbackPeer.h"
#include "support/ProcessStats.h"
#include "support/LoopbackTcpHandler.h"
#include "support/TempDir.h"
#include "util/MonoClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Bytes waiting in the socket's send queue.
int Unsent(int fd)
{
    int n = 0;
    return ioctl(fd, SIOCOUTQ, &n) == 0 ? n : -1;
}

std::string Take(uint32_t size, char* data)
{
    std::string s(data ? data : "", data ? size : 0);
    QMCOM_Free(data);
    return s;
}

// Results of asynchronous requests as their callbacks report them.
struct Completions {
    std::mutex lock;
    std::vector<QMCOMError> errors;
    std::vector<uint32_t> uids;
    std::string data;

    static void OnSend(ProtocolType, uint32_t uid, QMCOMError e, uint32_t, void* self)
    {
        auto* c = static_cast<Completions*>(self);
        std::lock_guard<std::mutex> g(c->lock);
        c->errors.push_back(e);
        c->uids.push_back(uid);
    }
    static void OnRecv(ProtocolType, uint32_t uid, QMCOMError e, uint32_t size, const char* data, void* self)
    {
        auto* c = static_cast<Completions*>(self);
        std::lock_guard<std::mutex> g(c->lock);
        c->errors.push_back(e);
        c->uids.push_back(uid);
        if (data) c->data.append(data, size);
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> g(lock);
        return errors.size();
    }
};

class QmcomIOHandlerTest : public ::testing::Test {
protected:
    void Connect(PeerKind kind)
    {
        peer = std::make_unique<LoopbackPeer>(kind);
        ASSERT_EQ(conn.Connect("127.0.0.1", peer->Port(), 2000), QM_Success);
    }
    void TearDown() override { conn.Disconnect(); }

    std::unique_ptr<LoopbackPeer> peer;
    LoopbackTcpHandler conn;
};

TEST_F(QmcomIOHandlerTest, EchoSynchronousAndAsynchronous)
{
    Connect(PeerKind::Echo);
    ASSERT_EQ(conn.SendSync(1000, 5, "hello", 1), QM_Success);
    uint32_t size = 5;
    char* data = nullptr;
    ASSERT_EQ(conn.RecvSync(1000, size, data, 2), QM_Success);
    EXPECT_EQ(Take(size, data), "hello");

    Completions sent, received;
    ASSERT_EQ(conn.SendAsync(1000, 3, "abc", &Completions::OnSend, &sent, 3), QM_Success);
    ASSERT_EQ(conn.RecvAsync(1000, 3, &Completions::OnRecv, &received, 4), QM_Success);
    ASSERT_TRUE(WaitFor([&] { return sent.Count() == 1 && received.Count() == 1; }));
    EXPECT_EQ(sent.errors[0], QM_Success);
    EXPECT_EQ(sent.uids[0], 3u);
    EXPECT_EQ(received.errors[0], QM_Success);
    EXPECT_EQ(received.uids[0], 4u);
    EXPECT_EQ(received.data, "abc");

    // A receive without callback completes silently and frees its record.
    ASSERT_EQ(conn.SendSync(1000, 2, "zz", 5), QM_Success);
    ASSERT_EQ(conn.RecvAsync(1000, 2, nullptr, nullptr, 6), QM_Success);
    EXPECT_TRUE(WaitFor([&] { return conn.BufferPool().GetStorageSize() == 0; }));
}

TEST_F(QmcomIOHandlerTest, LargeBlockArrivesWholeAndInOrder)
{
    Connect(PeerKind::Echo);
    std::string block(300000, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + i / 251);
    ASSERT_EQ(conn.SendSync(5000, static_cast<uint32_t>(block.size()), block.data(), 1), QM_Success);
    uint32_t size = static_cast<uint32_t>(block.size());
    char* data = nullptr;
    ASSERT_EQ(conn.RecvSync(5000, size, data, 2), QM_Success);
    EXPECT_TRUE(Take(size, data) == block);
}

TEST_F(QmcomIOHandlerTest, ReceiveRulesOfTheFixedStore)
{
    Connect(PeerKind::Echo);
    uint32_t size = 0;
    char* data = nullptr;
    EXPECT_EQ(conn.RecvSync(0, size, data, 1), QM_NoData);  // nothing stored, no waiting

    ASSERT_EQ(conn.SendSync(1000, 4, "abcd", 2), QM_Success);
    ASSERT_TRUE(WaitFor([&] { return conn.BufferPool().GetStorageSize() == 4; }));

    // More than is stored: NoData after the time-out, the bytes stay.
    size = 10;
    uint64_t start = qmclock::NowMs();
    EXPECT_EQ(conn.RecvSync(300, size, data, 3), QM_NoData);
    EXPECT_GE(qmclock::NowMs() - start, 280u);
    EXPECT_EQ(data, nullptr);
    // What is stored is taken at once, not after the time-out of a minute.
    size = 4;
    start = qmclock::NowMs();
    ASSERT_EQ(conn.RecvSync(60000, size, data, 4), QM_Success);
    EXPECT_LT(qmclock::NowMs() - start, 30000u);
    EXPECT_EQ(Take(size, data), "abcd");

    // Size 0 with a time-out collects everything that arrives during it: the
    // bytes are sent once the receive is in its lane.
    std::thread writer([&] {
        ASSERT_TRUE(WaitFor([&] { return conn.ReceivesQueued() == 1; }, 60000));
        conn.SendSync(1000, 3, "abc", 5);
        conn.SendSync(1000, 3, "def", 6);
    });
    size = 0;
    start = qmclock::NowMs();
    ASSERT_EQ(conn.RecvSync(3000, size, data, 7), QM_Success);
    EXPECT_GE(qmclock::NowMs() - start, 2980u);
    writer.join();
    EXPECT_EQ(Take(size, data), "abcdef");

    // Size 0 without a time-out takes what is there at once.
    ASSERT_EQ(conn.SendSync(1000, 2, "xy", 8), QM_Success);
    ASSERT_TRUE(WaitFor([&] { return conn.BufferPool().GetStorageSize() == 2; }));
    size = 0;
    ASSERT_EQ(conn.RecvSync(0, size, data, 9), QM_Success);
    EXPECT_EQ(Take(size, data), "xy");
}

// A synchronous caller waits its time-out plus 200 ms for its worker, then gives 23.
TEST_F(QmcomIOHandlerTest, SynchronousTimeoutAfterTPlus200)
{
    Connect(PeerKind::NeverReads);
    std::string big(12u << 20, 'q');  // more than the socket buffers hold
    uint64_t start = qmclock::NowMs();
    EXPECT_EQ(conn.SendSync(300, static_cast<uint32_t>(big.size()), big.data(), 1), QM_Timeout);
    uint64_t elapsed = qmclock::NowMs() - start;
    EXPECT_GE(elapsed, 480u);
    EXPECT_LT(elapsed, 30000u);

    // The receive lane is busy with a request of a minute: a short one behind it
    // times out on its own clock.
    Completions first;
    ASSERT_EQ(conn.RecvAsync(60000, 1, &Completions::OnRecv, &first, 2), QM_Success);
    uint32_t size = 1;
    char* data = nullptr;
    start = qmclock::NowMs();
    EXPECT_EQ(conn.RecvSync(200, size, data, 3), QM_Timeout);
    elapsed = qmclock::NowMs() - start;
    EXPECT_GE(elapsed, 380u);
    EXPECT_LT(elapsed, 30000u);
    conn.Disconnect();
    ASSERT_EQ(first.Count(), 1u);
    EXPECT_EQ(first.errors[0], QM_OperationCanceled);
}

// A blocking transport (as USB) whose first read does not honour its time-out:
// it stays out until released, as a stuck device's would.
class StuckFirstRead : public IOHandler {
public:
    StuckFirstRead() : IOHandler(ProtocolType_USB, this, nullptr) {}
    ~StuckFirstRead() override { Deinit(); }

    int TransportFd() override { return -1; }
    IOStep Send_Impl(CFTrace*, const char*, uint32_t size, uint32_t) override
    {
        IOStep s;
        s.size = size;
        return s;
    }
    IOStep Recv_Impl(CFTrace*, char*, uint32_t, uint32_t waitMs) override
    {
        std::unique_lock<std::mutex> g(mutex_);
        const bool first = ++reads_ == 1;
        cond_.notify_all();
        if (first)
            cond_.wait(g, [&] { return released_ || aborted_; });
        else
            cond_.wait_for(g, std::chrono::milliseconds(waitMs), [&] { return aborted_; });
        IOStep s;
        s.aborted = aborted_;
        s.wouldBlock = !aborted_;
        return s;
    }
    void AbortTransfers() override
    {
        std::lock_guard<std::mutex> g(mutex_);
        aborted_ = true;
        cond_.notify_all();
    }

    bool FirstReadOut()
    {
        std::unique_lock<std::mutex> g(mutex_);
        return cond_.wait_for(g, std::chrono::minutes(1), [&] { return reads_ > 0; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> g(mutex_);
        released_ = true;
        cond_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    int reads_ = 0;
    bool released_ = false;
    bool aborted_ = false;
};

// The collector's first read stays out: a synchronous receive whose clock waits
// for it gives up with 23 once its deadline (time-out + 200 ms) and the bound for
// that read have passed, not before, and without waiting for the read.
TEST(QmcomIOHandlerStuckTransport, ReceiveGivesUpWhenTheFirstReadNeverReturns)
{
    StuckFirstRead usb;
    ASSERT_EQ(usb.Init(PoolDynamic, 1u << 16), QM_Success);
    ASSERT_TRUE(usb.FirstReadOut());
    std::promise<QMCOMError> received;
    uint64_t took = 0;
    std::thread caller([&] {
        uint32_t size = 0;
        char* data = nullptr;
        const uint64_t start = qmclock::NowMs();
        QMCOMError e = usb.RecvSync(100, size, data, 1);
        took = qmclock::NowMs() - start;
        QMCOM_Free(data);
        received.set_value(e);
    });
    auto result = received.get_future();
    // Only a hang outlasts the minute; the read is released afterwards either way.
    EXPECT_EQ(result.wait_for(std::chrono::minutes(1)), std::future_status::ready)
        << "the receive waited for the read without bound";
    usb.Release();
    caller.join();
    EXPECT_EQ(result.get(), QM_Timeout);
    EXPECT_GE(took, 100u + 200u + IOHandler::kCollectStepBoundMs);
    usb.Deinit();
}

// A time-out near the top of the 32-bit range must not wrap to a short wait.
TEST_F(QmcomIOHandlerTest, HugeTimeoutDoesNotWrap)
{
    Connect(PeerKind::Silent);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        conn.Disconnect();
    });
    uint32_t size = 1;
    char* data = nullptr;
    uint64_t start = qmclock::NowMs();
    QMCOMError e = conn.RecvSync(0xFFFFFFFFu - 100, size, data, 1);
    uint64_t elapsed = qmclock::NowMs() - start;
    stopper.join();
    EXPECT_EQ(e, QM_OperationCanceled);
    EXPECT_GE(elapsed, 250u);
}

TEST_F(QmcomIOHandlerTest, ResetGivesIOErrorToEveryLaterRequest)
{
    Connect(PeerKind::Reset);
    // The reset may even overtake the completion of this first send.
    QMCOMError first = conn.SendSync(1000, 1, "x", 1);
    EXPECT_TRUE(first == QM_Success || first == QM_IOError) << first;
    ASSERT_TRUE(WaitFor([&] { return conn.IsBroken(); }));

    uint32_t size = 1;
    char* data = nullptr;
    Completions c;
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(conn.SendSync(1000, 1, "y", 2), QM_IOError);
        EXPECT_EQ(conn.RecvSync(1000, size, data, 3), QM_IOError);
        EXPECT_EQ(conn.SendAsync(1000, 1, "y", &Completions::OnSend, &c, 4), QM_IOError);
        EXPECT_EQ(conn.RecvAsync(1000, 1, &Completions::OnRecv, &c, 5), QM_IOError);
    }
    EXPECT_EQ(c.Count(), 0u);
}

// The peer answers and closes: the answer is still read, the connection then
// reports 31 at once, no thread spins, and sending on does not raise SIGPIPE.
TEST_F(QmcomIOHandlerTest, PeerClosingTheStream)
{
    Connect(PeerKind::CloseAfter);
    ASSERT_EQ(conn.SendSync(1000, 2, "hi", 1), QM_Success);
    ASSERT_TRUE(WaitFor([&] { return conn.IsPeerClosed(); }));

    long cpuBefore = CpuMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_LT(CpuMs() - cpuBefore, 150);

    uint32_t size = 3;
    char* data = nullptr;
    ASSERT_EQ(conn.RecvSync(1000, size, data, 2), QM_Success);
    EXPECT_EQ(Take(size, data), "bye");
    size = 1;
    uint64_t start = qmclock::NowMs();
    EXPECT_EQ(conn.RecvSync(60000, size, data, 3), QM_IOError);
    EXPECT_LT(qmclock::NowMs() - start, 30000u);

    // The first failing attempt reports the system call, every later request 31.
    QMCOMError last = QM_Success;
    for (int i = 0; i < 3000 && last == QM_Success; ++i) {
        last = conn.SendSync(1000, 4, "more", 10 + i);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(last == QM_SysCallFailed || last == QM_IOError) << last;
    EXPECT_EQ(conn.SendSync(1000, 4, "more", 40), QM_IOError);
}

TEST_F(QmcomIOHandlerTest, DisconnectCancelsWaitingAndPendingRequests)
{
    Connect(PeerKind::Silent);
    Completions pendingRecv;
    for (uint32_t uid = 1; uid <= 3; ++uid)
        ASSERT_EQ(conn.RecvAsync(60000, 1, &Completions::OnRecv, &pendingRecv, uid), QM_Success);
    QMCOMError syncResult = QM_Success;
    std::thread waiter([&] {
        uint32_t size = 1;
        char* data = nullptr;
        syncResult = conn.RecvSync(60000, size, data, 4);
    });
    // The synchronous receive waits behind the three others.
    EXPECT_TRUE(WaitFor([&] { return conn.ReceivesQueued() == 4; }, 60000));
    uint64_t start = qmclock::NowMs();
    conn.Disconnect();
    waiter.join();
    EXPECT_LT(qmclock::NowMs() - start, 30000u);
    EXPECT_EQ(syncResult, QM_OperationCanceled);
    ASSERT_EQ(pendingRecv.Count(), 3u);
    for (QMCOMError e : pendingRecv.errors) EXPECT_EQ(e, QM_OperationCanceled);

    // Nothing can be queued once the connection is gone.
    uint32_t size = 1;
    char* data = nullptr;
    EXPECT_EQ(conn.SendSync(100, 1, "x", 5), QM_PostIORequstFailed);
    EXPECT_EQ(conn.RecvSync(100, size, data, 6), QM_PostIORequstFailed);
}

TEST_F(QmcomIOHandlerTest, DisconnectWhileASendWaits)
{
    Connect(PeerKind::NeverReads);
    std::string big(32u << 20, 'q');
    QMCOMError result = QM_Success;
    std::thread sender([&] { result = conn.SendSync(10000, static_cast<uint32_t>(big.size()), big.data(), 1); });
    // Once the first bytes of the request have gone out.
    ASSERT_TRUE(WaitFor([&] { return Unsent(conn.Socket().Descriptor()) > 0; }));
    // A send queued behind it never starts: its callback still comes, with 24.
    Completions queued;
    ASSERT_EQ(conn.SendAsync(1000, 1, "z", &Completions::OnSend, &queued, 2), QM_Success);
    conn.Disconnect();
    sender.join();
    EXPECT_EQ(result, QM_OperationCanceled);
    ASSERT_EQ(queued.Count(), 1u);
    EXPECT_EQ(queued.errors[0], QM_OperationCanceled);
    EXPECT_EQ(queued.uids[0], 2u);
}

// Connections share the process's reactor: none brings threads of its own.
TEST(QmcomIOHandlerThreads, NoThreadPerConnection)
{
    LoopbackPeer peer(PeerKind::Echo);
    {
        LoopbackTcpHandler warm;  // starts the reactor once
        ASSERT_EQ(warm.Connect("127.0.0.1", peer.Port(), 1000), QM_Success);
    }
    int base = ThreadCount();
    {
        LoopbackTcpHandler a, b;
        ASSERT_EQ(a.Connect("127.0.0.1", peer.Port(), 1000), QM_Success);
        ASSERT_EQ(b.Connect("127.0.0.1", peer.Port(), 1000), QM_Success);
        EXPECT_EQ(ThreadCount(), base);
        a.Disconnect();
        // A second connection on the same object after a disconnect.
        ASSERT_EQ(a.Connect("127.0.0.1", peer.Port(), 1000), QM_Success);
        ASSERT_EQ(a.SendSync(1000, 2, "ok", 1), QM_Success);
        uint32_t size = 2;
        char* data = nullptr;
        ASSERT_EQ(a.RecvSync(1000, size, data, 2), QM_Success);
        EXPECT_EQ(Take(size, data), "ok");
        EXPECT_EQ(ThreadCount(), base);
    }
    EXPECT_EQ(ThreadCount(), base);

    // Refused: the connect fails and leaves nothing running.
    uint16_t closedPort;
    {
        LoopbackPeer gone(PeerKind::Echo);
        closedPort = gone.Port();
    }
    LoopbackTcpHandler refused;
    EXPECT_EQ(refused.Connect("127.0.0.1", closedPort, 1000), QM_ConnectServerFailed);
    uint32_t size = 0;
    char* data = nullptr;
    EXPECT_EQ(refused.RecvSync(10, size, data, 1), QM_PostIORequstFailed);
}

TEST(QmcomIOHandlerLog, TracesRequestsAndErrors)
{
    TempDir dir;
    CLogger* logger = QMCOM_LOG_Create(dir.path("log.txt").c_str(), 255, 1);
    {
        LoopbackPeer peer(PeerKind::Echo);
        LoopbackTcpHandler conn(logger);
        ASSERT_EQ(conn.Connect("127.0.0.1", peer.Port(), 1000), QM_Success);
        ASSERT_EQ(conn.SendSync(1000, 3, "A\x01z", 7), QM_Success);
        uint32_t size = 9;
        char* data = nullptr;
        EXPECT_EQ(conn.RecvSync(200, size, data, 8), QM_NoData);
        // Dumps only where the connection asks for them.
        conn.SetHexDump(true);
        ASSERT_EQ(conn.SendSync(1000, 3, "B\x02y", 9), QM_Success);
        size = 6;  // the three bytes left by the request above, and these
        EXPECT_EQ(conn.RecvSync(1000, size, data, 10), QM_Success);
        QMCOM_Free(data);
    }
    QMCOM_LOG_Close(logger);
    std::string log = ReadFile(dir.path("log.txt"));
    EXPECT_NE(log.find("IOHandler::SendThreadProc(): Proto: TCP, IO: Send, UID: 7, DataSize: 3, SentSize: 3"),
              std::string::npos);
    EXPECT_NE(log.find("Proto: TCP, IO: Recv, RecvSize: 3"), std::string::npos);
    EXPECT_EQ(log.find("] 41 01 7A"), std::string::npos);
    EXPECT_NE(log.find("] 42 02 79" + std::string(39, ' ') + "    B.y\r\n"), std::string::npos);
    EXPECT_NE(log.find("IOHandler::RecvThreadProc(): Proto: TCP, IO: Recv, UID: 8, Error: NoData"), std::string::npos);
}

}  // namespace
