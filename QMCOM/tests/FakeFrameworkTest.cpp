// The applications' stand-in for the printers, driven through the framework's
// public calls: scripts taken in order and by target, unexpected requests
// named, answers and time-outs on the fake clock, searches and late reports.
#include <condition_variable>
#include <future>
#include <mutex>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "QMCOM/Code/Public/QMCServer.h"
#include "QMCOM/testing/FakeFramework.h"

using namespace qmc;
using namespace qmc::testing;

namespace {

constexpr auto kWait = std::chrono::seconds(30); // bound of an event wait

// ACL request packet as the applications send it: PJL wrapper around head and data.
Bytes aclRequest(uint16_t command, const Bytes &data = {})
{
    const std::string enter = "\x1b%-12345X@PJL ENTER LANGUAGE=ACL\r\n";
    Bytes packet(enter.begin(), enter.end());
    Bytes head(16, 0);
    head[1] = 0xAC;
    head[2] = static_cast<uint8_t>(command >> 8);
    head[3] = static_cast<uint8_t>(command);
    head[5] = static_cast<uint8_t>(data.size());
    packet.insert(packet.end(), head.begin(), head.end());
    packet.insert(packet.end(), data.begin(), data.end());
    const std::string exit = "\x1b%-12345X";
    packet.insert(packet.end(), exit.begin(), exit.end());
    return packet;
}

// What one exchange handed to its callbacks, in order.
struct Exchange
{
    std::vector<std::string> events;
    std::promise<void> done;
};

std::string hexHead(const Bytes &head)
{
    return head.size() >= 8 ? fmt::format("{:02X}{:02X}", head[4], head[5]) : "-";
}

// Sends one ACL exchange; the head callback keeps a head of `command`
// and drops any other, asking for the next.
std::shared_ptr<Exchange> send(
    const std::string &uri, uint16_t command, uint32_t timeoutMs = 20000, uint32_t keepSize = 4)
{
    auto ex = std::make_shared<Exchange>();
    QMCUSBPrinter::IOKit_sendACLWithURI(
        uri, aclRequest(command, {0x01, 0x02}), kACLHeadSize, timeoutMs,
        [ex, command, keepSize](const Bytes &head, uint32_t *size, char *again) {
            ex->events.push_back("head " + hexHead(head));
            if (head.size() >= 4 && (head[2] << 8 | head[3]) != command)
                *again = 1;
            else
                *size = keepSize;
        },
        [ex](const Bytes &data, const std::optional<QMCError> &error) {
            ex->events.push_back(
                error ? "error " + std::to_string(error->code) : "data " + std::to_string(data.size()));
            ex->done.set_value();
        });
    return ex;
}

std::vector<std::string> finished(const std::shared_ptr<Exchange> &ex)
{
    if (ex->done.get_future().wait_for(kWait) != std::future_status::ready)
        return {"no answer"};
    return ex->events;
}

const std::string kSN1 = "usb://Kelmar/KP3100DN?serial=SN1";
const std::string kSN2 = "usb://Kelmar/KP3100DN?serial=SN2";

} // namespace

TEST(FakeFramework, ScriptsAnswerInOrderAndByTarget)
{
    FakeFramework fake;
    fake.scriptUSBACL(0xFF81, Reply::head(aclReplyHead(0xFF81, 0xFFFD)), "serial=SN2");
    fake.scriptUSBACL(0xFF81, Reply::head(aclReplyHead(0xFF81, 0x0001, 4), {1, 2, 3, 4}));
    fake.scriptUSBACL(0xFF81, Reply::error(kOpenDeviceFailed));
    fake.scriptUSBACL(0xFF80, Reply::head(aclReplyHead(0xFF80, 0), {9}).afterHead(aclReplyHead(0xFF81, 0)));

    struct Row
    {
        std::string uri;
        uint16_t command;
        uint32_t keepSize;
        std::vector<std::string> events;
    };
    const Row rows[] = {
        // The first entry is kept for SN2, so SN1 takes the second, then the third.
        {kSN1, 0xFF81, 4, {"head 0001", "data 4"}},
        {kSN2, 0xFF81, 4, {"head FFFD", "error 47"}}, // no data part: NoData
        {kSN1, 0xFF81, 4, {"error 36"}}, // an error before any head: the head callback is not called
        // A head of another command is dropped and the next one kept; size 0 reads no data.
        {kSN1, 0xFF80, 0, {"head 0000", "head 0000", "error 47"}},
    };
    for (const auto &row : rows)
        EXPECT_EQ(finished(send(row.uri, row.command, 20000, row.keepSize)), row.events) << row.uri;

    EXPECT_TRUE(fake.unexpected().empty());
    EXPECT_TRUE(fake.unused().empty());
    const auto transcript = fake.transcript();
    ASSERT_EQ(transcript.size(), 4u);
    EXPECT_EQ(transcript[0].text(), "usb.acl 0xFF81 " + kSN1 + " 20000ms");
    EXPECT_EQ(transcript[3].payload, (Bytes {0x01, 0x02}));
}

