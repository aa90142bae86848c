// Races and stalls of the IO handler through the TCP transport's C interface,
// against loopback peers. Each case runs several rounds: under AddressSanitizer a
// use of freed memory in any round fails the run.

#include "support/LoopbackPeer.h"
#include "support/ProcessStats.h"
#include "util/MonoClock.h"

#include "qmcom.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// What asynchronous requests reported, and on which thread.
struct Reports {
    std::mutex lock;
    std::vector<QMCOMError> errors;
    std::vector<std::thread::id> threads;
    std::string data;

    static void OnSend(ProtocolType, uint32_t, QMCOMError e, uint32_t, void* self)
    {
        static_cast<Reports*>(self)->Add(e, nullptr, 0);
    }
    static void OnRecv(ProtocolType, uint32_t, QMCOMError e, uint32_t size, const char* data, void* self)
    {
        static_cast<Reports*>(self)->Add(e, data, size);
    }
    void Add(QMCOMError e, const char* bytes, uint32_t size)
    {
        std::lock_guard<std::mutex> g(lock);
        errors.push_back(e);
        threads.push_back(std::this_thread::get_id());
        if (bytes) data.append(bytes, size);
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> g(lock);
        return errors.size();
    }
};

// A TCP IO handle connected to a peer; disconnected and deleted on scope exit.
struct Tcp {
    IO_HANDLE h = IO_TCP_Create(nullptr);
    explicit Tcp(uint16_t port, uint32_t store = 8u << 20)
    {
        EXPECT_EQ(IO_TCP_Init(h, store), QM_Success);
        EXPECT_EQ(IO_TCP_Connect(h, "127.0.0.1", port, 2000), QM_Success);
    }
    ~Tcp()
    {
        IO_TCP_Disconnect(h);
        IO_TCP_Deinit(h);
        IO_TCP_Delete(h);
    }
};

struct Case {
    const char* what;
    PeerKind peer;
    int rounds;
    std::function<void(LoopbackPeer&)> run;
};

