// Loading the product configuration: the codes of missing, empty, malformed
// and valid inputs, replacement by a second load, and the file beside the
// program that a lazy load reads.
#include "product/TLProductSet.h"
#include "product_test_util.h"

#include "qmcom.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace {

const char *const kTwoModels = R"({
  "printer_info": [
    {"device_name": "KP-3100DN", "series_name": "9346", "static_size": 320, "dynamic_size": 392,
     "dynamic_oid": "1.3.6.1.4.1.99999.10.4.2"},
    {"device_name": "KC-3200CDW", "series_name": "9346", "dynamic_size": 392}
  ],
  "usb_printer": {"vid_pids": {"0x34FA": ["0x3100"]}}
})";

const char *const kOneOtherModel = R"({"printer_info": [{"device_name": "KX-1", "series_name": "x1"}]})";

TLProductSet &Set()
{
    return TLProductSet::GetInstance();
}

TEST(ProductConfig, ArgumentsOfTheExportedLoader)
{
    EXPECT_EQ(TL_LoadProductCfgFile(nullptr, nullptr), QM_NullPointer);
    EXPECT_EQ(TL_LoadProductCfgFile("", "/m"), QM_EmptyString);
}

TEST(ProductConfig, CodesOfFilesAndTexts)
{
    TempDir dir;
    const std::string valid = dir.write("valid.cfg", kTwoModels);
    const std::string empty = dir.write("empty.cfg", "");
    struct Case {
        const char *name;
        std::string configuration;
        QMCOMError expected;
    };
    const Case cases[] = {
        {"valid file", valid, QM_Success},
        {"valid text", kTwoModels, QM_Success},
        {"empty file", empty, QM_EmptyFile},
        // A path that does not exist is taken as JSON text, which it is not.
        {"missing file", dir.path() + "/missing.cfg", QM_ParseJsonFailed},
        {"folder instead of file", dir.path(), QM_OpenFileFailed},
        {"malformed", dir.write("bad.cfg", R"({"printer_info": [)"), QM_ParseJsonFailed},
        {"trailing comma", R"({"printer_info": [{"device_name": "a", "series_name": "b"},]})", QM_ParseJsonFailed},
        {"comment", "// c\n" + std::string(kOneOtherModel), QM_ParseJsonFailed},
        {"text after the value", std::string(kOneOtherModel) + " x", QM_ParseJsonFailed},
        {"top level array", "[1, 2]", QM_ParseJsonFailed},
        {"no printer_info", R"({"usb_printer": {}})", QM_ParseJsonFailed},
        {"printer_info not an array", R"({"printer_info": {"device_name": "a", "series_name": "b"}})",
         QM_ParseJsonFailed},
        {"no usable entry", R"({"printer_info": [{"device_name": "a"}, {"series_name": "b"}, 7]})",
         QM_ParseJsonFailed},
        {"numbers instead of names", R"({"printer_info": [{"device_name": 1, "series_name": 2}]})",
         QM_ParseJsonFailed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TL_LoadProductCfgFile(c.configuration.c_str(), "/opt/modules"), c.expected);
    }
}

TEST(ProductConfig, SecondLoadReplacesTheFirst)
{
    ASSERT_EQ(TL_LoadProductCfgFile(kTwoModels, "/first"), QM_Success);
    EXPECT_EQ(Set().GetModuleFile("KP-3100DN"), "/first/libmodule_9346.so");
    EXPECT_TRUE(Set().IsSupportedPrinter(0x34FA, 0x3100));

    ASSERT_EQ(TL_LoadProductCfgFile(kOneOtherModel, "/second"), QM_Success);
    EXPECT_EQ(Set().GetModuleFile("KP-3100DN"), "");
    EXPECT_EQ(Set().GetModuleFile("KC-3200CDW"), "");
    EXPECT_EQ(Set().GetModuleFile("KX-1"), "/second/libmodule_x1.so");
    // No vendor in the new text: the built-in vendors are back in charge.
    EXPECT_FALSE(Set().IsSupportedPrinter(0x34FA, 0x3100));
    EXPECT_TRUE(Set().IsSupportedPrinter(0x2E2B, 0x1234));
}

