#include "discovery/IONetDiscInterface.h"

#include "io/Reactor.h"

#include "discovery/DiscCodec.h"
#include "log/CFTrace.h"
#include "net/CSockAddr.h"
#include "net/CSocket.h"
#include "util/QMFunc.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <system_error>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

const char* const kVirtualPrefixes[] = {"utun", "tun", "tap", "wg", "docker", "veth", "virbr"};

void freeBlocks(ProtocolType protocol, std::vector<_NET_Device_st>& list)
{
    for (_NET_Device_st& d : list) disc::FreeAttached(protocol, d);
    list.clear();
}

// One socket of a running search.
struct Slot {
    std::unique_ptr<CSocket> sock;
    CSockAddr target;
    uint32_t cast = 0;
};

}  // namespace


IONetDiscInterface::IONetDiscInterface(ProtocolType protocol, CLogger* logger)
    : m_logger(logger), m_protocol(protocol)
{
    srand(static_cast<unsigned>(time(nullptr)));
}

IONetDiscInterface::~IONetDiscInterface()
{
    if (m_initLock.test()) Deinit();
}

bool IONetDiscInterface::UsableAdapter(const QM_AdapterInfo_st& adapter)
{
    if (!QMFunc::CheckAdapter(&adapter)) return false;
    for (const char* prefix : kVirtualPrefixes)
        if (strncmp(adapter.name, prefix, strlen(prefix)) == 0) return false;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq req{};
    QMFunc::StrNcpyRaw(req.ifr_name, IFNAMSIZ - 1, adapter.name);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &req) == 0;
    close(fd);
    if (!ok) return false;
    unsigned flags = static_cast<unsigned short>(req.ifr_flags);
    return (flags & IFF_UP) && !(flags & IFF_LOOPBACK) && !(flags & IFF_POINTOPOINT);
}

uint32_t IONetDiscInterface::GetUsableAdapters(IPAddrFamily family)
{
    uint32_t count = 0, usable = 0;
    QM_AdapterInfo_st* list = nullptr;
    QMFunc::GetAdaptersInfo(family, count, list);
    for (uint32_t i = 0; i < count; ++i)
        if (UsableAdapter(list[i])) ++usable;
    QMFunc::FreeAdaptersInfo(count, list);
    return usable;
}

QMCOMError IONetDiscInterface::Init(IPAddrFamily family)
{
    QMCOMError rc = QM_Success;
    CFTraceEnum trace(this, m_logger, "IONetDiscInterface", "Init", &rc);
    trace.call("Family: %s", QMFunc::GetAddressFamilyName(family));
    if (family != IPAddrFamily_IPv4 && family != IPAddrFamily_IPv6) return rc = QM_InvalidIPFamily;
    if (m_initLock.test_and_set()) return rc = QM_AlreadyInitialized;
    m_family = family;
    m_stopping = false;
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0) {
        m_initLock.clear();
        return rc = QM_CreateQueueFailed;
    }
    return rc;
}

QMCOMError IONetDiscInterface::Deinit()
{
    QMCOMError rc = QM_Success;
    CFTraceEnum trace(this, m_logger, "IONetDiscInterface", "Deinit", &rc);
    trace.call();
    if (!m_initLock.test()) return rc = QM_NotInitialized;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_stopping = true;
    }
    uint64_t one = 1;
    if (write(m_wake, &one, sizeof one) < 0) trace.warning("write", "SysError: %s", strerror(errno));
    m_cv.notify_all();
    {
        // The search under way ends at once (wake descriptor) and answers what is queued with 24.
        std::unique_lock<std::mutex> g(m_mutex);
        m_cv.wait(g, [&] { return !m_running; });
    }
    close(m_wake);
    m_wake = -1;
    m_initLock.clear();
    return rc;
}

bool IONetDiscInterface::Post(const std::shared_ptr<Search>& s)
{
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_stopping) return false;
    m_queue.push_back(s);
    if (m_running) return true;
    // Searches run one after the other on a thread of the reactor's while any is queued.
    m_running = Reactor::Instance().Blocking([this] { SearchThread(); });
    if (!m_running) m_queue.pop_back();
    return m_running;
}

