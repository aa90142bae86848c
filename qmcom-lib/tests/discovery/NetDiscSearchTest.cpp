// Searches against real peers in network namespaces of this test run: an SLP
// responder, python3-zeroconf, and a peer sending malformed replies.
#include "NetnsPair.h"

#include "qmcom.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include "testenv/peer.h"

namespace {

const char* const kAttrs =
    "(printer-name=Office),(x-mac-addr=0011223344AA),(x-1284-device-id=MFG:Kel;MDL:Kel M1;CMD:PCL;),(sn=SER123)";

std::string sim(const char* script)
{
    const char* src = getenv("KELMAR_SOURCE_DIR");
    return std::string(src ? src : KELMAR_TEST_SOURCE_FALLBACK) + "/tools/sim/" + script;
}

struct Found {
    std::string ip, model, serial, mac, name, type, domain, host, attached;
};

// Copies a list out and frees what a synchronous search handed over.
std::vector<Found> take(ProtocolType proto, uint32_t count, _NET_Device_st* list, bool free)
{
    std::vector<Found> out;
    for (uint32_t i = 0; i < count; ++i) {
        _NET_Device_st& d = list[i];
        EXPECT_EQ(uint32_t(d.Size), 708u);
        Found f{d.IP, d.ModelName, d.SerialNumber, d.MAC, d.DeviceName, "", "", "", ""};
        char* block = nullptr;
        if (proto == ProtocolType_SLP) {
            block = d.tail.slp.AttrList;
            if (block) f.attached.assign(block, d.tail.slp.AttrLength);
        } else {
            f.type = d.tail.mdns.ServiceType;
            f.domain = d.tail.mdns.Domain;
            f.host = d.tail.mdns.HostName;
            block = d.tail.mdns.TXTRecord;
            if (block) f.attached.assign(block, d.tail.mdns.TXTLength);
        }
        if (free) QMCOM_Free(block);
        out.push_back(f);
    }
    if (free) QMCOM_Free(list);
    return out;
}

struct AsyncResult {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    ProtocolType proto = 99;
    QMCOMError error = 99;
    std::vector<Found> found;

    static void callback(ProtocolType p, QMCOMError e, uint32_t n, const _NET_Device_st* list, void* user)
    {
        auto* self = static_cast<AsyncResult*>(user);
        std::lock_guard<std::mutex> g(self->m);
        self->proto = p;
        self->error = e;
        self->found = take(p, n, const_cast<_NET_Device_st*>(list), false);  // lent: nothing freed here
        self->done = true;
        self->cv.notify_all();
    }
    bool wait(int ms)
    {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return done; });
    }
};

// A responder of tools/sim in the peer namespace that appends each request it
// gets to a file, as one hex line.
class RecordingPeer {
public:
    RecordingPeer(const nstest::NetnsPair& ns, const char* script, const std::vector<std::string>& args)
    {
        if (!mkdtemp(m_dir)) return;
        m_record = std::string(m_dir) + "/requests";
        std::vector<std::string> cmd = {"/usr/bin/python3", sim(script), "--ip", ns.peerIp};
        cmd.insert(cmd.end(), args.begin(), args.end());
        cmd.insert(cmd.end(), {"--record", m_record});
        m_peer = std::make_unique<nstest::Peer>(ns.peer, cmd);
    }
    ~RecordingPeer()
    {
        m_peer.reset();
        if (m_record.empty()) return;
        std::remove(m_record.c_str());
        rmdir(m_dir);
    }
    bool ready() const { return m_peer && m_peer->ready(); }
    std::vector<std::string> requests() const
    {
        std::ifstream in(m_record);
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }

private:
    char m_dir[20] = "/tmp/kdiscXXXXXX";
    std::string m_record;
    std::unique_ptr<nstest::Peer> m_peer;
};

#define REQUIRE_NETNS(ns)                                                   \
    KELMAR_REQUIRE_PEER((ns).ok(), "network namespaces not available here")

