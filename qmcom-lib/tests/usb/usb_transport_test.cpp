// The USB transport (IO_USB_*) and top layer (TL_USB_*) against the simulated
// printer of tools/sim/printer.py, plugged into a private simulated bus.
#include "support/LogSecrets.h"
#include "platform/settings/settings.h"
#include "platform/usb/testing/sim_bus.h"
#include "platform/usb/usb.h"
#include "product/TLProductSet.h"
#include "qmcom.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

const std::string& AclKey()
{
    static const std::string key = [] {
        std::string k;
        for (int i = 0; i < 16; ++i) k += "Kelmar0123456789";
        logsecrets::Register(k);
        return k;
    }();
    return key;
}

_USB_Device_Name_st ByIds(uint32_t vid, uint32_t pid, uint32_t monopolize = 0, uint32_t timeout = 0)
{
    _USB_Device_Name_st n;
    std::memset(&n, 0, sizeof n);
    n.Size = sizeof n;
    n.Monopolize = monopolize;
    n.Timeout = timeout;
    n.Type = USBDeviceNameType_VIDPID;
    n.u.VIDPID.VID = vid;
    n.u.VIDPID.PID = pid;
    return n;
}

_USB_Device_Name_st ByUri(const std::string& uri, uint32_t monopolize = 0, uint32_t location = 0)
{
    _USB_Device_Name_st n;
    std::memset(&n, 0, sizeof n);
    n.Size = sizeof n;
    n.Monopolize = monopolize;
    n.Type = USBDeviceNameType_URI;
    n.LocationID = location;
    std::strncpy(n.u.URI, uri.c_str(), sizeof n.u.URI - 1);
    return n;
}

