// The C interface as a caller sees it: names, version, memory, loggers and the
// order of argument checks.

#include "qmcom.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <dlfcn.h>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

extern "C" const char* qmcom_c_error_text(QMCOMError code);
extern "C" int qmcom_c_device_record(char* model, size_t size);

namespace {

// A C program links against the library's C names and uses its blocks.
TEST(QmcomCApi, CallableFromC)
{
    EXPECT_STREQ(qmcom_c_error_text(QM_NetAdapterNotExist), "NetAdapterNotExist");
    char model[16] = {};
    ASSERT_EQ(qmcom_c_device_record(model, sizeof model), 1);
    EXPECT_STREQ(model, "KM3190DN");
}

TEST(QmcomCApi, ErrorNames)
{
    struct Row {
        QMCOMError code;
        const char* name;
    };
    const Row rows[] = {
        {0, "Success"},         {1, "Failure"},          {23, "Timeout"},
        {24, "OperationCanceled"}, {27, "PostIORequstFailed"}, {31, "IOError"},
        {37, "NotSupported"},   {47, "NoData"},          {82, "NetAdapterNotExist"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        ASSERT_NE(QMCOM_GetErrorStr(row.code), nullptr);
        EXPECT_STREQ(QMCOM_GetErrorStr(row.code), row.name);
    }
    for (QMCOMError code : {83u, 84u, 255u, 0xFFFFFFFFu}) EXPECT_EQ(QMCOM_GetErrorStr(code), nullptr) << code;
    for (QMCOMError code = 0; code <= 82; ++code) EXPECT_NE(QMCOM_GetErrorStr(code), nullptr) << code;
}

// The library exports its C interface and nothing of the classes behind it.
TEST(QmcomCApi, OnlyTheCInterfaceIsExported)
{
    const struct {
        const char* symbol;
        bool exported;
    } rows[] = {
        {"IO_TCP_Create", true},
        {"TL_SNMP_GetStatusInfo", true},
        {"QMCOM_Alloc", true},
        {"_ZN7Reactor8InstanceEv", false},                // Reactor::Instance()
        {"_ZN9IOHandler4InitEjjb", false},                // IOHandler::Init(unsigned, unsigned, bool)
        {"_ZN6QMFunc11GetErrorStrEj", false},             // QMFunc::GetErrorStr(unsigned)
    };
    void* self = dlopen(nullptr, RTLD_NOW);
    ASSERT_NE(self, nullptr);
    for (const auto& row : rows) EXPECT_EQ(dlsym(RTLD_DEFAULT, row.symbol) != nullptr, row.exported) << row.symbol;
    dlclose(self);
}

TEST(QmcomCApi, Version) { EXPECT_STREQ(QMCOM_GetVersion(), "3.0.3.16"); }

TEST(QmcomCApi, AllocGivesZeroedBlocksThatFreeReleases)
{
    for (int size : {0, 1, 4096, 1 << 20}) {
        auto* block = static_cast<unsigned char*>(QMCOM_Alloc(size));
        if (size > 0) {
            ASSERT_NE(block, nullptr) << size;
            for (int i = 0; i < size; i += 997) EXPECT_EQ(block[i], 0) << size;
        }
        QMCOM_Free(block);
    }
    EXPECT_EQ(QMCOM_Alloc(-1), nullptr);
    QMCOM_Free(nullptr);
}

TEST(QmcomCApi, LoggerArgumentChecks)
{
    EXPECT_EQ(QMCOM_LOG_Close(nullptr), QM_InvalidHandle);
    EXPECT_EQ(QMCOM_LOG_Print(nullptr, 1, nullptr), QM_InvalidHandle);  // handle before pointer
    EXPECT_EQ(QMCOM_LOG_Print(nullptr, 1, "x"), QM_InvalidHandle);
    EXPECT_EQ(QMCOM_LOG_Create(nullptr, 255, 1), nullptr);
    EXPECT_EQ(QMCOM_LOG_Create("", 255, 1), nullptr);
    EXPECT_EQ(QMCOM_LOG_Create("/nonexistent-dir/x/log.txt", 255, 1), nullptr);

    TempDir dir;
    std::string path = dir.path("log.txt");
    CLogger* logger = QMCOM_LOG_Create(path.c_str(), 1, 1);
    ASSERT_NE(logger, nullptr);
    EXPECT_EQ(QMCOM_LOG_Print(logger, 1, nullptr), QM_NullPointer);
    EXPECT_EQ(QMCOM_LOG_Print(logger, 8, "hidden"), QM_NotSupported);
    EXPECT_EQ(QMCOM_LOG_Print(logger, 1, "shown %d", 1), QM_Success);
    EXPECT_EQ(QMCOM_LOG_Print(logger, 0, "no level"), QM_Success);
    EXPECT_EQ(QMCOM_LOG_Close(logger), QM_Success);

    std::string text = ReadFile(path);
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    EXPECT_NE(text.find(" ERROR] shown 1\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("] no level\r\n"), std::string::npos) << text;
}

TEST(QmcomCApi, LoggerTruncatesOrAppends)
{
    TempDir dir;
    std::string path = dir.path("log.txt");
    for (int round = 0; round < 2; ++round) {
        CLogger* logger = QMCOM_LOG_Create(path.c_str(), 255, 0);
        ASSERT_NE(logger, nullptr);
        QMCOM_LOG_Print(logger, 4, "line");
        QMCOM_LOG_Close(logger);
    }
    std::string appended = ReadFile(path);
    EXPECT_NE(appended.find("line"), appended.rfind("line"));

    CLogger* logger = QMCOM_LOG_Create(path.c_str(), 255, 1);
    ASSERT_NE(logger, nullptr);
    QMCOM_LOG_Close(logger);
    EXPECT_TRUE(ReadFile(path).empty());
}

TEST(QmcomCApi, StdoutLoggerIsNeverClosed)
{
    for (const char* name : {"stdout", "STDOUT", "StdOut"}) {
        CLogger* logger = QMCOM_LOG_Create(name, 255, 1);
        ASSERT_NE(logger, nullptr) << name;
        EXPECT_EQ(QMCOM_LOG_Close(logger), QM_Success);
    }
    EXPECT_GE(fprintf(stdout, "%s", ""), 0);
    EXPECT_EQ(fflush(stdout), 0);
}

TEST(QmcomCApi, SetLogFile)
{
    TempDir dir;
    std::string first = dir.path("first.log");
    std::string second = dir.path("second.log");

    EXPECT_EQ(TL_SetLogFile(first.c_str(), 255, 1), 1u);
    EXPECT_NE(ReadFile(first).find("QMCOM Version: 3.0.3.16"), std::string::npos);
    // A path that cannot be opened fails and keeps the previous log.
    EXPECT_EQ(TL_SetLogFile("/nonexistent-dir/x.log", 255, 1), 0u);
    EXPECT_EQ(TL_SetLogFile(second.c_str(), 2, 1), 1u);
    EXPECT_NE(ReadFile(second).find(" WARNING] QMCOM Version: 3.0.3.16"), std::string::npos) << ReadFile(second);
    // Switched off by an empty path, a null path or a mask of 0.
    EXPECT_EQ(TL_SetLogFile("", 255, 1), 1u);
    EXPECT_EQ(TL_SetLogFile(nullptr, 255, 1), 1u);
    EXPECT_EQ(TL_SetLogFile(first.c_str(), 0, 1), 1u);
    // A mask with no known level: the version line is not written.
    EXPECT_EQ(TL_SetLogFile(first.c_str(), 16, 1), 1u);
    EXPECT_TRUE(ReadFile(first).empty());
    EXPECT_EQ(TL_SetLogFile(nullptr, 0, 0), 1u);
}

// Every family makes the first checks of the interface: out-parameters
// cleared, then 7 for a null handle.
TEST(QmcomCApi, EveryFamilyChecksHandleFirst)
{
    char* data = reinterpret_cast<char*>(&data);
    uint32_t count = 77;
    EXPECT_EQ(IO_TCP_Sync_Recv(nullptr, 0, &count, &data), QM_InvalidHandle);
    EXPECT_EQ(data, nullptr);

    _USB_Device_st* usb = reinterpret_cast<_USB_Device_st*>(&count);
    EXPECT_EQ(IO_USB_GetDeviceList(nullptr, &count, &usb), QM_InvalidHandle);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(usb, nullptr);

    _NET_Device_st* devices = reinterpret_cast<_NET_Device_st*>(&count);
    count = 5;
    EXPECT_EQ(IO_NETDISC_Sync_Search(nullptr, 100, &count, &devices), QM_InvalidHandle);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(devices, nullptr);

    struct Row {
        const char* name;
        QMCOMError got;
    };
    const Row rows[] = {
        {"IO_TCP_Init", IO_TCP_Init(nullptr, 0)},
        {"IO_TCP_Sync_Send", IO_TCP_Sync_Send(nullptr, 0, 0, nullptr)},
        {"IO_TCP_Delete", IO_TCP_Delete(nullptr)},
        {"IO_UDP_Deinit", IO_UDP_Deinit(nullptr)},
        {"IO_USB_Open", IO_USB_Open(nullptr, nullptr)},
        {"IO_SNMP_Init", IO_SNMP_Init(nullptr, nullptr)},
        {"IO_WIFI_Init", IO_WIFI_Init(nullptr)},
        {"TL_TCP_Disconnect", TL_TCP_Disconnect(nullptr)},
        {"TL_TCP_Sync_Send", TL_TCP_Sync_Send(nullptr, 0, nullptr)},
        {"TL_USB_Close", TL_USB_Close(nullptr)},
        {"TL_USB_GetModelName", TL_USB_GetModelName(nullptr, nullptr)},
        {"TL_NETDISC_Close", TL_NETDISC_Close(nullptr)},
    };
    for (const auto& row : rows) EXPECT_EQ(row.got, QM_InvalidHandle) << row.name;

}

}  // namespace
