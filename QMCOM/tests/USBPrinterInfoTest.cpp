// A USB printer's information by the library road and by the framework's
// own control request, against the simulated printer and the real model
// module; the selector and setup record the framework hands the library,
// checked on a scripted library.
#include <cstring>

#include "FakeQMCLibrary.h"
#include "USBTestBed.h"

using namespace qmc;
using namespace qmc::test;

namespace {

const std::string kURI = "usb://Kelmar/KP-3100DN?serial=KP0001";

class USBPrinterInfoTest : public USBPrinterTest
{
};

// The scripted library, installed for one test.
class USBPrinterInfoFakeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fake = std::make_shared<FakeQMCLibrary>();
        fake->errorNames = {{5, "OutOfMemory"}, {18, "InvalidDeviceNameType"}, {33, "DeviceOccupied"}};
        QMCCommon::shared().setLibrary(fake);
    }
    void TearDown() override { QMCCommon::shared().setLibrary(nullptr); }

    std::shared_ptr<FakeQMCLibrary> fake;
};

bool contains(const Bytes &data, const std::string &what) { return text(data).find(what) != std::string::npos; }

TEST_F(USBPrinterInfoTest, FrameworkRoadReadsStaticAndDynamicInformation)
{
    struct Case
    {
        uint64_t infoType;
        int bRequest;
        uint64_t format;
        std::string key; // in the JSON; empty for raw bytes
        size_t rawSize;
    };
    const Case cases[] = {
        {1, 1, QMCInfoFormatJSON, "\"firmware_version\":\"V1.02\"", 0},
        {2, 0, QMCInfoFormatJSON, "\"k_toner_remain\"", 0},
        {0, 0, QMCInfoFormatRAW, "", 392},
        {7, 0, QMCInfoFormatRAW, "", 392},
    };
    const std::string log = file("info.jsonl");
    plug("\"transcript\": \"" + log + "\"");
    for (const auto &c : cases) {
        SCOPED_TRACE("infoType " + std::to_string(c.infoType));
        auto done = std::make_shared<Completion<InfoResult>>();
        QMCUSBPrinter::IOKit_getPrinterInfoWithURI(kURI, c.infoType, infoInto(done));
        auto result = done->wait();
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->error);
        EXPECT_EQ(result->format, c.format);
        EXPECT_NE(result->thread, std::this_thread::get_id());
        if (c.key.empty())
            EXPECT_EQ(result->data.size(), c.rawSize);
        else
            EXPECT_TRUE(contains(result->data, c.key)) << text(result->data);
        auto last = transcript(log).back();
        EXPECT_EQ(last.at("request"), c.bRequest);
        EXPECT_EQ(last.at("length"), 512);
        EXPECT_EQ(done->calls(), 1);
    }
}

TEST_F(USBPrinterInfoTest, ModelsWithoutAUsableModuleGetRawBytes)
{
    // Each printer's product name picks (or fails to pick) its module.
    const std::vector<std::string> products = {"KP-9999X", "KP-ABSENT", "KP-CLIMB"};
    uint8_t port = 1;
    for (const auto &product : products) {
        SCOPED_TRACE(product);
        plug("\"product\": \"" + product + "\"", port);
        auto done = std::make_shared<Completion<InfoResult>>();
        printerAt(port++)->IOKit_getPrinterInfoWithInfoType(2, infoInto(done));
        auto result = done->wait();
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->error);
        EXPECT_EQ(result->format, QMCInfoFormatRAW);
        EXPECT_EQ(result->data.size(), 392u);
    }
}

TEST_F(USBPrinterInfoTest, FrameworkRoadFailuresReachTheCallbackOnce)
{
    struct Case
    {
        const char *what;
        std::string settings;
        uint8_t port;
        int64_t code;
    };
    const Case cases[] = {
        {"no printer there", "", 0, 36},
        {"empty reply", R"("zero_reply": 1)", 2, 5},
        {"printer stalls every try", R"("stall_status": 9)", 3, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.port)
            plug(c.settings, c.port);
        auto done = std::make_shared<Completion<InfoResult>>();
        printerAt(c.port ? c.port : 9)->IOKit_getPrinterInfoWithInfoType(2, infoInto(done));
        auto result = done->wait();
        ASSERT_TRUE(result);
        ASSERT_TRUE(result->error);
        EXPECT_EQ(result->error->code, c.code);
        EXPECT_EQ(result->format, QMCInfoFormatNone);
        EXPECT_TRUE(result->data.empty());
        EXPECT_EQ(done->calls(), 1);
    }

    // The reply buffer holds 512 bytes: a longer request never starts.
    plug("", 4);
    auto done = std::make_shared<Completion<InfoResult>>();
    printerAt(4)->IOKit_send_EP0_bmRequestType(0xC1, 0, 0, 0, 600, 2000, infoInto(done));
    auto result = done->wait();
    ASSERT_TRUE(result && result->error);
    EXPECT_EQ(result->error->code, 26);
    EXPECT_EQ(result->error->domain, "SizeTooLong");
}