TEST(FakeFramework, UnexpectedRequestIsNamedAndAnswered)
{
    FakeFramework fake;
    std::vector<std::string> failures;
    fake.setFailureReporter([&](const std::string &what) { failures.push_back(what); });
    fake.scriptUSBACL(0xFF81, Reply::head(aclReplyHead(0xFF81, 1), {1}));

    EXPECT_EQ(finished(send(kSN1, 0xFF84, 10000)), (std::vector<std::string> {"error 22"}));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "unexpected request: usb.acl 0xFF84 " + kSN1 + " 10000ms");
    EXPECT_EQ(fake.unexpected(), failures);
    EXPECT_EQ(fake.unused(), (std::vector<std::string> {"usb.acl 0xFF81 (any) 0ms"}));

    // A network request nobody scripted gets ConnectServerFailed.
    std::promise<int64_t> code;
    QMCNetPrinter::getPrinterInfoWithHostNameOrIP("192.0.2.9", 9100, std::nullopt, "1.3.6.1.4.1", QMCInfoTypeDynamic,
        "KP3100DN", [&](const Bytes &, uint64_t, const std::optional<QMCError> &error) {
            code.set_value(error ? error->code : 0);
        });
    auto answered = code.get_future();
    ASSERT_EQ(answered.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(answered.get(), int64_t(kConnectServerFailed));
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[1], "unexpected request: net.status 192.0.2.9 port=9100 oid=1.3.6.1.4.1 type=2");
}