QMCOMError IONetDiscInterface::Sync_Search(uint32_t Timeout, uint32_t& count, _NET_Device_st*& list)
{
    QMCOMError rc = QM_Success;
    uint32_t uid = ++m_uid;
    CFTraceEnum trace(this, m_logger, "IONetDiscInterface", "Sync_Search", &rc);
    trace.call("UID: %u, Timeout: %u", uid, Timeout);
    if (!m_initLock.test()) return rc = QM_NotInitialized;
    if (GetUsableAdapters(m_family) == 0) return rc = QM_NoNetAdapters;
    auto s = std::make_shared<Search>();
    s->uid = uid;
    s->timeout = Timeout;
    if (!Post(s)) return rc = QM_PostIORequstFailed;

    std::unique_lock<std::mutex> lk(s->m);
    auto limit = std::chrono::milliseconds(SyncWaitMs(Timeout));
    if (!s->cv.wait_for(lk, limit, [&] { return s->done; })) {
        s->abandoned = true;  // the search thread frees what it finds
        return rc = QM_Timeout;
    }
    if (s->error != QM_Success) {
        freeBlocks(m_protocol, s->result);
        return rc = s->error;
    }
    size_t n = s->result.size();
    auto* block = static_cast<_NET_Device_st*>(QMCOM_Alloc(static_cast<int>(n * sizeof(_NET_Device_st))));
    if (n && !block) {
        trace.error("QMCOM_Alloc", "Size: %u", static_cast<uint32_t>(n * sizeof(_NET_Device_st)));
        freeBlocks(m_protocol, s->result);
        return rc = QM_OutOfMemory;
    }
    if (n) memcpy(block, s->result.data(), n * sizeof(_NET_Device_st));
    s->result.clear();  // the blocks now belong to the caller's list
    count = static_cast<uint32_t>(n);
    list = block;
    return rc;
}

QMCOMError IONetDiscInterface::Async_Search(uint32_t Timeout, QM_NetDiscCallback pCallback, void* pUserdata)
{
    QMCOMError rc = QM_Success;
    uint32_t uid = ++m_uid;
    CFTraceEnum trace(this, m_logger, "IONetDiscInterface", "Async_Search", &rc);
    trace.call("UID: %u, Timeout: %u, pCallback: %p, pUserdata: %p", uid, Timeout,
               reinterpret_cast<void*>(pCallback), pUserdata);
    if (!pCallback) return rc = QM_NullCallbackPointer;
    if (!m_initLock.test()) return rc = QM_NotInitialized;
    if (GetUsableAdapters(m_family) == 0) return rc = QM_NoNetAdapters;
    auto s = std::make_shared<Search>();
    s->uid = uid;
    s->timeout = Timeout;
    s->async = true;
    s->callback = pCallback;
    s->userdata = pUserdata;
    if (!Post(s)) return rc = QM_PostIORequstFailed;
    return rc;
}

void IONetDiscInterface::SearchThread()
{
    for (;;) {
        std::shared_ptr<Search> s;
        {
            std::lock_guard<std::mutex> lk(m_mutex);
            if (m_stopping) break;
            if (m_queue.empty()) {
                // Ends in the step that saw the queue empty: a search posted
                // after it starts a thread of its own.
                m_running = false;
                m_cv.notify_all();
                return;
            }
            s = m_queue.front();
            m_queue.pop_front();
        }
        RunSearch(*s);
        Deliver(s);
    }
    // Searches still queued when the engine stops are cancelled, not lost.
    std::deque<std::shared_ptr<Search>> left;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        left.swap(m_queue);
    }
    for (auto& s : left) {
        s->error = QM_OperationCanceled;
        Deliver(s);
    }
    std::lock_guard<std::mutex> g(m_mutex);
    m_running = false;
    m_cv.notify_all();
}

