// The network stream and the A3 exchanges against the simulated scanner
// over TCP on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "A3Link.h"
#include "CNetworkStream.h"
#include "SimScanner.h"
#include "TraceLines.h"

using namespace swlld;
using swlld::test::SimScanner;
using swlld::test::TempDir;
using swlld::test::TraceLines;
using Clock = std::chrono::steady_clock;

namespace {

long Ms(Clock::time_point since) {
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// The scanner simulator on loopback with a stream and exchanges on it.
class EngineOverTcp : public ::testing::Test {
protected:
    void SetUp() override { link.SetUnlockPauseMs(0); }

    void Start(const nlohmann::json &config) {
        sim = std::make_unique<SimScanner>("tcp", config, dir.path());
        ASSERT_TRUE(sim->ready());
        stream.SetPortForTest(std::to_string(sim->port()));
        LLDDeviceInfo info{};
        std::strcpy(info.DeviceAddr, "127.0.0.1");
        info.ConnectionType = 2;
        ASSERT_EQ(stream.Open(&info), 0);
        link.SetStream(&stream);
    }

    TempDir dir;
    std::unique_ptr<SimScanner> sim;
    CNetworkStream stream;
    A3Link link;
};

// A stream that counts the calls that reach the device through it.
class CountingStream : public ITStream {
public:
    explicit CountingStream(ITStream &inner) : m_inner(inner) {}
    int Open(LLDDeviceInfo *info) override { return m_inner.Open(info); }
    int Close() override { return m_inner.Close(); }
    int ReadDataToBuffer(uint8_t *b, uint32_t n, uint32_t *done) override {
        ++calls;
        return m_inner.ReadDataToBuffer(b, n, done);
    }
    int WriteDataFromBuffer(const uint8_t *b, uint32_t n, uint32_t *done) override {
        ++calls;
        return m_inner.WriteDataFromBuffer(b, n, done);
    }
    int Read(uint8_t *b, uint32_t n) override {
        ++calls;
        return m_inner.Read(b, n);
    }
    int Write(const uint8_t *b, uint32_t n) override {
        ++calls;
        return m_inner.Write(b, n);
    }
    int SetMFPTimeOut(uint32_t seconds) override { return m_inner.SetMFPTimeOut(seconds); }
    int ReadReply(uint8_t *b, uint32_t n, uint32_t *done) override {
        ++calls;
        return m_inner.ReadReply(b, n, done);
    }
    void Interrupt() override { m_inner.Interrupt(); }
    int calls = 0;

private:
    ITStream &m_inner;
};

// A listener on loopback that serves one connection with a function.
class OneShotServer {
public:
    explicit OneShotServer(std::function<void(int)> serve) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(fd, 1);
        socklen_t l = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
        port = ntohs(a.sin_port);
        worker = std::thread([this, serve] {
            int c = accept(fd, nullptr, nullptr);
            if (c >= 0) {
                serve(c);
                close(c);
            }
        });
    }
    ~OneShotServer() {
        shutdown(fd, SHUT_RDWR);
        worker.join();
        close(fd);
    }
    int fd;
    int port;
    std::thread worker;
};

} // namespace

TEST(EngineConnectPlan, TimingOfConnectTries) {
    struct Row {
        int ms;
        int limit, timeoutSec, timeoutUsec, pause, tries;
        bool failAtOnce;
    } rows[] = {
        {12000, 12, 5, 0, 1000, 12, false}, {1000, 1, 1, 0, 500, 2, false},
        {2500, 3, 2, 500000, 1000, 3, false}, {1200, 2, 1, 200000, 500, 4, false},
        {100, 0, 0, 100000, 500, 1, true},  {50, 0, 0, 50000, 500, 1, true},
    };
    for (const Row &r : rows) {
        ConnectPlan p = MakeConnectPlan(r.ms);
        EXPECT_EQ(p.limitSec, r.limit) << r.ms;
        EXPECT_EQ(p.timeoutSec, r.timeoutSec) << r.ms;
        EXPECT_EQ(p.timeoutUsec, r.timeoutUsec) << r.ms;
        EXPECT_EQ(p.pauseMs, r.pause) << r.ms;
        EXPECT_EQ(p.tries, r.tries) << r.ms;
        EXPECT_EQ(p.failAtOnce, r.failAtOnce) << r.ms;
    }
}

