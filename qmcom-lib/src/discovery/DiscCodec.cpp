#include "discovery/DiscCodec.h"

#include "log/CFTrace.h"
#include "util/QMFunc.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

namespace disc {
namespace {

const char* const kServices[] = {"_ipps._tcp.local", "_ipp._tcp.local", "_pdl-datastream._tcp.local"};

uint16_t be16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t be32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

size_t ifind(std::string_view hay, std::string_view needle)
{
    if (needle.size() > hay.size()) return std::string_view::npos;
    for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
        size_t k = 0;
        while (k < needle.size() &&
               std::tolower(static_cast<unsigned char>(hay[i + k])) == std::tolower(static_cast<unsigned char>(needle[k])))
            ++k;
        if (k == needle.size()) return i;
    }
    return std::string_view::npos;
}

// Copies at most n characters of v (cut at an embedded zero) into a char array.
template <size_t N>
void put(char (&dst)[N], std::string_view v, size_t n)
{
    std::string s(v.substr(0, std::min(n, N - 1)));
    QMFunc::StrNcpy(dst, n, s.c_str());
}

// Moves pos past the name that starts there; false when it runs past the end.
bool skipName(const unsigned char* msg, int size, int& pos)
{
    while (pos < size) {
        unsigned b = msg[pos];
        if (b == 0) {
            ++pos;
            return true;
        }
        if (b >= 0xC0) {
            if (pos + 2 > size) return false;
            pos += 2;
            return true;
        }
        if (b & 0xC0) return false;  // reserved label kinds
        pos += 1 + static_cast<int>(b);
    }
    return false;
}

// Cuts an SRV owner name at a service match into instance, type and domain.
void splitService(std::string_view owner, size_t at, _NET_Device_st& dev)
{
    std::string_view instance = owner.substr(0, at);
    if (!instance.empty() && instance.back() == '.') instance.remove_suffix(1);
    std::string_view rest = owner.substr(at);
    std::string type, label;
    std::string_view last;
    size_t start = 0;
    for (;;) {
        size_t dot = rest.find('.', start);
        std::string_view part = rest.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (dot == std::string_view::npos) {
            last = part;
            break;
        }
        type.append(part).append(".");
        start = dot + 1;
    }
    put(dev.DeviceName, instance, 64);
    put(dev.tail.mdns.ServiceType, type, 64);
    put(dev.tail.mdns.Domain, std::string(last) + ".", 64);
}

bool partOf(const char* type, const char* service)
{
    return type[0] != 0 && QMFunc::StrSubStr(service, type, true) != nullptr;
}

void onSrv(const char* owner, _NET_Device_st& dev)
{
    std::string_view name(owner);
    size_t at = ifind(name, kServices[0]);
    if (at == std::string_view::npos) {
        at = ifind(name, kServices[1]);
        if (at != std::string_view::npos && partOf(dev.tail.mdns.ServiceType, kServices[0])) return;
    }
    if (at == std::string_view::npos) {
        at = ifind(name, kServices[2]);
        if (at != std::string_view::npos && partOf(dev.tail.mdns.ServiceType, kServices[1])) return;
    }
    if (at != std::string_view::npos) splitService(name, at, dev);
}

void onTxt(CFTrace* trace, const char* owner, uint16_t cls, uint32_t ttl, const unsigned char* data,
           uint16_t len, _NET_Device_st& dev)
{
    char* buf = static_cast<char*>(QMCOM_Alloc(len + 1));
    if (!buf) {
        if (trace) trace->error("QMCOM_Alloc", "Size: %u", len + 1u);
        return;
    }
    memcpy(buf, data, len);
    if (trace)
        trace->debug("Name: %s, Type: TXT, Class: %04x, TTL: %u, DataLength: %u, TXTStrings: %s", owner, cls, ttl,
                     len, buf);
    for (uint16_t p = 0; p < len;) {
        uint16_t n = data[p];
        if (p + 1 + n > len) break;  // string runs past the record
        std::string_view s(reinterpret_cast<const char*>(data) + p + 1, n);
        size_t at = ifind(s, "product=");
        if (at != std::string_view::npos) {
            put(dev.ModelName, s.substr(at + 8), 128);
        } else if ((at = ifind(s, "sn=")) != std::string_view::npos) {
            put(dev.SerialNumber, s.substr(at + 3), 24);
        }
        p = static_cast<uint16_t>(p + 1 + n);
    }
    if (dev.ModelName[0] == 0) {
        QMCOM_Free(buf);
        return;
    }
    QMCOM_Free(dev.tail.mdns.TXTRecord);
    dev.tail.mdns.TXTLength = len;
    dev.tail.mdns.TXTRecord = buf;
}

// Parses count records from pos on; false at the first malformed one.
bool parseRecords(CFTrace* trace, IPAddrFamily family, const unsigned char* msg, int size, uint32_t count, int& pos,
                  _NET_Device_st& dev)
{
    for (uint32_t i = 0; i < count; ++i) {
        char owner[257];
        if (!UnravelDomainName(msg, size, pos, owner)) return false;
        if (!skipName(msg, size, pos) || pos + 10 > size) return false;
        uint16_t type = be16(msg + pos), cls = be16(msg + pos + 2);
        uint32_t ttl = be32(msg + pos + 4);
        uint16_t rdlen = be16(msg + pos + 8);
        pos += 10;
        if (pos + rdlen > size) return false;
        const unsigned char* rd = msg + pos;
        switch (type) {
        case 1: {
            char ip[66] = {};
            if (rdlen == 4) snprintf(ip, sizeof ip, "%u.%u.%u.%u", rd[0], rd[1], rd[2], rd[3]);
            if (trace)
                trace->debug("Name: %s, Type: A, Class: %04x, TTL: %u, DataLength: %u, IP: %s", owner, cls, ttl, rdlen,
                             ip);
            if (family == IPAddrFamily_IPv4 && ip[0]) {
                dev.Family = IPAddrFamily_IPv4;
                QMFunc::StrNcpy(dev.IP, 65, ip);
                QMFunc::StrNcpy(dev.tail.mdns.HostName, 256, owner);
            }
            break;
        }
        case 28: {
            char ip[INET6_ADDRSTRLEN] = {};
            if (rdlen == 16 && !inet_ntop(AF_INET6, rd, ip, sizeof ip)) ip[0] = 0;
            if (trace)
                trace->debug("Name: %s, Type: AAAA, Class: %04x, TTL: %u, DataLength: %u, IP: %s", owner, cls, ttl,
                             rdlen, ip);
            if (family == IPAddrFamily_IPv6 && ip[0]) {
                dev.Family = IPAddrFamily_IPv6;
                QMFunc::StrNcpy(dev.IP, 65, ip);
                QMFunc::StrNcpy(dev.tail.mdns.HostName, 256, owner);
            }
            break;
        }
        case 16:
            onTxt(trace, owner, cls, ttl, rd, rdlen, dev);
            break;
        case 33:
            if (trace) trace->debug("Name: %s, Type: SRV, Class: %04x, TTL: %u, DataLength: %u", owner, cls, ttl, rdlen);
            onSrv(owner, dev);
            break;
        default:
            if (trace)
                trace->debug("Name: %s, Type: %hu, Class: %04x, TTL: %u, DataLength: %u", owner, type, cls, ttl, rdlen);
            break;
        }
        pos += rdlen;
    }
    return true;
}

void writeName(std::string& out, const char* dotted)
{
    std::string_view s(dotted);
    while (!s.empty()) {
        size_t dot = s.find('.');
        std::string_view label = s.substr(0, dot);
        out.push_back(static_cast<char>(label.size()));
        out.append(label);
        if (dot == std::string_view::npos) break;
        s.remove_prefix(dot + 1);
    }
    out.push_back(0);
}

}  // namespace

