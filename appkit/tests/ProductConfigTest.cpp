// Product configuration: the product list from project folders and the merge
// of a project's configuration into the working copy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "TestUtil.h"
#include "appkit/QMProductConfig.h"
#include "platform/log/log.h"
#include "platform/paths/paths.h"

using qm::Json;
using qm::QMProductConfig;
using ::testing::Contains;
using ::testing::HasSubstr;

namespace {

// Captures what the merge logs.
class LogCapture
{
public:
    LogCapture()
        : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(500))
    {
        sink_->set_pattern("%v");
        platform::log::addSink(sink_);
        platform::log::setLevel(spdlog::level::trace);
    }
    ~LogCapture() { platform::log::removeSink(sink_); }
    std::vector<std::string> lines() const { return sink_->last_formatted(); }
    bool has(const std::string &line) const
    {
        for (auto l : lines()) {
            while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
                l.pop_back();
            if (l == line)
                return true;
        }
        return false;
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

Json readJson(const std::string &path) { return Json::parse(kittest::readFile(path)); }

std::vector<std::string> deviceNames(const Json &cfg)
{
    std::vector<std::string> names;
    for (const auto &e : cfg.at("printer_info"))
        names.push_back(e.is_object() && e.contains("device_name") ? e["device_name"].dump() : e.dump());
    return names;
}

class Merge : public ::testing::Test
{
protected:
    std::string src() const { return dir_ / "project.cfg"; }
    std::string dst() const { return dir_ / "product.cfg"; }

    kittest::TempDir dir_;
    LogCapture log_;
};

// The working copy (destination) and a project's copy (source).
const char *kWorking = R"({
  "printer_info": [
    {"device_name": "K100", "series_name": "k1", "supportWifi": 0},
    {"device_name": "K200", "series_name": "k1", "supportWifi": 1},
    "not an object",
    {"series_name": "no name"}
  ],
  "usb_printer": {"vid_pids": {"0x34FA": ["0x0001", "0x0002"], "0x1111": ["0x0009"]}, "note": "dropped"},
  "version": 1,
  "only_working": "kept",
  "working_group": {"wa": 1, "wb": "two"}
})";

const char *kProject = R"({
  "printer_info": [
    {"device_name": "K200", "series_name": "k2", "supportWifi": -1},
    {"device_name": "K300", "series_name": "k2"},
    {"device_name": 300},
    7,
    {"device_name": "k100", "series_name": "case differs"}
  ],
  "usb_printer": {"vid_pids": {"0x34FA": ["0x0001", "0x0002"], "0x2222": []}},
  "version": 2,
  "project_group": {"pa": true},
  "shared_group": {"sa": "from project"}
})";

} // namespace

TEST_F(Merge, ReplacesAddsAndSkipsPrinterEntries)
{
    kittest::writeFile(dst(),
        std::string(kWorking).insert(
            std::string(kWorking).size() - 2, ",\n  \"shared_group\": {\"sa\": \"from working\"}"));
    kittest::writeFile(src(), kProject);
    ASSERT_TRUE(QMProductConfig::updateCFG(src(), dst()));

    Json merged = readJson(dst());
    // K200 replaced in place; entries only in the working copy keep their order;
    // new ones follow in the project's order; bad source entries are dropped.
    EXPECT_EQ(deviceNames(merged),
        (std::vector<std::string> {
            "\"K100\"", "\"K200\"", "\"not an object\"", R"({"series_name":"no name"})", "\"K300\"", "\"k100\""}));
    EXPECT_EQ(merged["printer_info"][1]["series_name"], "k2");
    EXPECT_EQ(merged["printer_info"][1]["supportWifi"], -1);

    EXPECT_TRUE(log_.has("printer_info done - update: 1, add: 2, skip: 2, total: 6"));
    EXPECT_TRUE(log_.has("printer_info update device: K200"));
    EXPECT_TRUE(log_.has("printer_info add device: K300"));
    EXPECT_TRUE(log_.has("Split keys done - common: 4, unique: 3"));
    EXPECT_TRUE(log_.has("Common keys summary - printer: 1, usb: 1, other: 2"));
    EXPECT_TRUE(log_.has("Update config finished, result: ✅"));
}

