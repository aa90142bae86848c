// ACL exchanges with a USB printer by both roads: against the simulated
// printer (replies split over transfers and reads, stale bytes, stalls, a
// busy or vanishing device, empty replies) and against a scripted library
// (the codes and the time budget of the library road).
#include <cstring>

#include "FakeQMCLibrary.h"
#include "USBTestBed.h"

using namespace qmc;
using namespace qmc::test;

namespace {

const std::string kURI = "usb://Kelmar/KP-3100DN?serial=KP0001";
constexpr uint16_t kCommand = 0xFF81;

enum class Road { Library, Framework };

const char *name(Road road) { return road == Road::Library ? "library road" : "framework road"; }

// A reply head for kCommand announcing `size` data bytes.
std::string headHex(uint16_t command, size_t size)
{
    Bytes head(16, 0);
    head[1] = 0xAC;
    head[2] = static_cast<uint8_t>(command >> 8);
    head[3] = static_cast<uint8_t>(command);
    head[6] = static_cast<uint8_t>(size >> 8);
    head[7] = static_cast<uint8_t>(size);
    return hexOf(head);
}

Bytes pattern(size_t size)
{
    Bytes data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<uint8_t>(i * 13 + 1);
    return data;
}

// Sends one packet on a road and waits for its data callback.
std::optional<ACLResult> exchange(Road road, const std::shared_ptr<QMCUSBPrinter> &printer, const Bytes &packet,
    uint32_t timeoutMs, QMC_ACLHeadCallback head, uint32_t headSize = kACLHeadSize)
{
    auto done = std::make_shared<Completion<ACLResult>>();
    if (road == Road::Library)
        printer->sendACLWithData(packet, headSize, timeoutMs, std::move(head), aclInto(done));
    else
        printer->IOKit_sendACLWithData(packet, headSize, timeoutMs, std::move(head), aclInto(done));
    auto result = done->wait();
    EXPECT_EQ(done->calls(), 1);
    return result;
}

class USBACLTest : public USBPrinterTest
{
protected:
    // The printer's answer to one command (kCommand unless named).
    static std::string row(const std::string &members, uint16_t command = kCommand)
    {
        return "\"acl\": [{\"cmd\": " + std::to_string(command) + ", " + members + "}]";
    }
};

TEST_F(USBACLTest, ExchangesOnBothRoads)
{
    // Head and data in transfers of their own, in one transfer, and a data
    // block longer than a packet (read as 512 + 488 bytes).
    struct Case
    {
        const char *what;
        size_t dataSize;
        bool oneTransfer;
    };
    const Case cases[] = {
        {"head and data apart", 4, false},
        {"head and data in one transfer", 4, true},
        {"data over several reads", 1000, false},
        {"data over several reads, one transfer", 1000, true},
    };
    uint8_t port = 1;
    for (Road road : {Road::Framework, Road::Library}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(name(road)) + ": " + c.what);
            const Bytes data = pattern(c.dataSize);
            const std::string head = headHex(kCommand, c.dataSize);
            plug(c.oneTransfer ? row("\"reply\": \"" + head + hexOf(data) + "\"")
                               : row("\"parts\": [\"" + head + "\", \"" + hexOf(data) + "\"]"),
                port);
            HeadReader reader;
            auto result = exchange(road, printerAt(port++), aclPacket(kCommand, {}), 3000, reader.callback());
            ASSERT_TRUE(result);
            EXPECT_FALSE(result->error) << result->error->description();
            EXPECT_EQ(result->data, data);
            ASSERT_EQ(reader.heads->size(), 1u);
            EXPECT_EQ(hexOf(reader.heads->front()), head);
        }
    }
}

