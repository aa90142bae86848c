// commandtoqm as CUPS runs it: the installed program (a staged install of its
// packages) with its environment, and a private cupsd that runs it from the
// staged CUPS folder for a command job on a queue and keeps the marker
// attributes it reports. The printers are the simulated USB printer
// (tools/sim/printer.py on the simulated bus) and snmpd in a network
// namespace of the test.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cups/ipp.h>

#include "FilterRoot.h"
#include "Subprocess.h"
#include "platform/usb/testing/sim_bus.h"
#include "snmp/SnmpAgent.h"
#include "testenv/peer.h"
#include "testenv/private_cupsd.h"

using namespace commandtoqm::test;
using Lines = std::vector<std::string>;

namespace {

const char kDynamicOID[] = "1.3.6.1.4.1.99999.10.4.2";
// The filter's secrets, as the printer's agent knows them too.
const char kCommunity[] = "kv2c7com";
const char kAuthPhrase[] = "Kelmar_auth_phrase_1";
const char kPrivPhrase[] = "Kelmar_priv_phrase_2";

std::string settingsJson()
{
    return std::string(R"({"CommandFilterSnmp": {"v2cCommunity": ")") + kCommunity + R"(", "v3AuthPassphrase": ")"
        + kAuthPhrase + R"(", "v3PrivPassphrase": ")" + kPrivPhrase + R"("}})";
}

// A dynamic status block (model module layout) with toner levels k, c, m, y.
std::string dynamicBlock(int k, int c, int m, int y)
{
    std::string block(392, '\0');
    block[6] = static_cast<char>(k);
    block[7] = static_cast<char>(c);
    block[8] = static_cast<char>(m);
    block[9] = static_cast<char>(y);
    return block;
}

Lines markerLines(const std::string &colors, const std::string &high, const std::string &low,
    const std::string &types, const std::string &names, const std::string &levels)
{
    return {"ATTR: marker-colors=" + colors, "ATTR: marker-high-levels=" + high, "ATTR: marker-low-levels=" + low,
        "ATTR: marker-types=" + types, "ATTR: marker-names=" + names, "ATTR: marker-levels=" + levels};
}

const std::vector<std::string> kMarkerAttributes = {"marker-colors", "marker-high-levels", "marker-levels",
    "marker-low-levels", "marker-names", "marker-types"};

void expectNoSecrets(const std::string &text, const std::string &where)
{
    for (const char *secret : {kCommunity, kAuthPhrase, kPrivPhrase})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << where;
}

// The filter run directly with seven arguments, as CUPS would run it.
ProgramRun runFilter(const FilterRoot &root, const std::map<std::string, std::string> &env,
    const std::string &commands)
{
    const std::string file = root.folder() + "/commands";
    qmc::test::writeFile(file, commands);
    auto all = env;
    all["KELMAR_ROOT"] = root.root();
    all["KELMAR_SETTINGS"] = root.settingsFile();
    return runProgram({root.filter(), "7", "lp", "title", "1", "", file}, all, "", {"APPLE_LANGUAGE", "LANG"});
}

// A private cupsd running the filter of `root` with `setEnv`, one queue for
// `uri` and `deviceID`, one ReportLevels command job on it (as an English
// user): the queue's marker attributes afterwards, read over IPP, and
// cupsd's error log.
struct CupsdReport
{
    std::map<std::string, std::string> markers;
    std::string errorLog;
};
// Skips or fails the calling test (check IsSkipped/HasFatalFailure) when
// cupsd cannot be had.
void reportThroughCupsd(const FilterRoot &root, std::map<std::string, std::string> setEnv, const std::string &uri,
    const std::string &deviceID, CupsdReport &report)
{
    KELMAR_REQUIRE_PEER(lpUser().has_value(), "no user lp to run filters as");
    KELMAR_REQUIRE_PEER(lpCanRun(root.filter()), "user lp cannot start the installed " << root.filter());
    setEnv["KELMAR_ROOT"] = root.root();
    setEnv["KELMAR_SETTINGS"] = root.settingsFile();
    // cupsd runs the filter from the staged CUPS folder, as from the package;
    // the queues' backends read the job and succeed: a command job ends as
    // soon as the filter has.
    kelmar::testenv::PrivateCupsd cupsd({{}, {"usb", "socket"}, setEnv, root.cupsServerBin()});
    KELMAR_REQUIRE_PEER(cupsd.running(), "cupsd did not start (needs root and the cups-daemon package)");
    ASSERT_TRUE(cupsd.addQueue("Kelmar", uri, root.writePPD("queue.ppd", deviceID)));
    const int job = cupsd.submitCommands("Kelmar", "#CUPS-COMMAND\nReportLevels\n", {{"LANG", "en_US.UTF-8"}});
    ASSERT_GT(job, 0);
    EXPECT_EQ(cupsd.waitForJob(job), IPP_JSTATE_COMPLETED) << cupsd.jobLog();
    report.markers = cupsd.printer("Kelmar", kMarkerAttributes);
    report.errorLog = cupsd.errorLog();
}

} // namespace