TEST_F(USBPrinterInfoTest, LibraryRoadReadsStaticAndDynamicInformation)
{
    plug("", 3);
    struct Case
    {
        const char *what;
        std::shared_ptr<QMCUSBPrinter> printer;
        uint64_t infoType;
        uint64_t format;
        std::string key;
    };
    const Case cases[] = {
        {"URI, static", QMCUSBPrinter::initWithURI(kURI), 1, QMCInfoFormatJSON, "\"firmware_version\""},
        {"URI, dynamic", QMCUSBPrinter::initWithURI(kURI), 2, QMCInfoFormatJSON, "\"k_toner_remain\""},
        {"ids, dynamic", printerAt(3), 2, QMCInfoFormatJSON, "\"alice\""},
        {"ids, raw", printerAt(3), 0, QMCInfoFormatRAW, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto done = std::make_shared<Completion<InfoResult>>();
        c.printer->getPrinterInfoWithInfoType(c.infoType, infoInto(done));
        auto result = done->wait();
        ASSERT_TRUE(result);
        ASSERT_FALSE(result->error) << result->error->description();
        EXPECT_EQ(result->format, c.format);
        if (c.key.empty())
            EXPECT_EQ(result->data.size(), 392u);
        else
            EXPECT_TRUE(contains(result->data, c.key)) << text(result->data);
    }
}

TEST_F(USBPrinterInfoTest, CallerDescribedRequestsOnBothRoads)
{
    const std::string log = file("params.jsonl");
    plug("\"transcript\": \"" + log + "\"");

    // Library road: wLength travels in the library's big-endian order, and
    // every non-empty reply comes back as format 2.
    auto done = std::make_shared<Completion<InfoResult>>();
    QMCUSBPrinter::getPrinterInfoWithURI(kURI, {0xC1, 0x00, 0, 0, 392}, 2, "KP-3100DN", infoInto(done));
    auto result = done->wait();
    ASSERT_TRUE(result);
    ASSERT_FALSE(result->error) << result->error->description();
    EXPECT_EQ(result->format, QMCInfoFormatJSON);
    EXPECT_TRUE(contains(result->data, "\"job_owner\"")) << text(result->data);
    EXPECT_EQ(transcript(log).back().at("length"), 392);

    // Framework road: decoded with the given model (or the product's), raw
    // bytes for infoType 0.
    struct Case
    {
        uint64_t infoType;
        std::string printerType;
        uint64_t format;
    };
    const Case cases[] = {
        {1, "KP-3100DN", QMCInfoFormatJSON},
        {1, "", QMCInfoFormatJSON},
        {1, "KP-9999X", QMCInfoFormatRAW},
        {0, "KP-3100DN", QMCInfoFormatRAW},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.infoType) + " " + c.printerType);
        auto got = std::make_shared<Completion<InfoResult>>();
        QMCUSBPrinter::IOKit_getPrinterInfoWithURI(kURI, {0xC1, 0x01, 0, 0, 320}, c.infoType, c.printerType,
            infoInto(got));
        auto r = got->wait();
        ASSERT_TRUE(r);
        ASSERT_FALSE(r->error) << r->error->description();
        EXPECT_EQ(r->format, c.format);
        if (c.format == QMCInfoFormatRAW) {
            EXPECT_EQ(r->data.size(), 320u);
        }
        EXPECT_EQ(transcript(log).back().at("length"), 320);
    }
}