bool UnravelDomainName(const unsigned char* msg, int size, int pos, char (&out)[257])
{
    std::string text;
    int jumps = 0;
    while (true) {
        if (pos < 0 || pos >= size) return false;
        unsigned b = msg[pos];
        if (b == 0) break;
        if (b >= 0xC0) {
            if (pos + 2 > size || ++jumps > 64) return false;  // 64 hops: a loop
            pos = be16(msg + pos) & 0x3FFF;
            continue;
        }
        if (b & 0xC0) return false;
        if (pos + 1 + static_cast<int>(b) > size) return false;
        if (!text.empty()) text.push_back('.');
        text.append(reinterpret_cast<const char*>(msg) + pos + 1, b);
        if (text.size() > 256) text.resize(256);
        pos += 1 + static_cast<int>(b);
    }
    put(out, text, 256);
    return true;
}

QMCOMError BuildMdnsQuery(uint32_t& size, char*& packet)
{
    std::string q(12, '\0');
    q[5] = 3;  // QDCOUNT
    for (const char* s : kServices) {
        writeName(q, s);
        q.append("\x00\x0C\x00\x01", 4);  // PTR, IN, unicast-response bit clear
    }
    packet = static_cast<char*>(QMCOM_Alloc(static_cast<int>(q.size())));
    if (!packet) {
        size = 0;
        return QM_OutOfMemory;
    }
    memcpy(packet, q.data(), q.size());
    size = static_cast<uint32_t>(q.size());
    return QM_Success;
}