TEST_F(EngineOverTcp, FeederStatusMessageSequence) {
    Start({{"feeder_value", 1}});
    int paper = 0;
    EXPECT_EQ(link.FeederStatusBeforeJob(2, &paper), 0);
    EXPECT_EQ(paper, 2);
    EXPECT_EQ(link.LockState(), 1); // the lock stays for the job
    EXPECT_EQ(link.cmdUnlockScanner(), 0);
    auto m = sim->messages();
    ASSERT_EQ(sim->messageCodes(), (std::vector<int>{0, 11, 1}));
    EXPECT_EQ(m[1]["length"], 4);
    EXPECT_EQ(m[1]["payload"], "02000000");
    for (auto &x : m) {
        EXPECT_EQ(x["cookie"], 0x41535001);
        EXPECT_EQ(x["direction"], 0);
    }
}

TEST_F(EngineOverTcp, FeederEmptyGivesTheLockBack) {
    Start({{"feeder_status", 5}});
    int paper = 0;
    EXPECT_EQ(link.FeederStatusBeforeJob(2, &paper), ScanDrv_STATUS_NO_DOCS);
    EXPECT_EQ(link.LockState(), 0);
    EXPECT_EQ(sim->messageCodes(), (std::vector<int>{0, 11, 1}));
}

TEST_F(EngineOverTcp, LockAnswered33IsFollowedByJobInformation) {
    Start({{"lock_status", 33}});
    EXPECT_EQ(link.cmdLockScanner(), 0);
    EXPECT_TRUE(link.WantsJobInformation());
    EXPECT_EQ(link.cmdUnlockScanner(), 0);
    EXPECT_EQ(link.cmdLockScanner(), 0);
    ASSERT_EQ(sim->messageCodes(), (std::vector<int>{0, 46, 1, 0, 46}));
    auto m = sim->messages();
    EXPECT_EQ(m[1]["length"], 100);
    std::vector<uint8_t> block = test::Hex(m[1]["payload"].get<std::string>());
    ASSERT_EQ(block.size(), 100u);
    char host[65] = {};
    gethostname(host, 64);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(block.data()), strnlen(reinterpret_cast<char *>(block.data()), 64)),
              std::string(host).substr(0, 64));
    // Local wall-clock seconds: within a minute of now plus the offset.
    time_t now = time(nullptr);
    struct tm lt;
    localtime_r(&now, &lt);
    uint32_t sent = a3::GetLE32(block.data() + 96);
    EXPECT_LT(std::llabs(int64_t(sent) - (int64_t(now) + lt.tm_gmtoff)), 60);
}

TEST_F(EngineOverTcp, BusyDevice) {
    Start({{"lock_status", 2}});
    auto t0 = Clock::now();
    EXPECT_EQ(link.FeederStatusBeforeJob(2, nullptr), ScanDrv_STATUS_DEVICE_BUSY);
    EXPECT_GE(Ms(t0), 900); // busy is retried by the caller after a pause
    EXPECT_EQ(link.LastError(), ScanDrv_STATUS_DEVICE_BUSY);
    EXPECT_EQ(sim->messageCodes(), (std::vector<int>{0}));
}

TEST_F(EngineOverTcp, DroppedConnectionStopsFurtherExchanges) {
    Start({{"drop_on", 11}});
    CountingStream counted(stream);
    link.SetStream(&counted);
    EXPECT_EQ(link.FeederStatusBeforeJob(2, nullptr), 2);
    EXPECT_EQ(link.LastError(), 2);
    EXPECT_GT(counted.calls, 0);
    // Later exchanges return the stored error without touching the device.
    const int before = counted.calls;
    EXPECT_EQ(link.CommandResponse(a3::kResetTimeOut), 2);
    EXPECT_EQ(link.cmdUnlockScanner(), 2);
    EXPECT_EQ(counted.calls, before);
    EXPECT_EQ(sim->messageCodes(), (std::vector<int>{0, 11}));
}

TEST_F(EngineOverTcp, PauseBetweenJobsAndItsCancel) {
    Start(nlohmann::json::object());
    link.SetUnlockPauseMs(500);
    ASSERT_EQ(link.cmdLockScanner(), 0);
    // The pause runs from the unlock: at least 500 ms from before it.
    auto t0 = Clock::now();
    ASSERT_EQ(link.cmdUnlockScanner(), 0);
    ASSERT_EQ(link.cmdLockScanner(), 0);
    EXPECT_GE(Ms(t0), 499);
    ASSERT_EQ(link.cmdUnlockScanner(), 0);

    // A cancel during a pause of a minute ends it; no lock goes out.
    link.SetUnlockPauseMs(60000);
    TraceLines trace;
    std::thread cancel([&] {
        EXPECT_TRUE(trace.WaitFor("sleeptime"));
        link.SetCancel(true);
    });
    t0 = Clock::now();
    link.cmdLockScanner();
    cancel.join();
    EXPECT_LT(Ms(t0), 30000);
    EXPECT_EQ(sim->messageCodes(), (std::vector<int>{0, 1, 0, 1}));
}