std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class UsbPrinterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir();
        s_bus = new platform::usb::testing::SimBus({KELMAR_PRINTER_SIM});
        ASSERT_TRUE(s_bus->running());
        s_bus->exportEnvironment();
        // The product configuration binds models to modules in one folder.
        std::filesystem::path folder = s_dir->path("modules");
        std::filesystem::create_directories(folder);
        std::filesystem::create_symlink(KELMAR_MODULE_9346_PATH, folder / "libmodule_9346.so");
        std::filesystem::create_symlink(KELMAR_ACL_MODULE_PATH, folder / "libmodule_acltest.so");
        const std::string products = R"({"printer_info": [
            {"device_name": "KP-3100DN", "series_name": "9346", "static_size": 320, "dynamic_size": 392,
             "clr600dpi_size": 16, "clr600_1200dpi_size": 16, "clr2400dpi_size": 16, "audit_size": 16},
            {"device_name": "KP-RAWONLY", "series_name": "absent", "static_size": 320},
            {"device_name": "ACL-Test", "series_name": "acltest"}
        ], "usb_printer": {"vid_pids": {"0x34FA": ["0x3100", "0x3101"]}}})";
        ASSERT_EQ(TLProductSet::GetInstance().ParseProductJson(products.c_str(), folder.c_str(), true), QM_Success);
        platform::Settings::loadInstanceFromJson("{\"AuthDataKey\": \"" + AclKey() + "\"}");
    }

    static void TearDownTestSuite()
    {
        delete s_bus;
        s_bus = nullptr;
        delete s_dir;
        s_dir = nullptr;
    }

    void TearDown() override
    {
        for (uint64_t id : m_plugged) s_bus->unplug(id);
    }

    // Plugs a printer with its settings (a JSON object's members, without braces).
    uint64_t Plug(const std::string& members = "", uint8_t port = 0)
    {
        std::string json = "{" + members + "}";
        uint64_t id = port ? s_bus->plug("printer", json, 1, {port}) : s_bus->plug("printer", json);
        EXPECT_NE(id, 0u) << json;
        if (id) m_plugged.push_back(id);
        return id;
    }

    std::string Transcript(const std::string& name) const { return s_dir->path(name); }

    // Whether a transfer on `ep` of the last printer plugged reached the bus
    // (held there by hold()) within a minute.
    bool TransferOnTheBus(uint8_t ep) const
    {
        const auto until = Clock::now() + std::chrono::minutes(1);
        while (s_bus->waiting(m_plugged.back(), ep) < 1) {
            if (Clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    static TempDir* s_dir;
    static platform::usb::testing::SimBus* s_bus;
    std::vector<uint64_t> m_plugged;
};

TempDir* UsbPrinterTest::s_dir = nullptr;
platform::usb::testing::SimBus* UsbPrinterTest::s_bus = nullptr;

// An IO handle, initialised, closed and deleted on scope exit.
struct IoHandle {
    IO_HANDLE h = IO_USB_Create(nullptr);
    explicit IoHandle(bool init = true)
    {
        if (init) {
            EXPECT_EQ(IO_USB_Init(h, 65536), QM_Success);
        }
    }
    ~IoHandle()
    {
        IO_USB_Close(h);
        IO_USB_Deinit(h);
        IO_USB_Delete(h);
    }
};

void NoSend(ProtocolType, uint32_t, QMCOMError, uint32_t, void*) {}
void NoRecv(ProtocolType, uint32_t, QMCOMError, uint32_t, const char*, void*) {}
void NoStatus(QMCOMError, StatusParseFormat, uint32_t, const char*, void*) {}

// ---- argument and state checks ----

TEST_F(UsbPrinterTest, TransportArgumentChecksInOrder)
{
    IoHandle fresh(false);  // created, not initialised
    IoHandle ready;         // initialised, not open
    _USB_Device_Name_st good = ByIds(0x34FA, 0x3100);
    _USB_Device_Name_st badSize = good;
    badSize.Size = 279;
    _USB_Device_Name_st path = good;
    path.Type = USBDeviceNameType_DEVICEPATH;
    char buf[129];
    uint32_t size = 4;
    char* data = nullptr;
    uint32_t uid = 0;
    const char in[3] = {1, 0, 0};
    _USB_Device_st* list = nullptr;
    uint32_t count = 0;

    struct Case {
        const char* what;
        QMCOMError expected;
        std::function<QMCOMError()> call;
    };
    const std::vector<Case> cases = {
        {"Init null", QM_InvalidHandle, [] { return IO_USB_Init(nullptr, 1); }},
        {"Deinit null", QM_InvalidHandle, [] { return IO_USB_Deinit(nullptr); }},
        {"Delete null", QM_InvalidHandle, [] { return IO_USB_Delete(nullptr); }},
        {"Open null handle", QM_InvalidHandle, [&] { return IO_USB_Open(nullptr, &good); }},
        {"Close null", QM_InvalidHandle, [] { return IO_USB_Close(nullptr); }},
        {"List null handle", QM_InvalidHandle, [&] { return IO_USB_GetDeviceList(nullptr, &count, &list); }},
        {"Name null handle", QM_InvalidHandle, [&] { return IO_USB_GetModelName(nullptr, buf); }},
        {"Send null handle", QM_InvalidHandle, [&] { return IO_USB_Sync_Send(nullptr, 10, 3, in); }},
        {"Recv null handle", QM_InvalidHandle, [&] { return IO_USB_Sync_Recv(nullptr, 10, &size, &data); }},
        {"Status null handle", QM_InvalidHandle,
         [&] { return IO_USB_Sync_GetStatusInfo(nullptr, 3, in, 10, &size, &data); }},
        {"Init size 0", QM_InvalidDataSize, [&] { return IO_USB_Init(fresh.h, 0); }},
        {"Deinit before Init", QM_NotInitialized, [&] { return IO_USB_Deinit(fresh.h); }},
        {"Init twice", QM_AlreadyInitialized, [&] { return IO_USB_Init(ready.h, 10); }},
        {"List null count", QM_NullPointer, [&] { return IO_USB_GetDeviceList(ready.h, nullptr, &list); }},
        {"List before Init", QM_NotInitialized, [&] { return IO_USB_GetDeviceList(fresh.h, &count, &list); }},
        {"Open null selector", QM_NullPointer, [&] { return IO_USB_Open(ready.h, nullptr); }},
        {"Open size 279", QM_InvalidStructSize, [&] { return IO_USB_Open(ready.h, &badSize); }},
        {"Open before Init", QM_NotInitialized, [&] { return IO_USB_Open(fresh.h, &good); }},
        {"Open device path", QM_InvalidDeviceNameType, [&] { return IO_USB_Open(ready.h, &path); }},
        {"Manufacturer null", QM_NullPointer, [&] { return IO_USB_GetManufacturer(ready.h, nullptr); }},
        {"Serial not open", QM_DeviceNotOpen, [&] { return IO_USB_GetSerialNumber(ready.h, buf); }},
        {"Model before Init", QM_NotInitialized, [&] { return IO_USB_GetModelName(fresh.h, buf); }},
        {"Close not open", QM_DeviceNotOpen, [&] { return IO_USB_Close(ready.h); }},
        {"Close before Init", QM_NotInitialized, [&] { return IO_USB_Close(fresh.h); }},
        {"Send size 0", QM_InvalidDataSize, [&] { return IO_USB_Sync_Send(ready.h, 10, 0, in); }},
        {"Send null data", QM_NullPointer, [&] { return IO_USB_Sync_Send(ready.h, 10, 3, nullptr); }},
        {"Send not open", QM_DeviceNotOpen, [&] { return IO_USB_Sync_Send(ready.h, 10, 3, in); }},
        {"Recv null size", QM_NullPointer, [&] { return IO_USB_Sync_Recv(ready.h, 10, nullptr, &data); }},
        {"Recv too long", QM_SizeTooLong, [&] {
             uint32_t big = 65537;
             return IO_USB_Sync_Recv(ready.h, 10, &big, &data);
         }},
        {"Recv not open", QM_DeviceNotOpen, [&] { return IO_USB_Sync_Recv(ready.h, 10, &size, &data); }},
        {"Async send null callback", QM_NullCallbackPointer,
         [&] { return IO_USB_Async_Send(ready.h, 10, 3, in, nullptr, nullptr, &uid); }},
        {"Async send not open", QM_DeviceNotOpen,
         [&] { return IO_USB_Async_Send(ready.h, 10, 3, in, NoSend, nullptr, &uid); }},
        {"Async recv null callback", QM_NullCallbackPointer,
         [&] { return IO_USB_Async_Recv(ready.h, 10, 3, nullptr, nullptr, &uid); }},
        {"Async recv too long", QM_SizeTooLong,
         [&] { return IO_USB_Async_Recv(ready.h, 10, 65537, NoRecv, nullptr, &uid); }},
        {"Status input 0", QM_InvalidDataSize,
         [&] { return IO_USB_Sync_GetStatusInfo(ready.h, 0, in, 10, &size, &data); }},
        {"Status size 0", QM_InvalidDataSize, [&] {
             uint32_t zero = 0;
             return IO_USB_Sync_GetStatusInfo(ready.h, 3, in, 10, &zero, &data);
         }},
        {"Status null input", QM_NullPointer,
         [&] { return IO_USB_Sync_GetStatusInfo(ready.h, 3, nullptr, 10, &size, &data); }},
        {"Status not open", QM_DeviceNotOpen,
         [&] { return IO_USB_Sync_GetStatusInfo(ready.h, 3, in, 10, &size, &data); }},
        {"Async status null callback", QM_NullCallbackPointer,
         [&] { return IO_USB_Async_GetStatusInfo(ready.h, 3, in, 4, nullptr, nullptr); }},
        {"Async status size 0", QM_InvalidDataSize,
         [&] { return IO_USB_Async_GetStatusInfo(ready.h, 3, in, 0, NoStatus, nullptr); }},
        {"OEM size 0 passes the checks", QM_DeviceNotOpen, [&] {
             uint32_t zero = 0;
             return IO_USB_Sync_GetStatusInfo_OEM(ready.h, 8, in, 10, &zero, &data);
         }},
        {"OEM input 0", QM_InvalidDataSize,
         [&] { return IO_USB_Sync_GetStatusInfo_OEM(ready.h, 0, in, 10, &size, &data); }},
    };
    for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
    EXPECT_EQ(data, nullptr);
}

TEST_F(UsbPrinterTest, TopLayerArgumentChecks)
{
    _USB_Device_Name_st good = ByIds(0x34FA, 0x3100);
    _QM_Packet_st pkt{0, nullptr};
    char buf[129];
    uint32_t count = 0;
    _USB_Device_st* list = nullptr;
    struct Case {
        const char* what;
        QMCOMError expected;
        std::function<QMCOMError()> call;
    };
    const std::vector<Case> cases = {
        {"Close", QM_InvalidHandle, [] { return TL_USB_Close(nullptr); }},
        {"Manufacturer", QM_InvalidHandle, [&] { return TL_USB_GetManufacturer(nullptr, buf); }},
        {"ModelName", QM_InvalidHandle, [&] { return TL_USB_GetModelName(nullptr, buf); }},
        {"SerialNumber", QM_InvalidHandle, [&] { return TL_USB_GetSerialNumber(nullptr, buf); }},
        {"Sync_Send", QM_InvalidHandle, [&] { return TL_USB_Sync_Send(nullptr, 10, &pkt); }},
        {"Sync_Recv", QM_InvalidHandle, [&] { return TL_USB_Sync_Recv(nullptr, 10, &pkt); }},
        {"Async_Send", QM_InvalidHandle, [&] { return TL_USB_Async_Send(nullptr, 10, &pkt, NoSend, nullptr); }},
        {"Async_Recv", QM_InvalidHandle, [&] { return TL_USB_Async_Recv(nullptr, 10, 1, NoRecv, nullptr); }},
        {"Sync status", QM_InvalidHandle, [&] { return TL_USB_Sync_GetStatusInfo(nullptr, 0, 0, 0, 10, &pkt); }},
        {"Async status", QM_InvalidHandle,
         [&] { return TL_USB_Async_GetStatusInfo(nullptr, 0, 0, 0, NoStatus, nullptr); }},
        {"List null count", QM_NullPointer, [&] { return TL_USB_GetDeviceList(nullptr, &list); }},
        {"List null list", QM_NullPointer, [&] { return TL_USB_GetDeviceList(&count, nullptr); }},
        {"Filter null record", QM_NoData,
         [&] { return TL_USB_Filter_GetStatusInfo_Request_Command(&good, nullptr, &pkt); }},
        {"ACL null selector", QM_NullPointer, [&] { return TL_USB_Get_ACL_Info(nullptr, 3, 10, nullptr, &pkt); }},
        {"ACL null info", QM_NullPointer, [&] { return TL_USB_Get_ACL_Info(&good, 3, 10, nullptr, nullptr); }},
        {"GetStatusInfo null selector", QM_NullPointer,
         [&] { return TL_USB_GetStatusInfo(nullptr, 0, 0, 0, 10, &pkt); }},
        {"Transfer null selector", QM_NullPointer, [&] { return TL_USB_Transfer(nullptr, 10, &pkt, &pkt); }},
    };
    for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
    QMCOMError err = QM_Success;
    EXPECT_EQ(TL_USB_Open(nullptr, &err), nullptr);
    EXPECT_EQ(err, QM_NullPointer);
}

// ---- listing and opening ----

TEST_F(UsbPrinterTest, ListShowsSupportedPrintersWithTheirRecords)
{
    Plug(R"("serial": "AB 1%", "product": "KP-3100DN")", 3);
    Plug(R"("serial": "S2", "product_id": 12545)", 4);  // 0x3101
    Plug(R"("serial": "S3", "product_id": 4660)", 5);   // 0x1234: not supported
    uint32_t count = 99;
    _USB_Device_st* list = nullptr;
    ASSERT_EQ(TL_USB_GetDeviceList(&count, &list), QM_Success);
    ASSERT_EQ(count, 2u);
    ASSERT_NE(list, nullptr);
    const uint8_t port3[] = {3};
    EXPECT_EQ(list[0].Size, 576u);
    EXPECT_STREQ(list[0].Manufacturer, "Kelmar");
    EXPECT_STREQ(list[0].ModelName, "KP-3100DN");
    EXPECT_STREQ(list[0].SerialNumber, "AB 1%");
    EXPECT_STREQ(list[0].URI, "usb://Kelmar/KP-3100DN?serial=AB%201%25");
    EXPECT_EQ(list[0].LocationID, platform::usb::locationId(1, port3));
    EXPECT_EQ(list[0].VID, 0x34FAu);
    EXPECT_EQ(list[0].PID, 0x3100u);
    EXPECT_EQ(list[1].PID, 0x3101u);
    EXPECT_STREQ(list[1].SerialNumber, "S2");
    QMCOM_Free(list);
}

TEST_F(UsbPrinterTest, ListWithOnlyUnsupportedDevicesIsNotFound)
{
    uint32_t count = 7;
    _USB_Device_st* list = reinterpret_cast<_USB_Device_st*>(0x1);
    IoHandle io;
    // An empty bus is not an error.
    EXPECT_EQ(IO_USB_GetDeviceList(io.h, &count, &list), QM_Success);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(list, nullptr);

    Plug(R"("product_id": 4660)");
    count = 7;
    EXPECT_EQ(IO_USB_GetDeviceList(io.h, &count, &list), QM_DeviceNotFound);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(list, nullptr);
}

TEST_F(UsbPrinterTest, OpenByIdsAndByUriPicksTheRightPrinter)
{
    Plug(R"("serial": "123", "product": "KP-3100DN")", 3);
    Plug(R"("serial": "12", "product": "KP-3100DN")", 4);
    Plug(R"("serial": "A&B", "product": "KP-3100DN")", 5);
    struct Case {
        const char* what;
        _USB_Device_Name_st name;
        QMCOMError expected;
        const char* serial;
    };
    const uint8_t port4[] = {4};
    const Case cases[] = {
        {"ids: first listed", ByIds(0x34FA, 0x3100), QM_Success, "123"},
        {"uri exact serial", ByUri("usb://Kelmar/KP-3100DN?serial=12"), QM_Success, "12"},
        {"uri other maker, case", ByUri("usb://Other/kp-3100dn?serial=123"), QM_Success, "123"},
        {"uri serial then more keys", ByUri("usb://Kelmar/KP-3100DN?serial=12&x=1"), QM_Success, "12"},
        {"uri serial holding &", ByUri("usb://Kelmar/KP-3100DN?serial=a%26b"), QM_DeviceNotFound, ""},
        {"uri serial holding & as listed", ByUri("usb://Kelmar/KP-3100DN?serial=A&B"), QM_Success, "A&B"},
        {"uri serial prefix only", ByUri("usb://Kelmar/KP-3100DN?serial=1"), QM_DeviceNotFound, ""},
        {"uri wrong model", ByUri("usb://Kelmar/KP-9?serial=12"), QM_DeviceNotFound, ""},
        {"uri at location", ByUri("usb://Kelmar/KP-3100DN?serial=12", 0, platform::usb::locationId(1, port4)),
         QM_Success, "12"},
        {"uri at other location", ByUri("usb://Kelmar/KP-3100DN?serial=123", 0, platform::usb::locationId(1, port4)),
         QM_DeviceNotFound, ""},
        {"ids unknown", ByIds(0x34FA, 0x3200), QM_DeviceNotFound, ""},
    };
    for (const auto& c : cases) {
        IoHandle io;
        EXPECT_EQ(IO_USB_Open(io.h, &c.name), c.expected) << c.what;
        if (c.expected != QM_Success) continue;
        char serial[25] = {};
        char model[129] = {};
        EXPECT_EQ(IO_USB_GetSerialNumber(io.h, serial), QM_Success);
        EXPECT_STREQ(serial, c.serial) << c.what;
        EXPECT_EQ(IO_USB_GetModelName(io.h, model), QM_Success);
        EXPECT_STREQ(model, "KP-3100DN");
        EXPECT_EQ(IO_USB_Open(io.h, &c.name), QM_DeviceAlreadyOpened) << c.what;
        EXPECT_EQ(IO_USB_Close(io.h), QM_Success);
        EXPECT_EQ(IO_USB_Close(io.h), QM_DeviceNotOpen);
    }
}

TEST_F(UsbPrinterTest, LongestModelNameIsCopiedWithItsTerminator)
{
    // A string descriptor carries at most 126 characters (254 bytes of UTF-16).
    const std::string model(126, 'M');
    Plug("\"product\": \"" + model + "\"");
    QMCOMError err = QM_Failure;
    _USB_Device_Name_st n = ByIds(0x34FA, 0x3100);
    TL_HANDLE h = TL_USB_Open(&n, &err);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(err, QM_Success);  // no module for this model: still a handle
    char buf[140];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(TL_USB_GetModelName(h, buf), QM_Success);
    EXPECT_EQ(std::string(buf), model);
    EXPECT_EQ(buf[126], '\0');
    EXPECT_EQ(buf[127], 'x');
    EXPECT_EQ(TL_USB_Close(h), QM_Success);
}

TEST_F(UsbPrinterTest, BusyInterfaceGivesOccupiedAfterTheTimeout)
{
    Plug();
    IoHandle holder;
    _USB_Device_Name_st claim = ByIds(0x34FA, 0x3100, 1, 0);
    ASSERT_EQ(IO_USB_Open(holder.h, &claim), QM_Success);
    // Without a time-out the first refusal ends the open; with one, the open
    // tries until it is spent (and a hang alone takes 30 s).
    for (uint32_t timeout : {0u, 400u}) {
        IoHandle other;
        _USB_Device_Name_st n = ByIds(0x34FA, 0x3100, 1, timeout);
        auto t0 = Clock::now();
        EXPECT_EQ(IO_USB_Open(other.h, &n), QM_DeviceOccupied) << timeout;
        long long ms = MsSince(t0);
        EXPECT_GE(ms, static_cast<long long>(timeout) * 9 / 10) << timeout;
        EXPECT_LT(ms, 30000) << timeout;
    }
    // Without exclusive use the same printer opens.
    IoHandle shared;
    _USB_Device_Name_st plain = ByIds(0x34FA, 0x3100, 0, 0);
    EXPECT_EQ(IO_USB_Open(shared.h, &plain), QM_Success);

    // Once released, the interface can be claimed again through the same handle.
    EXPECT_EQ(IO_USB_Close(holder.h), QM_Success);
    IoHandle next;
    EXPECT_EQ(IO_USB_Open(next.h, &claim), QM_Success);
    EXPECT_EQ(IO_USB_Close(next.h), QM_Success);
    EXPECT_EQ(IO_USB_Open(holder.h, &claim), QM_Success);
    const char in[3] = {1, 0, 0};
    uint32_t size = 320;
    char* data = nullptr;
    EXPECT_EQ(IO_USB_Sync_GetStatusInfo(holder.h, 3, in, 1000, &size, &data), QM_Success);
    QMCOM_Free(data);
}

// ---- status requests ----

TEST_F(UsbPrinterTest, StatusRawAndJsonThroughTheModule)
{
    const std::string log = Transcript("status.jsonl");
    Plug("\"transcript\": \"" + log + "\"");
    _USB_Device_Name_st n = ByIds(0x34FA, 0x3100);

    _QM_Packet_st raw{0, nullptr};
    ASSERT_EQ(TL_USB_GetStatusInfo(&n, StatusType_QueryStatic, 1, StatusParseFormat_Raw, 2000, &raw), QM_Success);
    ASSERT_EQ(raw.iSize, 320u);
    EXPECT_EQ(std::string(raw.pData, 5), "V1.02");
    EXPECT_EQ(std::string(raw.pData + 84, 6), "KP0001");
    QMCOM_Free(raw.pData);

    _QM_Packet_st json{0, nullptr};
    ASSERT_EQ(TL_USB_GetStatusInfo(&n, StatusType_QueryDynamic, 1, StatusParseFormat_Json, 2000, &json), QM_Success);
    std::string text(json.pData, json.iSize);
    QMCOM_Free(json.pData);
    EXPECT_NE(text.find("\"k_toner_remain\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"alice\""), std::string::npos) << text;

    auto lines = ReadLines(log);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], R"({"op": "control", "request": 1, "value": 0, "length": 320})");
    EXPECT_EQ(lines[1], R"({"op": "control", "request": 0, "value": 0, "length": 392})");
}

