// The series' uninstall script run against a folder laid out as an installed
// system: what the install rules put there goes, the rest stays.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/system/process.h"
#include "testenv/temp_dir.h"

namespace {

namespace fs = std::filesystem;

void touch(const fs::path &path, const std::string &text = "")
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

TEST(UninstallScript, RemovesTheInstalledLayoutAndKeepsTheRest)
{
    kelmar::testenv::TempDir root;
    const fs::path r = root.path();
    // Installed by the packages (prefix /usr).
    const char *removed[] = {
        "etc/kelmar/product.cfg",
        "usr/bin/installer",
        "usr/bin/uninstaller",
        "usr/bin/lookout",
        "usr/bin/kelmar-printer-status",
        "usr/bin/kelmar-scan",
        "usr/bin/kelmar-ica-host",
        "usr/lib/kelmar/libQMCOM.so",
        "usr/lib/kelmar/modules/libmodule_9346.so",
        "usr/lib/kelmar/modules/9346/status.png",
        "usr/lib/kelmar/summo",
        "usr/lib/kelmar/wicket",
        "usr/lib/kelmar/foxglove-resources/x.strings",
        "usr/lib/cups/filter/commandtoqm",
        "usr/share/ppd/kelmar/Kelmar-KP3100DN.ppd",
        "usr/lib/udev/rules.d/60-kelmar.rules",
        "usr/lib/systemd/user/kelmar-wicket.service",
        "usr/lib/systemd/user/graphical-session.target.wants/kelmar-wicket.service",
        "usr/share/applications/kelmar-installer.desktop",
        "usr/share/applications/kelmar-uninstaller.desktop",
        "usr/share/applications/lookout.desktop",
        "etc/xdg/autostart/lookout-autostart.desktop",
        "tmp/kvt3190.locker",
    };
    // The running uninstaller's data, the administrator's settings, logs and
    // files of other software.
    const char *kept[] = {
        "usr/share/kelmar/resources/en.lproj/Localizable.strings",
        "etc/kelmar/settings.json",
        "var/log/kelmar/filter.log",
        "usr/lib/cups/filter/rastertopdf",
        "usr/share/ppd/other/Other.ppd",
        "usr/lib/udev/rules.d/60-other.rules",
        "usr/share/applications/other.desktop",
        "usr/bin/kelmar-other",
        "tmp/other.locker",
    };
    for (const char *f : removed)
        touch(r / f);
    for (const char *f : kept)
        touch(r / f);
    touch(r / "etc/kelmar/product.cfg",
        R"({"printer_info": [{"scaner_locker": "/tmp/kvt3190.locker"}, {"scaner_locker": "/tmp/../etc/passwd"}]})");
    touch(r / "etc/passwd", "keep");

    auto result = platform::system::runProgram(
        {"/bin/sh", KELMAR_UNINSTALL_SCRIPT, (r / "usr/share/kelmar/resources").string(), r.string()});
    EXPECT_EQ(result.status, 0) << result.err;
    for (const char *f : removed)
        EXPECT_FALSE(fs::exists(fs::symlink_status(r / f))) << f;
    for (const char *f : kept)
        EXPECT_TRUE(fs::exists(r / f)) << f;
    EXPECT_TRUE(fs::exists(r / "etc/passwd"));
    EXPECT_FALSE(fs::exists(r / "usr/lib/kelmar"));
    EXPECT_FALSE(fs::exists(r / "usr/share/ppd/kelmar"));
}

} // namespace