TEST_F(EngineOverTcp, ReplyPayloadIsCutToTheAskedSize) {
    Start({{"settings", std::string(256, 'a')}});
    uint8_t buf[200];
    std::memset(buf, 0x55, sizeof buf);
    // The device returns 128 bytes of settings; ask for all of them.
    EXPECT_EQ(link.CommandResponseReadBuf(a3::kGetJobSettings, buf, 128), 0);
    EXPECT_EQ(buf[0], 0xaa);
    EXPECT_EQ(buf[127], 0xaa);
    EXPECT_EQ(buf[128], 0x55);
}

TEST(EngineNetworkStream, PeerClosingDuringARead) {
    OneShotServer server([](int c) {
        std::vector<uint8_t> data(10000, 7);
        send(c, data.data(), data.size(), 0);
    });
    CNetworkStream s;
    s.SetPortForTest(std::to_string(server.port));
    LLDDeviceInfo info{};
    std::strcpy(info.DeviceAddr, "127.0.0.1");
    ASSERT_EQ(s.Open(&info), 0);
    std::vector<uint8_t> buf(65536);
    uint32_t done = 0;
    EXPECT_EQ(s.ReadDataToBuffer(buf.data(), 0, &done), 0);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(s.Read(buf.data(), 65536), 2);
    s.Close();
    EXPECT_EQ(s.Read(buf.data(), 10), 1);
    EXPECT_EQ(s.Write(buf.data(), 10), 1);
}

TEST(EngineNetworkStream, SilentDeviceTimesOut) {
    OneShotServer server([](int c) {
        char b[16];
        recv(c, b, sizeof b, 0); // waits for the client to go
    });
    CNetworkStream s;
    s.SetPortForTest(std::to_string(server.port));
    LLDDeviceInfo info{};
    std::strcpy(info.DeviceAddr, "127.0.0.1");
    ASSERT_EQ(s.Open(&info), 0);
    s.SetMFPTimeOut(1);
    uint8_t buf[12];
    auto t0 = Clock::now();
    EXPECT_EQ(s.Read(buf, sizeof buf), 1);
    EXPECT_GE(Ms(t0), 900);
    EXPECT_LT(Ms(t0), 30000);
    s.Close();
}

TEST(EngineNetworkStream, RefusedConnectTriesWithinItsLimit) {
    // A port nobody listens on: a bound but not listening socket holds it.
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(holder, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t l = sizeof a;
    getsockname(holder, reinterpret_cast<sockaddr *>(&a), &l);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    auto t0 = Clock::now();
    EXPECT_EQ(CNetworkStream::socket_connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a, 1000), -1);
    EXPECT_GE(Ms(t0), 400);  // two tries, 500 ms apart
    EXPECT_LT(Ms(t0), 30000);
    close(fd);
    close(holder);

    // A limit shorter than the pause gives up without a try: a listener
    // on the port sees no connection.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    a.sin_port = 0;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    l = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr *>(&a), &l);
    fd = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(CNetworkStream::socket_connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a, 100), -1);
    pollfd p{listener, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0);
    close(fd);
    close(listener);
}

TEST(EngineNetworkStream, NoMacNoSearch) {
    CNetworkStream s;
    LLDDeviceInfo info{};
    std::strcpy(info.DeviceAddr, "127.0.0.1");
    TraceLines trace;
    EXPECT_EQ(s.GetDeviceNewIP(&info), 0);
    EXPECT_STREQ(info.DeviceAddr, "127.0.0.1");
    // No search was made ready, let alone sent.
    EXPECT_EQ(trace.Count("GetDeviceNewIP: exit(DeviceMac=)"), 1);
    EXPECT_EQ(trace.Count("m_PlatformType="), 0);
}