TEST_F(UsbPrinterTest, ShortReplyFailsOnlyWithTheSizeCheck)
{
    Plug(R"("short_by": 20)");
    _USB_Device_Name_st n = ByIds(0x34FA, 0x3100);
    _QM_Packet_st pkt{77, nullptr};
    EXPECT_EQ(TL_USB_GetStatusInfo(&n, StatusType_QueryStatic, 1, StatusParseFormat_Raw, 2000, &pkt),
              QM_InconsistentStatusSize);
    EXPECT_EQ(pkt.iSize, 77u);  // left as passed
    EXPECT_TRUE(pkt.pData == nullptr);
    ASSERT_EQ(TL_USB_GetStatusInfo(&n, StatusType_QueryStatic, 0, StatusParseFormat_Raw, 2000, &pkt), QM_Success);
    EXPECT_EQ(pkt.iSize, 300u);
    QMCOM_Free(pkt.pData);
}

TEST_F(UsbPrinterTest, ModelsOutsideTheConfigurationAndWithoutModule)
{
    Plug(R"("product": "KP-UNLISTED")", 3);
    Plug(R"("product": "KP-RAWONLY", "product_id": 12545)", 4);
    _QM_Packet_st pkt{0, nullptr};
    _USB_Device_Name_st unlisted = ByIds(0x34FA, 0x3100);
    EXPECT_EQ(TL_USB_GetStatusInfo(&unlisted, StatusType_QueryStatic, 0, StatusParseFormat_Raw, 2000, &pkt),
              QM_UnknownModel);

    _USB_Device_Name_st rawOnly = ByIds(0x34FA, 0x3101);
    QMCOMError err = QM_Failure;
    TL_HANDLE h = TL_USB_Open(&rawOnly, &err);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(err, QM_Success);
    EXPECT_EQ(TL_USB_Sync_GetStatusInfo(h, StatusType_QueryStatic, 1, StatusParseFormat_Json, 2000, &pkt),
              QM_LoadModuleFailed);
    EXPECT_EQ(TL_USB_Sync_GetStatusInfo(h, StatusType_QueryDynamic, 0, StatusParseFormat_Raw, 2000, &pkt),
              QM_LoadModuleFailed);  // no configured size and no module to ask
    ASSERT_EQ(TL_USB_Sync_GetStatusInfo(h, StatusType_QueryStatic, 1, StatusParseFormat_Raw, 2000, &pkt), QM_Success);
    EXPECT_EQ(pkt.iSize, 320u);
    QMCOM_Free(pkt.pData);

    struct Got {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        QMCOMError error = QM_Failure;
        std::string data;
    } got;
    auto cb = [](QMCOMError e, StatusParseFormat, uint32_t size, const char* data, void* user) {
        auto* g = static_cast<Got*>(user);
        std::lock_guard<std::mutex> lock(g->m);
        g->error = e;
        g->data.assign(data ? data : "", data ? size : 0);
        g->done = true;
        g->cv.notify_all();
    };
    ASSERT_EQ(TL_USB_Async_GetStatusInfo(h, StatusType_QueryStatic, 1, StatusParseFormat_Raw, cb, &got), QM_Success);
    {
        std::unique_lock<std::mutex> lock(got.m);
        ASSERT_TRUE(got.cv.wait_for(lock, std::chrono::seconds(5), [&] { return got.done; }));
    }
    EXPECT_EQ(got.error, QM_Success);
    EXPECT_EQ(got.data.size(), 320u);
    EXPECT_EQ(TL_USB_Close(h), QM_Success);
}