void IONetDiscInterface::Deliver(const std::shared_ptr<Search>& s)
{
    CFTrace trace(this, m_logger, "IONetDiscInterface", "NetDiscThreadProc");
    if (s->async) {
        size_t n = s->result.size();
        _NET_Device_st* block = nullptr;
        if (n) {
            block = static_cast<_NET_Device_st*>(QMCOM_Alloc(static_cast<int>(n * sizeof(_NET_Device_st))));
            if (block) {
                memcpy(block, s->result.data(), n * sizeof(_NET_Device_st));
            } else {
                trace.error("QMCOM_Alloc", "Size: %u", static_cast<uint32_t>(n * sizeof(_NET_Device_st)));
                if (s->error == QM_Success) s->error = QM_OutOfMemory;
                n = 0;
            }
        }
        if (s->callback) s->callback(m_protocol, s->error, static_cast<uint32_t>(n), block, s->userdata);
        freeBlocks(m_protocol, s->result);  // the list was only lent to the callback
        QMCOM_Free(block);
        return;
    }
    std::lock_guard<std::mutex> g(s->m);
    if (s->abandoned) {
        freeBlocks(m_protocol, s->result);
        return;
    }
    s->done = true;
    s->cv.notify_all();
}

bool IONetDiscInterface::FilterPacket(_NET_Device_st& stored, _NET_Device_st& fresh) const
{
    CSockAddr a, b;
    bool same = a.SetAddress(stored.IP) && b.SetAddress(fresh.IP) ? QMFunc::StrCmp(a.Text(), b.Text(), true)
                                                                   : QMFunc::StrCmp(stored.IP, fresh.IP, true);
    if (!same) return false;
    auto fill = [](char* dst, size_t n, const char* src) {
        if (!dst[0] && src[0]) QMFunc::StrNcpyRaw(dst, n, src);
    };
    fill(stored.ModelName, 128, fresh.ModelName);
    fill(stored.SerialNumber, 24, fresh.SerialNumber);
    if (m_protocol == ProtocolType_SLP) {
        fill(stored.MAC, 12, fresh.MAC);
        fill(stored.DeviceName, 64, fresh.DeviceName);
        char* list = stored.tail.slp.AttrList;
        if (stored.tail.slp.AttrLength && list) {
            QMCOM_Free(fresh.tail.slp.AttrList);
        } else {
            stored.tail.slp.AttrLength = fresh.tail.slp.AttrLength;
            stored.tail.slp.AttrList = fresh.tail.slp.AttrList;
        }
        fresh.tail.slp.AttrList = nullptr;
        fresh.tail.slp.AttrLength = 0;
    } else if (m_protocol == ProtocolType_mDNS) {
        fill(stored.tail.mdns.HostName, 256, fresh.tail.mdns.HostName);
        fill(stored.DeviceName, 64, fresh.DeviceName);
        fill(stored.tail.mdns.ServiceType, 64, fresh.tail.mdns.ServiceType);
        fill(stored.tail.mdns.Domain, 64, fresh.tail.mdns.Domain);
        char* text = stored.tail.mdns.TXTRecord;
        if (!stored.tail.mdns.TXTLength || !text) {
            QMCOM_Free(text);
            stored.tail.mdns.TXTLength = fresh.tail.mdns.TXTLength;
            stored.tail.mdns.TXTRecord = fresh.tail.mdns.TXTRecord;
        } else {
            QMCOM_Free(fresh.tail.mdns.TXTRecord);
        }
        fresh.tail.mdns.TXTRecord = nullptr;
        fresh.tail.mdns.TXTLength = 0;
    }
    return true;
}

void IONetDiscInterface::Store(std::vector<_NET_Device_st>& store, _NET_Device_st& dev)
{
    for (_NET_Device_st& old : store)
        if (FilterPacket(old, dev)) return;
    if (store.size() >= kStoreCapacity) {
        CFTrace trace(this, m_logger, "IONetDiscInterface", "FilterPacket");
        trace.warning("Write", "Size(%u) > RemainSize(%u)", static_cast<uint32_t>(sizeof dev), 0u);
        disc::FreeAttached(m_protocol, dev);
        return;
    }
    store.push_back(dev);
}