namespace {

// Reads the data stream after the image-data request until the job's end
// or abort: the data header types in order and the image bytes per type.
struct StreamRead {
    std::vector<int> types;
    std::vector<uint8_t> image;
    int status = 0;
};

StreamRead ReadStream(A3Link &link, int cancelAfterBlocks = -1) {
    StreamRead out;
    int blocks = 0;
    for (int guard = 0; guard < 10000; ++guard) {
        a3::A3DataHeader h;
        out.status = link.ReadDataHeader(&h);
        if (out.status != 0)
            return out;
        out.types.push_back(h.Status);
        uint64_t bytes = 0;
        out.status = a3::DataHeaderImageBytes(h, &bytes);
        if (out.status != 0)
            return out;
        if (bytes > 0) {
            size_t at = out.image.size();
            out.image.resize(at + bytes);
            out.status = link.GuardedRead(out.image.data() + at, uint32_t(bytes));
            if (out.status != 0)
                return out;
        }
        if (h.Status == a3::e_A3_ScanEnd || h.Status == a3::e_A3_AbortJob)
            return out;
        if (++blocks == cancelAfterBlocks)
            link.CommandNoResponse(a3::e_A3_CancelScanJob);
    }
    return out;
}

} // namespace

TEST_F(EngineOverTcp, ImageDataStream) {
    // Two gray pages of 3 lines of 4 pixels in blocks of 2 lines.
    Start({{"pages",
            {{{"lines", 3}, {"pixels", 4}, {"datatype", 2}, {"fill", 17}, {"block_lines", 2}},
             {{"lines", 3}, {"pixels", 4}, {"datatype", 2}, {"fill", 34}, {"block_lines", 2}}}}});
    ASSERT_EQ(link.CommandResponse(a3::e_A3_StartScanJob), 0);
    ASSERT_EQ(link.CommandNoResponse(a3::e_A3_RequestImageData), 0);
    StreamRead r = ReadStream(link);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.types, (std::vector<int>{16, 0, 0, 17, 16, 0, 0, 17, 18}));
    std::vector<uint8_t> expect(12, 17);
    expect.insert(expect.end(), 12, 34);
    EXPECT_EQ(r.image, expect);
}

TEST_F(EngineOverTcp, JpegPageAndCancel) {
    std::string jpeg = dir.path() + "/page.jpg";
    std::vector<uint8_t> bytes(200000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7);
    FILE *f = std::fopen(jpeg.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    Start({{"pages", {{{"jpeg", jpeg}}, {{"jpeg", jpeg}}, {{"jpeg", jpeg}}}}, {"block_delay", 0.02}});
    ASSERT_EQ(link.CommandResponse(a3::e_A3_StartScanJob), 0);
    ASSERT_EQ(link.CommandNoResponse(a3::e_A3_RequestImageData), 0);
    // The first page whole, then a cancel: the device ends with an abort.
    StreamRead r = ReadStream(link, 6);
    EXPECT_EQ(r.status, 0);
    ASSERT_GE(r.types.size(), 6u);
    EXPECT_EQ(std::vector<int>(r.types.begin(), r.types.begin() + 6), (std::vector<int>{16, 0, 0, 0, 0, 17}));
    EXPECT_EQ(r.types.back(), a3::e_A3_AbortJob);
    ASSERT_GE(r.image.size(), bytes.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), r.image.begin()));
    EXPECT_EQ(sim->messageCodes(), (std::vector<int>{2, 5, 3}));
}

TEST_F(EngineOverTcp, ErrorRepliesAndTheStoredError) {
    // The device answers the serial-number query with status 9 and the
    // unlock with status 9 too.
    Start({{"statuses", {{"17", 9}, {"1", 9}}}});
    ASSERT_EQ(link.cmdLockScanner(), 0);
    uint8_t serial[16];
    std::memset(serial, 0x33, sizeof serial);
    EXPECT_EQ(link.CommandResponseReadBuf(a3::kGetSerialNumber, serial, sizeof serial), 24);
    EXPECT_EQ(serial[0], 0x33); // not filled on an error
    EXPECT_EQ(link.LastError(), 24);
    // A later error does not replace the first one of the job.
    EXPECT_EQ(link.CommandResponseReadBuf(a3::kGetSerialNumber, serial, sizeof serial), 24);
    // An unlock failing with the job's own error counts as done.
    EXPECT_EQ(link.cmdUnlockScanner(), 0);
    EXPECT_EQ(link.LockState(), 0);
    EXPECT_EQ(link.LastError(), 24);
    EXPECT_EQ(sim->messageCodes(), (std::vector<int>{0, 17, 17, 1}));
}
