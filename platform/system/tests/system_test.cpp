#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>

#include "platform/system/process.h"
#include "platform/system/system.h"
#include "testenv/temp_dir.h"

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
        {"environment set", {"/usr/bin/printenv", "KELMAR_T"}, withEnv({{"KELMAR_T", "v w"}}), true, 0, "v w\n", ""},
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

// A program that could ask for a password on our terminal leads a session of
// its own (no controlling terminal) when told to; otherwise only a group.
TEST(SystemProcess, NewSessionLeavesTheTerminalBehind)
{
    for (const bool newSession : {false, true}) {
        RunOptions options;
        options.newSession = newSession;
        RunResult r = runProgram({"/bin/cat", "/proc/self/stat"}, options);
        ASSERT_TRUE(r.succeeded()) << r.err;
        std::istringstream fields(r.out.substr(r.out.rfind(')') + 2));
        std::string state, parent, group, session;
        fields >> state >> parent >> group >> session;
        const std::string pid = r.out.substr(0, r.out.find(' '));
        EXPECT_EQ(group, pid) << newSession;
        EXPECT_EQ(session == pid, newSession) << newSession;
    }
}

TEST(SystemProcess, FindsProgramsOnThePath)
{
    EXPECT_EQ(findProgram("sh").value_or("").back(), 'h');
    EXPECT_EQ(findProgram("sh")->front(), '/');
    EXPECT_FALSE(findProgram("no-such-program-kelmar"));
    EXPECT_FALSE(findProgram("bin/sh"));
    EXPECT_FALSE(findProgram(""));
}

// PATH names only a folder of stand-in programs while it lives.
class StandInPath
{
public:
    explicit StandInPath(const std::string &dir)
        : saved_(std::getenv("PATH") ? std::getenv("PATH") : "")
    {
        ::setenv("PATH", dir.c_str(), 1);
    }
    ~StandInPath() { ::setenv("PATH", saved_.c_str(), 1); }

private:
    std::string saved_;
};

// Settings windows, helper applications and opened files stay open: the call
// returns at once, and the program goes on in a session of its own with no
// pipe of ours, never ended by us.
TEST(SystemOpening, ProgramsThatOpenWindowsStayOpen)
{
    kelmar::testenv::TempDir dir;
    auto sys = linuxSystem();
    struct Case
    {
        const char *name;
        std::function<Outcome()> call;
        std::string started; // the stand-in and its arguments
    };
    const Case cases[] = {
        {"a file", [&] { return sys->open("/srv/report.pdf"); }, "xdg-open /srv/report.pdf"},
        {"printer settings", [&] { return sys->openSettings(SettingsPane::Printers); },
            "gnome-control-center printers"},
        {"privacy settings", [&] { return sys->openSettings(SettingsPane::Privacy); }, "gnome-control-center privacy"},
        {"printer set-up", [&] { return sys->openHelper(HelperApp::AddPrinter); }, "system-config-printer "},
    };
    int index = 0;
    for (const auto &c : cases) {
        // A folder and a fifo per case: a stand-in of the case before may still
        // hold its fifo open for a moment after writing, and a reader sharing
        // that fifo would see its close as an empty line.
        const std::string folder = dir / std::to_string(index++);
        std::filesystem::create_directory(folder);
        const std::string fifo = folder + "/started";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // Each stand-in says who it is and what it got, then stays like a window.
        for (const char *name : {"xdg-open", "gnome-control-center", "system-config-printer"}) {
            const std::string path = folder + "/" + name;
            std::ofstream(path) << "#!/bin/sh\necho \"$$ $(/usr/bin/readlink /proc/$$/fd/1) " << name << " $*\" > '"
                                << fifo << "'\nexec /bin/sleep 600\n";
            std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        }
        StandInPath path(folder);
        // Read on another thread: a call that waits for the program must not
        // keep the stand-in from starting.
        auto line = std::async(std::launch::async, [&fifo] {
            std::ifstream in(fifo);
            std::string text;
            std::getline(in, text);
            return text;
        });
        const Outcome outcome = c.call();
        const std::string said = line.get();
        // "<pid> <its standard output> <name and arguments>"
        const pid_t pid = static_cast<pid_t>(std::atoi(said.c_str()));
        ASSERT_GT(pid, 1) << c.name;
        const auto outputAt = said.find(' ') + 1, startedAt = said.find(' ', outputAt) + 1;
        EXPECT_EQ(said.substr(outputAt, startedAt - outputAt - 1), "/dev/null") << c.name;
        EXPECT_EQ(said.substr(startedAt), c.started) << c.name;
        EXPECT_TRUE(outcome.ok) << c.name << ": " << outcome.message;
        EXPECT_EQ(::kill(pid, 0), 0) << c.name << ": the program was ended";
        EXPECT_NE(::getsid(pid), ::getsid(0)) << c.name;
        ::kill(pid, SIGKILL);
    }

    // Nothing to start: a clear failure, at once.
    StandInPath empty(dir.path());
    const Outcome missing = sys->open("/srv/report.pdf");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.message, "no program found for xdg-open");
    std::string error;
    EXPECT_FALSE(startDetached({dir / "no-such-program"}, &error));
    EXPECT_EQ(error, "No such file or directory");
    EXPECT_FALSE(startDetached({"relative"}, &error));
}