namespace {

QMCOMError createSocket(IONetDiscInterface& eng, CLogger* logger, IPAddrFamily family, Slot& slot,
                        const QM_AdapterInfo_st& adapter)
{
    slot.sock = std::make_unique<CSocket>(&eng, logger);
    CSocket& s = *slot.sock;
    if (!s.Init(CSocket::KindUDP)) return QM_InitSocketEnvFailed;
    if (!s.Create(family)) return QM_CreateSocketFailed;
    if (!s.SetReuseAddr(true)) return QM_SetSocketOptFailed;
    CSockAddr local;
    if (slot.cast == SocketCast_Broad) {
        const QM_AdapterAddr_st* v4 = nullptr;
        for (uint32_t i = 0; i < adapter.addrCount && !v4; ++i)
            if (adapter.addrs[i].addr.sa.sa_family == AF_INET) v4 = &adapter.addrs[i];
        if (!v4 || !local.SetAddress(v4->addr.v4.sin_addr)) return QM_BindSocketFailed;
        local.SetPort(0);
        if (!s.Bind(&local)) return QM_BindSocketFailed;
        // A limited broadcast leaves by the routing table's choice unless the socket is
        // tied to its adapter.
        int fd = s.LockedSocket();
        if (fd >= 0) {
            if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, adapter.name, static_cast<socklen_t>(strlen(adapter.name))) != 0) {
                CFTrace trace(&eng, logger, "IONetDiscInterface", "CreateSocket");
                trace.warning("setsockopt", "Adapter: %s, Option: SO_BINDTODEVICE, SysError: %s", adapter.name,
                              strerror(errno));
            }
            s.UnlockSocket();
        }
        if (!s.SetBroadCastOpt()) return QM_SetSocketOptFailed;
    } else {
        if (!local.SetAddress(family == IPAddrFamily_IPv6 ? "::" : "0.0.0.0")) return QM_BindSocketFailed;
        local.SetPort(0);
        if (!s.Bind(&local)) return QM_BindSocketFailed;
        if (!s.SetMultiCastOpt(&adapter)) return QM_SetSocketOptFailed;
        CSockAddr group;
        if (!group.SetAddress(eng.GetSendAddress(SocketCast_Multi))) return QM_SetSocketOptFailed;
        group.SetPort(eng.GetSendPort());
        if (!s.JoinMultiCastGroup(&adapter, &group)) return QM_SetSocketOptFailed;
    }
    const char* to = eng.GetSendAddress(slot.cast);
    if (!to || !slot.target.SetAddress(to)) return QM_NotSupported;
    slot.target.SetPort(eng.GetSendPort());
    if (family == IPAddrFamily_IPv6) slot.target.SetScopeId(adapter.index);  // link-local group of this adapter
    return QM_Success;
}

void logAdapter(CFTrace& trace, const QM_AdapterInfo_st& a)
{
    std::string ips;
    for (uint32_t i = 0; i < a.addrCount; ++i) {
        CSockAddr addr;
        bool ok = a.addrs[i].addr.sa.sa_family == AF_INET6 ? addr.SetAddress(a.addrs[i].addr.v6.sin6_addr)
                                                            : addr.SetAddress(a.addrs[i].addr.v4.sin_addr);
        if (ok) ips.append(addr.Text()).append(" ");
    }
    trace.info("Index: %u, Adapter: %s, Descrption: %s, IP: %s", a.index, a.name, a.name,
               ips.empty() ? "Resource Unavailable" : ips.c_str());
}

}  // namespace