TEST(ProductConfig, FailedLoadKeepsWhatWasLoaded)
{
    ASSERT_EQ(TL_LoadProductCfgFile(kTwoModels, "/m"), QM_Success);
    EXPECT_EQ(TL_LoadProductCfgFile("{not json", "/other"), QM_ParseJsonFailed);
    // A text without one usable model does not empty the loaded models.
    EXPECT_EQ(TL_LoadProductCfgFile(R"({"printer_info": []})", "/other"), QM_ParseJsonFailed);
    EXPECT_EQ(TL_LoadProductCfgFile(R"({"printer_info": [{"device_name": "KX-1"}]})", "/other"),
              QM_ParseJsonFailed);
    EXPECT_EQ(Set().GetModuleFile("KP-3100DN"), "/m/libmodule_9346.so");
    EXPECT_EQ(Set().GetModuleFile("KX-1"), "");

    // Without printer_info the vendors of the new text are in, the models stay.
    EXPECT_EQ(TL_LoadProductCfgFile(R"({"usb_printer": {"vid_pids": {"1234": []}}})", "/other"),
              QM_ParseJsonFailed);
    EXPECT_EQ(Set().GetModuleFile("KP-3100DN"), "/m/libmodule_9346.so");
    EXPECT_TRUE(Set().IsSupportedPrinter(0x1234, 1));
    EXPECT_FALSE(Set().IsSupportedPrinter(0x34FA, 0x3100));
}

TEST(ProductConfig, LazyLoadDoesNothingOnceLoaded)
{
    ASSERT_EQ(TL_LoadProductCfgFile(kTwoModels, "/m"), QM_Success);
    EXPECT_EQ(Set().ParseProductJson(kOneOtherModel, "/x", false), QM_Success);
    EXPECT_EQ(Set().GetModuleFile("KP-3100DN"), "/m/libmodule_9346.so");
}

TEST(ProductConfig, SeriesNameMustBeAPlainName)
{
    // The series name ends up in a library path handed to the loader.
    struct Case {
        const char *series;
        bool accepted;
    };
    const Case cases[] = {{"9346", true},       {"a_b-C9", true},         {"../9346", false},
                          {"x/../../evil", false}, {"/tmp/evil", false},   {"", false},
                          {"9346 ", false},      {"93.46", false},         {"9346\\u0000x", false},
                          {"\\u00e9", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.series);
        std::string text = std::string(R"({"printer_info": [{"device_name": "KX-9", "series_name": ")") + c.series +
                           R"("}, {"device_name": "KP-1", "series_name": "ok"}]})";
        QMCOMError rc = TL_LoadProductCfgFile(text.c_str(), "/mods");
        EXPECT_EQ(rc, c.accepted ? QM_Success : QM_ParseJsonFailed);
        EXPECT_EQ(Set().GetModuleFile("KP-1"), "/mods/libmodule_ok.so"); // the good entry still loads
        std::string file = Set().GetModuleFile("KX-9");
        if (c.accepted)
            EXPECT_EQ(file, std::string("/mods/libmodule_") + c.series + ".so");
        else
            EXPECT_EQ(file, "");
    }
}

TEST(ProductConfig, BundledConfigurationLoads)
{
    ASSERT_EQ(TL_LoadProductCfgFile(KELMAR_PRODUCT_CFG, "/usr/lib/kelmar"), QM_Success);
    for (const char *model : {"KP-3100DN", "KP-3100DW", "KM-3150DNW", "KC-3200CDW"}) {
        SCOPED_TRACE(model);
        EXPECT_EQ(Set().GetModuleFile(model), "/usr/lib/kelmar/libmodule_9346.so");
        EXPECT_EQ(Set().GetStatusSize(model, StatusType_QueryStatic), 320u);
        EXPECT_EQ(Set().GetStatusSize(model, StatusType_QueryDynamic), 392u);
        EXPECT_EQ(Set().GetStatusOID(model, StatusType_QueryDynamic), "1.3.6.1.4.1.99999.10.4.2");
    }
    EXPECT_TRUE(Set().IsSupportedPrinter(0x34FA, 0x3200));
    EXPECT_FALSE(Set().IsSupportedPrinter(0x34FA, 0x9999));
}