// A caller whose descriptors 0-2 are closed: the start's error report is not
// lost to the started program's /dev/null, so a program that cannot start is
// reported as failed, and one that can still starts.
TEST(SystemOpening, StartWithStandardDescriptorsClosed)
{
    kelmar::testenv::TempDir dir;
    const std::string missing = dir / "no-such-program";
    struct Case
    {
        const char *closed; // descriptors the caller has closed
        std::string program;
        int status; // 0 started, 1 refused with "No such file or directory"
    };
    const Case cases[] = {
        {"012", missing, 1},
        {"12", missing, 1},
        {"1", missing, 1},
        {"0", missing, 1},
        {"-", missing, 1},
        {"012", "/bin/true", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("closed ") + c.closed + ", " + c.program);
        const RunResult r = runProgram({DETACHED_START_CHILD, c.closed, c.program});
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.status, c.status) << r.err;
    }
}

// Services are restarted as this machine's service manager does it:
// systemctl where systemd runs, else Debian's invoke-rc.d, else service.
TEST(SystemServices, RestartCommandOfThisMachine)
{
    kelmar::testenv::TempDir root, bin;
    for (const char *name : {"systemctl", "invoke-rc.d", "service"}) {
        std::ofstream(bin / name) << "#!/bin/sh\n";
        std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
    }
    const char *savedRoot = std::getenv("KELMAR_ROOT");
    const std::string rootBefore = savedRoot ? savedRoot : "";
    ::setenv("KELMAR_ROOT", root.path().c_str(), 1);
    StandInPath path(bin.path());
    struct Case
    {
        const char *name;
        bool systemd;
        std::vector<std::string> missing;
        std::string service;
        std::vector<std::string> argv;
    };
    const Case cases[] = {
        {"systemd runs", true, {}, "cups", {bin / "systemctl", "restart", "--", "cups"}},
        {"no systemd", false, {}, "cups", {bin / "invoke-rc.d", "cups", "restart"}},
        {"no invoke-rc.d", false, {"invoke-rc.d"}, "cups", {bin / "service", "cups", "restart"}},
        {"nothing to restart with", false, {"invoke-rc.d", "service"}, "cups", {}},
        {"option as a name", true, {}, "--now", {}},
        {"path as a name", true, {}, "../cups", {}},
    };
    for (const auto &c : cases) {
        std::filesystem::remove_all(root / "run");
        if (c.systemd)
            std::filesystem::create_directories(root / "run/systemd/system");
        for (const auto &gone : c.missing)
            std::filesystem::remove(bin / gone);
        EXPECT_EQ(restartServiceCommand(c.service), c.argv) << c.name;
    }
    if (savedRoot)
        ::setenv("KELMAR_ROOT", rootBefore.c_str(), 1);
    else
        ::unsetenv("KELMAR_ROOT");
}

TEST(SystemProfile, PrettyNameFromOsRelease)
{
    struct Case
    {
        const char *text, *expected;
    };
    const Case cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
            "Debian GNU/Linux 12 (bookworm)"},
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