TEST(NetDiscSlp, SyncSearchFindsThePrinterAndRepeatsTheQuery)
{
    nstest::NetnsPair ns;
    REQUIRE_NETNS(ns);
    RecordingPeer peer(ns, "slp_responder.py", {"--attrs", kAttrs});
    ASSERT_TRUE(peer.ready());

    uint32_t count = 7;
    _NET_Device_st* list = nullptr;
    ASSERT_EQ(TL_NETDISC_Search(ProtocolType_SLP, IPAddrFamily_IPv4, 2500, &count, &list), QM_Success);
    auto found = take(ProtocolType_SLP, count, list, true);
    ASSERT_EQ(found.size(), 1u);  // broadcast and multicast answers merged by address
    EXPECT_EQ(found[0].ip, ns.peerIp);
    EXPECT_EQ(found[0].model, "Kel M1");
    EXPECT_EQ(found[0].serial, "SER123");
    EXPECT_EQ(found[0].mac, "0011223344AA");
    EXPECT_EQ(found[0].name, "Office");
    EXPECT_EQ(found[0].attached, kAttrs);

    // One request per socket (broadcast + multicast) per second, all the same bytes.
    std::vector<std::string> lines = peer.requests();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_LE(lines.size(), 6u);
    for (const std::string& l : lines) {
        EXPECT_EQ(l, lines[0]);
        ASSERT_EQ(l.size(), 112u);  // 56 bytes
        EXPECT_EQ(l.substr(0, 20), "0206000038200000000" + l.substr(19, 1));
        EXPECT_EQ(l.substr(24), "0002656e00000017736572766963653a7072696e7465723a7261772d7463700007"
                                "44454641554c5400000000");
    }
}

TEST(NetDiscSlp, AsyncSearchLendsTheList)
{
    nstest::NetnsPair ns;
    REQUIRE_NETNS(ns);
    nstest::Peer peer(ns.peer, {"/usr/bin/python3", sim("slp_responder.py"), "--ip", ns.peerIp, "--attrs", kAttrs});
    ASSERT_TRUE(peer.ready());
    AsyncResult r;
    ASSERT_EQ(TL_NETDISC_Async_Search(ProtocolType_SLP, IPAddrFamily_IPv4, 1500, &AsyncResult::callback, &r),
              QM_Success);
    ASSERT_TRUE(r.wait(10000));
    EXPECT_EQ(r.proto, ProtocolType_SLP);
    EXPECT_EQ(r.error, QM_Success);
    ASSERT_EQ(r.found.size(), 1u);
    EXPECT_EQ(r.found[0].ip, ns.peerIp);
    EXPECT_EQ(r.found[0].model, "Kel M1");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the object release itself
}

TEST(NetDiscSlp, RepliesWithoutModelGiveAnEmptyList)
{
    nstest::NetnsPair ns;
    REQUIRE_NETNS(ns);
    nstest::Peer peer(ns.peer,
                      {"/usr/bin/python3", sim("slp_responder.py"), "--ip", ns.peerIp, "--attrs", "(printer-name=X)"});
    ASSERT_TRUE(peer.ready());
    uint32_t count = 7;
    _NET_Device_st* list = reinterpret_cast<_NET_Device_st*>(0x1);
    ASSERT_EQ(TL_NETDISC_Search(ProtocolType_SLP, IPAddrFamily_IPv4, 1200, &count, &list), QM_Success);
    EXPECT_EQ(count, 0u);
    QMCOM_Free(list);
}

TEST(NetDiscSlp, Ipv6MulticastSearch)
{
    nstest::NetnsPair ns;
    REQUIRE_NETNS(ns);
    nstest::Peer peer(ns.peer, {"/usr/bin/python3", sim("slp_responder.py"), "--ipv6", ns.peerIf, "--attrs", kAttrs});
    ASSERT_TRUE(peer.ready());
    uint32_t count = 0;
    _NET_Device_st* list = nullptr;
    ASSERT_EQ(TL_NETDISC_Search(ProtocolType_SLP, IPAddrFamily_IPv6, 2500, &count, &list), QM_Success);
    auto found = take(ProtocolType_SLP, count, list, true);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].ip.find(':'), std::string::npos) << found[0].ip;
    EXPECT_EQ(found[0].model, "Kel M1");
}

std::vector<std::string> zeroconfPeer(const nstest::NetnsPair& ns)
{
    return {"/usr/bin/python3", sim("mdns_printer.py"), "--name", "Kel Office", "--type", "_ipp._tcp.local.",
            "--type", "_ipps._tcp.local.", "--type", "_pdl-datastream._tcp.local.", "--ip", ns.peerIp, "--host",
            "kel-1.local.", "--product", "(Kel M2)", "--sn", "ZC42"};
}

