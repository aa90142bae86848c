// 64-byte request/response round trips over loopback: the library's synchronous
// path (sends and receives on the caller's thread, the reactor collecting between
// them) against a plain blocking-socket client with TCP_NODELAY on the same echo
// peer, in the same run. Prints both rates and the ratio of their round-trip
// times (goal: at most 1.5x the socket's).

#include "support/LoopbackTcpHandler.h"
#include "util/MonoClock.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kMessage = 64;

// Blocking echo server: one thread per accepted connection.
class EchoServer {
public:
    EchoServer()
    {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(m_listen, 16);
        socklen_t len = sizeof a;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_acceptor = std::thread([this] {
            for (;;) {
                int c = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) return;
                int one = 1;
                setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                m_workers.emplace_back([c] {
                    char buf[4096];
                    for (;;) {
                        ssize_t n = recv(c, buf, sizeof buf, 0);
                        if (n <= 0) break;
                        if (send(c, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
                    }
                    close(c);
                });
            }
        });
    }
    ~EchoServer()
    {
        shutdown(m_listen, SHUT_RDWR);
        close(m_listen);
        m_acceptor.join();
        for (auto& w : m_workers) w.join();
    }
    uint16_t Port() const { return m_port; }

private:
    int m_listen = -1;
    uint16_t m_port = 0;
    std::thread m_acceptor;
    std::vector<std::thread> m_workers;
};

EchoServer* g_server = nullptr;
double g_plainRate = 0, g_libRate = 0, g_handlerRate = 0;

void PlainBlockingSocket(benchmark::State& state)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(g_server->Port());
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        state.SkipWithError("connect");
        return;
    }
    char out[kMessage] = {}, in[kMessage];
    uint64_t start = qmclock::NowUs();
    for (auto _ : state) {
        send(s, out, kMessage, MSG_NOSIGNAL);
        size_t got = 0;
        while (got < kMessage) {
            ssize_t n = recv(s, in + got, kMessage - got, 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        benchmark::DoNotOptimize(in);
    }
    g_plainRate = state.iterations() * 1e6 / static_cast<double>(qmclock::NowUs() - start);
    state.SetItemsProcessed(state.iterations());
    close(s);
}

// The exported synchronous TCP functions: IO_TCP_Sync_Send, then IO_TCP_Sync_Recv.
void LibrarySyncPath(benchmark::State& state)
{
    IO_HANDLE h = IO_TCP_Create(nullptr);
    if (!h || IO_TCP_Init(h, 1u << 20) != QM_Success ||
        IO_TCP_Connect(h, "127.0.0.1", g_server->Port(), 2000) != QM_Success) {
        state.SkipWithError("connect");
        if (h) {
            IO_TCP_Deinit(h);
            IO_TCP_Delete(h);
        }
        return;
    }
    char out[kMessage] = {};
    uint64_t start = qmclock::NowUs();
    for (auto _ : state) {
        if (IO_TCP_Sync_Send(h, 1000, kMessage, out) != QM_Success) {
            state.SkipWithError("send");
            break;
        }
        uint32_t size = kMessage;
        char* data = nullptr;
        if (IO_TCP_Sync_Recv(h, 1000, &size, &data) != QM_Success) {
            state.SkipWithError("recv");
            break;
        }
        QMCOM_Free(data);
    }
    g_libRate = state.iterations() * 1e6 / static_cast<double>(qmclock::NowUs() - start);
    state.SetItemsProcessed(state.iterations());
    IO_TCP_Disconnect(h);
    IO_TCP_Deinit(h);
    IO_TCP_Delete(h);
}

// The IO handler alone, under a minimal stream transport with TCP_NODELAY.
void IOHandlerSyncPath(benchmark::State& state)
{
    LoopbackTcpHandler conn;
    if (conn.Connect("127.0.0.1", g_server->Port(), 2000) != QM_Success) {
        state.SkipWithError("connect");
        return;
    }
    char out[kMessage] = {};
    uint32_t uid = 0;
    uint64_t start = qmclock::NowUs();
    for (auto _ : state) {
        if (conn.SendSync(1000, kMessage, out, ++uid) != QM_Success) {
            state.SkipWithError("send");
            break;
        }
        uint32_t size = kMessage;
        char* data = nullptr;
        if (conn.RecvSync(1000, size, data, ++uid) != QM_Success) {
            state.SkipWithError("recv");
            break;
        }
        QMCOM_Free(data);
    }
    g_handlerRate = state.iterations() * 1e6 / static_cast<double>(qmclock::NowUs() - start);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(PlainBlockingSocket)->MinTime(2.0)->UseRealTime();
BENCHMARK(LibrarySyncPath)->MinTime(2.0)->UseRealTime();
BENCHMARK(IOHandlerSyncPath)->MinTime(2.0)->UseRealTime();

int main(int argc, char** argv)
{
    EchoServer server;
    g_server = &server;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_plainRate > 0 && g_libRate > 0) {
        printf("round trips/s: plain blocking socket %.0f, IO_TCP synchronous path %.0f\n", g_plainRate, g_libRate);
        printf("round-trip time IO_TCP / plain socket: %.2fx (goal: at most 1.5x)\n", g_plainRate / g_libRate);
    }
    if (g_plainRate > 0 && g_handlerRate > 0)
        printf("round-trip time IO handler alone / plain socket: %.2fx (%.0f round trips/s)\n", g_plainRate / g_handlerRate,
               g_handlerRate);
    return 0;
}