TEST(CommandToQMProgram, ArgumentCountsAndStandardInput)
{
    for (size_t count : {5u, 8u}) {
        SCOPED_TRACE(count);
        std::vector<std::string> argv(count, "x");
        argv[0] = KELMAR_FILTER;
        ProgramRun r = runProgram(argv, {}, "ReportLevels\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
    // Six arguments: the commands come on standard input.
    ProgramRun r = runProgram({KELMAR_FILTER, "1", "lp", "title", "1", ""}, {},
        "#CUPS-COMMAND\nAutoConfigure\nCalibrate\nPrintSelfTestPage\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(linesOf(r.err),
        (Lines {"WARNING: Unsupport printer command (AutoConfigure).", "ERROR: Invalid printer commandtoqm \"Calibrate\".",
            "WARNING: Unsupport printer command (PrintSelfTestPage)."}));
}

class CommandToQMOverUSB : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.installed()) << root.installError();
        bus = std::make_unique<platform::usb::testing::SimBus>(
            std::vector<std::string> {KELMAR_PRINTER_SIM}, lpUser());
        ASSERT_TRUE(bus->running());
        const std::string block = dynamicBlock(37, 0, 0, 0);
        ASSERT_NE(bus->plug("printer", R"({"serial": "KX0042", "blocks": {"dynamic": ")" + HexOf(block) + R"("}})"),
            0u);
    }

    std::unique_ptr<platform::usb::testing::SimBus> bus;
    FilterRoot root {settingsJson()};
    const std::string uri = "usb://Kelmar/KP-3100DN?serial=KX0042";
};

TEST_F(CommandToQMOverUSB, ProgramReportsTheLevelsOfTheSimulatedPrinter)
{
    const std::string ppd = root.writePPD("usb.ppd", "MFG:Kelmar;MDL:orvane KP-3100DN series;CMD:PJL;");
    ProgramRun r = runFilter(root,
        {{"PPD", ppd}, {"DEVICE_URI", uri}, {"KELMAR_USB_SIM", bus->socketPath()}, {"LANG", "de_DE.UTF-8"}},
        "#CUPS-COMMAND\nReportLevels\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(linesOf(r.err), markerLines("#000000", "100", "5", "toner", R"('"Schwarz"')", "37"));
    // The framework logged to the filter's log folder.
    EXPECT_TRUE(std::filesystem::exists(root.logFolder() + "/commandtoqm.log"));
    EXPECT_TRUE(std::filesystem::exists(root.logFolder() + "/QMCOM_framework.log"));
}

TEST_F(CommandToQMOverUSB, PrinterThatIsNotThere)
{
    const std::string ppd = root.writePPD("usb.ppd", "MFG:Kelmar;MDL:orvane KP-3100DN series;");
    ProgramRun r = runFilter(root,
        {{"PPD", ppd}, {"DEVICE_URI", "usb://Kelmar/KP-3100DN?serial=GONE"}, {"KELMAR_USB_SIM", bus->socketPath()},
            {"LANG", "en"}},
        "ReportLevels\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(linesOf(r.err),
        (Lines {"ERROR: USB获取打印机信息失败 - 错误码: 36, 描述: The operation couldn’t be completed. "
                "(OpenDeviceFailed error 36.)"}));
}

TEST_F(CommandToQMOverUSB, CupsdKeepsTheMarkersOfAReportLevelsJob)
{
    CupsdReport report;
    reportThroughCupsd(
        root, {{"KELMAR_USB_SIM", bus->socketPath()}}, uri, "MFG:Kelmar;MDL:orvane KP-3100DN series;CMD:PJL;", report);
    if (HasFatalFailure() || IsSkipped())
        return;
    EXPECT_EQ(report.markers,
        (std::map<std::string, std::string> {{"marker-colors", "#000000"}, {"marker-high-levels", "100"},
            {"marker-levels", "37"}, {"marker-low-levels", "5"}, {"marker-names", "Black"},
            {"marker-types", "toner"}}));
}

class CommandToQMOverNetwork : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The printer's agent: v3 with the filter's pass phrases (MD5/DES),
        // the v2c community, the dynamic status block at the model's OID.
        agent = new SnmpAgent(std::string("rocommunity ") + kCommunity + " 127.0.0.1\n"
            + "createUser Snmpv3_user MD5 " + kAuthPhrase + " DES " + kPrivPhrase + "\n"
            + "rouser Snmpv3_user priv\n" + "override " + kDynamicOID + " octet_str 0x"
            + HexOf(dynamicBlock(50, 80, 70, 60)) + "\n");
    }
    static void TearDownTestSuite()
    {
        delete agent;
        agent = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(root.installed()) << root.installError();
        KELMAR_REQUIRE_PEER(agent->Ready(), "snmpd did not come up in its namespace (needs root and snmpd)");
    }

    static SnmpAgent *agent;
    FilterRoot root {settingsJson()};
};