TEST_F(USBACLTest, ExchangesByURIOnBothRoads)
{
    const std::string log = file("uri.jsonl");
    plug("\"transcript\": \"" + log + "\", " + row("\"parts\": [\"" + headHex(kCommand, 2) + "\", \"beef\"]"));
    for (Road road : {Road::Framework, Road::Library}) {
        SCOPED_TRACE(name(road));
        auto done = std::make_shared<Completion<ACLResult>>();
        HeadReader reader;
        if (road == Road::Library)
            QMCUSBPrinter::sendACLWithURI(kURI, aclPacket(kCommand, {1, 2, 3}), 3000, reader.callback(), aclInto(done));
        else
            QMCUSBPrinter::IOKit_sendACLWithURI(
                kURI, aclPacket(kCommand, {1, 2, 3}), 3000, reader.callback(), aclInto(done));
        auto result = done->wait();
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->error) << result->error->description();
        EXPECT_EQ(hexOf(result->data), "beef");
        auto last = transcript(log).back();
        EXPECT_EQ(last.at("cmd"), kCommand);
        EXPECT_EQ(last.at("payload"), "010203");
    }
}

TEST_F(USBACLTest, AHeadOfAnotherCommandIsDroppedOnTheFrameworkRoad)
{
    plug(row("\"parts\": [\"" + headHex(0xFF21, 0) + "\", \"" + headHex(kCommand, 3) + "\", \"0a0b0c\"]"));
    auto heads = std::make_shared<std::vector<Bytes>>();
    auto callback = [heads](const Bytes &head, uint32_t *dataSize, char *again) {
        heads->push_back(head);
        if (head.size() < 8 || head[2] != 0xFF || head[3] != 0x81) {
            *again = 1; // not the answer to this command
            return;
        }
        *dataSize = static_cast<uint32_t>(head[6] << 8 | head[7]);
    };
    auto result = exchange(Road::Framework, QMCUSBPrinter::initWithURI(kURI), aclPacket(kCommand, {}), 3000, callback);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->error);
    EXPECT_EQ(hexOf(result->data), "0a0b0c");
    ASSERT_EQ(heads->size(), 2u);
    EXPECT_EQ(hexOf((*heads)[0]), headHex(0xFF21, 0));
}

TEST_F(USBACLTest, BytesLeftByAnEarlierExchangeAreDrainedAndNotShown)
{
    const std::string stale = "5ec2e75ec2e7";
    uint8_t port = 1;
    for (Road road : {Road::Framework, Road::Library}) {
        SCOPED_TRACE(name(road));
        plug("\"pending_in\": \"" + stale + "\", " + row("\"parts\": [\"" + headHex(kCommand, 1) + "\", \"77\"]"),
            port);
        LogCapture logs;
        HeadReader reader;
        auto result = exchange(road, printerAt(port++), aclPacket(kCommand, {}), 3000, reader.callback());
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->error);
        EXPECT_EQ(hexOf(result->data), "77");
        const std::string text = logs.text();
        EXPECT_NE(text.find(road == Road::Library ? "发现有垃圾数据" : "清楚缓存"), std::string::npos) << text;
        EXPECT_EQ(text.find(stale), std::string::npos);
    }
}

TEST_F(USBACLTest, WithoutHeadCallback)
{
    const Bytes reply = pattern(40);
    // Framework road, head size 0: every byte of the next transfer is data.
    plug(row("\"reply\": \"" + hexOf(reply) + "\""), 1);
    auto result = exchange(Road::Framework, printerAt(1), aclPacket(kCommand, {}), 3000, nullptr, 0);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->error);
    EXPECT_EQ(result->data, reply);

    // Framework road, head size 16: the head is read, nobody sees it, the rest is data.
    plug(row("\"parts\": [\"" + headHex(kCommand, 40) + "\", \"" + hexOf(reply) + "\"]"), 2);
    result = exchange(Road::Framework, printerAt(2), aclPacket(kCommand, {}), 3000, nullptr);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->error);
    EXPECT_EQ(result->data, reply);

    // Library road: the packet goes out; nobody can say how much data follows.
    const std::string log = file("nohead.jsonl");
    plug("\"transcript\": \"" + log + "\"", 3);
    result = exchange(Road::Library, printerAt(3), aclPacket(kCommand, {9}), 3000, nullptr);
    ASSERT_TRUE(result && result->error);
    EXPECT_EQ(result->error->domain, "NullCallbackPointer");
    EXPECT_EQ(transcript(log).back().at("payload"), "09");
}