void IONetDiscInterface::RunSearch(Search& s)
{
    CFTrace trace(this, m_logger, "IONetDiscInterface", "NetDiscThreadProc");
    const char* proto = QMFunc::GetProtocolName(m_protocol);
    uint16_t xid = static_cast<uint16_t>(rand() & 0xFFFF);
    uint32_t packetSize = 0;
    char* packet = nullptr;
    std::vector<_NET_Device_st> store;
    s.error = BuildPacket(&trace, SearchTarget(), xid, packetSize, packet);

    uint32_t count = 0;
    QM_AdapterInfo_st* adapters = nullptr;
    std::vector<Slot> slots;
    if (s.error == QM_Success) {
        QMFunc::GetAdaptersInfo(m_family, count, adapters);
        uint32_t usable = 0;
        for (uint32_t i = 0; i < count; ++i)
            if (UsableAdapter(adapters[i])) ++usable;
        uint32_t cast = GetSocketCast();
        if (!usable) s.error = QM_NoNetAdapters;
        else if (!cast) s.error = QM_NotSupported;
        for (uint32_t i = 0; s.error == QM_Success && i < count; ++i) {
            logAdapter(trace, adapters[i]);
            if (!UsableAdapter(adapters[i])) continue;
            for (uint32_t c : {uint32_t(SocketCast_Broad), uint32_t(SocketCast_Multi)}) {
                if (!(cast & c)) continue;
                Slot slot;
                slot.cast = c;
                QMCOMError rc = createSocket(*this, m_logger, m_family, slot, adapters[i]);
                if (rc == QM_Success) slots.push_back(std::move(slot));
                else trace.warning("ConstructSocketCtx", "Adapter: %s, Cast: %u, Error: %s", adapters[i].name, c,
                                   QMFunc::GetErrorStr(rc));
            }
        }
    }

    if (s.error == QM_Success) {
        std::vector<unsigned char> buf(65535);
        auto end = Clock::now() + std::chrono::milliseconds(s.timeout);
        bool cancelled = false;
        do {
            for (Slot& slot : slots) {
                int fd = slot.sock->LockedSocket();
                if (fd < 0) continue;
                long n = sendto(fd, packet, packetSize, MSG_DONTWAIT, slot.target.SysAddr(), slot.target.SysLength());
                int err = errno;
                slot.sock->UnlockSocket();
                if (n < 0)
                    trace.error("sendto", "Proto: %s, IO: Send, IP: %s, Port: %hu, SysError: %d", proto,
                                slot.target.Text(), slot.target.Port(), err);
                else
                    trace.debug("Proto: %s, IO: Send, IP: %s, Port: %hu, SendSize: %u", proto, slot.target.Text(),
                                slot.target.Port(), static_cast<uint32_t>(n));
            }
            auto sliceEnd = std::min(end, Clock::now() + std::chrono::milliseconds(1000));
            for (;;) {
                std::vector<pollfd> fds;
                fds.push_back({m_wake, POLLIN, 0});
                for (Slot& slot : slots) fds.push_back({slot.sock->Descriptor(), POLLIN, 0});
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(sliceEnd - Clock::now()).count();
                int ready = poll(fds.data(), fds.size(), left > 0 ? static_cast<int>(left) : 0);
                if (ready < 0 && errno != EINTR) break;
                if (fds[0].revents) {
                    cancelled = true;
                    break;
                }
                for (size_t i = 1; ready > 0 && i < fds.size(); ++i) {
                    if (!(fds[i].revents & POLLIN)) continue;
                    for (;;) {
                        QM_SockAddr_st from{};
                        socklen_t len = sizeof from.addr;
                        int fd = slots[i - 1].sock->LockedSocket();
                        if (fd < 0) break;
                        long n = recvfrom(fd, buf.data(), buf.size(), MSG_DONTWAIT, &from.addr.sa, &len);
                        slots[i - 1].sock->UnlockSocket();
                        if (n < 0) break;
                        from.length = len;
                        CSockAddr sender;
                        if (!sender.SetSockAddr(&from)) continue;
                        trace.debug("Proto: %s, IO: Recv, IP: %s, Port: %hu, RecvSize: %u", proto, sender.Text(),
                                    sender.Port(), static_cast<uint32_t>(n));
                        _NET_Device_st dev{};
                        dev.Size = sizeof dev;
                        dev.Family = m_family;
                        QMFunc::StrNcpy(dev.IP, 65, sender.Text());
                        if (ParsePacket(&trace, xid, static_cast<int>(n), buf.data(), dev)) Store(store, dev);
                        else disc::FreeAttached(m_protocol, dev);
                    }
                }
                if (Clock::now() >= sliceEnd) break;
            }
        } while (!cancelled && Clock::now() < end);
        if (cancelled && !s.async) s.error = QM_OperationCanceled;
    }
    slots.clear();  // closes the sockets
    QMFunc::FreeAdaptersInfo(count, adapters);
    QMCOM_Free(packet);
    Finish(s, store);
}