TEST(NetDiscMdns, SyncSearchFindsTheZeroconfPrinter)
{
    nstest::NetnsPair ns;
    REQUIRE_NETNS(ns);
    nstest::Peer peer(ns.peer, zeroconfPeer(ns), 30000);
    ASSERT_TRUE(peer.ready());
    IO_HANDLE h = IO_NETDISC_Create(ProtocolType_mDNS, nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(IO_NETDISC_Init(h, IPAddrFamily_IPv4), QM_Success);
    uint32_t count = 0;
    _NET_Device_st* list = nullptr;
    ASSERT_EQ(IO_NETDISC_Sync_Search(h, 2500, &count, &list), QM_Success);
    auto found = take(ProtocolType_mDNS, count, list, true);
    EXPECT_EQ(IO_NETDISC_Deinit(h), QM_Success);
    EXPECT_EQ(IO_NETDISC_Delete(h), QM_Success);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].ip, ns.peerIp);
    EXPECT_EQ(found[0].model, "(Kel M2)");
    EXPECT_EQ(found[0].serial, "ZC42");
    EXPECT_EQ(found[0].name, "Kel Office");
    // which of the three SRV records names the type depends on the responder's record order
    EXPECT_TRUE(found[0].type == "_ipps._tcp." || found[0].type == "_ipp._tcp." ||
                found[0].type == "_pdl-datastream._tcp.")
        << found[0].type;
    EXPECT_EQ(found[0].domain, "local.");
    EXPECT_EQ(found[0].host, "kel-1.local");
    EXPECT_NE(found[0].attached.find("product=(Kel M2)"), std::string::npos);
}

TEST(NetDiscMdns, AsyncSearchByHandle)
{
    nstest::NetnsPair ns;
    REQUIRE_NETNS(ns);
    nstest::Peer peer(ns.peer, zeroconfPeer(ns), 30000);
    ASSERT_TRUE(peer.ready());
    QMCOMError err = 99;
    TL_HANDLE h = TL_NETDISC_Create(ProtocolType_mDNS, IPAddrFamily_IPv4, &err);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(err, QM_Success);
    AsyncResult r;
    ASSERT_EQ(TL_NETDISC_Async_SearchByHandle(h, 1500, &AsyncResult::callback, &r), QM_Success);
    ASSERT_TRUE(r.wait(10000));
    EXPECT_EQ(r.error, QM_Success);
    ASSERT_EQ(r.found.size(), 1u);
    EXPECT_EQ(r.found[0].model, "(Kel M2)");
    EXPECT_EQ(TL_NETDISC_Close(h), QM_Success);
}

TEST(NetDiscMalformed, HostileRepliesNeitherCrashNorHide)
{
    nstest::NetnsPair ns;
    REQUIRE_NETNS(ns);
    nstest::Peer peer(ns.peer,
                      {"/usr/bin/python3", sim("malformed_responder.py"), "--ip", ns.peerIp, "--model", "Good M"});
    ASSERT_TRUE(peer.ready());
    for (ProtocolType p : {ProtocolType_SLP, ProtocolType_mDNS}) {
        SCOPED_TRACE(p);
        uint32_t count = 0;
        _NET_Device_st* list = nullptr;
        ASSERT_EQ(TL_NETDISC_Search(p, IPAddrFamily_IPv4, 1500, &count, &list), QM_Success);
        auto found = take(p, count, list, true);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].ip, ns.peerIp);
        EXPECT_EQ(found[0].model, "Good M");
    }
}

TEST(NetDiscMdns, QueryRepeatsEverySecond)
{
    nstest::NetnsPair ns;
    REQUIRE_NETNS(ns);
    RecordingPeer peer(ns, "malformed_responder.py", {"--model", "M"});
    ASSERT_TRUE(peer.ready());
    uint32_t count = 0;
    _NET_Device_st* list = nullptr;
    ASSERT_EQ(TL_NETDISC_Search(ProtocolType_mDNS, IPAddrFamily_IPv4, 2500, &count, &list), QM_Success);
    take(ProtocolType_mDNS, count, list, true);
    std::vector<std::string> lines = peer.requests();
    EXPECT_EQ(lines.size(), 3u);  // at 0, 1 and 2 s on the one multicast socket
    for (const std::string& l : lines)
        EXPECT_EQ(l, "000000000003000000000000055f69707073045f746370056c6f63616c00000c0001"
                     "045f697070045f746370056c6f63616c00000c0001"
                     "0f5f70646c2d6461746173747265616d045f746370056c6f63616c00000c0001");
}