TEST_F(UsbPrinterTest, CallerDescribedRequest)
{
    const std::string log = Transcript("filter.jsonl");
    Plug("\"transcript\": \"" + log + "\"");
    _USB_Device_Name_st n = ByIds(0x34FA, 0x3100);
    struct Case {
        const char* what;
        uint8_t request;
        uint8_t lenHi, lenLo;
        uint32_t format;
        uint32_t expectSize;
        uint32_t formatAfter;
    };
    const Case cases[] = {
        {"dynamic raw, 0x0188 bytes", 0x00, 0x01, 0x88, StatusParseFormat_Raw, 392, 0},
        {"static as XML falls back to raw", 0x01, 0x01, 0x40, 2, 320, 0},
        {"dynamic JSON", 0x00, 0x01, 0x88, StatusParseFormat_Json, 0, StatusParseFormat_Json},
    };
    for (const auto& c : cases) {
        _Data_Packet_st in;
        std::memset(&in, 0, sizeof in);
        in.bmRequestType = 0x40;  // ignored: always 0xC1
        in.bRequest = c.request;
        in.wValue = 5;  // ignored
        in.wLength[0] = c.lenHi;
        in.wLength[1] = c.lenLo;
        in.StatusType = c.request == 0 ? StatusType_QueryDynamic : StatusType_QueryStatic;
        in.ParseFormat = c.format;
        in.Timeout = 2000;
        _QM_Packet_st out{0, nullptr};
        ASSERT_EQ(TL_USB_Filter_GetStatusInfo_Request_Command(&n, &in, &out), QM_Success) << c.what;
        if (c.expectSize) {
            EXPECT_EQ(out.iSize, c.expectSize) << c.what;
        } else {
            EXPECT_NE(std::string(out.pData, out.iSize).find("\"job_owner\""), std::string::npos) << c.what;
        }
        EXPECT_EQ(in.ParseFormat, c.formatAfter) << c.what;
        QMCOM_Free(out.pData);
    }
    auto lines = ReadLines(log);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], R"({"op": "control", "request": 0, "value": 0, "length": 392})");
    EXPECT_EQ(lines[1], R"({"op": "control", "request": 1, "value": 0, "length": 320})");
}