TEST_F(USBACLTest, StalledPipesDoNotEndTheExchange)
{
    uint8_t port = 1;
    for (const std::string halted : {"[1]", "[129]", "[1, 129]"}) {
        SCOPED_TRACE(halted);
        plug("\"halt\": " + halted + ", " + row("\"parts\": [\"" + headHex(kCommand, 2) + "\", \"abcd\"]"), port);
        HeadReader reader;
        auto result = exchange(Road::Framework, printerAt(port++), aclPacket(kCommand, {}), 3000, reader.callback());
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->error) << result->error->description();
        EXPECT_EQ(hexOf(result->data), "abcd");
    }
}

TEST_F(USBACLTest, FailuresOnTheFrameworkRoad)
{
    struct Case
    {
        const char *what;
        std::string settings; // empty: nothing plugged
        uint32_t timeoutMs;
        std::string domain;
    };
    const Case cases[] = {
        {"no printer there", "", 3000, "OpenDeviceFailed"},
        {"unplugged while the packet goes out", R"("vanish_on": "bulk_out")", 5000, "IOError"},
        {"unplugged instead of answering", R"("vanish_on": "acl")", 5000, "IOError"},
        {"zero-length data", row("\"parts\": [\"" + headHex(kCommand, 4) + "\", \"\"]"), 3000, "NoData"},
        {"no answer at all", "", 600, "NoData"},
        {"budget too small for the exchange", row("\"reply\": \"00\""), 1, "Timeout"},
    };
    uint8_t port = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const bool present = !c.settings.empty() || c.timeoutMs == 600;
        if (present)
            plug(c.settings, port);
        HeadReader reader;
        const auto start = Clock::now();
        auto result
            = exchange(Road::Framework, printerAt(present ? port : 15), aclPacket(kCommand, {}), c.timeoutMs, reader.callback());
        ++port;
        ASSERT_TRUE(result);
        ASSERT_TRUE(result->error);
        EXPECT_EQ(result->error->domain, c.domain);
        EXPECT_TRUE(result->data.empty());
        // Each ends by its error or its time-out; only a hang takes 30 s.
        EXPECT_LT(msSince(start), 30000);
    }
}

TEST_F(USBACLTest, ABusyPrinterFailsAfterItsWaits)
{
    plug("", 1);
    std::unique_ptr<platform::usb::Context> context;
    std::unique_ptr<platform::usb::Device> other;
    ASSERT_EQ(platform::usb::createSimContext(bus().socketPath(), context), platform::usb::Error::Success);
    ASSERT_EQ(context->openByLocation(locationAt(1), kVendor, kProduct, other), platform::usb::Error::Success);
    ASSERT_EQ(other->claimInterface(0, false), platform::usb::Error::Success);

    HeadReader reader;
    auto result = exchange(Road::Framework, printerAt(1), aclPacket(kCommand, {}), 10000, reader.callback());
    ASSERT_TRUE(result && result->error);
    EXPECT_EQ(result->error->domain, "OpenDeviceFailed");
    EXPECT_EQ(result->error->code, 36);
}