TEST_F(Merge, VendorIdsListedByBothAcceptAnyProduct)
{
    kittest::writeFile(dst(), kWorking);
    kittest::writeFile(src(), kProject);
    ASSERT_TRUE(QMProductConfig::updateCFG(src(), dst()));
    Json usb = readJson(dst()).at("usb_printer");
    EXPECT_EQ(usb, Json::parse(R"({"vid_pids": {"0x34FA": [], "0x1111": ["0x0009"], "0x2222": []}})"));
}

TEST_F(Merge, ObjectValuesAreFlattenedAndPlainValuesChosen)
{
    kittest::writeFile(dst(),
        std::string(kWorking).insert(
            std::string(kWorking).size() - 2, ",\n  \"shared_group\": {\"sa\": \"from working\"}"));
    kittest::writeFile(src(), kProject);
    ASSERT_TRUE(QMProductConfig::updateCFG(src(), dst()));
    Json merged = readJson(dst());

    // Object values do not survive under their own key: their entries move up.
    for (const char *gone : {"working_group", "project_group", "shared_group"})
        EXPECT_FALSE(merged.contains(gone)) << gone;
    EXPECT_EQ(merged["wa"], 1);
    EXPECT_EQ(merged["wb"], "two");
    EXPECT_EQ(merged["pa"], true);
    EXPECT_EQ(merged["sa"], "from project");
    // Plain values: one side's is kept, a common one comes from the project.
    EXPECT_EQ(merged["only_working"], "kept");
    EXPECT_EQ(merged["version"], 2);
}

TEST_F(Merge, PrinterInfoThatIsNotAnArrayOnOneSideDisappears)
{
    kittest::writeFile(dst(), R"({"printer_info": {"device_name": "K1"}, "usb_printer": {"vid_pids": []}})");
    kittest::writeFile(src(), R"({"printer_info": [{"device_name": "K2"}], "usb_printer": {"vid_pids": {}}})");
    ASSERT_TRUE(QMProductConfig::updateCFG(src(), dst()));
    Json merged = readJson(dst());
    EXPECT_FALSE(merged.contains("printer_info"));
    EXPECT_FALSE(merged.contains("usb_printer"));
    EXPECT_TRUE(log_.has("printer_info is not array, skip"));
    EXPECT_TRUE(log_.has("vid_pids is not dictionary, skip"));
}

TEST_F(Merge, MissingWorkingCopyIsACopyByteForByte)
{
    const std::string project = "{ \"printer_info\" : [ ],\n\n   \"x\":1 }\n";
    kittest::writeFile(src(), project);
    ASSERT_TRUE(QMProductConfig::updateCFG(src(), dst()));
    EXPECT_EQ(kittest::readFile(dst()), project);
    EXPECT_TRUE(log_.has("Dst file not exit, copy src directly: " + dst()));
}

