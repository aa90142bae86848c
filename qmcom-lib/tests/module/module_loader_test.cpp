// Loading model modules and decoding status blobs through them.
#include "module/CModuleLib.h"
#include "product/TLProductSet.h"
#include "util/QMFunc.h"

#include "qmcom.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t Count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A logger writing into a private folder, and the folder itself.
class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/kelmar-module-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        logPath_ = dir_ + "/lib.log";
        logger_ = QMCOM_LOG_Create(logPath_.c_str(), 255, 1);
        ASSERT_NE(logger_, nullptr);
    }
    void TearDown() override
    {
        if (logger_ != nullptr)
            QMCOM_LOG_Close(logger_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string Log() const { return ReadFile(logPath_); }

    std::string dir_;
    std::string logPath_;
    CLogger *logger_ = nullptr;
};

// Heap copy of exactly the blob's bytes: a read past it is caught by AddressSanitizer.
struct ExactBlob {
    explicit ExactBlob(size_t n, unsigned char fill = 0) : bytes(static_cast<char *>(std::malloc(n ? n : 1)))
    {
        std::memset(bytes, fill, n ? n : 1);
    }
    ~ExactBlob() { std::free(bytes); }
    char *bytes;
};

TEST_F(LoaderTest, SeriesModuleBindsItsEntryPoints)
{
    CModuleLib module(logger_);
    ASSERT_EQ(module.Load(KELMAR_MODULE_9346_PATH), QM_Success);
    EXPECT_NE(module.module_get_printer_info_size, nullptr);
    EXPECT_NE(module.module_parse_information, nullptr);
    EXPECT_NE(module.module_get_acl_cmd_id, nullptr);
    EXPECT_NE(module.module_parse_acl_info, nullptr);
    EXPECT_NE(module.module_mem_free, nullptr);
    EXPECT_EQ(module.module_parse_information_ex, nullptr);
    std::string log = Log();
    EXPECT_EQ(Count(log, "WARNING"), 1u) << log;
    EXPECT_NE(log.find("CLibrary::GetFuncAddress::dlsym(): Function: module_parse_information_ex, SysError: "),
              std::string::npos)
        << log;

    module.Unload();
    EXPECT_EQ(module.module_parse_information, nullptr);
}

TEST_F(LoaderTest, FilesThatDoNotLoad)
{
    const std::string notLibrary = dir_ + "/libmodule_text.so";
    std::ofstream(notLibrary) << "not a library";
    struct Case {
        std::string path;
        const char *why; // part of the loader's error text in the log
    };
    const Case cases[] = {
        {dir_ + "/libmodule_missing.so", "No such file or directory"},
        {notLibrary, "libmodule_text.so"},
        {dir_, "libmodule"}, // a folder
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        CModuleLib module(logger_);
        EXPECT_EQ(module.Load(c.path.c_str()), QM_LoadModuleFailed);
        EXPECT_EQ(module.module_parse_information, nullptr);
        std::string log = Log();
        EXPECT_NE(log.find("CLibrary::Load::dlopen(): Library: " + c.path + ", SysError: "), std::string::npos)
            << log;
    }
    std::string log = Log();
    EXPECT_NE(log.find("No such file or directory"), std::string::npos);
    EXPECT_NE(log.find("ERROR"), std::string::npos);
}

TEST_F(LoaderTest, ModuleWithoutAclDecoderStillLoads)
{
    CModuleLib module(logger_);
    ASSERT_EQ(module.Load(KELMAR_FAKE_MODULE_EX), QM_Success);
    EXPECT_EQ(module.module_parse_acl_info, nullptr);
    EXPECT_NE(module.module_parse_information_ex, nullptr);
    std::string log = Log();
    EXPECT_EQ(Count(log, "WARNING"), 1u) << log;
    EXPECT_NE(log.find("Function: module_parse_acl_info"), std::string::npos) << log;
}

TEST_F(LoaderTest, SymbolLookupNeedsAnOpenLibrary)
{
    CLibrary library(logger_);
    module_mem_free_fn fn = reinterpret_cast<module_mem_free_fn>(1);
    EXPECT_EQ(library.GetFuncAddress(fn, "module_mem_free"), QM_ModuleNotFound);
    ASSERT_EQ(library.Load(KELMAR_MODULE_9346_PATH), QM_Success);
    EXPECT_EQ(library.GetFuncAddress(fn, "module_mem_free"), QM_Success);
    EXPECT_NE(fn, nullptr);
    EXPECT_EQ(library.GetFuncAddress(fn, "no_such_function"), QM_FuncNotExist);
    EXPECT_EQ(fn, nullptr);
    library.Unload();
    EXPECT_EQ(library.GetFuncAddress(fn, "module_mem_free"), QM_ModuleNotFound);
}

TEST_F(LoaderTest, StatusBlobsThroughTheSeriesModule)
{
    CModuleLib module(logger_);
    ASSERT_EQ(module.Load(KELMAR_MODULE_9346_PATH), QM_Success);
    struct Case {
        const char *name;
        StatusType status;
        StatusParseFormat format;
        size_t size;
        QMCOMError expected;
    };
    const Case cases[] = {
        {"static", StatusType_QueryStatic, StatusParseFormat_Json, 320, QM_Success},
        {"dynamic", StatusType_QueryDynamic, StatusParseFormat_Json, 392, QM_Success},
        {"longer blob", StatusType_QueryStatic, StatusParseFormat_Json, 392, QM_Success},
        // Shorter than the module's size: refused before the module reads it.
        {"static one byte short", StatusType_QueryStatic, StatusParseFormat_Json, 319, QM_InconsistentStatusSize},
        {"dynamic one byte short", StatusType_QueryDynamic, StatusParseFormat_Json, 391, QM_InconsistentStatusSize},
        {"dynamic of static size", StatusType_QueryDynamic, StatusParseFormat_Json, 320, QM_InconsistentStatusSize},
        {"empty blob", StatusType_QueryStatic, StatusParseFormat_Json, 0, QM_InconsistentStatusSize},
        // No decoder for these kinds.
        {"audit", StatusType_QueryAudit, StatusParseFormat_Json, 392, QM_ParseStatusDataError},
        {"colour collect", StatusType_QueryColorCollect600DPI, StatusParseFormat_Json, 392,
         QM_ParseStatusDataError},
        {"unknown status", 6, StatusParseFormat_Json, 392, QM_ParseStatusDataError},
        // Without the extended entry point only Json is decoded; others give an empty text.
        {"raw", StatusType_QueryStatic, StatusParseFormat_Raw, 10, QM_Success},
        {"xml", StatusType_QueryDynamic, StatusParseFormat_XML, 10, QM_Success},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ExactBlob blob(c.size);
        uint32_t outSize = 0;
        char *out = nullptr;
        QMCOMError rc = TL_ParseStatusInfo(&module, c.status, c.format, static_cast<uint32_t>(c.size), blob.bytes,
                                           &outSize, &out);
        EXPECT_EQ(rc, c.expected);
        if (rc != QM_Success) {
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(outSize, 0u);
            continue;
        }
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::strlen(out), outSize); // zero-terminated, size without the zero
        if (c.format == StatusParseFormat_Json) {
            // Byte for byte the module's own text.
            char *direct = nullptr;
            ASSERT_EQ(module.module_parse_information(QMFunc::StatusTypeConvToInfoType(c.status), reinterpret_cast<unsigned char *>(blob.bytes),
                                                      &direct, nullptr),
                      0);
            EXPECT_STREQ(out, direct);
            module.module_mem_free(direct);
        } else {
            EXPECT_EQ(outSize, 0u);
        }
        QMCOM_Free(out);
    }
}

