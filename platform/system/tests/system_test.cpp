#include <gtest/gtest.h>

#include <chrono>

#include "platform/system/process.h"
#include "platform/system/system.h"

namespace {

using namespace platform::system;
using namespace std::chrono_literals;

RunOptions withEnv(std::map<std::string, std::string> env)
{
    RunOptions o;
    o.setEnv = std::move(env);
    return o;
}

RunOptions withMaxOutput(std::size_t bytes)
{
    RunOptions o;
    o.maxOutput = bytes;
    return o;
}

TEST(SystemProcess, RunsProgramsWithArgumentVectors)
{
    struct Case
    {
        const char *name;
        std::vector<std::string> argv;
        RunOptions options;
        bool started;
        int status;
        std::string out, err;
    };
    const std::string hostile = "a b'c\"d;$(touch x)`e`|f\n";
    const Case cases[] = {
        {"output and status", {"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, {}, true, 3, "out\n", "err\n"},
        {"argument reaches the program whole", {"/usr/bin/printf", "%s", hostile}, {}, true, 0, hostile, ""},
        {"environment set", {"/usr/bin/printenv", "KELMAR_T"}, withEnv({{"KELMAR_T", "v w"}}), true, 0, "v w\n",
            ""},
        {"output capped", {"/usr/bin/head", "-c", "100000", "/dev/zero"}, withMaxOutput(10), true, 0,
            std::string(10, '\0'), ""},
        {"relative path refused", {"sh", "-c", "true"}, {}, false, -1, "", ""},
        {"missing program", {"/nonexistent/program"}, {}, false, -1, "", ""},
        {"empty vector", {}, {}, false, -1, "", ""},
    };
    for (const auto &c : cases) {
        RunResult r = runProgram(c.argv, c.options);
        EXPECT_EQ(r.started, c.started) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_FALSE(r.timedOut) << c.name;
    }
}

TEST(SystemProcess, LimitEndsTheProgramAndWhatItStarted)
{
    // The child shell starts a sleeper that keeps the pipes open: both end.
    RunOptions options;
    options.limit = 200ms;
    RunResult r = runProgram({"/bin/sh", "-c", "echo begun; sleep 30 & sleep 30"}, options);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.succeeded());
    EXPECT_EQ(r.out, "begun\n");
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_EQ(describe(r), "timed out");
}

TEST(SystemProcess, FindsProgramsOnThePath)
{
    EXPECT_EQ(findProgram("sh").value_or("").back(), 'h');
    EXPECT_EQ(findProgram("sh")->front(), '/');
    EXPECT_FALSE(findProgram("no-such-program-kelmar"));
    EXPECT_FALSE(findProgram("bin/sh"));
    EXPECT_FALSE(findProgram(""));
}

TEST(SystemProfile, PrettyNameFromOsRelease)
{
    struct Case
    {
        const char *text, *expected;
    };
    const Case cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
        {"NAME=Fedora\nVERSION=\"39 (Workstation)\"\n", "Fedora 39 (Workstation)"},
        {"# comment\nPRETTY_NAME='Quoted \\\"name\\\"'\n", "Quoted \"name\""},
        {"PRETTY_NAME=\"\"\nNAME=Plain", "Plain"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(prettyNameFromOsRelease(c.text), c.expected) << c.text;
}

TEST(SystemProfile, DescribesThisMachine)
{
    const std::string profile = linuxSystem()->systemProfile();
    EXPECT_NE(profile.find("System Version: "), std::string::npos) << profile;
    EXPECT_NE(profile.find("Kernel Version: Linux "), std::string::npos) << profile;
}

} // namespace
