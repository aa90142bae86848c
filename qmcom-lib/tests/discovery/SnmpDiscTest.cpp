// SNMP discovery: the GET request against hand-written BER, response parsing on
// sound and broken messages, and a search answered by snmpd in a namespace.
#include "NetnsPair.h"

#include "acl/QMSecretKeys.h"
#include "discovery/SnmpDisc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include "testenv/peer.h"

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

TEST(SnmpDiscCodec, GetRequestBytes)
{
    Bytes expected = hex("30 26 02 01 01 04 06 7075626c6963 a0 19 02 01 01 02 01 00 02 01 00"
                         " 30 0e 30 0c 06 08 2b06010201010100 05 00");
    EXPECT_EQ(disc::BuildSnmpGet(1, "public", 1, {"1.3.6.1.2.1.1.1.0"}), expected);
    Bytes v1 = disc::BuildSnmpGet(0, "p", 0x12345, {"1.3.6.1.4.1.99999.10.1.1.4"});
    // version 0, request id 01 23 45, enterprise arc 99999 as 86 8d 1f
    EXPECT_EQ(v1, hex("30 27 02 01 00 04 01 70 a0 1f 02 03 012345 02 01 00 02 01 00"
                      " 30 12 30 10 06 0c 2b0601040186 8d1f 0a010104 05 00"));
    EXPECT_TRUE(disc::BuildSnmpGet(1, "c", 1, {"1.3.x"}).empty());
}

TEST(SnmpDiscCodec, ResponsesFillTheRecord)
{
    // GetResponse id 7: sysDescr with a model, a missing enterprise object, a serial
    Bytes msg = hex("30 4f 02 01 01 04 06 7075626c6963 a2 42 02 01 07 02 01 00 02 01 00 30 37"
                    " 30 1a 06 08 2b06010201010100 04 0e 4d46473a4b3b4d444c3a4b656c3b"   // MFG:K;MDL:Kel;
                    " 30 0d 06 09 2b06010401868d1f0a 80 00"                              // noSuchObject
                    " 30 0a 06 05 2b06010401 04 01 58");                               // unrelated
    std::vector<disc::SnmpVarBind> binds;
    ASSERT_TRUE(disc::ParseSnmpResponse(msg.data(), msg.size(), 7, binds));
    ASSERT_EQ(binds.size(), 3u);
    EXPECT_EQ(binds[0].oid, "1.3.6.1.2.1.1.1.0");
    _NET_Device_st dev{};
    SnmpDiscImpl::FillFromResponse(binds, dev);
    EXPECT_STREQ(dev.ModelName, "Kel");
    EXPECT_STREQ(dev.SerialNumber, "");
    binds.clear();
    EXPECT_FALSE(disc::ParseSnmpResponse(msg.data(), msg.size(), 8, binds));  // another request

    std::mt19937 rng(99);
    for (int round = 0; round < 20000; ++round) {
        Bytes m(msg.begin(), msg.begin() + long(rng() % (msg.size() + 1)));
        for (int f = 0; f < 3 && !m.empty(); ++f) m[rng() % m.size()] = uint8_t(rng());
        std::unique_ptr<unsigned char[]> exact(new unsigned char[m.size() + 1]);
        if (!m.empty()) memcpy(exact.get(), m.data(), m.size());
        std::vector<disc::SnmpVarBind> out;
        disc::ParseSnmpResponse(exact.get(), m.size(), 7, out);
    }
}

TEST(SnmpDiscSearch, PrintersAreListedOnceAndOtherAgentsNot)
{
    struct Case {
        const char* what;
        const char* conf;  // snmpd.conf lines after the address
        QMCOMError expected;
    } cases[] = {
        {"a printer reached by both communities is listed once",
         "rocommunity w3nqadilo\nrocommunity public\n"
         "sysdescr Kel printer\n"
         "override .1.3.6.1.4.1.99999.10.1.1.4 octet_str SNMPSER9\n"
         "override .1.3.6.1.2.1.25.3.2.1.4 octet_str \"MFG:Kel;MDL:Kel S1;CMD:PCL;\"\n",
         QM_Success},
        {"an agent without a model is no printer: nothing found", "rocommunity public\nsysdescr Linux box\n",
         QM_DeviceNotFound},
        {"a printer that answers SNMPv3 only is found with the built-in user", nullptr, QM_Success},
    };
    // The first built-in SNMPv3 entry (settings defaults) as the only way in.
    const auto v3 = QMSecretKeys::FallbackCredentials()[0];
    const std::string v3Conf = "createUser " + v3.name + " MD5 " + v3.auth + " DES " + v3.priv + "\nrouser " +
                               v3.name + " priv\nsysdescr Kel printer\n"
                               "override .1.3.6.1.4.1.99999.10.1.1.4 octet_str SNMPSER9\n"
                               "override .1.3.6.1.2.1.25.3.2.1.4 octet_str \"MFG:Kel;MDL:Kel S1;CMD:PCL;\"\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        nstest::NetnsPair ns;
        KELMAR_REQUIRE_PEER(ns.ok(), "network namespaces not available here");
        char dir[] = "/tmp/ksnmpXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        struct RemoveAfterAgent {  // declared before the agent, so it runs after the agent stopped
            std::string path;
            ~RemoveAfterAgent() { std::filesystem::remove_all(path); }
        } cleanup{dir};
        std::string conf = std::string(dir) + "/snmpd.conf";
        {
            std::ofstream f(conf);
            f << "agentaddress udp:161\n" << (c.conf ? c.conf : v3Conf.c_str());
        }
        setenv("SNMP_PERSISTENT_DIR", dir, 1);
        nstest::Peer agent(ns.peer, {"snmpd", "-f", "-Lo", "-C", "-c", conf, "-I", "-hr_device", "-p",
                                     std::string(dir) + "/pid"},
                           15000, "NET-SNMP version");
        ASSERT_TRUE(agent.ready());

        uint32_t count = 0;
        _NET_Device_st* list = nullptr;
        ASSERT_EQ(TL_NETDISC_Search(ProtocolType_SNMP, IPAddrFamily_IPv4, 800, &count, &list), c.expected);
        if (c.expected != QM_Success) {
            EXPECT_EQ(count, 0u);
            EXPECT_EQ(list, nullptr);
            continue;
        }
        ASSERT_EQ(count, 1u);
        EXPECT_STREQ(list[0].IP, ns.peerIp.c_str());
        EXPECT_STREQ(list[0].ModelName, "Kel S1");
        EXPECT_STREQ(list[0].SerialNumber, "SNMPSER9");
        EXPECT_STREQ(list[0].MAC, "");
        _NET_Device_st zero{};
        EXPECT_EQ(memcmp(&list[0].tail, &zero.tail, sizeof zero.tail), 0);  // no protocol tail
        QMCOM_Free(list);
    }
}

}  // namespace
