// kelmar-lanyard-configure run as a user runs it: what it refuses before it looks
// for a printer (status 64 and the reason), and a password line that ends in
// CRLF reaching the simulated printer without its carriage return.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "appkit/QMProductConfig.h"
#include "platform/paths/paths.h"
#include "platform/system/process.h"
#include "platform/usb/testing/sim_bus.h"
#include "testenv/hex.h"
#include "testenv/peer.h"
#include "testenv/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::system::RunResult;

// The program with `input` as its standard input, in a root and home of its
// own, the simulated bus at `bus` (none: a socket nobody listens on).
RunResult configure(const kelmar::testenv::TempDir &dir, const std::vector<std::string> &args, const std::string &input,
    const std::string &bus = "")
{
    const std::string in = dir / "input";
    std::ofstream(in, std::ios::binary | std::ios::trunc) << input;
    fs::create_directories(dir / "home");
    std::vector<std::string> argv {"/bin/sh", "-c", "f=$0; exec \"$@\" <\"$f\"", in, LANYARD_CONFIGURE};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::system::RunOptions options;
    options.limit = std::chrono::minutes(2); // only a hang reaches it
    options.setEnv = {{"KELMAR_ROOT", dir.path()}, {"HOME", dir / "home"},
        {"KELMAR_USB_SIM", bus.empty() ? dir / "no-bus.sock" : bus}};
    return platform::system::runProgram(argv, options);
}

TEST(LanyardConfigure, RefusesBadArgumentsAndFieldsWithUsageStatus)
{
    struct Case
    {
        const char *name;
        std::vector<std::string> args;
        std::string input;
        std::string message;
    };
    const std::string waitRule = "--wait takes whole seconds from 0 to 3600, not ";
    const std::string passwordRule = "the password may hold only printable ASCII characters and ¥ € £ •, at most 64";
    const std::string ssidRule = "the network name holds a control character or is not UTF-8";
    const Case cases[] = {
        {"wait not a number", {"--ssid", "Home", "--wait", "soon"}, "secret\n", waitRule + "\"soon\""},
        {"wait negative", {"--ssid", "Home", "--wait", "-5"}, "secret\n", waitRule + "\"-5\""},
        {"wait with a unit", {"--ssid", "Home", "--wait", "10s"}, "secret\n", waitRule + "\"10s\""},
        {"wait a fraction", {"--ssid", "Home", "--wait", "1.5"}, "secret\n", waitRule + "\"1.5\""},
        {"wait empty", {"--ssid", "Home", "--wait", ""}, "secret\n", waitRule + "\"\""},
        {"wait signed", {"--ssid", "Home", "--wait", "+5"}, "secret\n", waitRule + "\"+5\""},
        {"wait past an hour", {"--ssid", "Home", "--wait", "3601"}, "secret\n", waitRule + "\"3601\""},
        {"wait past every integer", {"--ssid", "Home", "--wait", "99999999999999999999999"}, "secret\n",
            waitRule + "\"99999999999999999999999\""},
        {"wait without a value", {"--ssid", "Home", "--wait"}, "secret\n", "usage: kelmar-lanyard-configure"},
        {"password with a tab", {"--ssid", "Home"}, "sec\tret\n", passwordRule},
        {"password with a letter the pages refuse", {"--ssid", "Home"}, "s\xc3\xa9same\n", passwordRule},
        {"password line with a lone carriage return inside", {"--ssid", "Home"}, "sec\rret\r\n", passwordRule},
        {"password of 32 bytes", {"--ssid", "Home"}, std::string(32, 'p') + "\n",
            "the password is longer than 31 bytes"},
        {"network name with a line feed", {"--ssid", "Home\nNet"}, "secret\n", ssidRule},
        {"network name that is not UTF-8", {"--ssid", "Home\xff"}, "secret\n", ssidRule},
        {"no network name", {}, "secret\n", "no network name"},
    };
    kelmar::testenv::TempDir dir("lanyard-configure");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = configure(dir, c.args, c.input);
        ASSERT_TRUE(r.started);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 64) << r.out << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// The password is the line without its CRLF end: the printer gets exactly
// the password's bytes and joins.
TEST(LanyardConfigure, CrlfLineEndIsNoPartOfThePassword)
{
    platform::usb::testing::SimBus bus({KELMAR_PRINTER_SIM});
    KELMAR_REQUIRE_PEER(bus.running(), "the simulated USB bus could not be started");
    kelmar::testenv::TempDir dir("lanyard-configure");
    const std::string cfg = platform::resolveIn(dir.path(), qm::QMProductConfig::kInstalledPath);
    fs::create_directories(fs::path(cfg).parent_path());
    fs::copy_file(LANYARD_RESOURCES "/product.cfg", cfg);
    const std::string transcript = dir / "printer.jsonl";
    ASSERT_NE(bus.plug("printer",
                  R"({"product": "KP-3100DW", "serial": "KW0031", "transcript": ")" + transcript
                      + R"(", "wifi": {"address": "192.168.7.31"}})"),
        0u);

    const RunResult r = configure(dir, {"--ssid", "HomeNet", "--wait", "30"}, "pass-7word\r\n", bus.socketPath());
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("address read back: 192.168.7.31"), std::string::npos) << r.out << r.err;

    // The set-Wi-Fi payload as the printer received it: the password at
    // byte 34, then zeros.
    std::string payload;
    std::ifstream lines(transcript);
    for (std::string line; std::getline(lines, line);) {
        const auto l = nlohmann::json::parse(line, nullptr, false);
        if (l.is_object() && l.value("op", "") == "acl" && l.value("cmd", 0) == 0xFF80)
            payload = l.value("payload", "");
    }
    ASSERT_EQ(payload.size(), 2u * 208) << "no set-Wi-Fi request reached the printer";
    const std::string password = kelmar::testenv::hex(std::string("pass-7word"));
    EXPECT_EQ(payload.substr(2 * 34, password.size() + 2), password + "00");
}

} // namespace
