// The series' uninstall script hands everything to the suite's privileged
// program beside its installed place, with an empty environment and the
// arguments as they came; outside an installed suite it does nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/system/process.h"
#include "testenv/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(UninstallScript, StartsTheSuitesProgramBesideItsInstalledPlace)
{
    kelmar::testenv::TempDir prefix("uninstall-script");
    const std::string installed = prefix / "share/kelmar/resources/Projects/9346/uninstall.sh";
    fs::create_directories(fs::path(installed).parent_path());
    fs::copy_file(KELMAR_UNINSTALL_SCRIPT, installed);
    // The program stands in: it reports its arguments and environment.
    fs::create_directories(prefix / "lib/kelmar");
    std::ofstream(prefix / "lib/kelmar/kelmar-uninstall")
        << "#!/bin/sh\nprintf '[%s]' \"$@\"\necho\nenv\nexit 4\n";
    fs::permissions(prefix / "lib/kelmar/kelmar-uninstall", fs::perms(0755));
    // Reached through a link elsewhere: the folders are taken as they really are.
    kelmar::testenv::TempDir elsewhere("uninstall-link");
    fs::create_symlink(fs::path(installed).parent_path(), elsewhere / "series");

    platform::system::RunOptions options;
    options.setEnv = {{"KELMAR_ROOT", "/tmp/elsewhere"}, {"CUPS_SERVER", "/tmp/cups.sock"}};
    for (const std::string &script : {installed, elsewhere / "series/uninstall.sh"}) {
        auto run = platform::system::runProgram(
            {"/bin/sh", script, "/usr/share/kelmar/resources", "a;touch_x", "$(id)", "-x"}, options);
        EXPECT_EQ(run.status, 4) << script << ": " << run.err;
        EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "[/usr/share/kelmar/resources][a;touch_x][$(id)][-x]")
            << script;
        for (const char *variable : {"KELMAR_ROOT", "CUPS_SERVER"})
            EXPECT_EQ(run.out.find(variable), std::string::npos) << script << ": " << run.out;
    }

    auto outside = platform::system::runProgram({"/bin/sh", KELMAR_UNINSTALL_SCRIPT, "/x"});
    EXPECT_EQ(outside.status, 2);
    EXPECT_NE(outside.err.find("not in an installed suite"), std::string::npos) << outside.err;
}

} // namespace