TEST_F(UsbPrinterTest, ZeroByteReplyIsAnIoError)
{
    Plug(R"("zero_reply": 1)");
    _USB_Device_Name_st n = ByIds(0x34FA, 0x3100);
    _QM_Packet_st pkt{0, nullptr};
    EXPECT_EQ(TL_USB_GetStatusInfo(&n, StatusType_QueryStatic, 0, StatusParseFormat_Raw, 2000, &pkt), QM_IOError);
    EXPECT_TRUE(pkt.pData == nullptr);
    // A request of length 0 gets 0 bytes, too.
    IoHandle io;
    ASSERT_EQ(IO_USB_Open(io.h, &n), QM_Success);
    const char in[8] = {1};
    uint32_t size = 0;
    char* data = nullptr;
    EXPECT_EQ(IO_USB_Sync_GetStatusInfo_OEM(io.h, 8, in, 1000, &size, &data), QM_IOError);
    EXPECT_EQ(data, nullptr);
}

TEST_F(UsbPrinterTest, StatusRequestTableForColourAndAudit)
{
    const std::string log = Transcript("table.jsonl");
    Plug("\"transcript\": \"" + log + "\"");
    _USB_Device_Name_st n = ByIds(0x34FA, 0x3100);
    IoHandle io;
    ASSERT_EQ(IO_USB_Open(io.h, &n), QM_Success);
    // Each status type's vendor request (bRequest, wValue), sized by the configuration.
    const StatusType types[] = {StatusType_QueryColorCollect600DPI, StatusType_QueryColorCollect600X1200DPI,
                                StatusType_QueryColorCollect2400DPI, StatusType_QueryAudit};
    for (StatusType t : types) {
        _QM_Packet_st pkt{0, nullptr};
        ASSERT_EQ(TL_USB_GetStatusInfo(&n, t, 1, StatusParseFormat_Raw, 2000, &pkt), QM_Success) << t;
        EXPECT_EQ(pkt.iSize, 16u);
        QMCOM_Free(pkt.pData);
    }
    const char audit[3] = {0x10, 0, 0};
    uint32_t tooLong = 70000;
    char* data = nullptr;
    EXPECT_EQ(IO_USB_Sync_GetStatusInfo(io.h, 3, audit, 1000, &tooLong, &data), QM_SizeTooLong);
    auto lines = ReadLines(log);
    const std::vector<std::string> expected = {
        R"({"op": "control", "request": 17, "value": 0, "length": 16})",
        R"({"op": "control", "request": 17, "value": 1, "length": 16})",
        R"({"op": "control", "request": 17, "value": 2, "length": 16})",
        R"({"op": "control", "request": 16, "value": 0, "length": 16})",
    };
    EXPECT_EQ(lines, expected);
}

