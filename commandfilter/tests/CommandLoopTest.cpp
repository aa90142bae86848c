// The command loop and ReportLevels against a scripted printer: commands,
// exit statuses, the order of the lines, each set-up failure, each kind of
// answer and the wait for it.
#include <gtest/gtest.h>

#include <map>

#include "FakePrinter.h"
#include "QueuePPD.h"
#include "TempDir.h"
#include "commandfilter/CommandLoop.h"

using namespace commandtoqm;
using commandtoqm::test::FakePrinter;
using qmc::test::TempDir;
using Lines = std::vector<std::string>;

namespace {

const char kStatus[] = R"({"c_toner_remain": 80, "m_toner_remain": 70, "y_toner_remain": 60, "k_toner_remain": 50})";
const Lines kMonoMarkers = {"ATTR: marker-colors=#000000", "ATTR: marker-high-levels=100",
    "ATTR: marker-low-levels=5", "ATTR: marker-types=toner", R"(ATTR: marker-names='"Black"')",
    "ATTR: marker-levels=50"};
const char kUsbURI[] = "usb://Kelmar/KP-3100DN?serial=KX0001";

class CommandLoopTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        qmc::test::writeFile(dir / "product.cfg", R"({"printer_info": [
            {"device_name": "KP-3100DN", "color_type": "K", "dynamic_oid": "1.3.6.1.4.1.99999.10.4.2"},
            {"device_name": "KC-3200CDW", "color_type": "CMYK"}]})");
        writePPD("MFG:Kelmar;MDL:orvane KP-3100DN series;CMD:PJL;");
        env["PPD"] = dir / "queue.ppd";
        env["LANG"] = "en_US.UTF-8";
        deviceURI = kUsbURI;
        settingsJson = R"({"CommandFilterSnmp": {"v2cCommunity": "c0mmunity", "v3AuthPassphrase": "auth_Phrase_0123456789",
            "v3PrivPassphrase": "priv_Phrase_0123456789"}})";
    }

    void writePPD(const std::string &deviceID) { qmc::test::writeFile(dir / "queue.ppd", test::ppdText(deviceID)); }

    // Runs the filter over `commands` with seven arguments.
    FilterRun run(const std::string &commands)
    {
        qmc::test::writeFile(dir / "commands", commands);
        return runArgs({"commandtoqm", "7", "lp", "title", "1", "", dir / "commands"});
    }
    FilterRun runArgs(const std::vector<std::string> &args)
    {
        FilterContext context;
        context.environment = [this](const char *name) -> std::optional<std::string> {
            auto it = env.find(name);
            return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        context.deviceURI = [this] { return deviceURI; };
        context.pause = [this] { ++pauses; };
        context.answerWait = wait;
        context.paths = {dir / "product.cfg", dir.path(), dir / "commandtoqm.log"};
        context.settings = std::make_shared<const platform::Settings>(platform::Settings::fromJson(settingsJson));
        context.requests = printer;
        context.output = output;
        context.argv0 = args.empty() ? "" : args[0];
        return runCommandFilter(args, context);
    }
    Lines lines() const { return output->lines(); }

    TempDir dir;
    std::map<std::string, std::string> env;
    std::optional<std::string> deviceURI;
    std::string settingsJson;
    std::chrono::milliseconds wait {10000};
    int pauses = 0;
    std::shared_ptr<FakePrinter> printer = std::make_shared<FakePrinter>();
    std::shared_ptr<CapturedOutput> output = std::make_shared<CapturedOutput>();
};

