#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/privilege/privilege.h"
#include "testenv/peer.h"
#include "testenv/temp_dir.h"

namespace {

using platform::privilege::AdminResult;
using platform::privilege::kNoAuthorisation;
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

// Through pkexec (a stand-in that records its arguments, then dismisses,
// refuses or runs the command as pkexec would): only pkexec's own answer
// counts as cancelled or not authorised, never a program that itself ends
// with 126 or 127.
TEST(Privilege, ThroughPkexec)
{
    kelmar::testenv::TempDir dir;
    auto standIn = [&dir](const std::string &name, const std::string &body) {
        const std::string path = dir / name;
        std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (dir / "args") << "'\n" << body << "\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    };
    const std::string dismisses
        = standIn("dismiss", "echo 'Error executing command as another user: Request dismissed' >&2; exit 126");
    const std::string refuses
        = standIn("refuse", "echo 'Error executing command as another user: Not authorized' >&2; exit 127");
    const std::string grants = standIn("grant", "exec \"$@\"");
    struct Case
    {
        const char *name;
        std::string pkexec;
        std::vector<std::string> argv;
        AdminResult expected;
    };
    const Case cases[] = {
        {"prompt dismissed", dismisses, {"/bin/sh", "-c", "echo ran"},
            {false, kUserCancelled, "the user cancelled", ""}},
        {"not authorised", refuses, {"/bin/sh", "-c", "echo ran"},
            {false, kNoAuthorisation, "Error executing command as another user: Not authorized\n", ""}},
        {"script succeeds", grants, {"/bin/sh", "-c", "echo done"}, {true, 0, "", "done\n"}},
        {"argument reaches the script whole", grants, {"/usr/bin/printf", "%s", "a'b c\nd"}, {true, 0, "", "a'b c\nd"}},
        {"script fails", grants, {"/bin/sh", "-c", "echo no >&2; exit 5"}, {false, 5, "no\n", ""}},
        {"script itself ends with 126", grants, {"/bin/sh", "-c", "echo half; exit 126"},
            {false, 126, "exit status 126", "half\n"}},
        {"script itself ends with 127", grants, {"/bin/sh", "-c", "echo gone >&2; exit 127"},
            {false, 127, "gone\n", ""}},
        {"relative program", grants, {"install.sh"}, {false, -1, "the program must be named by an absolute path", ""}},
    };
    for (const auto &c : cases) {
        std::filesystem::remove(dir / "args");
        const AdminResult r = pkexecPrivilege(c.pkexec)->runAsAdministrator(c.argv);
        EXPECT_EQ(r.ok, c.expected.ok) << c.name;
        EXPECT_EQ(r.errorNumber, c.expected.errorNumber) << c.name;
        EXPECT_EQ(r.message, c.expected.message) << c.name;
        EXPECT_EQ(r.output, c.expected.output) << c.name;
        if (c.argv[0][0] != '/')
            continue;
        // pkexec gets an absolute program and the script's words each whole, after them.
        const std::string args = kelmar::testenv::readFile(dir / "args");
        std::string tail;
        for (const auto &a : c.argv)
            tail += a + "\n";
        EXPECT_EQ(args.rfind("/bin/sh\n", 0), 0u) << c.name << ": " << args;
        EXPECT_TRUE(args.size() >= tail.size() && args.compare(args.size() - tail.size(), tail.size(), tail) == 0)
            << c.name << ": " << args;
    }
}

// The way to rights follows the user a process runs as: root runs the
// program itself and never asks pkexec; any other user asks it once per run.
TEST(Privilege, ByUser)
{
    kelmar::testenv::TempDir dir;
    const std::string pkexec = dir / "pkexec";
    std::ofstream(pkexec) << "#!/bin/sh\necho asked >> '" << (dir / "asked") << "'\nexec \"$@\"\n";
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
            {false, kNoAuthorisation, "pkexec is not installed: administrator rights cannot be asked for", ""}, ""},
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