TEST_F(USBPrinterInfoTest, DecodingTakesTheModuleOfTheModelForThisCallOnly)
{
    struct Case
    {
        const char *what;
        size_t size;
        uint64_t infoType;
        std::string printerType;
        std::string key; // empty: no JSON
    };
    const Case cases[] = {
        {"dynamic", 392, 2, "KP-3100DN", "\"k_toner_remain\""},
        {"static", 320, 1, "KP-3100DN", "\"firmware_version\""},
        {"longer than the layout", 512, 2, "KP-3100DN", "\"k_toner_remain\""},
        {"unknown type asks for 0xFFFFFFFF", 392, 0, "KP-3100DN", ""},
        {"shorter than the layout", 100, 2, "KP-3100DN", ""},
        {"empty", 0, 2, "KP-3100DN", ""},
        {"model not in product.cfg", 392, 2, "KP-9999X", ""},
        {"module file missing", 392, 2, "KP-ABSENT", ""},
        {"series that is not a plain name", 392, 2, "KP-CLIMB", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto json = QMCUSBPrinter::decodeDataFromRAW(Bytes(c.size, 0), c.infoType, c.printerType);
        if (c.key.empty()) {
            EXPECT_FALSE(json) << text(*json);
        } else {
            ASSERT_TRUE(json);
            EXPECT_TRUE(contains(*json, c.key)) << text(*json);
            EXPECT_FALSE(nlohmann::json::parse(text(*json), nullptr, false).is_discarded());
        }
    }
}

TEST_F(USBPrinterInfoFakeTest, SelectorNamesThePrinterByURIElseByIds)
{
    auto described = std::make_shared<QMCUSBPrinter>();
    described->setManufacturer("Maker");
    described->setProduct("Model X");
    described->setSerialNumber("AB12");
    described->setLocationID(0x01200000);
    auto idsAndProduct = QMCUSBPrinter::initWithVID(0x34FA, 0x3100, 0x01300000);
    idsAndProduct->setProduct("KP-3100DN");
    const std::string longURI = "usb://Kelmar/" + std::string(300, 'P') + "?serial=1";
    auto longWithIds = QMCUSBPrinter::initWithURI(longURI);
    longWithIds->setVID(0x34FA);
    longWithIds->setPID(0x3101);
    longWithIds->setLocationID(0x01400000);

    struct Case
    {
        const char *what;
        std::shared_ptr<QMCUSBPrinter> printer;
        uint32_t type;
        std::string uri;
        uint32_t vid, pid, location;
    };
    const Case cases[] = {
        {"own URI", QMCUSBPrinter::initWithURI("usb://Maker/Model%20X?serial=AB12"), 3,
            "usb://Maker/Model%20X?serial=AB12", 0, 0, 0},
        {"URI from the string descriptors", described, 3, "usb://Maker/Model%20X?serial=AB12", 0, 0, 0x01200000},
        {"ids and location", QMCUSBPrinter::initWithVID(0x34FA, 0x3100, 0x01300000), 2, "", 0x34FA, 0x3100,
            0x01300000},
        {"ids, location and only a product name", idsAndProduct, 2, "", 0x34FA, 0x3100, 0x01300000},
        {"URI too long for the selector", longWithIds, 2, "", 0x34FA, 0x3101, 0x01400000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto done = std::make_shared<Completion<InfoResult>>();
        c.printer->getPrinterInfoWithInfoType(2, infoInto(done));
        ASSERT_TRUE(done->wait());
        auto calls = fake->takeUsbCalls();
        ASSERT_EQ(calls.size(), 1u);
        const _USB_Device_Name_st &name = calls[0].deviceName;
        EXPECT_EQ(name.Size, 280u);
        EXPECT_EQ(name.Monopolize, 0u);
        EXPECT_EQ(name.Timeout, 0u);
        EXPECT_EQ(name.Type, c.type);
        EXPECT_EQ(name.LocationID, c.location);
        if (c.type == 3) {
            EXPECT_EQ(std::string(name.u.URI), c.uri);
        } else {
            EXPECT_EQ(name.u.VIDPID.VID, c.vid);
            EXPECT_EQ(name.u.VIDPID.PID, c.pid);
        }
    }
}

TEST_F(USBPrinterInfoFakeTest, LibraryRoadAsksForTheKindAndFormatOfTheInfoType)
{
    struct Case
    {
        uint64_t infoType;
        StatusType status;
        StatusParseFormat format;
        uint64_t reported;
    };
    const Case cases[] = {
        {0, StatusType_QueryDynamic, StatusParseFormat_Raw, QMCInfoFormatRAW},
        {1, StatusType_QueryStatic, StatusParseFormat_Json, QMCInfoFormatJSON},
        {2, StatusType_QueryDynamic, StatusParseFormat_Json, QMCInfoFormatJSON},
    };
    fake->usbStatusAnswer = {0, {'{', '}'}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.infoType);
        auto done = std::make_shared<Completion<InfoResult>>();
        QMCUSBPrinter::getPrinterInfoWithURI(kURI, c.infoType, infoInto(done));
        auto result = done->wait();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->format, c.reported);
        EXPECT_EQ(text(result->data), "{}");
        auto calls = fake->takeUsbCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].op, "status");
        EXPECT_EQ(calls[0].status, c.status);
        EXPECT_EQ(calls[0].format, c.format);
        EXPECT_EQ(calls[0].checkSize, 0);
        EXPECT_EQ(calls[0].timeout, 2000u);
    }
}