TEST(FakeFramework, DelaysAndTimeOutsFollowTheFakeClock)
{
    FakeFramework fake;
    fake.scriptUSBACL(0xFF81, Reply::head(aclReplyHead(0xFF81, 1), {7, 7}).after(500));
    fake.scriptUSBACL(0xFF80, Reply::silent());
    fake.scriptUSBControl(0, Reply::silent());

    auto delayed = send(kSN1, 0xFF81, 20000);
    auto silent = send(kSN1, 0xFF80, 120000);
    std::promise<int64_t> control;
    QMCUSBPrinter::initWithURI(kSN1)->IOKit_send_EP0_bmRequestType(
        0xC1, 0, 0, 0, 512, 2000, [&](const Bytes &, uint64_t format, const std::optional<QMCError> &error) {
            control.set_value(error ? error->code : -static_cast<int64_t>(format));
        });
    ASSERT_TRUE(fake.waitUntilAsked(Request::Kind::USBACL, std::nullopt, 2));
    ASSERT_TRUE(fake.waitUntilAsked(Request::Kind::USBControl, 0, 1));
    fake.settle();
    EXPECT_EQ(fake.waiting(), 3u);

    fake.advance(499);
    fake.settle();
    EXPECT_EQ(fake.waiting(), 3u);
    fake.advance(1);
    EXPECT_EQ(finished(delayed), (std::vector<std::string> {"head 0001", "data 2"}));
    // The control request's 2000 ms run out: it comes back empty.
    fake.advance(1500);
    auto controlCode = control.get_future();
    ASSERT_EQ(controlCode.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(controlCode.get(), int64_t(kOutOfMemory));

    fake.advance(120000 - 2000 - 1);
    fake.settle();
    EXPECT_EQ(fake.waiting(), 1u);
    EXPECT_TRUE(silent->events.empty());
    fake.advance(1);
    // The head read runs out of time: an empty head, then Timeout.
    EXPECT_EQ(finished(silent), (std::vector<std::string> {"head -", "error 23"}));
    EXPECT_EQ(fake.nowMs(), 120000u);
}

TEST(FakeFramework, StatusAnswersReachTheCallerLikeTheFramework)
{
    FakeFramework fake;
    fake.scriptUSBControl(0, Reply::bytes({0xDE, 0xAD}).always());
    fake.scriptNetStatus(Reply::json(R"({"status":1})"), "printer.local");
    fake.scriptNetStatus(Reply::error(kTimeout), "printer.local");

    struct Answer
    {
        Bytes data;
        uint64_t format;
        int64_t code;
    };
    auto ask = [](auto request) {
        auto answer = std::make_shared<std::promise<Answer>>();
        request([answer](const Bytes &data, uint64_t format, const std::optional<QMCError> &error) {
            answer->set_value({data, format, error ? error->code : 0});
        });
        auto future = answer->get_future();
        EXPECT_EQ(future.wait_for(kWait), std::future_status::ready);
        return future.get();
    };
    for (int i = 0; i < 2; ++i) {
        const Answer raw = ask([](QMCInfoCallback cb) {
            QMCUSBPrinter::initWithURI(kSN1)->IOKit_send_EP0_bmRequestType(0xC1, 0, 0, 0, 512, 2000, cb);
        });
        EXPECT_EQ(raw.data, (Bytes {0xDE, 0xAD}));
        EXPECT_EQ(raw.format, QMCInfoFormatRAW);
    }
    auto net = [](QMCInfoCallback cb) {
        QMCNetPrinter::getPrinterInfoWithHostNameOrIP(
            "printer.local", 9100, std::nullopt, "", QMCInfoTypeDynamic, "KP3100DN", cb);
    };
    const Answer json = ask(net);
    EXPECT_EQ(std::string(json.data.begin(), json.data.end()), R"({"status":1})");
    EXPECT_EQ(json.format, QMCInfoFormatJSON);
    EXPECT_EQ(ask(net).code, int64_t(kTimeout));
    // An empty host is refused by the framework itself and never reaches the printers.
    EXPECT_EQ(ask([](QMCInfoCallback cb) {
        QMCNetPrinter::getPrinterInfoWithHostNameOrIP("", 9100, std::nullopt, "", QMCInfoTypeDynamic, "", cb);
    }).code,
        6);
    EXPECT_EQ(fake.asked(Request::Kind::NetStatus), 2u);
}

TEST(FakeFramework, SearchesReportThroughTheDelegate)
{
    FakeFramework fake;
    std::vector<std::string> failures;
    fake.setFailureReporter([&](const std::string &what) { failures.push_back(what); });
    struct Seen
    {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> lists;
    };
    auto seen = std::make_shared<Seen>();
    auto note = [seen](const std::string &text) {
        std::lock_guard lock(seen->mutex);
        seen->lists.push_back(text);
        seen->changed.notify_all();
    };
    auto delegate = std::make_shared<QMCServerDelegate>();
    delegate->refreshUSBPrinterList = [note](std::vector<std::shared_ptr<QMCUSBPrinter>> list) {
        std::string text = "usb:";
        for (const auto &p : list)
            text += " " + p->SN() + "/" + p->printerType();
        note(text);
    };
    delegate->refreshNetPrinterList
        = [note](std::vector<std::shared_ptr<QMCNetPrinter>> list) { note("net: " + std::to_string(list.size())); };
    QMCServer &server = QMCServer::shared();
    server.setDelegate(delegate);
    auto waitLists = [&](std::size_t n) {
        std::unique_lock lock(seen->mutex);
        seen->changed.wait_for(lock, kWait, [&] { return seen->lists.size() >= n; });
        return seen->lists;
    };

    server.registerUSBSearchServiceWithVIDs({"0x34fa"});
    server.registerNetSearchService();
    fake.reportUSB({usbPrinter("Kelmar", "KP3100DN Series", "SN1")});
    fake.reportNet({});
    server.removeUSBSearchService();
    server.removeUSBSearchService(); // nothing runs: no second stop
    fake.reportUSB({}); // not running: a failure, nothing delivered
    fake.reportLateUSB({});
    server.removeNetSearchService();

    EXPECT_EQ(waitLists(3), (std::vector<std::string> {"usb: SN1/KP3100DN", "net: 0", "usb:"}));
    EXPECT_EQ(failures, (std::vector<std::string> {"USB report of 0 printer(s) while no USB search runs"}));
    EXPECT_EQ(fake.transcriptText(),
        (std::vector<std::string> {
            "usb.search.start 0x34fa:*", "net.search.start bonjour+slp", "usb.search.stop", "net.search.stop"}));
    server.setDelegate(nullptr);
}
