// The framework's own device access against the simulated printer: finding
// the device, taking its interface while another client holds it, control
// requests, bulk writes in packets and reads until a short packet, stalls.
#include <atomic>
#include <functional>
#include <string_view>

#include <spdlog/sinks/base_sink.h>

#include "USBTestBed.h"

using namespace qmc;
using namespace qmc::test;
namespace usb = platform::usb;

namespace {

// Calls `hook` with each framework log line, on the thread that logs it, until the
// loggers are removed (LogCapture does at its end).
void onLogLine(std::function<void(std::string_view)> hook)
{
    class Sink : public spdlog::sinks::base_sink<std::mutex>
    {
    public:
        explicit Sink(std::function<void(std::string_view)> hook)
            : hook_(std::move(hook))
        {
        }

    protected:
        void sink_it_(const spdlog::details::log_msg &msg) override
        {
            hook_(std::string_view(msg.payload.data(), msg.payload.size()));
        }
        void flush_() override {}

    private:
        std::function<void(std::string_view)> hook_;
    };
    qmc::log::addLogger(std::make_shared<Sink>(std::move(hook)), spdlog::level::trace);
}

size_t occurrences(const std::string &text, const std::string &part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

class USBDeviceAccessTest : public USBPrinterTest
{
protected:
    // Finds and takes the printer's interface, as an ACL exchange does.
    static void open(QMCUSBPrinter &printer)
    {
        ASSERT_TRUE(printer.initDevicAndInterface());
        ASSERT_TRUE(printer.openInterface());
    }

    static void close(QMCUSBPrinter &printer)
    {
        printer.closeInterface();
        printer.closeDevice();
    }

    // A second client of the bus holding the printer interface at `port`.
    struct OtherClient
    {
        std::unique_ptr<usb::Context> context;
        std::unique_ptr<usb::Device> device;
    };
    static OtherClient holdInterface(uint8_t port)
    {
        OtherClient other;
        EXPECT_EQ(usb::createSimContext(bus().socketPath(), other.context), usb::Error::Success);
        EXPECT_EQ(other.context->openByLocation(locationAt(port), kVendor, kProduct, other.device), usb::Error::Success);
        EXPECT_EQ(other.device->claimInterface(0, false), usb::Error::Success);
        return other;
    }
};

TEST_F(USBDeviceAccessTest, FindsTheDeviceByIdsOrByProductAndSerialAndFillsTheOtherFields)
{
    plug(R"("serial": "SN-A")", 2);
    plug(R"("serial": "SN-B")", 5);

    struct Case
    {
        const char *what;
        std::shared_ptr<QMCUSBPrinter> printer;
        bool found;
        std::string serial;
        uint32_t location;
    };
    const Case cases[] = {
        {"ids and location", printerAt(5), true, "SN-B", locationAt(5)},
        {"URI", QMCUSBPrinter::initWithURI("usb://Kelmar/KP-3100DN?serial=SN-A"), true, "SN-A", locationAt(2)},
        {"no device at that location", printerAt(9), false, "", 0},
        {"no device with that serial", QMCUSBPrinter::initWithURI("usb://Kelmar/KP-3100DN?serial=SN-C"), false,
            "SN-C", 0},
        {"ids without location", QMCUSBPrinter::initWithVID(kVendor, kProduct, 0), false, "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // No device found is no failure of the lookup itself: the open fails.
        ASSERT_TRUE(c.printer->initDevicAndInterface());
        EXPECT_EQ(c.printer->hasDeviceInterface(), c.found);
        EXPECT_EQ(c.printer->openInterface(), c.found);
        EXPECT_EQ(c.printer->serialNumber(), c.serial);
        if (c.found) {
            EXPECT_EQ(c.printer->VID(), kVendor);
            EXPECT_EQ(c.printer->PID(), kProduct);
            EXPECT_EQ(c.printer->locationID(), c.location);
            EXPECT_EQ(c.printer->manufacturer(), "Kelmar");
            EXPECT_EQ(c.printer->product(), "KP-3100DN");
        }
        close(*c.printer);
        EXPECT_FALSE(c.printer->hasDeviceInterface());
        EXPECT_FALSE(c.printer->hasInterfaceInterface());
    }
}

TEST_F(USBDeviceAccessTest, WritesGoOutInPacketsOfTheEndpointsMaximumSize)
{
    struct Case
    {
        int maxPacket;
        size_t size;
        std::vector<int> transfers;
    };
    const Case cases[] = {
        {512, 1000, {512, 488}},
        {512, 1024, {512, 512}},
        {512, 12, {12}},
        {64, 130, {64, 64, 2}},
    };
    uint8_t port = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes in packets of " + std::to_string(c.maxPacket));
        const std::string log = file("write" + std::to_string(port) + ".jsonl");
        plug("\"transfers\": 1, \"max_packet\": " + std::to_string(c.maxPacket) + ", \"transcript\": \"" + log + "\"",
            port);
        auto printer = printerAt(port++);
        open(*printer);
        Bytes data(c.size);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i);
        std::optional<QMCError> error;
        EXPECT_TRUE(printer->sendData(data, 3000, &error));
        EXPECT_FALSE(error);
        EXPECT_EQ(printer->mBulkOutPipe(), 0x01);
        EXPECT_EQ(printer->mBulkOutPipeMaxPacketSize(), c.maxPacket);
        close(*printer);

        // The bulk OUT transfers (the printer also records the bytes as a print job).
        std::vector<int> seen;
        for (const auto &line : transcript(log))
            if (line.at("op") == "bulk_out")
                seen.push_back(line.at("length").get<int>());
        EXPECT_EQ(seen, c.transfers);
    }
}

TEST_F(USBDeviceAccessTest, ReadsEndAtAShortPacketOrAtTheBudget)
{
    struct Case
    {
        const char *what;
        size_t waiting; // bytes the printer holds
        uint32_t size;
        uint32_t budgetMs;
        std::optional<usb::Error> error;
        bool zeroLengthPacket = true; // the printer ends a reply of whole packets with one
    };
    const Case cases[] = {
        {"two packets, the second short", 600, 16, 2000, std::nullopt},
        {"one short packet", 16, 16, 2000, std::nullopt},
        {"whole packets and a zero-length one", 1024, 16, 2000, std::nullopt},
        {"whole packets without a zero-length one end by time-out, bytes kept", 1024, 16, 400, usb::Error::Timeout,
            false},
        {"nothing", 0, 16, 400, usb::Error::Timeout},
        {"draining, nothing", 0, 0xFFFFFFFF, 400, usb::Error::Timeout},
    };
    uint8_t port = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes waiting(c.waiting);
        for (size_t i = 0; i < waiting.size(); ++i)
            waiting[i] = static_cast<uint8_t>(i * 7);
        std::string config = c.zeroLengthPacket ? "" : "\"zero_length_packets\": false";
        if (!waiting.empty())
            config += (config.empty() ? "" : ", ") + std::string("\"pending_in\": \"") + hexOf(waiting) + "\"";
        plug(config, port);
        auto printer = printerAt(port++);
        open(*printer);
        std::optional<QMCError> error;
        const auto start = Clock::now();
        Bytes got = printer->readWithDataSize(c.size, c.budgetMs, &error);
        EXPECT_LE(msSince(start), 30000); // ends with its budget, never waits on (a hang alone takes 30 s)
        EXPECT_EQ(got, waiting);
        if (c.error) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code, static_cast<int64_t>(*c.error));
            EXPECT_EQ(error->domain, usb::errorName(*c.error));
        } else {
            EXPECT_FALSE(error) << error->description();
        }
        close(*printer);
    }
}