TEST_F(USBPrinterInfoFakeTest, LibraryRoadFailures)
{
    struct Case
    {
        const char *what;
        std::shared_ptr<QMCUSBPrinter> printer;
        FakeQMCLibrary::Answer answer;
        int64_t code;
        std::string domain;
        size_t libraryCalls;
    };
    const Case cases[] = {
        {"library code passed on", QMCUSBPrinter::initWithURI(kURI), {33, {}}, 33, "DeviceOccupied", 1},
        {"no bytes", QMCUSBPrinter::initWithURI(kURI), {0, {}}, 5, "OutOfMemory", 1},
        {"no identity: nothing started", std::make_shared<QMCUSBPrinter>(), {0, {1}}, 18, "InvalidDeviceNameType", 0},
        {"a URI of another kind", QMCUSBPrinter::initWithURI("socket://10.0.0.1"), {0, {1}}, 18,
            "InvalidDeviceNameType", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fake->usbStatusAnswer = c.answer;
        auto done = std::make_shared<Completion<InfoResult>>();
        c.printer->getPrinterInfoWithInfoType(2, infoInto(done));
        auto result = done->wait();
        ASSERT_TRUE(result);
        ASSERT_TRUE(result->error);
        EXPECT_EQ(result->error->code, c.code);
        EXPECT_EQ(result->error->domain, c.domain);
        EXPECT_EQ(fake->takeUsbCalls().size(), c.libraryCalls);
        EXPECT_EQ(done->calls(), 1);
    }
}

TEST_F(USBPrinterInfoFakeTest, SetupRecordCarriesWLengthBigEndian)
{
    struct Case
    {
        uint64_t infoType;
        uint16_t wLength;
        uint8_t high, low;
        uint32_t status;
    };
    const Case cases[] = {
        {2, 392, 0x01, 0x88, StatusType_QueryDynamic},
        {1, 320, 0x01, 0x40, StatusType_QueryStatic},
        {0, 0xABCD, 0xAB, 0xCD, StatusType_QueryDynamic},
    };
    fake->usbStatusAnswer = {0, {'{', '}'}};
    auto printer = QMCUSBPrinter::initWithURI(kURI);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.wLength);
        auto done = std::make_shared<Completion<InfoResult>>();
        // The time-out argument is only logged: the record carries 2000 ms.
        printer->send_EP0_bmRequestType(0xC1, 0x07, 0x0102, 0x0304, c.wLength, 9999, c.infoType, infoInto(done));
        auto result = done->wait();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->format, QMCInfoFormatJSON);
        auto calls = fake->takeUsbCalls();
        ASSERT_EQ(calls.size(), 1u);
        ASSERT_EQ(calls[0].op, "filter");
        const _Data_Packet_st &in = calls[0].input;
        EXPECT_EQ(in.bmRequestType, 0xC1);
        EXPECT_EQ(in.bRequest, 0x07);
        EXPECT_EQ(in.wValue, 0x0102);
        EXPECT_EQ(in.wIndex, 0x0304);
        EXPECT_EQ(in.wLength[0], c.high);
        EXPECT_EQ(in.wLength[1], c.low);
        EXPECT_EQ(in.StatusType, c.status);
        EXPECT_EQ(in.ParseFormat, static_cast<uint32_t>(StatusParseFormat_Json));
        EXPECT_EQ(in.Timeout, 2000u);
    }
}

} // namespace
