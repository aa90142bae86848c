#include "discovery/SnmpDisc.h"

#include "discovery/SnmpDiscV3.h"

#include "acl/QMSecretKeys.h"
#include "log/CFTrace.h"
#include "net/CSockAddr.h"
#include "snmp/NetSnmpHandler.h"
#include "util/QMFunc.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <poll.h>
#include <unistd.h>

namespace disc {
namespace {

const char* const kSysDescr = "1.3.6.1.2.1.1.1.0";
const char* const kSerialA = "1.3.6.1.4.1.99999.10.1.1.4";
const char* const kSerialB = "1.3.6.1.4.1.99999.1.1.1.5";
const char* const kHrDeviceDescr = "1.3.6.1.2.1.25.3.2.1.4";

void putLength(std::vector<unsigned char>& out, size_t n)
{
    if (n < 0x80) {
        out.push_back(static_cast<unsigned char>(n));
    } else if (n < 0x100) {
        out.push_back(0x81);
        out.push_back(static_cast<unsigned char>(n));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<unsigned char>(n >> 8));
        out.push_back(static_cast<unsigned char>(n));
    }
}

std::vector<unsigned char> tlv(unsigned char tag, const std::vector<unsigned char>& body)
{
    std::vector<unsigned char> out{tag};
    putLength(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<unsigned char> integer(int32_t v)
{
    std::vector<unsigned char> b;
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<unsigned char>(uint32_t(v) >> shift));
    while (b.size() > 1 && ((b[0] == 0 && !(b[1] & 0x80)) || (b[0] == 0xFF && (b[1] & 0x80)))) b.erase(b.begin());
    return tlv(0x02, b);
}

bool encodeOid(const std::string& text, std::vector<unsigned char>& out)
{
    std::vector<uint32_t> arcs;
    size_t p = 0;
    while (p <= text.size()) {
        size_t dot = text.find('.', p);
        std::string part = text.substr(p, dot == std::string::npos ? std::string::npos : dot - p);
        if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos || part.size() > 9) return false;
        arcs.push_back(static_cast<uint32_t>(std::stoul(part)));
        if (dot == std::string::npos) break;
        p = dot + 1;
    }
    if (arcs.size() < 2 || arcs[0] > 2 || arcs[1] >= 40) return false;
    std::vector<unsigned char> b{static_cast<unsigned char>(arcs[0] * 40 + arcs[1])};
    for (size_t i = 2; i < arcs.size(); ++i) {
        unsigned char tmp[5];
        int n = 0;
        uint32_t v = arcs[i];
        do {
            tmp[n++] = static_cast<unsigned char>(v & 0x7F);
            v >>= 7;
        } while (v);
        while (n--) b.push_back(static_cast<unsigned char>(tmp[n] | (n ? 0x80 : 0)));
    }
    out = tlv(0x06, b);
    return true;
}

// Bounded reader of BER elements.
struct Reader {
    const unsigned char* p;
    size_t n;
    bool next(unsigned char& tag, const unsigned char*& body, size_t& len)
    {
        if (n < 2) return false;
        tag = p[0];
        size_t l = p[1], hdr = 2;
        if (l & 0x80) {
            size_t k = l & 0x7F;
            if (k == 0 || k > 3 || n < 2 + k) return false;
            l = 0;
            for (size_t i = 0; i < k; ++i) l = (l << 8) | p[2 + i];
            hdr += k;
        }
        if (l > n - hdr) return false;
        body = p + hdr;
        len = l;
        p += hdr + l;
        n -= hdr + l;
        return true;
    }
    bool expect(unsigned char want, Reader& inner)
    {
        unsigned char tag;
        const unsigned char* b;
        size_t l;
        if (!next(tag, b, l) || tag != want) return false;
        inner = {b, l};
        return true;
    }
};

bool readInt(Reader& r, int64_t& v)
{
    Reader in{nullptr, 0};
    if (!r.expect(0x02, in) || in.n == 0 || in.n > 8) return false;
    v = (in.p[0] & 0x80) ? -1 : 0;
    for (size_t i = 0; i < in.n; ++i) v = static_cast<int64_t>((static_cast<uint64_t>(v) << 8) | in.p[i]);
    return true;
}

std::string oidText(const unsigned char* b, size_t n)
{
    if (n == 0) return {};
    std::string out = std::to_string(b[0] / 40) + "." + std::to_string(b[0] % 40);
    uint64_t v = 0;
    for (size_t i = 1; i < n; ++i) {
        v = (v << 7) | (b[i] & 0x7F);
        if (v > 0xFFFFFFFFull) return {};
        if (!(b[i] & 0x80)) {
            out += "." + std::to_string(v);
            v = 0;
        }
    }
    return out;
}

}  // namespace