TEST_F(USBACLTest, PayloadsNeverReachTheLogs)
{
    // The Wi-Fi settings command carries the network's password.
    const std::string secret = "Pa55word-of-the-home-network";
    Bytes payload(208, 0);
    std::memcpy(payload.data() + 40, secret.data(), secret.size());
    const std::string replySecret = "reply-secret-bytes";
    const Bytes reply(replySecret.begin(), replySecret.end());

    const std::string logFile = file("library.log");
    QMCServer::shared().setLogFilePath(logFile);
    QMCServer::shared().setLogLevel(255);
    uint8_t port = 1;
    for (Road road : {Road::Framework, Road::Library}) {
        SCOPED_TRACE(name(road));
        plug(row("\"parts\": [\"" + headHex(0xFF80, reply.size()) + "\", \"" + hexOf(reply) + "\"]", 0xFF80)
                + ", \"pending_in\": \"" + hexOf(reply) + "\"",
            port);
        auto done = std::make_shared<Completion<ACLResult>>();
        HeadReader reader;
        auto packet = aclPacket(0xFF80, payload);
        auto printer = printerAt(port++);
        if (road == Road::Library)
            printer->sendACLWithData(packet, 5000, reader.callback(), aclInto(done));
        else
            printer->IOKit_sendACLWithData(packet, 5000, reader.callback(), aclInto(done));
        auto result = done->wait();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->data, reply);
    }
    const std::string frameworkLogFile = QMCServer::shared().frameworkLogFile();
    QMCServer::shared().setLogLevel(0);

    const std::string frameworkLog = readFile(frameworkLogFile);
    const std::string libraryLog = readFile(logFile);
    ASSERT_NE(frameworkLog.find("command = 0xFF80"), std::string::npos) << frameworkLog;
    ASSERT_NE(libraryLog.find("TL_USB_Sync_Send"), std::string::npos);
    // Six bytes of each secret, as text and as hex: a dump that breaks its
    // lines every 16 bytes still keeps them on one line.
    const std::string secretStart = secret.substr(0, 6);
    const std::string replyStart = replySecret.substr(0, 6);
    for (const std::string &needle : {secretStart, hexOf(Bytes(secretStart.begin(), secretStart.end())), replyStart,
             hexOf(Bytes(replyStart.begin(), replyStart.end()))}) {
        for (const std::string *log : {&frameworkLog, &libraryLog}) {
            // Hex dumps may group the digits with spaces or write them in upper case.
            std::string compact;
            for (char ch : *log) {
                if (ch != ' ')
                    compact += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            }
            EXPECT_EQ(log->find(needle), std::string::npos) << needle;
            EXPECT_EQ(compact.find(needle), std::string::npos) << needle;
        }
    }
}

// The library road's codes and budget, on the scripted library; its delays
// move the budget clock instead of taking time.
class USBACLLibraryRoadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fake = std::make_shared<FakeQMCLibrary>();
        fake->spend = [this](std::chrono::milliseconds ms) { clock.advance(ms); };
        fake->errorNames
            = {{4, "NullCallbackPointer"}, {8, "InvalidDataSize"}, {23, "Timeout"}, {31, "IOError"}, {33, "DeviceOccupied"}};
        QMCCommon::shared().setLibrary(fake);
    }
    void TearDown() override { QMCCommon::shared().setLibrary(nullptr); }

    std::optional<ACLResult> run(uint32_t timeoutMs, QMC_ACLHeadCallback head, uint32_t headSize = kACLHeadSize)
    {
        return exchange(Road::Library, QMCUSBPrinter::initWithVID(0x34FA, 0x3100, 0x01100000), aclPacket(kCommand, {5}),
            timeoutMs, std::move(head), headSize);
    }

    std::vector<std::string> ops()
    {
        std::vector<std::string> out;
        for (const auto &call : fake->takeUsbCalls())
            out.push_back(call.op);
        return out;
    }

    TestBudgetClock clock;
    std::shared_ptr<FakeQMCLibrary> fake;
};

