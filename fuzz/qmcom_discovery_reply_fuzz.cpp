// Discovery replies as they arrive from the network: byte 0 picks mDNS (IPv4
// or IPv6 search), SLP or SNMP; the rest is the datagram. Whatever is read
// into a record stays within its fixed fields.
#include "discovery/DiscCodec.h"
#include "discovery/SnmpDisc.h"

#include <cstring>
#include <vector>

namespace {

bool Terminated(const char *field, size_t width) { return std::memchr(field, '\0', width) != nullptr; }

void CheckRecord(const _NET_Device_st &d)
{
    if (!Terminated(d.ModelName, sizeof d.ModelName) || !Terminated(d.IP, sizeof d.IP))
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t road = data[0] % 4;
    // The datagram in a block of exactly its size.
    std::vector<unsigned char> msg(data + 1, data + size);
    const unsigned char *m = msg.empty() ? nullptr : msg.data();
    const int n = static_cast<int>(msg.size());
    _NET_Device_st dev{};
    switch (road) {
    case 0:
    case 1: {
        disc::ParseMdnsResponse(nullptr, road == 0 ? IPAddrFamily_IPv4 : IPAddrFamily_IPv6, n, m, dev);
        CheckRecord(dev);
        disc::FreeAttached(ProtocolType_mDNS, dev);
        break;
    }
    case 2: {
        uint16_t xid = msg.size() >= 12 ? uint16_t(msg[10] << 8 | msg[11]) : 0;
        disc::ParseSlpAttrRply(nullptr, xid, n, m, dev);
        CheckRecord(dev);
        disc::FreeAttached(ProtocolType_SLP, dev);
        break;
    }
    default: {
        // The request id the search sent comes first.
        if (msg.size() < 4)
            break;
        int32_t id;
        std::memcpy(&id, msg.data(), 4);
        std::vector<unsigned char> reply(msg.begin() + 4, msg.end());
        std::vector<disc::SnmpVarBind> binds;
        if (disc::ParseSnmpResponse(reply.empty() ? nullptr : reply.data(), reply.size(), id, binds)) {
            SnmpDiscImpl::FillFromResponse(binds, dev);
            CheckRecord(dev);
        }
        break;
    }
    }
    return 0;
}
