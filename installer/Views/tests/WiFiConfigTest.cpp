// The Wi-Fi road's logic: judging the 0xFF80 reply head, the fields the
// printer can take, the request bytes, and the 60-second search by serial
// number on a fake clock.
#include <gtest/gtest.h>

#include <fstream>

#include "WiFiTestSupport.h"
#include "appkit/QMCommand.h"
#include "installer/Views/QMWiFiConfig.h"
#include "platform/usb/testing/sim_bus.h"
#include "testenv/completion.h"
#include "testenv/peer.h"
#include "testenv/temp_dir.h"

namespace installer {
namespace {

using test::hex;
using test::netPrinter;

std::vector<uint8_t> head(uint16_t command, uint16_t status, uint16_t length, std::size_t size = 16)
{
    std::vector<uint8_t> h(16, 0);
    h[1] = 0xAC;
    h[2] = command >> 8, h[3] = command & 0xFF;
    h[4] = status >> 8, h[5] = status & 0xFF;
    h[6] = length >> 8, h[7] = length & 0xFF;
    h.resize(size);
    return h;
}

TEST(WiFiConfig, ReplyHeads)
{
    using R = WiFiConfigResult;
    struct Case
    {
        const char *name;
        std::vector<uint8_t> head;
        std::optional<R> result;
        uint32_t dataSize;
    };
    const Case cases[] = {
        {"no head", {}, R::failed, 0},
        {"seven bytes", head(0xFF80, 1, 4, 7), R::failed, 0},
        {"accepted", head(0xFF80, 1, 4), std::nullopt, 4},
        {"accepted, eight bytes", head(0xFF80, 1, 2, 8), std::nullopt, 2},
        {"network off", head(0xFF80, 0xFFFF, 0), R::interfaceOff, 0},
        {"other status", head(0xFF80, 0, 3), R::failed, 3},
        {"wrong echo", head(0xFF81, 1, 4), R::wrongEcho, 0},
    };
    for (const auto &c : cases) {
        uint32_t size = 0;
        EXPECT_EQ(judgeSetWiFiHead(c.head, &size), c.result) << c.name;
        EXPECT_EQ(size, c.dataSize) << c.name;
    }
}

TEST(WiFiConfig, FieldsThePrinterTakes)
{
    const std::string eleven = "无线网络名称测试一二三"; // 11 characters, 33 bytes
    struct Case
    {
        const char *name;
        std::string ssid, password;
        bool fits;
    };
    const Case cases[] = {
        {"open network", "Home", "", true},
        {"32-byte name", std::string(32, 'n'), "secret12", true},
        {"33-byte name of 11 characters", eleven, "", false},
        {"white space only", "  \t", "", false},
        {"name with a line end at its end", "Home\n", "", false},
        {"name with a line feed inside", "Ho\nme", "", false},
        {"accented name", "Café", "", true},
        {"name with a euro sign", "€uro", "", true},
        {"31-byte password", "Home", std::string(31, 'p'), true},
        {"32-byte password", "Home", std::string(32, 'p'), false},
        // 30 ASCII bytes and one two-byte character: 32 bytes, refused, not cut inside it.
        {"password ending in a two-byte character", "Home", std::string(30, 'p') + "£", false},
    };
    for (const auto &c : cases) {
        const std::string problem = wifiFieldsProblem(c.ssid, c.password);
        EXPECT_EQ(problem.empty(), c.fits) << c.name << ": " << problem;
        EXPECT_EQ(setWiFiRequest(c.ssid, platform::Secret(c.password)).empty(), !c.fits) << c.name;
        if (!c.fits)
            EXPECT_EQ(problem.find(c.password.empty() ? "\x01" : c.password), std::string::npos) << c.name;
    }
}

TEST(WiFiConfig, RequestBytes)
{
    const auto request = setWiFiRequest("Kelmar-Lab", platform::Secret(std::string(31, 'x')));
    // The ACL head sits inside the PJL wrapping: find 00 AC FF 80.
    const std::vector<uint8_t> start {0x00, 0xAC, 0xFF, 0x80};
    auto at = std::search(request.begin(), request.end(), start.begin(), start.end());
    ASSERT_NE(at, request.end());
    const std::size_t offset = at - request.begin();
    ASSERT_GE(request.size(), offset + 16 + 208);
    EXPECT_EQ(request[offset + 4] << 8 | request[offset + 5], 208); // the request's data length
    const uint8_t *payload = request.data() + offset + 16;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(payload), 10), "Kelmar-Lab");
    EXPECT_EQ(payload[10], 0);
    EXPECT_EQ(payload[33], 0xFF);
    EXPECT_EQ(payload[34], 'x');
    EXPECT_EQ(payload[64], 'x'); // 31 bytes end exactly at byte 64
    EXPECT_EQ(payload[65], 0);
}

TEST(WiFiConfig, FoundBySerialNumberWithUUID)
{
    const auto noUUID = netPrinter("KP0001", ""), other = netPrinter("KP0002", "u2"),
               right = netPrinter("KP0001", "u1"), second = netPrinter("KP0001", "u3");
    EXPECT_EQ(qm_isExistPrinterBySN("KP0001", {noUUID, other, right, second}), right);
    EXPECT_EQ(qm_isExistPrinterBySN("KP0001", {noUUID, other}), nullptr);
    EXPECT_EQ(qm_isExistPrinterBySN("", {right}), nullptr);
    EXPECT_EQ(qm_isExistPrinterBySN("KP0001", {}), nullptr);
    EXPECT_EQ(qm_isExistPrinterBySN("KP0001", {std::make_shared<QMPrinter>()}), nullptr);
}