// Reads of an empty pipe on the test's budget clock, which moves only when a
// row says so: whether a timed-out try is tried again depends on the budget
// left and on draining, never on how fast the machine is.
TEST_F(USBDeviceAccessTest, ATimedOutReadTriesOnceMoreWithinItsBudgetButNeverWhenDraining)
{
    plug("", 1);
    auto printer = printerAt(1);
    open(*printer);
    TestBudgetClock clock;
    constexpr uint32_t kBudgetMs = 100;

    struct Case
    {
        const char *what;
        uint32_t size;
        bool firstTryUsesTheBudget; // it comes back once the budget is spent
        size_t tries;
        size_t failureLines;
    };
    const Case cases[] = {
        {"draining ends at its first time-out and logs no failure", 0xFFFFFFFF, false, 1, 0},
        {"an ordinary read tries once more", 16, false, 2, 2},
        {"an ordinary read whose first try used the budget ends", 16, true, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each timed-out try is followed by a status request of the pipe.
        std::atomic<bool> spent {false};
        LogCapture logs;
        onLogLine([&](std::string_view line) {
            if (c.firstTryUsesTheBudget && line.find("GetPipeStatus()") != std::string_view::npos
                && !spent.exchange(true))
                clock.advance(std::chrono::milliseconds(kBudgetMs));
        });
        std::optional<QMCError> error;
        EXPECT_TRUE(printer->readWithDataSize(c.size, kBudgetMs, &error).empty());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, static_cast<int64_t>(usb::Error::Timeout));
        const std::string text = logs.text();
        EXPECT_EQ(occurrences(text, "GetPipeStatus()"), c.tries) << text;
        EXPECT_EQ(occurrences(text, "ReadPipeTO() failed"), c.failureLines) << text;
    }

    // A size of 0 is refused before the device is asked.
    std::optional<QMCError> error;
    EXPECT_TRUE(printer->readWithDataSize(0, kBudgetMs, &error).empty());
    EXPECT_FALSE(error);
    close(*printer);
}

