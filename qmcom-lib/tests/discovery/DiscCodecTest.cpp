// Discovery queries against hand-written bytes, and reply parsing on well-formed
// and hostile messages.
#include "discovery/DiscCodec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes hex(const char* text)
{
    Bytes out;
    for (const char* p = text; *p;) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        out.push_back(static_cast<unsigned char>(std::stoi(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return out;
}

struct Dev {
    _NET_Device_st d{};
    ProtocolType proto;
    explicit Dev(ProtocolType p) : proto(p) { d.Size = 708; }
    ~Dev() { disc::FreeAttached(proto, d); }
};

// --- builders -------------------------------------------------------------

TEST(DiscQuery, MdnsQueryIsTheThreeQuestionPtrQuery)
{
    const Bytes expected = hex(
        "0000 0000 0003 0000 0000 0000"
        "055f69707073 045f746370 056c6f63616c 00 000c 0001"
        "045f697070 045f746370 056c6f63616c 00 000c 0001"
        "0f5f70646c2d6461746173747265616d 045f746370 056c6f63616c 00 000c 0001");
    ASSERT_EQ(expected.size(), 87u);
    uint32_t size = 0;
    char* packet = nullptr;
    ASSERT_EQ(disc::BuildMdnsQuery(size, packet), QM_Success);
    ASSERT_EQ(size, 87u);
    EXPECT_EQ(Bytes(packet, packet + size), expected);
    QMCOM_Free(packet);
}

TEST(DiscQuery, SlpAttrRqstCarriesTheSearchXid)
{
    const Bytes expected = hex(
        "02 06 000038 2000 000000 BEEF 0002 656e 0000"
        "0017 736572766963653a7072696e7465723a7261772d746370"
        "0007 44454641554c54 0000 0000");
    ASSERT_EQ(expected.size(), 56u);
    uint32_t size = 0;
    char* packet = nullptr;
    ASSERT_EQ(disc::BuildSlpAttrRqst("service:printer:raw-tcp", 0xBEEF, size, packet), QM_Success);
    ASSERT_EQ(size, 56u);
    EXPECT_EQ(Bytes(packet, packet + size), expected);
    QMCOM_Free(packet);
}

// --- SLP replies ----------------------------------------------------------

Bytes slpReply(uint16_t xid, const std::string& attrs, uint16_t ecode = 0, int lenDelta = 0)
{
    Bytes m = hex("02 07 000000 0000 000000");
    m.push_back(xid >> 8);
    m.push_back(xid & 0xFF);
    Bytes tail = hex("0002 656e");
    m.insert(m.end(), tail.begin(), tail.end());
    m.push_back(ecode >> 8);
    m.push_back(ecode & 0xFF);
    uint16_t a = static_cast<uint16_t>(attrs.size() + lenDelta);
    m.push_back(a >> 8);
    m.push_back(a & 0xFF);
    m.insert(m.end(), attrs.begin(), attrs.end());
    m[4] = static_cast<unsigned char>(m.size());
    return m;
}

TEST(DiscSlpReply, AttributesFillTheRecord)
{
    struct Case {
        const char* attrs;
        const char* model;
        const char* serial;
        const char* mac;
        const char* name;
    } cases[] = {
        {"(printer-name=Office),(x-mac-addr=0011223344AA),(x-1284-device-id=MFG:M;MDL:Model 1;CMD:X)", "Model 1", "",
         "0011223344AA", "Office"},
        {"(SN=ABC),(x-1284-device-id=MDL:P2)", "P2", "ABC", "", ""},
        {"(sn=),(printer-name=)", "", "", "", ""},  // empty values set nothing
        {"(printer-name=A,B),(MDL:Z)", "Z", "", "", "A"},  // comma inside a value cuts the item
        {"(sn=1234567890123456789012345678)", "", "123456789012345678901234", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attrs);
        Bytes m = slpReply(0x1234, c.attrs);
        Dev dev(ProtocolType_SLP);
        ASSERT_TRUE(disc::ParseSlpAttrRply(nullptr, 0x1234, int(m.size()), m.data(), dev.d));
        EXPECT_STREQ(dev.d.ModelName, c.model);
        EXPECT_STREQ(dev.d.SerialNumber, c.serial);
        EXPECT_STREQ(dev.d.MAC, c.mac);
        EXPECT_STREQ(dev.d.DeviceName, c.name);
        EXPECT_EQ(uint32_t(dev.d.tail.slp.AttrLength), strlen(c.attrs));
        const char* list = dev.d.tail.slp.AttrList;
        ASSERT_NE(list, nullptr);
        EXPECT_STREQ(list, c.attrs);
    }
}

TEST(DiscSlpReply, RejectedReplies)
{
    struct Case {
        const char* why;
        Bytes msg;
    } cases[] = {
        {"request, not reply", hex("02 06 000038 2000 000000 1234 0002 656e 0000")},
        {"other XID", slpReply(0x1235, "(MDL:X)")},
        {"error code", slpReply(0x1234, "(MDL:X)", 3)},
        {"empty list", slpReply(0x1234, "")},
        {"list longer than message", slpReply(0x1234, "(MDL:X)", 1)},
        {"language tag past end", hex("02 07 000000 0000 000000 1234 00ff 656e")},
        {"header cut", hex("02 07 00")},
        {"one byte", hex("02")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Dev dev(ProtocolType_SLP);
        EXPECT_FALSE(disc::ParseSlpAttrRply(nullptr, 0x1234, int(c.msg.size()), c.msg.data(), dev.d));
        EXPECT_TRUE(dev.d.tail.slp.AttrList == nullptr);
        EXPECT_STREQ(dev.d.ModelName, "");
    }
}

// --- mDNS responses -------------------------------------------------------

struct Msg {
    Bytes b = hex("0000 8400 0000 0000 0000 0000");
    uint16_t an = 0;
    static void name(Bytes& out, const std::string& dotted)
    {
        size_t s = 0;
        while (s < dotted.size()) {
            size_t d = dotted.find('.', s);
            if (d == std::string::npos) d = dotted.size();
            out.push_back(static_cast<unsigned char>(d - s));
            out.insert(out.end(), dotted.begin() + long(s), dotted.begin() + long(d));
            s = d + 1;
        }
        out.push_back(0);
    }
    Msg& rr(const std::string& owner, uint16_t type, const Bytes& rdata)
    {
        name(b, owner);
        Bytes h = {uint8_t(type >> 8), uint8_t(type), 0x80, 0x01, 0, 0, 0x11, 0x94,
                   uint8_t(rdata.size() >> 8), uint8_t(rdata.size())};
        b.insert(b.end(), h.begin(), h.end());
        b.insert(b.end(), rdata.begin(), rdata.end());
        ++an;
        b[6] = uint8_t(an >> 8);
        b[7] = uint8_t(an);
        return *this;
    }
    static Bytes txt(std::initializer_list<std::string> strings)
    {
        Bytes r;
        for (const std::string& s : strings) {
            r.push_back(uint8_t(s.size()));
            r.insert(r.end(), s.begin(), s.end());
        }
        return r;
    }
};

TEST(DiscMdnsResponse, TypicalPrinterAnswer)
{
    Bytes txt = Msg::txt({"txtvers=1", "product=(Kel M1)", "SN=XYZ42"});
    Msg m;
    m.rr("Office._ipps._tcp.local", 33, hex("0000 0000 0277 00"))
        .rr("Office._ipps._tcp.local", 16, txt)
        .rr("kel-1.local", 1, hex("c0a80a05"));
    Dev dev(ProtocolType_mDNS);
    ASSERT_TRUE(disc::ParseMdnsResponse(nullptr, IPAddrFamily_IPv4, int(m.b.size()), m.b.data(), dev.d));
    EXPECT_STREQ(dev.d.IP, "192.168.10.5");
    EXPECT_STREQ(dev.d.tail.mdns.HostName, "kel-1.local");
    EXPECT_STREQ(dev.d.ModelName, "(Kel M1)");
    EXPECT_STREQ(dev.d.SerialNumber, "XYZ42");
    EXPECT_STREQ(dev.d.DeviceName, "Office");
    EXPECT_STREQ(dev.d.tail.mdns.ServiceType, "_ipps._tcp.");
    EXPECT_STREQ(dev.d.tail.mdns.Domain, "local.");
    ASSERT_EQ(uint32_t(dev.d.tail.mdns.TXTLength), txt.size());
    const char* rec = dev.d.tail.mdns.TXTRecord;
    EXPECT_EQ(0, memcmp(rec, txt.data(), txt.size()));
    EXPECT_EQ(rec[txt.size()], 0);
}

TEST(DiscMdnsResponse, ServicePrecedence)
{
    struct Case {
        std::vector<std::string> owners;
        const char* name;
        const char* type;
    } cases[] = {
        {{"A._ipp._tcp.local", "B._ipps._tcp.local"}, "B", "_ipps._tcp."},
        {{"B._ipps._tcp.local", "A._ipp._tcp.local"}, "B", "_ipps._tcp."},
        {{"B._ipps._tcp.local", "C._pdl-datastream._tcp.local"}, "C", "_pdl-datastream._tcp."},
        {{"A._ipp._tcp.local", "C._pdl-datastream._tcp.local"}, "A", "_ipp._tcp."},
        {{"X._http._tcp.local"}, "", ""},
    };
    for (const Case& c : cases) {
        Msg m;
        for (const std::string& o : c.owners) m.rr(o, 33, hex("0000 0000 0277 00"));
        Dev dev(ProtocolType_mDNS);
        ASSERT_TRUE(disc::ParseMdnsResponse(nullptr, IPAddrFamily_IPv4, int(m.b.size()), m.b.data(), dev.d));
        EXPECT_STREQ(dev.d.DeviceName, c.name) << c.owners[0];
        EXPECT_STREQ(dev.d.tail.mdns.ServiceType, c.type) << c.owners[0];
    }
}

TEST(DiscMdnsResponse, AddressRecordsFollowTheFamily)
{
    Msg m;
    m.rr("a.local", 1, hex("0a000001"))
        .rr("b.local", 1, hex("0a000002"))
        .rr("c.local", 28, hex("fe80 0000 0000 0000 0000 0000 0000 0001"));
    Dev v4(ProtocolType_mDNS), v6(ProtocolType_mDNS);
    strcpy(v6.d.IP, "fe80::9");
    ASSERT_TRUE(disc::ParseMdnsResponse(nullptr, IPAddrFamily_IPv4, int(m.b.size()), m.b.data(), v4.d));
    EXPECT_STREQ(v4.d.IP, "10.0.0.2");  // the last A record wins
    EXPECT_STREQ(v4.d.tail.mdns.HostName, "b.local");
    ASSERT_TRUE(disc::ParseMdnsResponse(nullptr, IPAddrFamily_IPv6, int(m.b.size()), m.b.data(), v6.d));
    EXPECT_STREQ(v6.d.IP, "fe80::1");
    EXPECT_STREQ(v6.d.tail.mdns.HostName, "c.local");
}

TEST(DiscMdnsResponse, TxtWithoutProductKeepsNoData)
{
    Msg m;
    m.rr("P._ipp._tcp.local", 16, Msg::txt({"sn=1", "note=x"}));
    Dev dev(ProtocolType_mDNS);
    ASSERT_TRUE(disc::ParseMdnsResponse(nullptr, IPAddrFamily_IPv4, int(m.b.size()), m.b.data(), dev.d));
    EXPECT_STREQ(dev.d.SerialNumber, "1");
    EXPECT_TRUE(dev.d.tail.mdns.TXTRecord == nullptr);
    EXPECT_EQ(uint32_t(dev.d.tail.mdns.TXTLength), 0u);
}

TEST(DiscMdnsResponse, QueriesAndErrorsAreIgnored)
{
    Bytes query = hex("0000 0000 0000 0000 0000 0000");
    Bytes refused = hex("0000 8405 0000 0000 0000 0000");
    Bytes cut = hex("0000 84");
    for (const Bytes* b : {&query, &refused, &cut}) {
        Dev dev(ProtocolType_mDNS);
        EXPECT_FALSE(disc::ParseMdnsResponse(nullptr, IPAddrFamily_IPv4, int(b->size()), b->data(), dev.d));
    }
}

TEST(DiscMdnsResponse, CompressedNamesAndHostileOnes)
{
    // Owner "Office._ipp._tcp.local" written once, then referenced by pointer.
    Msg m;
    m.rr("Office._ipp._tcp.local", 33, hex("0000 0000 0277 00"));
    Bytes ptrRecord = hex("c00c 0010 8001 00001194 000b");
    Bytes t = Msg::txt({"product=M9"});
    m.b.insert(m.b.end(), ptrRecord.begin(), ptrRecord.end());
    m.b.insert(m.b.end(), t.begin(), t.end());
    m.b[7] = 2;
    Dev dev(ProtocolType_mDNS);
    ASSERT_TRUE(disc::ParseMdnsResponse(nullptr, IPAddrFamily_IPv4, int(m.b.size()), m.b.data(), dev.d));
    EXPECT_STREQ(dev.d.ModelName, "M9");
    EXPECT_STREQ(dev.d.DeviceName, "Office");

    struct Case {
        const char* why;
        Bytes msg;
    } bad[] = {
        {"pointer to itself", hex("0000 8400 0000 0001 0000 0000 c00c 0001 0001 00000000 0004 01020304")},
        {"two pointers in a ring",
         hex("0000 8400 0000 0001 0000 0000 c00e c00c 0001 0001 00000000 0004 01020304")},
        {"RDLENGTH past the end", hex("0000 8400 0000 0001 0000 0000 0161 00 0001 0001 00000000 0010 01020304")},
        {"label past the end", hex("0000 8400 0000 0001 0000 0000 3f61")},
        {"TXT string past RDATA", hex("0000 8400 0000 0001 0000 0000 0161 00 0010 0001 00000000 0003 "
                                      "09 7072")},
        {"pointer past the end", hex("0000 8400 0000 0001 0000 0000 c0ff 0001 0001 00000000 0004 01020304")},
        {"question count lies", hex("0000 8400 ffff 0000 0000 0000 0161 00")},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.why);
        Dev d(ProtocolType_mDNS);
        disc::ParseMdnsResponse(nullptr, IPAddrFamily_IPv4, int(c.msg.size()), c.msg.data(), d.d);
        EXPECT_STREQ(d.d.IP, "");
        EXPECT_STREQ(d.d.ModelName, "");
    }
}

TEST(DiscUnravel, LongNamesAreCutAt256)
{
    Bytes m(12, 0);
    for (int i = 0; i < 8; ++i) {
        m.push_back(60);
        m.insert(m.end(), 60, 'a' + i);
    }
    m.push_back(0);
    char out[257];
    ASSERT_TRUE(disc::UnravelDomainName(m.data(), int(m.size()), 12, out));
    EXPECT_EQ(strlen(out), 256u);
}

// Random and mutated messages: every parse must stay inside the buffer (ASan)
// and end; blocks it attaches are freed by the record.
TEST(DiscFuzz, MutatedRepliesNeverReadOutside)
{
    Msg m;
    m.rr("Office._ipps._tcp.local", 33, hex("0000 0000 0277 00"))
        .rr("Office._ipps._tcp.local", 16, Msg::txt({"product=M", "sn=1"}))
        .rr("kel.local", 1, hex("0a000001"));
    Bytes slp = slpReply(7, "(printer-name=P),(x-mac-addr=00AA),(MDL:X;),(sn=9)");
    std::mt19937 rng(1234);
    for (int round = 0; round < 20000; ++round) {
        const Bytes& seed = round % 2 ? m.b : slp;
        size_t len = rng() % (seed.size() + 8);
        std::vector<unsigned char> buf(len);
        for (size_t i = 0; i < len; ++i) buf[i] = i < seed.size() ? seed[i] : uint8_t(rng());
        int flips = 1 + int(rng() % 4);
        for (int f = 0; f < flips && len; ++f) buf[rng() % len] = uint8_t(rng());
        // exact-size heap copy so ASan sees a read one past the end
        std::unique_ptr<unsigned char[]> exact(new unsigned char[len ? len : 1]);
        if (len) memcpy(exact.get(), buf.data(), len);
        Dev a(ProtocolType_mDNS), b(ProtocolType_SLP);
        disc::ParseMdnsResponse(nullptr, round % 4 < 2 ? IPAddrFamily_IPv4 : IPAddrFamily_IPv6, int(len), exact.get(),
                                a.d);
        disc::ParseSlpAttrRply(nullptr, 7, int(len), exact.get(), b.d);
        ASSERT_LT(strlen(a.d.tail.mdns.HostName), 257u);
    }
}

}  // namespace
