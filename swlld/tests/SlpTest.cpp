// The SLP attribute request of discovery and the reading of replies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Slp.h"

using namespace swlld::slp;

TEST(EngineSlp, AttributeRequestBytes) {
    // version 2, AttrRqst, length 56, flags 0x2000, XID 0x31CC, "en",
    // URL "service:printer:raw-tcp", scope "DEFAULT", no tags, no SPI.
    const uint8_t expect[56] = {
        0x02, 0x06, 0x00, 0x00, 0x38, 0x20, 0x00, 0x00, 0x00, 0x00, 0x31, 0xcc, 0x00, 0x02,
        'e',  'n',  0x00, 0x00, 0x00, 0x17, 's',  'e',  'r',  'v',  'i',  'c',  'e',  ':',
        'p',  'r',  'i',  'n',  't',  'e',  'r',  ':',  'r',  'a',  'w',  '-',  't',  'c',
        'p',  0x00, 0x07, 'D',  'E',  'F',  'A',  'U',  'L',  'T',  0x00, 0x00, 0x00, 0x00};
    uint8_t out[kRequestSize];
    BuildAttrRequest(out);
    EXPECT_EQ(0, std::memcmp(out, expect, sizeof expect));
}

TEST(EngineSlp, ReplyReading) {
    struct Row {
        std::string reply;
        bool model;
        std::string modelText, mac, name;
    } rows[] = {
        {"(x-mac-addr=00:11:22:33:44:55),(printer-name=Office),(1284=MFG:K;MDL:orvane KM3190DN;)", true,
         "orvane KM3190DN", "00:11:22:33:44:55", "Office"},
        {"MDL:abc", false, "", "", ""},                            // no ';'
        {"MDL:;", false, "", "", ""},                              // empty model
        {"(printer-name=Lab),MDL:X1;(x-mac-addr=aa:bb)", true, "X1", "", "Lab"}, // MAC ends with ")" alone
        {"MD", false, "", "", ""},
        {"(x-mac-addr=00:11:22:33:44:55:66:77:88:99),MDL:Y;", true, "Y", "00:11:22:33:44:55:6", ""},
    };
    for (const Row &r : rows) {
        const auto *p = reinterpret_cast<const uint8_t *>(r.reply.data());
        std::string model, mac, name;
        EXPECT_EQ(ReadModel(p, r.reply.size(), &model), r.model) << r.reply;
        EXPECT_EQ(model, r.modelText) << r.reply;
        ReadMac(p, r.reply.size(), &mac);
        ReadNetName(p, r.reply.size(), &name);
        EXPECT_EQ(mac, r.mac) << r.reply;
        EXPECT_EQ(name, r.name) << r.reply;
    }
}

TEST(EngineSlp, SearchesOnlyTheBytesReceived) {
    // "MDL:" lies past the received length: not found.
    const char buf[] = "xxxxMDL:Z;";
    std::string model;
    EXPECT_FALSE(ReadModel(reinterpret_cast<const uint8_t *>(buf), 6, &model));
    EXPECT_TRUE(ReadModel(reinterpret_cast<const uint8_t *>(buf), 10, &model));
    EXPECT_EQ(model, "Z");
}

TEST(EngineSlp, RandomRepliesAreReadWithinTheirBytes) {
    uint32_t seed = 99;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return uint8_t(seed >> 24);
    };
    const char *pieces[] = {"MDL:", ";", "x-mac-addr=", "),", "printer-name=", ")", "(", "a"};
    for (int round = 0; round < 5000; ++round) {
        std::string reply;
        int n = next() % 24;
        for (int i = 0; i < n; ++i)
            reply += pieces[next() % 8];
        std::vector<uint8_t> exact(reply.begin(), reply.end()); // no terminator after the bytes
        std::string model, mac, name;
        if (ReadModel(exact.data(), exact.size(), &model)) {
            ASSERT_FALSE(model.empty());
        }
        ReadMac(exact.data(), exact.size(), &mac);
        ReadNetName(exact.data(), exact.size(), &name);
        ASSERT_LE(mac.size(), 19u);
        ASSERT_LE(name.size(), 64u);
    }
}