TEST(NetDiscEmpty, NoAdapterOrNoAnswer)
{
    {
        nstest::NetnsPair lonely(false);
        REQUIRE_NETNS(lonely);
        uint32_t count = 5;
        _NET_Device_st* list = nullptr;
        EXPECT_EQ(TL_NETDISC_Search(ProtocolType_SLP, IPAddrFamily_IPv4, 500, &count, &list), QM_NoNetAdapters);
        EXPECT_EQ(TL_NETDISC_Search(ProtocolType_mDNS, IPAddrFamily_IPv6, 500, &count, &list), QM_NoNetAdapters);
        EXPECT_EQ(count, 5u);
    }
    nstest::NetnsPair ns;
    REQUIRE_NETNS(ns);
    uint32_t count = 5;
    _NET_Device_st* list = reinterpret_cast<_NET_Device_st*>(0x10);
    EXPECT_EQ(TL_NETDISC_Search(ProtocolType_SLP, IPAddrFamily_IPv4, 0, &count, &list), QM_DeviceNotFound);
    EXPECT_EQ(count, 5u);  // untouched
    EXPECT_EQ(list, reinterpret_cast<_NET_Device_st*>(0x10));
    IO_HANDLE h = IO_NETDISC_Create(ProtocolType_mDNS, nullptr);
    ASSERT_EQ(IO_NETDISC_Init(h, IPAddrFamily_IPv4), QM_Success);
    EXPECT_EQ(IO_NETDISC_Sync_Search(h, 300, &count, &list), QM_DeviceNotFound);
    EXPECT_EQ(count, 0u);  // the low level clears its outputs
    EXPECT_EQ(list, nullptr);
    IO_NETDISC_Deinit(h);
    IO_NETDISC_Delete(h);
}