SnmpAgent *CommandToQMOverNetwork::agent = nullptr;

TEST_F(CommandToQMOverNetwork, ProgramReportsTheLevelsAndKeepsSecretsOutOfItsLogs)
{
    const std::string ppd = root.writePPD("net.ppd", "MFG:Kelmar;MDL:orvane KC-3200CDW series;CMD:PJL;");
    ProgramRun r = runFilter(root, {{"PPD", ppd}, {"DEVICE_URI", "socket://127.0.0.1:9100"}, {"LANG", "en_US.UTF-8"}},
        "#CUPS-COMMAND\nAutoConfigure\nReportLevels\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    Lines expected = {"WARNING: Unsupport printer command (AutoConfigure)."};
    for (auto &line : markerLines("#00FFFF,#FF00FF,#FFFF00,#000000", "100,100,100,100", "5,5,5,5",
             "toner,toner,toner,toner", R"('"Cyan"','"Magenta"','"Yellow"','"Black"')", "80,70,60,50"))
        expected.push_back(line);
    EXPECT_EQ(linesOf(r.err), expected);
    expectNoSecrets(r.err, "standard error");
    const std::string logs = root.logs();
    EXPECT_NE(logs.find("SNMP"), std::string::npos) << "the framework logged nothing";
    expectNoSecrets(logs, "the logs");
}

TEST_F(CommandToQMOverNetwork, NameThatDoesNotResolve)
{
    const std::string ppd = root.writePPD("net.ppd", "MFG:Kelmar;MDL:orvane KC-3200CDW series;");
    // The namespace has only loopback: the look-up fails without leaving it.
    ProgramRun r = runFilter(root,
        {{"PPD", ppd}, {"DEVICE_URI", "socket://kelmar-printer.invalid:9100"}, {"LANG", "en"}},
        "ReportLevels\nAutoConfigure\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(linesOf(r.err), (Lines {"ERROR: DNS解析失败，主机名: kelmar-printer.invalid"}));
}

TEST_F(CommandToQMOverNetwork, CupsdKeepsTheMarkersOfAReportLevelsJob)
{
    CupsdReport report;
    reportThroughCupsd(root, {}, "socket://127.0.0.1:9100", "MFG:Kelmar;MDL:orvane KC-3200CDW series;CMD:PJL;", report);
    if (HasFatalFailure() || IsSkipped())
        return;
    EXPECT_EQ(report.markers,
        (std::map<std::string, std::string> {{"marker-colors", "#00FFFF,#FF00FF,#FFFF00,#000000"},
            {"marker-high-levels", "100,100,100,100"}, {"marker-levels", "80,70,60,50"},
            {"marker-low-levels", "5,5,5,5"}, {"marker-names", "Cyan,Magenta,Yellow,Black"},
            {"marker-types", "toner,toner,toner,toner"}}));
    // cupsd logs every line the filter wrote (LogLevel debug); neither that
    // log nor the filter's own holds a secret.
    expectNoSecrets(report.errorLog, "cupsd's error log");
    expectNoSecrets(root.logs(), "the filter's logs");
}
