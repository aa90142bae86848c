// The peers of the tests of administrator rights: a private cupsd under
// Debian's administration policy refuses a user outside its SystemGroup what
// it lets root do, and the stand-in pkexec answers as pkexec does.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/system/process.h"
#include "testenv/peer.h"
#include "testenv/pkexec_standin.h"
#include "testenv/private_cupsd.h"
#include "testenv/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kelmar::testenv::readFile;

// The user `nobody` (and its group), no other group.
constexpr const char *kAsNobody[] = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};

std::vector<std::string> asNobody(std::vector<std::string> argv)
{
    std::vector<std::string> all(std::begin(kAsNobody), std::end(kAsNobody));
    all.insert(all.end(), argv.begin(), argv.end());
    return all;
}

// Adding a queue is for root (and the SystemGroup) under Debian's policy;
// a user outside it is refused, also with no terminal to ask a password
// on. Under the permissive policy anyone may. Listing and printing stay open.
TEST(AdminPeers, DebianPolicyRefusesUsersOutsideTheSystemGroup)
{
    KELMAR_REQUIRE_PEER(::geteuid() == 0, "needs root (a user's client is started with setpriv)");
    KELMAR_REQUIRE_PEER(fs::exists("/usr/bin/setpriv"), "setpriv (util-linux) is not installed");
    for (const bool debian : {true, false}) {
        SCOPED_TRACE(debian ? "Debian's policy" : "everything allowed");
        kelmar::testenv::CupsdOptions options;
        options.debianAdminPolicy = debian;
        options.standInBackends = {"socket"};
        kelmar::testenv::PrivateCupsd cupsd(options);
        KELMAR_REQUIRE_PEER(cupsd.running(), "a private cupsd could not be started");
        const std::string ppd = cupsd.writePpd("Kelmar KP-3100DN");
        ::chmod(ppd.c_str(), 0644);
        EXPECT_TRUE(cupsd.addQueue("ByRoot", "socket://127.0.0.1:9", ppd));

        platform::system::RunOptions options2;
        options2.setEnv = cupsd.clientEnvironment();
        options2.newSession = true;
        const auto byUser = platform::system::runProgram(
            asNobody({"/usr/sbin/lpadmin", "-p", "ByUser", "-E", "-v", "socket://127.0.0.1:9", "-P", ppd}), options2);
        EXPECT_EQ(byUser.succeeded(), !debian) << byUser.err;
        if (debian) {
            EXPECT_NE(byUser.err.find("lpadmin:"), std::string::npos) << byUser.err;
        }
        const auto listed = platform::system::runProgram(asNobody({"/usr/bin/lpstat", "-e"}), options2);
        EXPECT_TRUE(listed.succeeded()) << listed.err;
        EXPECT_NE(listed.out.find("ByRoot"), std::string::npos);
        kelmar::testenv::TempDir files;
        ::chmod(files.path().c_str(), 0755);
        const std::string page = files / "page.ps";
        std::ofstream(page) << "%!PS\nshowpage\n";
        ::chmod(page.c_str(), 0644);
        const auto printed = platform::system::runProgram(
            asNobody({"/usr/bin/lp", "-d", "ByRoot", "-o", "document-format=application/postscript", page}), options2);
        EXPECT_TRUE(printed.succeeded()) << printed.err;
    }
}

// The stand-in pkexec, started by a user: it records the call and answers
// as pkexec does, or runs the program as root with pkexec's clean
// environment.
TEST(AdminPeers, StandInPkexecAnswersAsPkexec)
{
    KELMAR_REQUIRE_PEER(::geteuid() == 0, "needs root (the stand-in is set-user-ID root)");
    KELMAR_REQUIRE_PEER(fs::exists("/usr/bin/setpriv"), "setpriv (util-linux) is not installed");
    kelmar::testenv::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string pkexec = dir / "pkexec", log = dir / "calls";
    struct Case
    {
        const char *answer;
        int status;
        std::string out, err;
    };
    const Case cases[] = {
        {"grant", 0, "0\n", ""},
        {"dismiss", 126, "", "Error executing command as another user: Request dismissed\n"},
        {"refuse", 127, "", "Error executing command as another user: Not authorized\n"},
        {"no-agent", 127, "", "Error executing command as another user: No authentication agent found.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer);
        ASSERT_TRUE(kelmar::testenv::installPkexecStandIn(pkexec, c.answer, log));
        platform::system::RunOptions options;
        options.newSession = true;
        const auto run = platform::system::runProgram(
            asNobody({pkexec, "--disable-internal-agent", "/usr/bin/id", "-u"}), options);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err.substr(0, c.err.size()), c.err);
    }
    const auto calls = kelmar::testenv::pkexecCalls(log);
    ASSERT_EQ(calls.size(), std::size(cases));
    EXPECT_EQ(calls[0].at("uid"), "65534");
    EXPECT_EQ(calls[0].at("session-leader"), "yes");
    EXPECT_EQ(calls[0].at("tty"), "0");
    EXPECT_EQ(calls[0].at("stdin"), "/dev/null");
    EXPECT_EQ(calls[0].at("internal-agent"), "off");
    EXPECT_EQ(calls[0].at("args"), "/usr/bin/id\n-u\n");

    // The program gets pkexec's environment, nothing else of the caller's.
    ASSERT_TRUE(kelmar::testenv::installPkexecStandIn(pkexec, "grant", log));
    platform::system::RunOptions options;
    options.setEnv = {{"CUPS_SERVER", "/elsewhere"}, {"LANG", "C.UTF-8"}};
    const auto env = platform::system::runProgram(asNobody({pkexec, "/usr/bin/env"}), options);
    EXPECT_NE(env.out.find("PKEXEC_UID=65534\n"), std::string::npos) << env.out;
    EXPECT_NE(env.out.find("USER=root\n"), std::string::npos) << env.out;
    EXPECT_NE(env.out.find("LANG=C.UTF-8\n"), std::string::npos) << env.out;
    EXPECT_EQ(env.out.find("CUPS_SERVER"), std::string::npos) << env.out;
}

} // namespace