// ---- bulk transfers and failures ----

TEST_F(UsbPrinterTest, StuckPrinterTimesOutAndClosesPromptly)
{
    Plug(R"("stuck": 1)");
    _USB_Device_Name_st n = ByIds(0x34FA, 0x3100, 1, 0);
    IoHandle io;
    ASSERT_EQ(IO_USB_Open(io.h, &n), QM_Success);
    auto t0 = Clock::now();
    EXPECT_NE(IO_USB_Sync_Send(io.h, 300, 4, "ping"), QM_Success);
    const char in[3] = {1, 0, 0};
    uint32_t size = 320;
    char* data = nullptr;
    EXPECT_NE(IO_USB_Sync_GetStatusInfo(io.h, 3, in, 300, &size, &data), QM_Success);
    EXPECT_EQ(IO_USB_Close(io.h), QM_Success);
    EXPECT_LT(MsSince(t0), 30000);

    // A send without a time-out of its own (it would wait for ever) still lets
    // Close return.
    IoHandle second;
    ASSERT_EQ(IO_USB_Open(second.h, &n), QM_Success);
    uint32_t uid = 0;
    ASSERT_EQ(IO_USB_Async_Send(second.h, 0, 4, "ping", NoSend, nullptr, &uid), QM_Success);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // most often under way by now; queued works too
    auto t1 = Clock::now();
    EXPECT_EQ(IO_USB_Close(second.h), QM_Success);
    EXPECT_LT(MsSince(t1), 30000);
}