TEST_F(USBDeviceAccessTest, StalledPipesAreClearedAndTheTransferGoesOn)
{
    // Bulk OUT halted: the packet goes out again once the stall is cleared.
    const std::string out = file("halt-out.jsonl");
    plug("\"halt\": [1], \"transfers\": 1, \"transcript\": \"" + out + "\"", 1);
    auto printer = printerAt(1);
    open(*printer);
    LogCapture logs;
    std::optional<QMCError> error;
    EXPECT_TRUE(printer->sendData(Bytes(20, 0x55), 2000, &error));
    EXPECT_NE(logs.text().find("ClearPipeStallBothEnds() success."), std::string::npos);
    ASSERT_EQ(transcript(out).size(), 1u);
    EXPECT_EQ(transcript(out)[0].at("length"), 20);
    close(*printer);

    // Bulk IN halted: the read that meets the stall clears it and ends; the
    // next read gets the bytes.
    plug(R"("halt": [129], "pending_in": "a1a2a3")", 2);
    printer = printerAt(2);
    open(*printer);
    EXPECT_TRUE(printer->readWithDataSize(16, 1000, &error).empty());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, static_cast<int64_t>(usb::Error::Stall));
    EXPECT_EQ(printer->readWithDataSize(16, 1000, &error), fromHex("a1a2a3"));
    EXPECT_FALSE(error);
    close(*printer);
}

TEST_F(USBDeviceAccessTest, ControlRequestsRetryAStallTwice)
{
    struct Case
    {
        int stalls;
        bool answered;
        size_t requests;
    };
    const Case cases[] = {{0, true, 1}, {2, true, 3}, {3, false, 3}};
    uint8_t port = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.stalls) + " stalls");
        const std::string log = file("stall" + std::to_string(port) + ".jsonl");
        plug("\"stall_status\": " + std::to_string(c.stalls) + ", \"transcript\": \"" + log + "\"", port);
        auto printer = printerAt(port++);
        ASSERT_TRUE(printer->initDevicAndInterface());
        ASSERT_TRUE(printer->openDevice());
        auto reply = printer->sendEP0RequestWithRequest(0, 0, 0, 2000);
        close(*printer);
        EXPECT_EQ(reply.has_value(), c.answered);
        if (reply) {
            EXPECT_EQ(reply->size(), 392u); // the dynamic block, shorter than the 512 asked
        }
        auto lines = transcript(log);
        ASSERT_EQ(lines.size(), c.requests);
        EXPECT_EQ(lines.back().at("length"), 512);
    }
}

TEST_F(USBDeviceAccessTest, ControlRequestLongerThanTheReplyBufferIsRefused)
{
    const std::string log = file("long.jsonl");
    plug("\"transcript\": \"" + log + "\"", 1);
    auto printer = printerAt(1);
    ASSERT_TRUE(printer->initDevicAndInterface());
    ASSERT_TRUE(printer->openDevice());
    EXPECT_FALSE(printer->requestTO_bmRequestType(0xC1, 0, 0, 0, 513, 2000));
    EXPECT_TRUE(printer->requestTO_bmRequestType(0xC1, 0, 0, 0, 512, 2000));
    close(*printer);
    // The refused request never reached the device.
    ASSERT_EQ(transcript(log).size(), 1u);
    EXPECT_EQ(transcript(log)[0].at("length"), 512);
}