TEST_F(USBACLLibraryRoadTest, ASuccessfulExchange)
{
    const Bytes head = fromHex(headHex(kCommand, 3));
    fake->usbRecvAnswers = {{0, {0xEE}, 300}, {23, {}, 200}, {0, head}, {0, {7, 8, 9}}};
    HeadReader reader;
    auto result = run(4000, reader.callback());
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->error);
    EXPECT_EQ(result->data, (Bytes {7, 8, 9}));

    auto calls = fake->takeUsbCalls();
    std::vector<std::string> seen;
    for (const auto &call : calls)
        seen.push_back(call.op);
    EXPECT_EQ(seen, (std::vector<std::string> {"open", "recv", "recv", "send", "recv", "recv", "close"}));
    // Exclusive open, its time-out the smaller of the budget and 1000 ms.
    EXPECT_EQ(calls[0].deviceName.Monopolize, 1u);
    EXPECT_EQ(calls[0].deviceName.Timeout, 1000u);
    EXPECT_EQ(calls[0].deviceName.Type, 2u);
    // Drain reads of any size and at most 100 ms; then head and data sizes.
    EXPECT_EQ(calls[1].size, 0u);
    EXPECT_LE(calls[1].timeout, 100u);
    EXPECT_EQ(calls[4].size, 16u);
    EXPECT_EQ(calls[5].size, 3u);
    // The send gets what the drain left of the budget.
    EXPECT_EQ(calls[3].timeout, 3500u);
    EXPECT_EQ(calls[3].data, aclPacket(kCommand, {5}));
}

TEST_F(USBACLLibraryRoadTest, FailuresReachTheDataCallback)
{
    const Bytes head = fromHex(headHex(kCommand, 3));
    auto sizeZero = [](const Bytes &, uint32_t *dataSize, char *) { *dataSize = 0; };
    HeadReader reader;
    struct Case
    {
        const char *what;
        uint32_t openResult, sendResult;
        std::deque<FakeQMCLibrary::Answer> answers;
        QMC_ACLHeadCallback head;
        uint32_t headSize;
        int64_t code;
        std::vector<std::string> ops;
    };
    const std::vector<Case> cases = {
        {"open fails", 33, 0, {}, reader.callback(), 16, 33, {"open"}},
        {"send fails", 0, 31, {}, reader.callback(), 16, 31, {"open", "recv", "send", "close"}},
        {"head size 0", 0, 0, {}, reader.callback(), 0, 8, {"open", "recv", "send", "close"}},
        {"no head callback", 0, 0, {}, nullptr, 16, 4, {"open", "recv", "send", "close"}},
        {"head not received", 0, 0, {{23, {}}, {31, {}}}, reader.callback(), 16, 31,
            {"open", "recv", "send", "recv", "close"}},
        {"no data size", 0, 0, {{23, {}}, {0, head}}, sizeZero, 16, 8, {"open", "recv", "send", "recv", "close"}},
        {"data not received", 0, 0, {{23, {}}, {0, head}, {23, {}}}, reader.callback(), 16, 23,
            {"open", "recv", "send", "recv", "recv", "close"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fake->usbOpenResult = c.openResult;
        fake->usbSendResult = c.sendResult;
        fake->usbRecvAnswers = c.answers;
        auto result = run(3000, c.head, c.headSize);
        ASSERT_TRUE(result && result->error);
        EXPECT_EQ(result->error->code, c.code);
        EXPECT_EQ(ops(), c.ops);
    }
}

TEST_F(USBACLLibraryRoadTest, OneBudgetForDrainSendHeadAndData)
{
    // A printer that keeps sending stale bytes: the drain stops when the
    // budget is spent (15 reads of 20 ms) and nothing is sent.
    fake->usbRecvAnswers.assign(40, {0, {0xEE}, 20});
    HeadReader reader;
    auto result = run(300, reader.callback());
    ASSERT_TRUE(result && result->error);
    EXPECT_EQ(result->error->code, 23);
    auto seen = ops();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "recv"), 15);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "send"), 0);
    EXPECT_EQ(seen.back(), "close");

    // A send that takes the rest of the budget leaves none for the head.
    fake->usbRecvAnswers.clear();
    fake->usbRecvAnswers.push_back({23, {}});
    fake->usbSendDelayMs = 400;
    result = run(300, reader.callback());
    ASSERT_TRUE(result && result->error);
    EXPECT_EQ(result->error->code, 23);
    EXPECT_EQ(ops(), (std::vector<std::string> {"open", "recv", "send", "close"}));
}

} // namespace