std::vector<unsigned char> BuildSnmpGet(int version, const std::string& community, int32_t requestId,
                                        const std::vector<std::string>& oids)
{
    std::vector<unsigned char> list;
    for (const std::string& o : oids) {
        std::vector<unsigned char> oid;
        if (!encodeOid(o, oid)) return {};
        oid.push_back(0x05);
        oid.push_back(0x00);
        std::vector<unsigned char> vb = tlv(0x30, oid);
        list.insert(list.end(), vb.begin(), vb.end());
    }
    std::vector<unsigned char> pdu = integer(requestId);
    for (auto part : {integer(0), integer(0), tlv(0x30, list)}) pdu.insert(pdu.end(), part.begin(), part.end());
    std::vector<unsigned char> msg = integer(version);
    std::vector<unsigned char> comm = tlv(0x04, std::vector<unsigned char>(community.begin(), community.end()));
    msg.insert(msg.end(), comm.begin(), comm.end());
    std::vector<unsigned char> p = tlv(0xA0, pdu);
    msg.insert(msg.end(), p.begin(), p.end());
    return tlv(0x30, msg);
}

bool ParseSnmpResponse(const unsigned char* msg, size_t size, int32_t requestId, std::vector<SnmpVarBind>& out)
{
    Reader top{msg, size}, m{nullptr, 0}, pdu{nullptr, 0}, list{nullptr, 0};
    int64_t version = 0, id = 0, status = 0, index = 0;
    if (!msg || !top.expect(0x30, m) || !readInt(m, version)) return false;
    Reader community{nullptr, 0};
    if (!m.expect(0x04, community) || !m.expect(0xA2, pdu)) return false;
    if (!readInt(pdu, id) || id != requestId || !readInt(pdu, status) || !readInt(pdu, index)) return false;
    if (!pdu.expect(0x30, list)) return false;
    while (list.n) {
        Reader vb{nullptr, 0};
        if (!list.expect(0x30, vb)) return false;
        unsigned char tag;
        const unsigned char* b;
        size_t l;
        if (!vb.next(tag, b, l) || tag != 0x06) return false;
        SnmpVarBind bind;
        bind.oid = oidText(b, l);
        if (!vb.next(tag, b, l)) return false;
        bind.type = tag;
        bind.value.assign(reinterpret_cast<const char*>(b), l);
        out.push_back(bind);
    }
    return true;
}

}  // namespace disc

SnmpDiscImpl::SnmpDiscImpl(CLogger* logger) : IONetDiscInterface(ProtocolType_SNMP, logger) {}

uint64_t SnmpDiscImpl::SyncWaitMs(uint32_t timeout) const
{
    uint64_t adapters = GetUsableAdapters(m_family);
    return (adapters ? adapters : 1) * (4ull * timeout + 800);
}

void SnmpDiscImpl::FillFromResponse(const std::vector<disc::SnmpVarBind>& binds, _NET_Device_st& dev)
{
    for (const disc::SnmpVarBind& b : binds) {
        if (b.type != 0x04) continue;  // only octet strings carry text
        std::string text = b.value.substr(0, b.value.find('\0'));
        if (b.oid == disc::kSysDescr || b.oid == disc::kHrDeviceDescr) {
            char model[129] = {};
            if (SnmpModelFromDeviceId(text.c_str(), model) && model[0]) QMFunc::StrNcpy(dev.ModelName, 128, model);
        } else if ((b.oid == disc::kSerialA || b.oid == disc::kSerialB) && !dev.SerialNumber[0] && !text.empty()) {
            QMFunc::StrNcpy(dev.SerialNumber, 24, text.c_str());
        }
    }
}