TEST(ProductConfig, LoadIsLoggedWithTheFileText)
{
    TempDir dir;
    std::string log = dir.path() + "/qmcom.log";
    ASSERT_EQ(TL_SetLogFile(log.c_str(), 255, 1), 1u);
    std::string cfg = dir.write("p.cfg", kOneOtherModel);
    EXPECT_EQ(TL_LoadProductCfgFile(cfg.c_str(), "/m"), QM_Success);
    EXPECT_EQ(TL_LoadProductCfgFile(dir.write("e.cfg", "").c_str(), "/m"), QM_EmptyFile);
    TL_SetLogFile(nullptr, 0, 0);

    std::string text = ReadFile(log);
    EXPECT_NE(text.find("ProductJson: " + std::string(kOneOtherModel)), std::string::npos) << text;
    EXPECT_NE(text.find("ModelName: kx1, ModuleFile: /m/libmodule_x1.so"), std::string::npos) << text;
    EXPECT_NE(text.find("ReadDataFromFile(): File: " + dir.path() + "/e.cfg, Error: EmptyFile"), std::string::npos)
        << text;
    EXPECT_NE(text.find("TL_LoadProductCfgFile() End, Elapsed: "), std::string::npos);
    EXPECT_NE(text.find("Return: EmptyFile"), std::string::npos);
}

// The lazy load reads "product.cfg" beside the running program, and modules
// default to "product_modules" there. Each scenario runs in a copy of this
// test program in a fresh folder, so nothing is loaded when it starts (the
// scenarios are disabled in a normal run and enabled in the copy).
int RunCopyIn(const std::string &folder, const char *scenario)
{
    std::string exe = folder + "/product_child";
    std::string out = folder + "/child.out";
    std::filesystem::copy_file("/proc/self/exe", exe);
    pid_t pid = fork();
    if (pid == 0) {
        if (freopen(out.c_str(), "w", stdout) == nullptr)
            _exit(126);
        setenv("KELMAR_PRODUCT_SCENARIO", scenario, 1);
        std::string filter = std::string("--gtest_filter=ProductConfigChild.DISABLED_") + scenario;
        execl(exe.c_str(), exe.c_str(), filter.c_str(), "--gtest_also_run_disabled_tests",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::string report = ReadFile(out);
    // An exit code of 0 alone would also come from a filter that matched nothing.
    if (report.find("[  PASSED  ] 1 test.") == std::string::npos) {
        ADD_FAILURE() << "scenario " << scenario << " did not pass:\n" << report;
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool IsChild(const char *scenario)
{
    const char *s = std::getenv("KELMAR_PRODUCT_SCENARIO");
    return s != nullptr && std::strcmp(s, scenario) == 0;
}

TEST(ProductConfigChild, DISABLED_NothingBesideTheProgram)
{
    if (!IsChild("NothingBesideTheProgram"))
        GTEST_SKIP() << "runs in a copy of the program";
    EXPECT_EQ(Set().ParseProductJson(nullptr, nullptr, false), QM_NullPointer);
    // Only the five built-in vendors, with any product id.
    for (uint16_t vid : {0x1F01, 0x2E2B, 0x2E07, 0xFE30, 0x3EB8}) {
        EXPECT_TRUE(Set().IsSupportedPrinter(vid, 0));
        EXPECT_TRUE(Set().IsSupportedPrinter(vid, 0xFFFF));
    }
    EXPECT_FALSE(Set().IsSupportedPrinter(0x34FA, 0x3100));
    EXPECT_FALSE(Set().IsSupportedPrinter(0x0000, 0x0000));
    EXPECT_EQ(Set().GetModuleFile("KP-3100DN"), "");
}

TEST(ProductConfigChild, DISABLED_FileBesideTheProgram)
{
    if (!IsChild("FileBesideTheProgram"))
        GTEST_SKIP() << "runs in a copy of the program";
    // IsSupportedPrinter loads the default file itself.
    EXPECT_TRUE(Set().IsSupportedPrinter(0x34FA, 0x3100));
    EXPECT_FALSE(Set().IsSupportedPrinter(0x2E2B, 0x0001));
    char self[1024];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    std::string folder = std::filesystem::path(self).parent_path().string();
    EXPECT_EQ(Set().GetModuleFile("KP-3100DN"), folder + "/product_modules/libmodule_9346.so");
}

TEST(ProductConfig, DefaultFileBesideTheProgram)
{
    {
        TempDir dir;
        EXPECT_EQ(RunCopyIn(dir.path(), "NothingBesideTheProgram"), 0);
    }
    {
        TempDir dir;
        dir.write("product.cfg", kTwoModels);
        EXPECT_EQ(RunCopyIn(dir.path(), "FileBesideTheProgram"), 0);
    }
}

} // namespace