const Case kCases[] = {
    {"Disconnect while another thread waits in Sync_Recv: 24, nothing used after it is freed", PeerKind::Silent, 20,
     [](LoopbackPeer& peer) {
         Tcp tcp(peer.Port());
         std::atomic<QMCOMError> result{QM_Success};
         std::atomic<bool> entered{false};
         std::thread waiter([&] {
             uint32_t size = 4;
             char* data = nullptr;
             entered = true;
             result = IO_TCP_Sync_Recv(tcp.h, 60000, &size, &data);
             QMCOM_Free(data);
         });
         WaitFor([&] { return entered.load(); });
         std::this_thread::sleep_for(std::chrono::milliseconds(5));
         uint64_t start = qmclock::NowMs();
         EXPECT_EQ(IO_TCP_Disconnect(tcp.h), QM_Success);
         waiter.join();
         // The wait may not have begun before the disconnect: then nothing was queued.
         EXPECT_TRUE(result == QM_OperationCanceled || result == QM_PostIORequstFailed) << result;
         EXPECT_LT(qmclock::NowMs() - start, 30000u);
     }},
    {"a send that times out while queued is never run; the next ones go out in order", PeerKind::Gated, 3,
     [](LoopbackPeer& peer) {
         Reports sent;  // outlives the handle: it hears the cancellations
         Tcp tcp(peer.Port());
         std::string first(4u << 20, 'A');  // more than the socket buffers hold
         uint32_t uid = 0;
         ASSERT_EQ(IO_TCP_Async_Send(tcp.h, 0, static_cast<uint32_t>(first.size()), first.data(), &Reports::OnSend,
                                     &sent, &uid),
                   QM_Success);
         EXPECT_EQ(IO_TCP_Sync_Send(tcp.h, 50, 5, "stale"), QM_Timeout);
         ASSERT_EQ(IO_TCP_Async_Send(tcp.h, 0, 4, "next", &Reports::OnSend, &sent, &uid), QM_Success);
         peer.OpenGate();
         ASSERT_TRUE(WaitFor([&] { return sent.Count() == 2; }, 10000));
         EXPECT_EQ(IO_TCP_Sync_Send(tcp.h, 2000, 4, "last"), QM_Success);
         ASSERT_TRUE(WaitFor([&] { return peer.Recorded().size() == first.size() + 8; }, 10000));
         EXPECT_TRUE(peer.Recorded() == first + "nextlast");
         EXPECT_EQ(sent.errors, (std::vector<QMCOMError>{QM_Success, QM_Success}));
     }},
    {"a receive that times out while queued takes no bytes; the next ones get theirs in order", PeerKind::Echo, 5,
     [](LoopbackPeer& peer) {
         Reports got;
         Tcp tcp(peer.Port());
         uint32_t uid = 0;
         ASSERT_EQ(IO_TCP_Async_Recv(tcp.h, 60000, 4, &Reports::OnRecv, &got, &uid), QM_Success);
         uint32_t size = 2;
         char* data = nullptr;
         EXPECT_EQ(IO_TCP_Sync_Recv(tcp.h, 50, &size, &data), QM_Timeout);
         ASSERT_EQ(IO_TCP_Async_Recv(tcp.h, 60000, 2, &Reports::OnRecv, &got, &uid), QM_Success);
         ASSERT_EQ(IO_TCP_Sync_Send(tcp.h, 1000, 6, "abcdef"), QM_Success);
         ASSERT_TRUE(WaitFor([&] { return got.Count() == 2; }));
         EXPECT_EQ(got.data, "abcdef");
         EXPECT_EQ(got.errors, (std::vector<QMCOMError>{QM_Success, QM_Success}));
     }},
    {"Connect on a connected handle is refused and starts nothing", PeerKind::Echo, 3,
     [](LoopbackPeer& peer) {
         Tcp tcp(peer.Port());
         int threads = ThreadCount();
         EXPECT_EQ(IO_TCP_Connect(tcp.h, "127.0.0.1", peer.Port(), 1000), QM_AlreadyInitialized);
         EXPECT_EQ(ThreadCount(), threads);
         // The first connection still works.
         ASSERT_EQ(IO_TCP_Sync_Send(tcp.h, 1000, 3, "abc"), QM_Success);
         uint32_t size = 3;
         char* data = nullptr;
         ASSERT_EQ(IO_TCP_Sync_Recv(tcp.h, 1000, &size, &data), QM_Success);
         EXPECT_EQ(std::string(data, size), "abc");
         QMCOM_Free(data);
     }},
    {"Disconnect racing a send that went out: the send keeps its 0", PeerKind::Gated, 30,
     [](LoopbackPeer& peer) {
         peer.OpenGate();
         Tcp tcp(peer.Port());
         std::atomic<QMCOMError> result{QM_Failure};
         std::thread sender([&] { result = IO_TCP_Sync_Send(tcp.h, 1000, 1, "x"); });
         IO_TCP_Disconnect(tcp.h);
         sender.join();
         // Bytes that reached the peer were sent: the caller must hear so.
         WaitFor([&] { return !peer.Recorded().empty(); }, 100);
         if (peer.Recorded().size() == 1)
             EXPECT_EQ(result, QM_Success);
         else
             EXPECT_TRUE(result == QM_OperationCanceled || result == QM_PostIORequstFailed) << result;
     }},
    {"cancellation callbacks run on a library thread, not on the caller's", PeerKind::Silent, 5,
     [](LoopbackPeer& peer) {
         Reports got;
         {
             Tcp tcp(peer.Port());
             uint32_t uid = 0;
             ASSERT_EQ(IO_TCP_Async_Recv(tcp.h, 10000, 1, &Reports::OnRecv, &got, &uid), QM_Success);
             ASSERT_EQ(IO_TCP_Disconnect(tcp.h), QM_Success);
         }
         ASSERT_EQ(got.Count(), 1u);
         EXPECT_EQ(got.errors[0], QM_OperationCanceled);
         EXPECT_NE(got.threads[0], std::this_thread::get_id());
     }},
    {"a send stuck on a peer that never reads costs no CPU", PeerKind::NeverReads, 1,
     [](LoopbackPeer& peer) {
         Reports sent;
         Tcp tcp(peer.Port());
         std::string block(16u << 20, 'q');
         uint32_t uid = 0;
         ASSERT_EQ(IO_TCP_Async_Send(tcp.h, 0, static_cast<uint32_t>(block.size()), block.data(), &Reports::OnSend,
                                     &sent, &uid),
                   QM_Success);
         QMCOMError waited = QM_Success;
         std::thread blocked([&] { waited = IO_TCP_Sync_Send(tcp.h, 1800, 4, "tail"); });
         std::this_thread::sleep_for(std::chrono::milliseconds(100));
         long cpu = CpuMs();
         uint64_t start = qmclock::NowMs();
         std::this_thread::sleep_for(std::chrono::milliseconds(2000));
         long used = CpuMs() - cpu;
         uint64_t wall = qmclock::NowMs() - start;
         blocked.join();
         EXPECT_EQ(waited, QM_Timeout);
         EXPECT_LT(used * 10, static_cast<long>(wall)) << used << " ms CPU in " << wall << " ms";
         EXPECT_EQ(sent.Count(), 0u);
     }},
};

TEST(QmcomIOHandlerRaces, Table)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        uint64_t start = qmclock::NowMs();
        for (int round = 0; round < c.rounds && !::testing::Test::HasFailure(); ++round) {
            LoopbackPeer peer(c.peer);
            c.run(peer);
        }
        std::printf("%5llu ms  %s\n", static_cast<unsigned long long>(qmclock::NowMs() - start), c.what);
    }
}

}  // namespace