TEST(NetDiscEngine, DeinitCancelsARunningSearch)
{
    nstest::NetnsPair ns;
    REQUIRE_NETNS(ns);
    RecordingPeer peer(ns, "slp_responder.py", {"--attrs", kAttrs});
    ASSERT_TRUE(peer.ready());
    IO_HANDLE h = IO_NETDISC_Create(ProtocolType_SLP, nullptr);
    ASSERT_EQ(IO_NETDISC_Init(h, IPAddrFamily_IPv4), QM_Success);
    QMCOMError rc = 99;
    std::thread t([&] {
        uint32_t count = 0;
        _NET_Device_st* list = nullptr;
        rc = IO_NETDISC_Sync_Search(h, 120000, &count, &list);
    });
    // The search runs once its first request has reached the peer.
    for (int i = 0; i < 6000 && peer.requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(peer.requests().empty());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(IO_NETDISC_Deinit(h), QM_Success);
    t.join();
    EXPECT_EQ(rc, QM_OperationCanceled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(IO_NETDISC_Deinit(h), QM_NotInitialized);
    IO_NETDISC_Delete(h);
}

TEST(NetDiscEngine, DeleteDuringAnAsyncSearchCallsBackFirst)
{
    nstest::NetnsPair ns;
    REQUIRE_NETNS(ns);
    AsyncResult r;
    IO_HANDLE h = IO_NETDISC_Create(ProtocolType_SLP, nullptr);
    ASSERT_EQ(IO_NETDISC_Init(h, IPAddrFamily_IPv4), QM_Success);
    ASSERT_EQ(IO_NETDISC_Async_Search(h, 20000, &AsyncResult::callback, &r), QM_Success);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(IO_NETDISC_Delete(h), QM_Success);  // without Deinit: the search ends, its callback runs
    ASSERT_TRUE(r.wait(0));
    EXPECT_EQ(r.error, QM_DeviceNotFound);
}

// Each search is posted a little after the one before has called back, at
// delays that sweep the time its thread takes to wind down: every one of
// them is run, none stays queued behind a thread that is ending.
TEST(NetDiscEngine, SearchesPostedAsTheLastOneEndsAreRun)
{
    nstest::NetnsPair ns;
    REQUIRE_NETNS(ns);
    IO_HANDLE h = IO_NETDISC_Create(ProtocolType_SLP, nullptr);
    ASSERT_EQ(IO_NETDISC_Init(h, IPAddrFamily_IPv4), QM_Success);
    struct Done {
        std::atomic<bool> called{false};
        QMCOMError error = 99;
        static void callback(ProtocolType, QMCOMError e, uint32_t, const _NET_Device_st*, void* user)
        {
            auto* self = static_cast<Done*>(user);
            self->error = e;
            self->called.store(true, std::memory_order_release);
        }
    };
    std::vector<std::unique_ptr<Done>> searches;
    for (int i = 0; i < 2000; ++i) {
        // Spin a delay of 0 to about 60 microseconds after the last callback.
        const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds((i % 64) * 1000);
        while (std::chrono::steady_clock::now() < until) {
        }
        searches.push_back(std::make_unique<Done>());
        Done& d = *searches.back();
        ASSERT_EQ(IO_NETDISC_Async_Search(h, 0, &Done::callback, &d), QM_Success);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!d.called.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < deadline) {
        }
        ASSERT_TRUE(d.called.load(std::memory_order_acquire)) << "search " << i << " was queued and never run";
        EXPECT_EQ(d.error, QM_DeviceNotFound);
    }
    EXPECT_EQ(IO_NETDISC_Deinit(h), QM_Success);
    IO_NETDISC_Delete(h);
}

TEST(NetDiscApi, ArgumentAndStateErrors)
{
    nstest::NetnsPair lonely(false);  // nothing here may reach a real network
    REQUIRE_NETNS(lonely);
    uint32_t count = 0;
    _NET_Device_st* list = nullptr;
    for (ProtocolType p : {1u, 2u, 5u})
        EXPECT_EQ(TL_NETDISC_Search(p, IPAddrFamily_IPv4, 100, &count, &list), QM_NotSupported) << p;
    EXPECT_EQ(TL_NETDISC_Search(ProtocolType_SLP, IPAddrFamily_UNKNOWN, 100, &count, &list), QM_InvalidIPFamily);
    EXPECT_EQ(TL_NETDISC_Search(ProtocolType_SLP, IPAddrFamily_IPv4, 100, nullptr, &list), QM_NullPointer);
    QMCOMError err = 0;
    EXPECT_EQ(TL_NETDISC_Create(ProtocolType_UDP, IPAddrFamily_IPv4, &err), nullptr);
    EXPECT_EQ(err, QM_NotSupported);
    EXPECT_EQ(TL_NETDISC_Create(ProtocolType_UDP, IPAddrFamily_IPv4, nullptr), nullptr);
    EXPECT_EQ(TL_NETDISC_Close(nullptr), QM_InvalidHandle);
    EXPECT_EQ(TL_NETDISC_SearchByHandle(nullptr, 1, &count, &list), QM_InvalidHandle);
    TL_HANDLE h = TL_NETDISC_Create(ProtocolType_SLP, IPAddrFamily_IPv4, &err);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(TL_NETDISC_Async_SearchByHandle(h, 100, nullptr, nullptr), QM_NullCallbackPointer);
    EXPECT_EQ(TL_NETDISC_SearchByHandle(h, 100, &count, nullptr), QM_NullPointer);
    EXPECT_EQ(TL_NETDISC_Close(h), QM_Success);

    IO_HANDLE io = IO_NETDISC_Create(ProtocolType_mDNS, nullptr);
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(IO_NETDISC_Sync_Search(io, 100, &count, &list), QM_NotInitialized);
    for (IPAddrFamily f : {0u, 3u}) EXPECT_EQ(IO_NETDISC_Init(io, f), QM_InvalidIPFamily);
    EXPECT_EQ(IO_NETDISC_Init(io, IPAddrFamily_IPv4), QM_Success);
    EXPECT_EQ(IO_NETDISC_Init(io, IPAddrFamily_IPv4), QM_AlreadyInitialized);
    EXPECT_EQ(IO_NETDISC_Async_Search(io, 100, nullptr, nullptr), QM_NullCallbackPointer);
    EXPECT_EQ(IO_NETDISC_Deinit(io), QM_Success);
    EXPECT_EQ(IO_NETDISC_Delete(io), QM_Success);
    EXPECT_EQ(IO_NETDISC_Init(nullptr, IPAddrFamily_IPv4), QM_InvalidHandle);
    EXPECT_EQ(IO_NETDISC_Create(ProtocolType_TCP, nullptr), nullptr);
}

}  // namespace