void SnmpDiscImpl::RunSearch(Search& s)
{
    CFTrace trace(this, m_logger, "SnmpDiscInterface", "NetDiscovery");
    std::vector<_NET_Device_st> store;
    uint32_t count = 0;
    QM_AdapterInfo_st* adapters = nullptr;
    QMFunc::GetAdaptersInfo(m_family, count, adapters);
    uint32_t usable = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (UsableAdapter(adapters[i])) ++usable;
    if (!usable) s.error = QM_NoNetAdapters;
    const std::vector<std::string> oids = {disc::kSysDescr, disc::kSerialA, disc::kSerialB, disc::kHrDeviceDescr};
    const auto creds = QMSecretKeys::FallbackCredentials();
    std::vector<unsigned char> buf(65535);

    for (uint32_t i = 0; s.error == QM_Success && i < count && !Stopping(); ++i) {
        const QM_AdapterInfo_st& a = adapters[i];
        if (!UsableAdapter(a)) continue;
        trace.info("Index: %u, Adapter: %s", a.index, a.name);
        bool cancelled = false;
        for (size_t c = 0; c < creds.size() && !cancelled; ++c) {
            if (creds[c].version == 4) {
                disc::SnmpAnswer answer;
                if (disc::SnmpV3Get(trace, m_family, a, creds[c], s.timeout, oids, answer)) {
                    _NET_Device_st dev{};
                    dev.Size = sizeof dev;
                    dev.Family = m_family;
                    QMFunc::StrNcpy(dev.IP, 65, answer.ip.c_str());
                    FillFromResponse(answer.binds, dev);
                    if (dev.ModelName[0])
                        Store(store, dev);
                    else
                        trace.warning("IncorrectNetDevice", "IP: %s, ModelName: %s", dev.IP, dev.ModelName);
                }
                cancelled = Stopping();
                continue;
            }
            if (creds[c].version != 1 && creds[c].version != 2) continue;
            int32_t reqId = (rand() & 0x7FFFFFFF) | 1;
            auto packet = disc::BuildSnmpGet(creds[c].version == 1 ? 0 : 1, creds[c].name, reqId, oids);
            if (packet.empty()) continue;
            int af = m_family == IPAddrFamily_IPv6 ? AF_INET6 : AF_INET;
            int fd = socket(af, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0) continue;
            int on = 1;
            setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
            // the request leaves by this adapter only
            if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, a.name, static_cast<socklen_t>(strlen(a.name))) != 0)
                trace.warning("setsockopt", "Adapter: %s, Option: SO_BINDTODEVICE, SysError: %s", a.name,
                              strerror(errno));
            CSockAddr to;
            if (af == AF_INET6) {
                to.SetAddress("FF02::116");
                to.SetScopeId(a.index);
                unsigned idx = a.index;
                setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &idx, sizeof idx);
            } else {
                to.SetAddress("255.255.255.255");
            }
            to.SetPort(161);
            if (sendto(fd, packet.data(), packet.size(), 0, to.SysAddr(), to.SysLength()) < 0)
                trace.error("sendto", "Adapter: %s, SysError: %s", a.name, strerror(errno));
            auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.timeout);
            for (;;) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                                .count();
                if (left <= 0) break;
                pollfd fds[2] = {{WakeFd(), POLLIN, 0}, {fd, POLLIN, 0}};
                if (poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) break;
                if (fds[0].revents) {
                    cancelled = true;
                    break;
                }
                if (!(fds[1].revents & POLLIN)) continue;
                QM_SockAddr_st from{};
                socklen_t len = sizeof from.addr;
                long n = recvfrom(fd, buf.data(), buf.size(), 0, &from.addr.sa, &len);
                if (n <= 0) continue;
                from.length = len;
                CSockAddr sender;
                std::vector<disc::SnmpVarBind> binds;
                if (!sender.SetSockAddr(&from) ||
                    !disc::ParseSnmpResponse(buf.data(), static_cast<size_t>(n), reqId, binds))
                    continue;
                _NET_Device_st dev{};
                dev.Size = sizeof dev;
                dev.Family = m_family;
                QMFunc::StrNcpy(dev.IP, 65, sender.Text());
                FillFromResponse(binds, dev);
                // An agent that is no printer is dropped at once: its record must not
                // stand in for a printer's answer from the same address.
                if (!dev.ModelName[0]) {
                    trace.warning("IncorrectNetDevice", "IP: %s, ModelName: %s", dev.IP, dev.ModelName);
                    continue;
                }
                Store(store, dev);
            }
            close(fd);
        }
        if (cancelled) {
            if (!s.async) s.error = QM_OperationCanceled;
            break;
        }
    }
    QMFunc::FreeAdaptersInfo(count, adapters);
    Finish(s, store);
}