// Close while a transfer runs, and transfers that take longer than one step.
TEST_F(UsbPrinterTest, CloseDuringTransfersAndSlowPrinters)
{
    _USB_Device_Name_st n = ByIds(0x34FA, 0x3100, 1, 0);
    struct Case {
        const char* what;
        const char* setting;
        std::function<void(IoHandle&)> run;
    };
    const Case cases[] = {
        {"Close during a bulk write gives the writer 24; the same handle opens and works again", R"("stuck": 1)",
         [&](IoHandle& io) {
             std::atomic<QMCOMError> result{QM_Success};
             ASSERT_TRUE(s_bus->hold(m_plugged.back(), 0x01));
             std::thread writer([&] { result = IO_USB_Sync_Send(io.h, 60000, 4, "ping"); });
             ASSERT_TRUE(TransferOnTheBus(0x01));
             auto t0 = Clock::now();
             EXPECT_EQ(IO_USB_Close(io.h), QM_Success);
             writer.join();
             EXPECT_EQ(result, QM_OperationCanceled);
             EXPECT_LT(MsSince(t0), 30000);  // not the write's minute
             s_bus->unplug(m_plugged.back());
             m_plugged.pop_back();
             Plug();
             ASSERT_EQ(IO_USB_Open(io.h, &n), QM_Success);
             EXPECT_EQ(IO_USB_Sync_Send(io.h, 2000, 4, "ping"), QM_Success);
         }},
        {"Close during a status request returns at once", R"("stuck": 1)",
         [&](IoHandle& io) {
             std::atomic<QMCOMError> result{QM_Success};
             ASSERT_TRUE(s_bus->hold(m_plugged.back(), 0x00));
             std::thread asker([&] {
                 const char in[3] = {1, 0, 0};
                 uint32_t size = 320;
                 char* data = nullptr;
                 result = IO_USB_Sync_GetStatusInfo(io.h, 3, in, 60000, &size, &data);
                 QMCOM_Free(data);
             });
             ASSERT_TRUE(TransferOnTheBus(0x00));
             auto t0 = Clock::now();
             EXPECT_EQ(IO_USB_Close(io.h), QM_Success);
             asker.join();
             EXPECT_EQ(result, QM_OperationCanceled);
             EXPECT_LT(MsSince(t0), 30000);  // not the request's minute
         }},
        {"a long write to a slow printer moves on through step time-outs", R"("slow_out": 200000)",
         [&](IoHandle& io) {
             // About 3 s at the printer's pace against 0.3 s and the 0.2 s grace: far enough
             // apart that a loaded machine's late time-outs cannot close the gap.
             const std::string longBlock(600000, 'w');
             EXPECT_EQ(IO_USB_Sync_Send(io.h, 300, static_cast<uint32_t>(longBlock.size()), longBlock.data()),
                       QM_Timeout);
             std::string block(120000, 'w');  // about 0.6 s at the printer's pace
             // The same write with time enough: each step that moved bytes is progress.
             EXPECT_EQ(IO_USB_Sync_Send(io.h, 400, 1, "x"), QM_Success);
             EXPECT_EQ(IO_USB_Sync_Send(io.h, 5000, static_cast<uint32_t>(block.size()), block.data()), QM_Success);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Plug(c.setting);
        {
            IoHandle io;
            ASSERT_EQ(IO_USB_Open(io.h, &n), QM_Success);
            c.run(io);
        }
        for (uint64_t id : m_plugged) s_bus->unplug(id);
        m_plugged.clear();
    }
}

TEST_F(UsbPrinterTest, UnpluggedMidTransferGivesIoError)
{
    struct Case {
        const char* setting;
        bool viaStatus;
    };
    for (const Case& c : {Case{R"("vanish_on": "bulk_out")", false}, Case{R"("vanish_on": "control")", true}}) {
        Plug(c.setting);
        _USB_Device_Name_st n = ByIds(0x34FA, 0x3100, 1, 0);
        IoHandle io;
        ASSERT_EQ(IO_USB_Open(io.h, &n), QM_Success) << c.setting;
        auto t0 = Clock::now();
        if (c.viaStatus) {
            const char in[3] = {1, 0, 0};
            uint32_t size = 320;
            char* data = nullptr;
            EXPECT_EQ(IO_USB_Sync_GetStatusInfo(io.h, 3, in, 60000, &size, &data), QM_IOError) << c.setting;
        } else {
            EXPECT_EQ(IO_USB_Sync_Send(io.h, 60000, 4, "ping"), QM_IOError) << c.setting;
        }
        // The unplug ends the request, not its time-out of a minute.
        EXPECT_LT(MsSince(t0), 30000) << c.setting;
        // The connection stays failed.
        uint32_t size = 1;
        char* data = nullptr;
        EXPECT_EQ(IO_USB_Sync_Recv(io.h, 200, &size, &data), QM_IOError) << c.setting;
        EXPECT_EQ(IO_USB_Close(io.h), QM_Success);
        m_plugged.clear();  // gone already
    }
}

TEST_F(UsbPrinterTest, BulkSendAndReceiveThroughTheReceiveLoop)
{
    // Kind 3 request: the printer's reply comes back on the bulk IN pipe.
    Plug(R"("acl": [{"cmd": 40963, "reply": "00aca00300000004000000000000000001020304"}])");
    _USB_Device_Name_st n = ByIds(0x34FA, 0x3100, 1, 0);
    std::string request = std::string("\x1b%-12345X@PJL ENTER LANGUAGE=ACL\r\n") +
                          std::string("\x00\xac\xa0\x03\x00\x10", 6) + std::string(10, '\0') + "\x1b%-12345X";
    _QM_Packet_st send{static_cast<uint32_t>(request.size()), request.data()};
    _QM_Packet_st recv{20, nullptr};
    ASSERT_EQ(TL_USB_Transfer(&n, 2000, &send, &recv), QM_Success);
    ASSERT_EQ(recv.iSize, 20u);
    EXPECT_EQ(std::string(recv.pData + 16, 4), std::string("\x01\x02\x03\x04", 4));
    QMCOM_Free(recv.pData);

    // Without exclusive use no receive loop runs: a receive ends at its time-out.
    IoHandle io;
    _USB_Device_Name_st plain = ByIds(0x34FA, 0x3100, 0, 0);
    ASSERT_EQ(IO_USB_Open(io.h, &plain), QM_Success);
    uint32_t size = 4;
    char* data = nullptr;
    EXPECT_EQ(IO_USB_Sync_Recv(io.h, 200, &size, &data), QM_NoData);
}

// The drain before an exchange (a receive of any size for 100 ms right after the
// open) while the bus holds the device read that answers it, as a loaded machine
// serves a read late. The receive's time-out runs only from when that read has come
// back: bytes the printer still held reach the drain, not the next exchange's head;
// an empty pipe ends the drain by its time-out after the read.
TEST_F(UsbPrinterTest, ReceiveTimeOutRunsFromTheDeviceRead)
{
    struct Case {
        const char* what;
        const char* pendingHex;
        QMCOMError result;
    };
    const Case cases[] = {
        {"bytes the printer still holds", "5ec2e75ec2e7", QM_Success},
        {"nothing held", "", QM_NoData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t id = Plug(std::string("\"pending_in\": \"") + c.pendingHex + "\"");
        ASSERT_TRUE(s_bus->hold(id, 0x81));
        _USB_Device_Name_st n = ByIds(0x34FA, 0x3100, 1, 0);
        QMCOMError err = QM_Failure;
        TL_HANDLE h = TL_USB_Open(&n, &err);
        ASSERT_NE(h, nullptr) << err;
        std::promise<std::pair<QMCOMError, std::string>> drained;
        std::thread drain([&] {
            _QM_Packet_st packet{0, nullptr};
            QMCOMError e = TL_USB_Sync_Recv(h, 100, &packet);
            std::string bytes = packet.pData ? std::string(packet.pData, packet.iSize) : std::string();
            QMCOM_Free(packet.pData);
            drained.set_value({e, bytes});
        });
        auto result = drained.get_future();
        // The collector's first read waits at the bus; three times the drain's time-out
        // pass meanwhile, and nothing may end the drain.
        for (int i = 0; i < 1000 && s_bus->waiting(id, 0x81) < 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(s_bus->waiting(id, 0x81), 1);
        EXPECT_EQ(result.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
            << "the drain ended before its read was answered";
        EXPECT_EQ(s_bus->serve(id, 0x81), 1);
        drain.join();
        auto [e, bytes] = result.get();
        EXPECT_EQ(e, c.result);
        std::string hex;
        for (unsigned char b : bytes) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", b);
            hex += two;
        }
        EXPECT_EQ(hex, c.pendingHex);
        EXPECT_EQ(TL_USB_Close(h), QM_Success);
        s_bus->unplug(id);  // the next row opens its own printer by the same ids
        m_plugged.pop_back();
    }
}

TEST_F(UsbPrinterTest, HandleSendsReceivesAndDecodesAsynchronously)
{
    Plug(R"("acl": [{"cmd": 40963, "reply": "00aca00300000004000000000000000001020304"}])");
    _USB_Device_Name_st n = ByIds(0x34FA, 0x3100, 1, 0);
    QMCOMError err = QM_Failure;
    TL_HANDLE h = TL_USB_Open(&n, &err);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(err, QM_Success);

    struct Events {
        std::mutex m;
        std::condition_variable cv;
        std::vector<std::string> seen;
        void add(std::string s)
        {
            std::lock_guard<std::mutex> lock(m);
            seen.push_back(std::move(s));
            cv.notify_all();
        }
        bool waitFor(size_t n)
        {
            std::unique_lock<std::mutex> lock(m);
            return cv.wait_for(lock, std::chrono::seconds(5), [&] { return seen.size() >= n; });
        }
    } ev;

    std::string request = std::string("\x1b%-12345X@PJL ENTER LANGUAGE=ACL\r\n") +
                          std::string("\x00\xac\xa0\x03\x00\x10", 6) + std::string(10, '\0') + "\x1b%-12345X";
    _QM_Packet_st send{static_cast<uint32_t>(request.size()), request.data()};
    auto sent = [](ProtocolType, uint32_t, QMCOMError e, uint32_t size, void* user) {
        static_cast<Events*>(user)->add("sent " + std::to_string(e) + " " + std::to_string(size));
    };
    auto received = [](ProtocolType, uint32_t, QMCOMError e, uint32_t size, const char* data, void* user) {
        std::string hex;
        for (uint32_t i = 0; data && i < size; ++i) {
            char b[3];
            std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(data[i]));
            hex += b;
        }
        static_cast<Events*>(user)->add("recv " + std::to_string(e) + " " + hex);
    };
    ASSERT_EQ(TL_USB_Async_Send(h, 2000, &send, sent, &ev), QM_Success);
    ASSERT_TRUE(ev.waitFor(1));
    ASSERT_EQ(TL_USB_Async_Recv(h, 2000, 20, received, &ev), QM_Success);
    ASSERT_TRUE(ev.waitFor(2));

    auto decoded = [](QMCOMError e, StatusParseFormat format, uint32_t size, const char* data, void* user) {
        std::string text(data ? data : "", data ? size : 0);
        bool json = text.find("\"firmware_version\":\"V1.02\"") != std::string::npos ||
                    text.find("\"firmware_version\": \"V1.02\"") != std::string::npos;
        static_cast<Events*>(user)->add("status " + std::to_string(e) + " " + std::to_string(format) + " " +
                                        (json ? "json" : text));
    };
    ASSERT_EQ(TL_USB_Async_GetStatusInfo(h, StatusType_QueryStatic, 1, StatusParseFormat_Json, decoded, &ev),
              QM_Success);
    ASSERT_TRUE(ev.waitFor(3));
    EXPECT_EQ(TL_USB_Async_GetStatusInfo(h, StatusType_QueryStatic, 1, StatusParseFormat_Json, nullptr, nullptr),
              QM_NullCallbackPointer);
    EXPECT_EQ(TL_USB_Close(h), QM_Success);
    ASSERT_EQ(ev.seen.size(), 3u);
    EXPECT_EQ(ev.seen[0], "sent 0 " + std::to_string(request.size()));
    EXPECT_EQ(ev.seen[1], "recv 0 00aca00300000004000000000000000001020304");
    EXPECT_EQ(ev.seen[2], "status 0 1 json");
}

TEST_F(UsbPrinterTest, AclExchangeOverUsb)
{
    const std::string log = Transcript("acl.jsonl");
    // Kind 3 (command id 0xA003): 4 data bytes announced in head bytes 6-7,
    // enciphered by the printer with the shared key.
    Plug("\"product\": \"ACL-Test\", \"acl_key\": \"" + AclKey() + "\", \"transcript\": \"" + log +
         "\", \"acl\": [{\"cmd\": 40963, \"head\": \"00aca0030000000400000000000000" "00\", \"data\": \"deadbeef\"},"
         "{\"cmd\": 40961, \"head\": \"00aca00100000000000000000000000000\"}]");
    _USB_Device_Name_st n = ByIds(0x34FA, 0x3100, 1, 0);
    char payload[] = "hi";
    _QM_Packet_st data{2, payload};
    _QM_Packet_st info{0, nullptr};
    auto t0 = Clock::now();
    ASSERT_EQ(TL_USB_Get_ACL_Info(&n, 3, 600, &data, &info), QM_Success);
    EXPECT_GE(MsSince(t0), 600);  // the drain before the request waits its whole time-out
    EXPECT_EQ(std::string(info.pData, info.iSize), "kind=3 data=deadbeef");
    QMCOM_Free(info.pData);

    // Kind 1 is decided by the head alone: zero result bytes mean failure.
    _QM_Packet_st none{0, nullptr};
    EXPECT_EQ(TL_USB_Get_ACL_Info(&n, 1, 300, &data, &none), QM_Failure);

    auto lines = ReadLines(log);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], R"({"op": "acl", "cmd": 40963, "param": "0010", "payload": "6869"})");
}


// Reference RC4, to know the bytes that travel enciphered.
std::string Rc4(const std::string& key, const std::string& in)
{
    unsigned char box[256];
    for (int i = 0; i < 256; ++i) box[i] = static_cast<unsigned char>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + box[i] + static_cast<unsigned char>(key[i % key.size()])) & 255;
        std::swap(box[i], box[j]);
    }
    std::string out(in);
    for (size_t n = 0, i = 0, j = 0; n < out.size(); ++n) {
        i = (i + 1) & 255;
        j = (j + box[i]) & 255;
        std::swap(box[i], box[j]);
        out[n] = static_cast<char>(out[n] ^ box[(box[i] + box[j]) & 255]);
    }
    return out;
}