TEST_F(LoaderTest, ArgumentsOfTheParser)
{
    uint32_t outSize = 0;
    char *out = nullptr;
    char blob[392] = {};
    EXPECT_EQ(TL_ParseStatusInfo(nullptr, StatusType_QueryStatic, StatusParseFormat_Json, 392, blob, &outSize, &out),
              QM_Failure);
    CModuleLib unbound(logger_);
    // An unbound module has no entry point to decode with.
    EXPECT_EQ(TL_ParseStatusInfo(&unbound, StatusType_QueryStatic, StatusParseFormat_Json, 392, blob, &outSize, &out),
              QM_FuncNotExist);
    CModuleLib module(logger_);
    ASSERT_EQ(module.Load(KELMAR_MODULE_9346_PATH), QM_Success);
    EXPECT_EQ(TL_ParseStatusInfo(&module, StatusType_QueryStatic, StatusParseFormat_Json, 392, nullptr, &outSize, &out),
              QM_NullPointer);
    EXPECT_EQ(TL_ParseStatusInfo(&module, StatusType_QueryStatic, StatusParseFormat_Json, 392, blob, nullptr, &out),
              QM_NullPointer);
    EXPECT_EQ(out, nullptr);
}

TEST_F(LoaderTest, ExtendedDecoderAndReleaseOfItsTexts)
{
    CModuleLib module(logger_);
    ASSERT_EQ(module.Load(KELMAR_FAKE_MODULE_EX), QM_Success);
    void *self = dlopen(KELMAR_FAKE_MODULE_EX, RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(self, nullptr);
    auto freed = reinterpret_cast<int (*)()>(dlsym(self, "fake_module_freed"));
    dlclose(self); // the module object keeps it open
    ASSERT_NE(freed, nullptr);
    const int before = freed();

    // The extended entry point gets the real size (here shorter than the module's 16).
    ExactBlob blob(5, 'x');
    uint32_t outSize = 0;
    char *out = nullptr;
    ASSERT_EQ(TL_ParseStatusInfo(&module, StatusType_QueryColorCollect2400DPI, StatusParseFormat_XML, 5, blob.bytes,
                                 &outSize, &out),
              QM_Success);
    EXPECT_STREQ(out, "kind=3 format=2 size=5");
    EXPECT_EQ(outSize, std::strlen(out));
    EXPECT_EQ(freed(), before + 1); // the module's text went back to it
    QMCOM_Free(out);

    // A refusal that leaves a text behind: 49, and the text still goes back.
    blob.bytes[0] = 'F';
    out = nullptr;
    EXPECT_EQ(TL_ParseStatusInfo(&module, StatusType_QueryStatic, StatusParseFormat_Json, 5, blob.bytes, &outSize, &out),
              QM_ParseStatusDataError);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(freed(), before + 2);

    // Success without a text is an empty result.
    blob.bytes[0] = 'N';
    ASSERT_EQ(TL_ParseStatusInfo(&module, StatusType_QueryStatic, StatusParseFormat_Struct, 5, blob.bytes, &outSize,
                                 &out),
              QM_Success);
    EXPECT_EQ(outSize, 0u);
    EXPECT_STREQ(out, "");
    QMCOM_Free(out);
}

TEST_F(LoaderTest, NoSizeNoJsonDecode)
{
    // Without module_get_printer_info_size a blob cannot be checked before a
    // decoder that takes no length: it is not handed over.
    CModuleLib module(logger_);
    ASSERT_EQ(module.Load(KELMAR_FAKE_MODULE_NOSIZE), QM_Success);
    char blob[4] = {};
    uint32_t outSize = 0;
    char *out = nullptr;
    EXPECT_EQ(TL_ParseStatusInfo(&module, StatusType_QueryStatic, StatusParseFormat_Json, 4, blob, &outSize, &out),
              QM_FuncNotExist);
    EXPECT_EQ(out, nullptr);
}

TEST_F(LoaderTest, ModelFromTheProductConfigurationToJson)
{
    const std::string folder = std::filesystem::path(KELMAR_MODULE_9346_PATH).parent_path().string();
    ASSERT_EQ(TL_LoadProductCfgFile(KELMAR_PRODUCT_CFG, folder.c_str()), QM_Success);
    std::string file = TLProductSet::GetInstance().GetModuleFile("Orvane KP-3100DN Series");
    ASSERT_EQ(file, folder + "/libmodule_9346.so");
    uint32_t expected = TLProductSet::GetInstance().GetStatusSize("KP-3100DN", StatusType_QueryDynamic);
    ASSERT_EQ(expected, 392u);

    CModuleLib module(logger_);
    ASSERT_EQ(module.Load(file.c_str()), QM_Success);
    ExactBlob blob(expected);
    blob.bytes[2] = 3;  // printer_status
    blob.bytes[6] = 77; // k_toner_remain
    uint32_t outSize = 0;
    char *out = nullptr;
    ASSERT_EQ(TL_ParseStatusInfo(&module, StatusType_QueryDynamic, StatusParseFormat_Json, expected, blob.bytes,
                                 &outSize, &out),
              QM_Success);
    std::string json(out, outSize);
    QMCOM_Free(out);
    EXPECT_EQ(json.rfind(R"({"data_crc":0,"printer_status":3,"k_toner_remain":77,)", 0), 0u) << json;
}

TEST_F(LoaderTest, BindingAModelsModule)
{
    const std::string folder = std::filesystem::path(KELMAR_MODULE_9346_PATH).parent_path().string();
    const std::string cfg = std::string(R"({"printer_info": [)") +
                            R"({"device_name": "KP-3100DN", "series_name": "9346"},)" +
                            R"({"device_name": "KX-1", "series_name": "absent"}]})";
    ASSERT_EQ(TL_LoadProductCfgFile(cfg.c_str(), folder.c_str()), QM_Success);
    struct Case {
        const char *model;
        QMCOMError expected;
    };
    const Case cases[] = {{"Orvane KP-3100DN Series", QM_Success},
                          {"KX-1", QM_LoadModuleFailed}, // the file is not there
                          {"KZ-9", QM_UnknownModel},
                          {"", QM_UnknownModel}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.model);
        CModuleLib *module = reinterpret_cast<CModuleLib *>(1);
        EXPECT_EQ(TL_BindModelModule(logger_, c.model, true, module), c.expected);
        if (c.expected == QM_Success) {
            ASSERT_NE(module, nullptr);
            EXPECT_NE(module->module_parse_information, nullptr);
            delete module;
        } else {
            EXPECT_EQ(module, nullptr);
        }
    }
    EXPECT_NE(Log().find("Library: " + folder + "/libmodule_absent.so"), std::string::npos);
}

} // namespace
