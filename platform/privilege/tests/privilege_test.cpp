#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "platform/privilege/privilege.h"
#include "testenv/peer.h"
#include "testenv/pkexec_standin.h"
#include "testenv/temp_dir.h"

namespace {

using platform::privilege::AdminResult;
using platform::privilege::kNoAuthenticationAgent;
using platform::privilege::kNotAuthorised;
using platform::privilege::kUserCancelled;
using platform::privilege::pkexecPrivilege;
using platform::privilege::systemPrivilege;

// As root (tests and CI run so) the program runs directly: its status is
// the error number, as a failed administrator script reports it.
TEST(Privilege, RunsDirectlyAsRoot)
{
    KELMAR_REQUIRE_PEER(::geteuid() == 0, "needs root: as another user pkexec would ask for a password");
    struct Case
    {
        std::vector<std::string> argv;
        bool ok;
        int errorNumber;
        std::string output, message;
    };
    const Case cases[] = {
        {{"/bin/sh", "-c", "echo done"}, true, 0, "done\n", ""},
        {{"/bin/sh", "-c", "echo no >&2; exit 5"}, false, 5, "", "no\n"},
        {{"/usr/bin/printf", "%s", "a'b c"}, true, 0, "a'b c", ""},
        {{"relative/program"}, false, -1, "", "the program must be named by an absolute path"},
        {{"/nonexistent/install.sh"}, false, -1, "", "could not start the program"},
    };
    for (const auto &c : cases) {
        auto r = systemPrivilege()->runAsAdministrator(c.argv);
        EXPECT_EQ(r.ok, c.ok) << c.argv[0];
        EXPECT_EQ(r.errorNumber, c.errorNumber) << c.argv[0];
        EXPECT_EQ(r.output, c.output) << c.argv[0];
        EXPECT_EQ(r.message, c.message) << c.argv[0];
    }
}

// Through pkexec (a stand-in that records its arguments and how it was
// started, then dismisses, refuses, finds no agent or runs the command as
// pkexec would): pkexec runs the program itself, in a session of its own
// with nothing on its input, and its own answers become the three refusals.
TEST(Privilege, ThroughPkexec)
{
    kelmar::testenv::TempDir dir;
    auto standIn = [&dir](const std::string &name, const std::string &body) {
        const std::string path = dir / name;
        std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (dir / "args") << "'\n"
                            << "stat=$(cat /proc/$$/stat); rest=${stat##*) }\n"
                            << "echo \"$(echo \"$rest\" | cut -d' ' -f4) $$ $(echo \"$rest\" | cut -d' ' -f5) "
                            << "$(readlink /proc/$$/fd/0)\" > '" << (dir / "how") << "'\n"
                            << body << "\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    };
    const std::string dismisses
        = standIn("dismiss", "echo 'Error executing command as another user: Request dismissed' >&2; exit 126");
    const std::string refuses = standIn("refuse",
        "printf 'Error executing command as another user: Not authorized\\n\\nThis incident has been reported.\\n' "
        ">&2; "
        "exit 127");
    const std::string noAgent = standIn(
        "no-agent", "echo 'Error executing command as another user: No authentication agent found.' >&2; exit 127");
    const std::string grants = standIn("grant", "shift; exec \"$@\"");
    const std::string script = dir / "step.sh";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done\n[ -z \"$FAIL\" ] || exit 3\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    struct Case
    {
        const char *name;
        std::string pkexec;
        std::vector<std::string> argv;
        AdminResult expected;
    };
    const Case cases[] = {
        {"prompt dismissed", dismisses, {script}, {false, kUserCancelled, "the user cancelled", ""}},
        {"not authorised", refuses, {script},
            {false, kNotAuthorised,
                "Error executing command as another user: Not authorized\n\nThis incident has been reported.\n", ""}},
        {"no authentication agent", noAgent, {script},
            {false, kNoAuthenticationAgent, "Error executing command as another user: No authentication agent found.\n",
                ""}},
        {"program succeeds", grants, {script, "a'b c\nd", ""}, {true, 0, "", "a'b c\nd||"}},
        {"program fails", grants, {"/bin/sh", "-c", "echo no >&2; exit 5"}, {false, 5, "no\n", ""}},
        {"relative program", grants, {"step.sh"}, {false, -1, "the program must be named by an absolute path", ""}},
    };
    for (const auto &c : cases) {
        std::filesystem::remove(dir / "args");
        std::filesystem::remove(dir / "how");
        const AdminResult r = pkexecPrivilege(c.pkexec)->runAsAdministrator(c.argv);
        EXPECT_EQ(r.ok, c.expected.ok) << c.name;
        EXPECT_EQ(r.errorNumber, c.expected.errorNumber) << c.name;
        EXPECT_EQ(r.message, c.expected.message) << c.name;
        EXPECT_EQ(r.output, c.expected.output) << c.name;
        if (c.argv[0][0] != '/')
            continue;
        // pkexec, without its text agent, gets the program itself (no shell
        // in between) and its words each whole.
        std::string expected = "--disable-internal-agent\n";
        for (const auto &a : c.argv)
            expected += a + "\n";
        EXPECT_EQ(kelmar::testenv::readFile(dir / "args"), expected) << c.name;
        // A session of its own (its id is pkexec's pid), no terminal, input from /dev/null.
        std::istringstream how(kelmar::testenv::readFile(dir / "how"));
        std::string session, pid, tty, input;
        how >> session >> pid >> tty >> input;
        EXPECT_EQ(session, pid) << c.name;
        EXPECT_EQ(tty, "0") << c.name;
        EXPECT_EQ(input, "/dev/null") << c.name;
    }
}

// A prompt nobody answers ends when its window closes (the stop): the run
// comes back cancelled, and nothing of the program ran.
TEST(Privilege, StopEndsAWaitingPrompt)
{
    kelmar::testenv::TempDir dir;
    const std::string pkexec = dir / "pkexec", waiting = dir / "waiting", ran = dir / "ran";
    std::ofstream(pkexec) << "#!/bin/sh\n: > '" << waiting << "'\nsleep 30\nshift; exec \"$@\"\n";
    std::filesystem::permissions(pkexec, std::filesystem::perms::owner_all);
    auto stop = std::make_shared<platform::system::RunStop>();
    std::future<AdminResult> run = std::async(std::launch::async, [&] {
        return pkexecPrivilege(pkexec)->runAsAdministrator({"/bin/sh", "-c", ": > '" + ran + "'"}, stop);
    });
    for (int i = 0; i < 2000 && !std::filesystem::exists(waiting); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(waiting));
    stop->request();
    ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const AdminResult r = run.get();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errorNumber, kUserCancelled);
    EXPECT_FALSE(std::filesystem::exists(ran));
}

// Through the set-user-ID stand-in pkexec, as a user: a prompt left
// unanswered is ended by the stop (the window closed), while a program that
// already runs as root is not: it goes on to its end, its result kept.
TEST(Privilege, StopEndsThePromptNeverTheProgramRunningAsRoot)
{
    KELMAR_REQUIRE_PEER(::geteuid() == 0, "needs root (the stand-in is set-user-ID root; the caller becomes nobody)");
    kelmar::testenv::TempDir dir;
    ::chmod(dir.path().c_str(), 0777);
    const std::string pkexec = dir / "pkexec", log = dir / "calls", started = dir / "started";
    for (const char *answer : {"wait", "grant"}) {
        SCOPED_TRACE(answer);
        std::filesystem::remove(started);
        std::filesystem::remove(log);
        ASSERT_TRUE(kelmar::testenv::installPkexecStandIn(pkexec, answer, log));
        // A child that is nobody: it runs the program through the stand-in,
        // and ends the run once the program (or the prompt) has begun.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(10);
            auto stop = std::make_shared<platform::system::RunStop>();
            std::future<AdminResult> run = std::async(std::launch::async, [&] {
                return pkexecPrivilege(pkexec)->runAsAdministrator(
                    {"/bin/sh", "-c", ": > '" + started + "'; sleep 1; id -u"}, stop);
            });
            // The window closes once the prompt waits (the stand-in noted
            // the call), or once the granted program runs.
            const std::string until = std::string(answer) == "grant" ? started : log;
            for (int i = 0; i < 2000 && !std::filesystem::exists(until); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            stop->request();
            if (run.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
                ::_exit(11);
            const AdminResult r = run.get();
            if (std::string(answer) == "wait")
                ::_exit(r.errorNumber == kUserCancelled ? 0 : 12);
            ::_exit(r.ok && r.output == "0\n" ? 0 : 13);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

// The way to rights follows the user a process runs as: root runs the
// program itself and never asks pkexec; any other user asks it once per run.
TEST(Privilege, ByUser)
{
    kelmar::testenv::TempDir dir;
    const std::string pkexec = dir / "pkexec";
    std::ofstream(pkexec) << "#!/bin/sh\necho asked >> '" << (dir / "asked") << "'\nshift; exec \"$@\"\n";
    std::filesystem::permissions(pkexec, std::filesystem::perms::owner_all);
    struct Case
    {
        const char *name;
        unsigned euid;
        std::string pkexec;
        AdminResult expected;
        std::string asked;
    };
    const Case cases[] = {
        {"root", 0, pkexec, {true, 0, "", "done\n"}, ""},
        {"root without pkexec", 0, "", {true, 0, "", "done\n"}, ""},
        {"a user", 1000, pkexec, {true, 0, "", "done\n"}, "asked\n"},
        {"a user without pkexec", 1000, "",
            {false, kNoAuthenticationAgent,
                "/usr/bin/pkexec is not installed: administrator rights cannot be asked for", ""},
            ""},
    };
    for (const auto &c : cases) {
        std::filesystem::remove(dir / "asked");
        const AdminResult r
            = platform::privilege::privilegeFor(c.euid, c.pkexec)->runAsAdministrator({"/bin/sh", "-c", "echo done"});
        EXPECT_EQ(r.ok, c.expected.ok) << c.name;
        EXPECT_EQ(r.errorNumber, c.expected.errorNumber) << c.name;
        EXPECT_EQ(r.message, c.expected.message) << c.name;
        EXPECT_EQ(r.output, c.expected.output) << c.name;
        EXPECT_EQ(kelmar::testenv::readFile(dir / "asked"), c.asked) << c.name;
    }
}

} // namespace