TEST_F(USBDeviceAccessTest, AnInterfaceHeldByAnotherClientIsWaitedFor)
{
    // Released while the open waits: the device open looks the device up
    // again between its waits (never resetting it) and then takes the interface.
    // The other client lets go once the open found the interface busy.
    const std::string log = file("released.jsonl");
    plug("\"transcript\": \"" + log + "\"", 1);
    auto other = holdInterface(1);
    auto printer = printerAt(1);
    ASSERT_TRUE(printer->initDevicAndInterface());
    LogCapture logs;
    std::atomic<bool> released {false};
    onLogLine([&](std::string_view line) {
        if (line.find("USBDeviceOpenSeize failed") != std::string_view::npos && !released.exchange(true))
            other.device->releaseInterface(0);
    });
    EXPECT_TRUE(printer->openDevice());
    EXPECT_TRUE(released) << "the open never found the interface busy";
    const std::string text = logs.text();
    EXPECT_EQ(occurrences(text, "USBDeviceOpenSeize failed"), 1u) << text;
    EXPECT_EQ(text.find("USBDeviceReEnumerate"), std::string::npos);
    close(*printer);
    EXPECT_TRUE(transcript(log).empty());
}

TEST_F(USBDeviceAccessTest, AnInterfaceHeldForGoodFailsAfterFiveWaits)
{
    plug("", 1);
    auto other = holdInterface(1);
    auto printer = printerAt(1);
    ASSERT_TRUE(printer->initDevicAndInterface());
    LogCapture logs;
    const auto start = Clock::now();
    EXPECT_FALSE(printer->openInterface());
    // 100 + 200 + 400 + 800 + 1600 ms of waiting, then the failure.
    EXPECT_GE(msSince(start), 3100);
    EXPECT_LT(msSince(start), 30000);
    const std::string text = logs.text();
    EXPECT_EQ(occurrences(text, "USBInterfaceOpen failed. 警告"), 5u) << text;
    EXPECT_EQ(occurrences(text, "USBInterfaceOpen failed. 错误"), 1u) << text;
    close(*printer);
}

// CUPS's usb backend holds the interface in the middle of a job, also in the
// job of a CUPS command (commandtoqm's ReportLevels). A status request is a
// vendor request on the default pipe, which needs no interface: it is
// answered at once, and the holder keeps the interface; nothing waits for it
// or resets the device (that would abort the job).
TEST_F(USBDeviceAccessTest, AStatusRequestIsAnsweredWhileAnotherClientHoldsTheInterface)
{
    const std::string log = file("busy.jsonl");
    plug("\"transcript\": \"" + log + "\"", 3);
    auto other = holdInterface(3);
    auto done = std::make_shared<Completion<InfoResult>>();
    LogCapture logs;
    printerAt(3)->IOKit_getPrinterInfoWithInfoType(2, infoInto(done));
    auto result = done->wait();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->error) << result->error->code;
    EXPECT_FALSE(result->data.empty());
    EXPECT_EQ(logs.text().find("USBDeviceOpenSeize"), std::string::npos) << logs.text();
    const auto lines = transcript(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].at("op"), "control");
    EXPECT_EQ(lines[0].at("request"), 0);
    // Still the other client's.
    OtherClient third;
    ASSERT_EQ(usb::createSimContext(bus().socketPath(), third.context), usb::Error::Success);
    ASSERT_EQ(third.context->openByLocation(locationAt(3), kVendor, kProduct, third.device), usb::Error::Success);
    EXPECT_EQ(third.device->claimInterface(0, false), usb::Error::Busy);
}

TEST_F(USBDeviceAccessTest, AWriteToADeviceThatLeavesEndsAtOnce)
{
    plug(R"("vanish_on": "bulk_out")", 1);
    auto printer = printerAt(1);
    open(*printer);
    std::optional<QMCError> error;
    const auto start = Clock::now();
    EXPECT_FALSE(printer->sendData(Bytes(100, 1), 60000, &error));
    EXPECT_LT(msSince(start), 30000); // the device's leaving ends it, not the minute
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, static_cast<int64_t>(usb::Error::NoDevice));
    close(*printer);
}

} // namespace