bool ParseMdnsResponse(CFTrace* trace, IPAddrFamily family, int size, const unsigned char* msg, _NET_Device_st& dev)
{
    if (!msg || size < 12) return false;
    uint16_t id = be16(msg);
    if (!(msg[2] & 0x80)) {
        if (trace) trace->debug("NotResponse[ID: %hu, QR: %u]", id, 0u);
        return false;
    }
    unsigned rcode = msg[3] & 0x0F;
    if (rcode) {
        if (trace) trace->debug("StatusError[ID: %hu, RCODE: %u]", id, rcode);
        return false;
    }
    uint16_t qd = be16(msg + 4), an = be16(msg + 6), ns = be16(msg + 8), ar = be16(msg + 10);
    int pos = 12;
    for (uint16_t i = 0; i < qd; ++i) {
        if (!skipName(msg, size, pos) || pos + 4 > size) return true;
        pos += 4;
    }
    if (parseRecords(trace, family, msg, size, an, pos, dev) && parseRecords(trace, family, msg, size, ns, pos, dev))
        parseRecords(trace, family, msg, size, ar, pos, dev);
    return true;
}

QMCOMError BuildSlpAttrRqst(const char* target, uint16_t xid, uint32_t& size, char*& packet)
{
    std::string_view url(target ? target : "");
    if (url.size() > 256) url = url.substr(0, 256);
    uint32_t total = static_cast<uint32_t>(url.size()) + 33;
    std::string p;
    p.push_back(2);  // version
    p.push_back(6);  // AttrRqst
    p.push_back(static_cast<char>(total >> 16));
    p.push_back(static_cast<char>(total >> 8));
    p.push_back(static_cast<char>(total));
    p.append("\x20\x00", 2);      // flags: R (request multicast)
    p.append("\x00\x00\x00", 3);  // next extension offset
    p.push_back(static_cast<char>(xid >> 8));
    p.push_back(static_cast<char>(xid));
    p.append("\x00\x02" "en", 4);
    p.append("\x00\x00", 2);  // no previous responders
    p.push_back(static_cast<char>(url.size() >> 8));
    p.push_back(static_cast<char>(url.size()));
    p.append(url);
    p.append("\x00\x07" "DEFAULT", 9);
    p.append("\x00\x00\x00\x00", 4);  // all attributes, no SPI
    packet = static_cast<char*>(QMCOM_Alloc(static_cast<int>(p.size())));
    if (!packet) {
        size = 0;
        return QM_OutOfMemory;
    }
    memcpy(packet, p.data(), p.size());
    size = static_cast<uint32_t>(p.size());
    return QM_Success;
}