// Every run of four bytes as the log's hex dump writes it ("DE AD BE EF"): a
// dump of the block shows at least one of them whole on one of its lines.
std::vector<std::string> HexWindows(const std::string& bytes)
{
    std::vector<std::string> out;
    for (size_t at = 0; at + 4 <= bytes.size(); ++at) {
        std::string w;
        for (size_t i = at; i < at + 4; ++i) {
            char b[4];
            std::snprintf(b, sizeof b, i == at ? "%02X" : " %02X", static_cast<unsigned char>(bytes[i]));
            w += b;
        }
        out.push_back(w);
    }
    return out;
}

TEST_F(UsbPrinterTest, AclExchangeKeepsPayloadAndReplyOutOfTheLog)
{
    const std::string log = Transcript("acl-redact.log");
    const std::string plainReply = "\x5e\xc7\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12";
    Plug("\"product\": \"ACL-Test\", \"acl_key\": \"" + AclKey() +
         "\", \"acl\": [{\"cmd\": 40963, \"head\": \"00aca0030000001400000000000000" "00\", "
         "\"data\": \"5ec70102030405060708090a0b0c0d0e0f101112\"}]");
    ASSERT_EQ(TL_SetLogFile(log.c_str(), 255, 1), 1u);
    _USB_Device_Name_st n = ByIds(0x34FA, 0x3100, 1, 0);
    std::string secret = "secret payload QRSTUVWX abcdefgh";
    for (const std::string& s : {secret, Rc4(AclKey(), secret), plainReply, Rc4(AclKey(), plainReply)})
        logsecrets::Register(s);
    _QM_Packet_st data{static_cast<uint32_t>(secret.size()), secret.data()};
    _QM_Packet_st info{0, nullptr};
    QMCOMError e = TL_USB_Get_ACL_Info(&n, 3, 300, &data, &info);
    TL_SetLogFile(nullptr, 0, 0);
    ASSERT_EQ(e, QM_Success);
    EXPECT_EQ(std::string(info.pData, info.iSize), "kind=3 data=5ec70102");
    QMCOM_Free(info.pData);

    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The transfers are still logged, by size.
    EXPECT_NE(text.find("Proto: USB, IO: Send, SendSize: "), std::string::npos);
    const struct {
        const char* what;
        std::string bytes;
    } secrets[] = {
        {"plain payload", secret},
        {"enciphered payload", Rc4(AclKey(), secret)},
        {"plain reply", plainReply},
        {"enciphered reply", Rc4(AclKey(), plainReply)},
    };
    for (const auto& s : secrets)
        for (const std::string& w : HexWindows(s.bytes))
            EXPECT_EQ(text.find(w), std::string::npos) << s.what << ": " << w;
    EXPECT_EQ(text.find("secret payload"), std::string::npos);
}

}  // namespace
