#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/privilege/privilege.h"

namespace {

using platform::privilege::systemPrivilege;

// As root (tests and CI run so) the program runs directly: its status is
// the error number, as a failed administrator script reports it.
TEST(Privilege, RunsDirectlyAsRoot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: as another user pkexec would ask for a password";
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

} // namespace