bool IONetDiscInterface::Stopping()
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_stopping;
}

void IONetDiscInterface::Finish(Search& s, std::vector<_NET_Device_st>& store)
{
    CFTrace trace(this, m_logger, "IONetDiscInterface", "NetDiscThreadProc");
    const char* proto = QMFunc::GetProtocolName(m_protocol);
    if (s.error == QM_Success && store.empty()) s.error = QM_DeviceNotFound;
    if (s.error != QM_Success) {
        freeBlocks(m_protocol, store);
    } else {
        for (_NET_Device_st& d : store) {
            if (d.IP[0] && d.ModelName[0]) {
                s.result.push_back(d);
            } else {
                trace.warning("IncorrectNetDevice", "IP: %s, ModelName: %s", d.IP, d.ModelName);
                disc::FreeAttached(m_protocol, d);
            }
        }
    }
    trace.debug("Proto: %s, UID: %u, Error: %s, DeviceNum: %u", proto, s.uid, QMFunc::GetErrorStr(s.error),
                static_cast<uint32_t>(s.result.size()));
    for (const _NET_Device_st& d : s.result)
        trace.info("NET_Device: { Size: %u, Family: %s, IP: %s, ModelName: %s, SerialNumber: %s, MAC: %s }",
                   static_cast<uint32_t>(d.Size), QMFunc::GetAddressFamilyName(d.Family), d.IP, d.ModelName,
                   d.SerialNumber, d.MAC);
}

// ---- protocol classes ------------------------------------------------------

MDNSDiscImpl::MDNSDiscImpl(CLogger* logger) : IONetDiscInterface(ProtocolType_mDNS, logger) {}

const char* MDNSDiscImpl::GetSendAddress(uint32_t cast)
{
    if (cast == SocketCast_Broad) return nullptr;
    return m_family == IPAddrFamily_IPv6 ? "FF02::FB" : "224.0.0.251";
}

QMCOMError MDNSDiscImpl::BuildPacket(CFTrace* trace, const char*, uint16_t, uint32_t& size, char*& packet)
{
    QMCOMError rc = disc::BuildMdnsQuery(size, packet);
    if (rc != QM_Success && trace) trace->error("QMCOM_Alloc", "Size: %u", 87u);
    return rc;
}

bool MDNSDiscImpl::ParsePacket(CFTrace* trace, uint16_t, int size, const unsigned char* data, _NET_Device_st& dev)
{
    return disc::ParseMdnsResponse(trace, m_family, size, data, dev);
}

SLPDiscImpl::SLPDiscImpl(CLogger* logger) : IONetDiscInterface(ProtocolType_SLP, logger) {}

uint32_t SLPDiscImpl::GetSocketCast()
{
    return m_family == IPAddrFamily_IPv4 ? (SocketCast_Broad | SocketCast_Multi) : SocketCast_Multi;
}

const char* SLPDiscImpl::GetSendAddress(uint32_t cast)
{
    if (m_family == IPAddrFamily_IPv6) return cast == SocketCast_Broad ? nullptr : "FF02::123";
    return cast == SocketCast_Broad ? "255.255.255.255" : "239.255.255.253";
}

QMCOMError SLPDiscImpl::BuildPacket(CFTrace* trace, const char* target, uint16_t xid, uint32_t& size, char*& packet)
{
    QMCOMError rc = disc::BuildSlpAttrRqst(target, xid, size, packet);
    if (rc != QM_Success && trace) trace->error("QMCOM_Alloc", "Size: %u", static_cast<uint32_t>(strlen(target) + 33));
    return rc;
}

bool SLPDiscImpl::ParsePacket(CFTrace* trace, uint16_t xid, int size, const unsigned char* data, _NET_Device_st& dev)
{
    return disc::ParseSlpAttrRply(trace, xid, size, data, dev);
}