Lines join(std::initializer_list<Lines> parts)
{
    Lines all;
    for (const Lines &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

} // namespace

TEST_F(CommandLoopTest, ArgumentCountsOtherThanSixOrSeven)
{
    for (size_t count : {0u, 1u, 5u, 8u}) {
        SCOPED_TRACE(count);
        FilterRun r = runArgs(Lines(count, "x"));
        EXPECT_EQ(r.exitStatus, 1);
    }
    EXPECT_EQ(lines(), Lines {});
}

TEST_F(CommandLoopTest, CommandFileThatCannotBeOpened)
{
    FilterRun r = runArgs({"commandtoqm", "7", "lp", "title", "1", "", dir / "no-such-file"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(lines(), (Lines {"ERROR: Unable to open command file - : No such file or directory"}));
}

TEST_F(CommandLoopTest, CommandFilesWithoutReports)
{
    const struct
    {
        const char *name;
        std::string commands;
        int status;
        Lines lines;
    } cases[] = {
        {"empty", "", 0, {}},
        {"comments and blank lines only", "#CUPS-COMMAND\n\n   \n# ReportLevels\n", 0, {}},
        {"unsupported commands", "#CUPS-COMMAND\nAutoConfigure\nprintselftestpage now\n", 0,
            {"WARNING: Unsupport printer command (AutoConfigure).",
                "WARNING: Unsupport printer command (PrintSelfTestPage)."}},
        {"an invalid command is remembered to the end", "Clean\nAutoConfigure\n", 1,
            {"ERROR: Invalid printer commandtoqm \"Clean\".", "WARNING: Unsupport printer command (AutoConfigure)."}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        output = std::make_shared<CapturedOutput>();
        FilterRun r = run(c.commands);
        EXPECT_EQ(r.exitStatus, c.status);
        EXPECT_EQ(lines(), c.lines);
    }
    EXPECT_TRUE(printer->requests().empty());
    EXPECT_EQ(pauses, 0);
}

TEST_F(CommandLoopTest, LowerCaseReportLevelsOverUSB)
{
    printer->answerWith({FakePrinter::json(kStatus)});
    FilterRun r = run("reportlevels\n");
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_FALSE(r.answersPending);
    EXPECT_EQ(lines(), kMonoMarkers);
    EXPECT_EQ(pauses, 1);
    ASSERT_EQ(printer->requests().size(), 1u);
    EXPECT_EQ(printer->requests()[0].road, "usb");
    EXPECT_EQ(printer->requests()[0].target, kUsbURI);
    // The framework is set up for the request with the filter's paths.
    ASSERT_EQ(printer->setUps().size(), 1u);
    EXPECT_EQ(printer->setUps()[0].productCfg, dir / "product.cfg");
}

TEST_F(CommandLoopTest, WarningsInvalidCommandsAndMarkersKeepTheirOrder)
{
    printer->answerWith({FakePrinter::json(kStatus)});
    FilterRun r = run("#CUPS-COMMAND\nAutoConfigure\nFeed\nReportLevels\n");
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(lines(),
        join({{"WARNING: Unsupport printer command (AutoConfigure).", "ERROR: Invalid printer commandtoqm \"Feed\"."},
            kMonoMarkers}));
}

TEST_F(CommandLoopTest, ReportStoppedBeforeItsRequestEndsTheFilterWithZero)
{
    env.erase("PPD");
    FilterRun r = run("Feed\nReportLevels\nAutoConfigure\nFeed\n");
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(lines(), (Lines {"ERROR: Invalid printer commandtoqm \"Feed\".", "ERROR: PPD环境变量未设置"}));
}

TEST_F(CommandLoopTest, SetUpFailuresStopTheReport)
{
    const struct
    {
        const char *name;
        std::function<void(CommandLoopTest &)> arrange;
        Lines lines;
    } cases[] = {
        {"PPD that does not open", [](CommandLoopTest &t) { t.env["PPD"] = t.dir / "none.ppd"; },
            {"ERROR: 无法打开PPD文件: " + (dir / "none.ppd")}},
        {"PPD without a device id", [](CommandLoopTest &t) { t.writePPD("-"); },
            {"ERROR: 在PPD文件中找不到1284DeviceID属性"}},
        {"blank device id", [](CommandLoopTest &t) { t.writePPD("  "); }, {"ERROR: 设备ID为空或无效"}},
        {"device id without a model", [](CommandLoopTest &t) { t.writePPD("MFG:Kelmar;CMD:PJL;"); },
            {"ERROR: 无法从设备ID解析打印机型号"}},
        {"model not configured", [](CommandLoopTest &t) { t.writePPD("MDL:orvane KP-9999 series;"); },
            {"ERROR: 无法获取打印机配置信息，型号: KP-9999"}},
        {"no configuration file", [](CommandLoopTest &t) { std::remove((t.dir / "product.cfg").c_str()); },
            {"ERROR: 无法获取打印机配置信息，型号: KP-3100DN"}},
        {"no device URI", [](CommandLoopTest &t) { t.deviceURI.reset(); },
            {"ERROR: cupsBackendDeviceURI调用失败，argv[0]: commandtoqm", "ERROR: 无法获取设备URI，请检查打印机连接状态"}},
        {"blank device URI", [](CommandLoopTest &t) { t.deviceURI = " "; }, {"ERROR: 设备URI转换失败，原始URI:  "}},
        {"network URI without a host", [](CommandLoopTest &t) { t.deviceURI = "socket:///dev/null"; },
            {"ERROR: 无法从URI解析主机名: socket:///dev/null"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        output = std::make_shared<CapturedOutput>();
        c.arrange(*this);
        FilterRun r = run("ReportLevels\nFeed\n");
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(lines(), c.lines);
    }
    EXPECT_TRUE(printer->requests().empty());
}

TEST_F(CommandLoopTest, AnswersOfThePrinter)
{
    const std::string notUtf8 = "\xff\xfe";
    const qmc::QMCError timeout {"Timeout", 23};
    const struct
    {
        const char *name;
        const char *uri;
        FakePrinter::Answer answer;
        Lines lines;
    } cases[] = {
        {"USB error", kUsbURI, {{}, timeout},
            {"ERROR: USB获取打印机信息失败 - 错误码: 23, 描述: The operation couldn’t be completed. (Timeout error 23.)"}},
        {"network error with its own text", "socket://192.0.2.7:9100",
            {{}, qmc::QMCError {"POSIX", 111, "Connection refused"}},
            {"ERROR: 网络获取打印机信息失败 - 错误码: 111, 描述: Connection refused"}},
        {"USB answer that is not text", kUsbURI, {qmc::Bytes(notUtf8.begin(), notUtf8.end()), std::nullopt},
            {"ERROR: USB数据转换为字符串失败"}},
        {"network answer that is not text", "socket://192.0.2.7",
            {qmc::Bytes(notUtf8.begin(), notUtf8.end()), std::nullopt}, {"ERROR: 网络数据转换为字符串失败"}},
        {"raw bytes the framework could not decode", kUsbURI, {qmc::Bytes(392, 0), std::nullopt},
            {"NSData 转 NSDictionary 失败", "ERROR: USB数据处理失败，返回值: 0"}},
        {"JSON that is not an object", "socket://192.0.2.7", FakePrinter::json("[50]"),
            {"NSData 转 NSDictionary 失败", "ERROR: 网络数据处理失败，返回值: 0"}},
        {"nothing at all over USB", kUsbURI, {}, {"ERROR: USB返回数据为空"}},
        {"nothing at all over the network", "socket://192.0.2.7", {}, {"ERROR: 网络返回数据为空"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        output = std::make_shared<CapturedOutput>();
        deviceURI = c.uri;
        printer->answerWith({c.answer});
        FilterRun r = run("ReportLevels\n");
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_FALSE(r.answersPending);
        EXPECT_EQ(lines(), c.lines);
    }
}

TEST_F(CommandLoopTest, NetworkRequestCarriesTheFilterSettings)
{
    writePPD("MFG:Kelmar;MDL:orvane KC-3200CDW series;");
    deviceURI = "socket://[2001:db8::7]:9100";
    printer->answerWith({FakePrinter::json(kStatus)});
    FilterRun r = run("ReportLevels\n");
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(lines().back(), "ATTR: marker-levels=80,70,60,50");
    ASSERT_EQ(printer->requests().size(), 1u);
    const auto seen = printer->requests()[0];
    EXPECT_EQ(seen.road, "net");
    EXPECT_EQ(seen.target, "2001:db8::7");
    EXPECT_EQ(seen.model, "KC-3200CDW");
    EXPECT_EQ(seen.OID, "1.3.6.1.4.1.99999.10.4.2"); // the default: the entry names none
    ASSERT_TRUE(seen.snmp);
    EXPECT_EQ(seen.snmp->version(), 7u);
    EXPECT_EQ(seen.snmp->v1Community(), "public");
    EXPECT_EQ(seen.snmp->v2cCommunity(), "c0mmunity");
    EXPECT_EQ(seen.snmp->userName(), "Snmpv3_user");
    EXPECT_EQ(seen.snmp->authKey(), "auth_Phrase_0123456789");
    EXPECT_EQ(seen.snmp->privKey(), "priv_Phrase_0123456789");
    EXPECT_EQ(seen.snmp->authProtocol(), 0u);
    EXPECT_EQ(seen.snmp->privProtocol(), 0u);
}

TEST_F(CommandLoopTest, SnmpSecretsNotSetLeaveTheirVersionsOutAndAreNamedNotShown)
{
    const struct
    {
        const char *name;
        std::string settings;
        uint64_t version;
        Lines warnings;
    } cases[] = {
        {"none", "{}", 1,
            {"WARNING: SNMPv2c not used: the setting CommandFilterSnmp.v2cCommunity is not set",
                "WARNING: SNMPv3 not used: the settings CommandFilterSnmp.v3AuthPassphrase and "
                "CommandFilterSnmp.v3PrivPassphrase are not both set"}},
        {"community only", R"({"CommandFilterSnmp": {"v2cCommunity": "c0mmunity", "v3AuthPassphrase": "only_auth"}})", 3,
            {"WARNING: SNMPv3 not used: the settings CommandFilterSnmp.v3AuthPassphrase and "
             "CommandFilterSnmp.v3PrivPassphrase are not both set"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        output = std::make_shared<CapturedOutput>();
        printer = std::make_shared<FakePrinter>();
        settingsJson = c.settings;
        deviceURI = "socket://192.0.2.7";
        printer->answerWith({FakePrinter::json(kStatus)});
        run("ReportLevels\n");
        EXPECT_EQ(lines(), join({c.warnings, kMonoMarkers}));
        ASSERT_EQ(printer->requests().size(), 1u);
        EXPECT_EQ(printer->requests()[0].snmp->version(), c.version);
    }
}

TEST_F(CommandLoopTest, LanguageOfTheNames)
{
    const struct
    {
        std::map<std::string, std::string> env;
        Lines first;
        const char *names;
    } cases[] = {
        {{{"LANG", "de_DE.UTF-8"}}, {}, R"('"Schwarz"')"},
        {{{"APPLE_LANGUAGE", "zh-Hant"}, {"LANG", "de_DE.UTF-8"}}, {}, R"('"黑色"')"},
        {{{"LANG", "C"}}, {}, R"('"黑色"')"},
        {{}, {"WARNING: 未找到语言环境变量，使用默认语言"}, R"('"黑色"')"},
        {{{"LANG", ""}}, {"ERROR: 语言字符串转换失败，使用默认英语"}, R"('"Black"')"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.names);
        output = std::make_shared<CapturedOutput>();
        const std::string ppd = env["PPD"];
        env = c.env;
        env["PPD"] = ppd;
        printer->answerWith({FakePrinter::json(kStatus)});
        run("ReportLevels\n");
        Lines all = lines();
        ASSERT_EQ(all.size(), c.first.size() + 6);
        EXPECT_EQ(Lines(all.begin(), all.begin() + static_cast<long>(c.first.size())), c.first);
        EXPECT_EQ(all[c.first.size() + 4], std::string("ATTR: marker-names=") + c.names);
    }
}

TEST_F(CommandLoopTest, NoAnswerWithinTheWait)
{
    wait = std::chrono::milliseconds(50);
    // The first request is never answered in time, the second is.
    printer->answerWith({{{}, std::nullopt, true}, FakePrinter::json(kStatus)});
    FilterRun r = run("ReportLevels\nReportLevels\nFeed\n");
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_TRUE(r.answersPending);
    EXPECT_EQ(lines(),
        join({{"ERROR: 异步操作超时（10秒），可能打印机无响应", "ERROR: 请检查打印机连接状态和网络设置"}, kMonoMarkers,
            {"ERROR: Invalid printer commandtoqm \"Feed\"."}}));
    EXPECT_EQ(pauses, 2);

    // The late answer still writes its lines; it wakes no later wait.
    printer->answerLate({{}, qmc::QMCError {"Timeout", 23}});
    EXPECT_EQ(lines().back(),
        "ERROR: USB获取打印机信息失败 - 错误码: 23, 描述: The operation couldn’t be completed. (Timeout error 23.)");
}