TEST_F(Merge, FailuresLeaveTheWorkingCopyAsItWas)
{
    struct Case
    {
        const char *name;
        std::string srcText; // "" = no source file
        std::string dstText; // the working copy before
        const char *logLine;
    } cases[] = {
        {"missing source", "", kWorking, "Failed to read src file: "},
        {"source not JSON", "{ nope", kWorking, "Parse src JSON failed: "},
        {"source root is an array", "[1,2]", kWorking, "Parse src JSON failed: "},
        {"working copy not JSON", kProject, "{\"printer_info\": [", "Parse dst JSON failed: "},
        // Copying and printing a parsed document recurse per level.
        {"source nested 10,000 deep", R"({"printer_info":)" + std::string(10000, '[') + std::string(10000, ']') + "}",
            kWorking, "Parse src JSON failed: "},
        {"working copy nested 10,000 deep", kProject, "{\"a\":" + std::string(10000, '[') + std::string(10000, ']') + "}",
            "Parse dst JSON failed: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(src());
        if (!c.srcText.empty())
            kittest::writeFile(src(), c.srcText);
        kittest::writeFile(dst(), c.dstText);
        EXPECT_FALSE(QMProductConfig::updateCFG(src(), dst()));
        EXPECT_EQ(kittest::readFile(dst()), c.dstText);
        EXPECT_THAT(log_.lines(), Contains(HasSubstr(c.logLine)));
    }
    // No temporary file is left beside the working copy.
    for (auto &e : std::filesystem::directory_iterator(dir_.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

TEST_F(Merge, PathsThatCannotBeMergedAreRefused)
{
    kittest::writeFile(dst(), kWorking);
    std::filesystem::create_symlink(dst(), dir_ / "alias.cfg");
    EXPECT_FALSE(QMProductConfig::updateCFG("", dst()));
    EXPECT_FALSE(QMProductConfig::updateCFG(src(), ""));
    EXPECT_TRUE(log_.has("Path invalid: src or dst is nil"));
    EXPECT_FALSE(QMProductConfig::updateCFG(dst(), dst()));
    EXPECT_TRUE(log_.has("Src path == dst path: " + dst()));
    // Two names of one file would empty its product-id lists: refused the same way.
    EXPECT_FALSE(QMProductConfig::updateCFG(dir_ / "alias.cfg", dst()));
    EXPECT_EQ(kittest::readFile(dst()), kWorking);
}

TEST_F(Merge, UnreadableWorkingCopyIsNotOverwritten)
{
    // A folder where the working copy should be: present but not readable as a file.
    std::filesystem::create_directory(dst());
    kittest::writeFile(src(), kProject);
    EXPECT_FALSE(QMProductConfig::updateCFG(src(), dst()));
    EXPECT_TRUE(std::filesystem::is_directory(dst()));
}

TEST_F(Merge, ResultIsReadableByTheNextMerge)
{
    kittest::writeFile(dst(), kWorking);
    kittest::writeFile(src(), kProject);
    ASSERT_TRUE(QMProductConfig::updateCFG(src(), dst()));
    ::chmod(dst().c_str(), 0640);
    kittest::writeFile(dir_ / "second.cfg", R"({"printer_info": [{"device_name": "K900"}]})");
    ASSERT_TRUE(QMProductConfig::updateCFG(dir_ / "second.cfg", dst()));
    EXPECT_EQ(deviceNames(readJson(dst())).back(), "\"K900\"");
    struct stat st
    {
    };
    ASSERT_EQ(::stat(dst().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(ProductList, CollectsEntriesOfEveryProject)
{
    kittest::TempDir projects;
    const std::string copy = QMProductConfig::kProjectCopy;
    kittest::writeFile(projects / ("b-series/" + copy),
        R"({"printer_info": [{"device_name": "B1", "series_name": "b", "isOldACL": 1,
                           "supportWifi": -1, "color_type": "K", "extra": [1]}, 5]})");
    kittest::writeFile(projects / ("a-series/" + copy),
        R"({"printer_info": [{"device_name": "A1", "series_name": "a", "supportWifi": "1",
                           "dynamic_oid": "1.3.6.1.4.1.99999.10.4.2", "scaner_locker": "/tmp/a.locker"},
                          {"device_name": "A2", "ResourcesDir": "A2res", "isOldACL": true}]})");
    kittest::writeFile(projects / ("broken/" + copy), "{\"printer_info\": [");
    kittest::writeFile(projects / ("not-array/" + copy), R"({"printer_info": {"device_name": "X"}})");
    std::filesystem::create_directories(projects / "empty-project");

    LogCapture log;
    auto list = QMProductConfig::fetchAllSeriesDeviceList(projects.path());
    ASSERT_EQ(list.size(), 3u);
    auto model = [](std::string device, std::string series, std::string res, std::string color, std::string locker,
                     std::string oid, std::int64_t wifi, std::int64_t oldAcl) {
        qm::QMCFGModel m;
        m.device_name = device, m.series_name = series, m.ResourcesDir = res, m.color_type = color;
        m.scaner_locker = locker, m.dynamic_oid = oid, m.supportWifi = wifi, m.isOldACL = oldAcl;
        return m;
    };
    auto a1 = model("A1", "a", "", "", "/tmp/a.locker", "1.3.6.1.4.1.99999.10.4.2", 1, 0);
    auto a2 = model("A2", "", "A2res", "", "", "", 0, 1);
    auto b1 = model("B1", "b", "", "K", "", "", -1, 1);
    EXPECT_EQ(list[0], a1);
    EXPECT_EQ(list[1], a2);
    EXPECT_EQ(list[2], b1);
    EXPECT_TRUE(log.has("All Supported Device Count:3"));
}

TEST(ProductList, NoProjectsGiveAnEmptyList)
{
    kittest::TempDir dir;
    EXPECT_TRUE(QMProductConfig::fetchAllSeriesDeviceList(dir / "Projects").empty());
    EXPECT_TRUE(QMProductConfig::fetchAllSeriesDeviceList(dir.path()).empty());
}

TEST(ProductList, WorkingCopyLivesInThePrivateTemporaryFolder)
{
    std::string path = QMProductConfig::workingCopyPath();
    EXPECT_EQ(path, platform::userTempDir() + "/product.cfg");
    struct stat st
    {
    };
    ASSERT_EQ(::stat(platform::userTempDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST(ModelEntry, StatusMonitorFields)
{
    using qm::QMUsbRequestParameters;
    const std::string kDefaultOid = "1.3.6.1.4.1.99999.10.4.2";
    struct Case
    {
        const char *what;
        const char *json;
        std::uint64_t version;
        std::string oid, title;
        std::optional<QMUsbRequestParameters> usb;
    };
    const Case cases[] = {
        {"nothing set", R"({"device_name": "A1"})", 0, kDefaultOid, "", std::nullopt},
        {"all set",
            R"({"LK_dynamic_version": 1, "dynamic_oid": "1.2.3", "SNMP_OID": {"dynamic_oid": "9.9"},
                "PurchaseButtonTitle": "Buy", "usb_request_parameters": {"bmRequestType": 161, "bRequest": 1,
                "wValue": 2, "wIndex": 3, "wLength": 1024}})",
            1, "1.2.3", "Buy", QMUsbRequestParameters {0xA1, 1, 2, 3, 1024}},
        {"OID only inside SNMP_OID, blank top level", R"({"dynamic_oid": "  ", "SNMP_OID": {"dynamic_oid": "9.9"}})", 0,
            "9.9", "", std::nullopt},
        {"SNMP_OID not an object", R"({"SNMP_OID": "9.9"})", 0, kDefaultOid, "", std::nullopt},
        {"negative version", R"({"LK_dynamic_version": -1})", 0, kDefaultOid, "", std::nullopt},
        {"version as text", R"({"LK_dynamic_version": "1"})", 1, kDefaultOid, "", std::nullopt},
        {"partial request keeps the other defaults", R"({"usb_request_parameters": {"wLength": 392}})", 0, kDefaultOid,
            "", QMUsbRequestParameters {0xC1, 0, 0, 0, 392}},
        {"out of range and non-number fields keep defaults",
            R"({"usb_request_parameters": {"bmRequestType": 256, "bRequest": -1, "wValue": "5", "wLength": 65536}})", 0,
            kDefaultOid, "", QMUsbRequestParameters {}},
        {"request not an object", R"({"usb_request_parameters": [1]})", 0, kDefaultOid, "", std::nullopt},
    };
    for (const auto &c : cases) {
        auto m = qm::QMCFGModel::fromJson(Json::parse(c.json));
        EXPECT_EQ(m.LK_dynamic_version, c.version) << c.what;
        EXPECT_EQ(m.dynamicStatusOid(kDefaultOid), c.oid) << c.what;
        EXPECT_EQ(m.PurchaseButtonTitle, c.title) << c.what;
        EXPECT_EQ(m.usb_request_parameters, c.usb) << c.what;
        EXPECT_EQ(m.usbRequestParameters(), c.usb.value_or(QMUsbRequestParameters {})) << c.what;
    }
}