// A search whose discovery is this fixture: reports are handed in by the
// test, ticks are the fake clock.
struct SearchFixture
{
    int starts = 0, stops = 0, reports = 0;
    std::function<void(const QMPrinterList &)> discovered;
    std::optional<WiFiConfigResult> result;
    std::shared_ptr<QMPrinter> printer;
    QMSNSearch search {{[this](auto report) {
                            ++starts;
                            discovered = std::move(report);
                        },
        [this] { ++stops; }}};
    void start(const std::string &sn)
    {
        search.start(sn, [this](WiFiConfigResult r, std::shared_ptr<QMPrinter> p) {
            ++reports;
            result = r;
            printer = std::move(p);
        });
    }
};

TEST(WiFiConfigSearch, GivesUpAfterSixtyTicks)
{
    SearchFixture f;
    f.start("KP0001");
    EXPECT_EQ(f.starts, 1);
    f.search.tick(); // the immediate first tick
    for (int i = 0; i < 59; ++i)
        f.search.tick();
    EXPECT_FALSE(f.result);
    EXPECT_EQ(f.search.remainSec(), 0);
    f.search.tick(); // 60 s after the start
    EXPECT_EQ(f.result, WiFiConfigResult::notFound);
    EXPECT_EQ(f.printer, nullptr);
    EXPECT_EQ(f.stops, 1);
    // A list that comes later is dropped.
    f.discovered({netPrinter("KP0001", "u1")});
    f.search.tick();
    EXPECT_EQ(f.reports, 1);
}

TEST(WiFiConfigSearch, FoundStopsAtOnceAndLateListsAreDropped)
{
    SearchFixture f;
    f.start("KP0001");
    f.search.tick();
    f.discovered({netPrinter("KP0001", "")}); // no UUID yet
    EXPECT_FALSE(f.result);
    f.discovered({netPrinter("KP0002", "u2"), netPrinter("KP0001", "u1")});
    EXPECT_EQ(f.result, WiFiConfigResult::found);
    ASSERT_TRUE(f.printer);
    EXPECT_EQ(f.printer->UUID(), "u1");
    EXPECT_EQ(f.printer->type_install(), kInstallWiFi);
    EXPECT_EQ(f.stops, 1);
    EXPECT_FALSE(f.search.running());
    f.discovered({netPrinter("KP0001", "u9")});
    EXPECT_EQ(f.reports, 1);

    // A new search ignores the old discovery's lists.
    auto old = f.discovered;
    f.start("KP0003");
    old({netPrinter("KP0003", "u3")});
    EXPECT_EQ(f.reports, 1);
    f.discovered({netPrinter("KP0003", "u3")});
    EXPECT_EQ(f.reports, 2);
}

// The exchange against the simulated printer on a private USB bus: the
// payload it received (from its transcript) and the verdict of its reply.
TEST(WiFiConfigUSB, ExchangeWithThePrinter)
{
    platform::usb::testing::SimBus bus({KELMAR_PRINTER_SIM});
    KELMAR_REQUIRE_PEER(bus.running(), "the simulated USB bus could not be started");
    bus.exportEnvironment();
    kelmar::testenv::TempDir dir;
    const std::string transcript = dir.path() + "/transcript.jsonl";
    struct Case
    {
        const char *name;
        std::string acl; // the printer's answer rows
        std::optional<WiFiConfigResult> result;
    };
    auto row = [](const std::vector<uint8_t> &replyHead) {
        return ", \"acl\": [{\"cmd\": 65408, \"head\": \"" + hex(replyHead) + "\", \"data\": \"0102\"}]";
    };
    const Case cases[] = {
        {"accepted", row(head(0xFF80, 1, 2)), std::nullopt},
        {"network off", row(head(0xFF80, 0xFFFF, 0)), WiFiConfigResult::interfaceOff},
        {"wrong echo", row(head(0xFF81, 1, 2)), WiFiConfigResult::wrongEcho},
        {"printer leaves", ", \"vanish_on\": \"acl\"", WiFiConfigResult::failed},
    };
    for (const auto &c : cases) {
        std::remove(transcript.c_str());
        const uint64_t id = bus.plug("printer", "{\"transcript\": \"" + transcript + "\"" + c.acl + "}");
        ASSERT_NE(id, 0u) << c.name;
        kelmar::testenv::Completion<std::optional<WiFiConfigResult>> answer;
        sendSetWiFi("usb://Kelmar/KP-3100DN?serial=KP0001", setWiFiRequest("Kelmar-Lab", platform::Secret("secret12")),
            [&answer](std::optional<WiFiConfigResult> r) { answer.set(r); });
        const auto got = answer.wait(std::chrono::seconds(60));
        ASSERT_TRUE(got.has_value()) << c.name;
        EXPECT_EQ(*got, c.result) << c.name;
        EXPECT_EQ(answer.calls(), 1) << c.name;
        // The 208 payload bytes as the printer read them.
        const auto payload = test::setWiFiPayload("Kelmar-Lab", "secret12");
        std::ifstream in(transcript);
        std::string line, seen;
        while (std::getline(in, line))
            if (line.find("\"cmd\": 65408") != std::string::npos)
                seen = line;
        if (std::string(c.name) != "printer leaves")
            EXPECT_NE(seen.find("\"payload\": \"" + hex(payload) + "\""), std::string::npos) << c.name << seen;
        bus.unplug(id);
    }
}

} // namespace
} // namespace installer