bool ParseSlpAttrRply(CFTrace* trace, uint16_t xid, int size, const unsigned char* msg, _NET_Device_st& dev)
{
    if (!msg || size < 2) return false;
    unsigned fn = msg[1];
    if (fn != 7) {
        if (trace) trace->debug("NotAttrReply[Function: %u]", fn);
        return false;
    }
    if (size < 14) return false;
    uint16_t rx = be16(msg + 10);
    if (rx != xid) {
        if (trace) trace->debug("NotReply[Function: %u, XID: %hu]", fn, rx);
        return false;
    }
    int L = be16(msg + 12);
    if (16 + L > size) return false;
    uint16_t ecode = be16(msg + 14 + L);
    if (ecode) {
        if (trace) trace->debug("StatusError[Function: %u, XID: %hu, ECode: %hu]", fn, rx, ecode);
        return false;
    }
    if (18 + L > size) return false;
    uint16_t A = be16(msg + 16 + L);
    if (A == 0) {
        if (trace) trace->debug("NoAttrList[Function: %u, XID: %hu, AttrLength: %hu]", fn, rx, A);
        return false;
    }
    if (18 + L + A > size) {
        if (trace) trace->debug("TruncatedAttrList[Function: %u, XID: %hu, AttrLength: %hu, Size: %d]", fn, rx, A, size);
        return false;
    }
    char* buf = static_cast<char*>(QMCOM_Alloc(A + 1));
    if (!buf) {
        if (trace) trace->error("QMCOM_Alloc", "Size: %d", A + 1);
        return false;
    }
    memcpy(buf, msg + 18 + L, A);
    if (trace) trace->debug("AttrLength: %hu, AttrList: %s", A, buf);

    std::string_view list(buf, A);
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string_view item = list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        struct Key {
            const char* key;
            char* field;
            size_t max;
        };
        const Key keys[] = {{"sn=", dev.SerialNumber, 24}, {"printer-name=", dev.DeviceName, 64},
                            {"-mac-addr=", dev.MAC, 12}};
        bool done = false;
        for (const Key& k : keys) {
            if (ifind(item, k.key) == std::string_view::npos) continue;
            std::string_view v = item;
            if (!v.empty() && v.back() == ')') v.remove_suffix(1);
            size_t eq = v.find('=');
            v = v.substr(eq + 1);
            if (!v.empty()) {
                std::string s(v.substr(0, k.max));
                QMFunc::StrNcpyRaw(k.field, k.max, s.c_str());
            }
            done = true;
            break;
        }
        size_t mdl;
        if (!done && (mdl = ifind(item, "MDL:")) != std::string_view::npos) {
            std::string_view v = item.substr(mdl + 4);
            size_t semi = v.find(';');
            if (semi != std::string_view::npos) {
                v = v.substr(0, semi);
            } else if (!v.empty() && v.back() == ')') {
                v.remove_suffix(1);  // the item's closing parenthesis is not part of the model
            }
            put(dev.ModelName, v, 128);
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    QMCOM_Free(dev.tail.slp.AttrList);
    dev.tail.slp.AttrLength = A;
    dev.tail.slp.AttrList = buf;
    return true;
}

void FreeAttached(ProtocolType protocol, _NET_Device_st& dev)
{
    if (protocol == ProtocolType_SLP) {
        QMCOM_Free(dev.tail.slp.AttrList);
        dev.tail.slp.AttrList = nullptr;
        dev.tail.slp.AttrLength = 0;
    } else if (protocol == ProtocolType_mDNS) {
        QMCOM_Free(dev.tail.mdns.TXTRecord);
        dev.tail.mdns.TXTRecord = nullptr;
        dev.tail.mdns.TXTLength = 0;
    }
}

}  // namespace disc
