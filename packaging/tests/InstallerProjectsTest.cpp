// What the installer finds in the staged layout: its projects (a PPD per
// model and the product configuration), the install script it runs with
// administrator rights, and the staged installer listing every model.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/system/process.h"
#include "testenv/child_process.h"
#include "testenv/peer.h"
#include "testenv/staged_install.h"
#include "testenv/temp_dir.h"

namespace fs = std::filesystem;
using kelmar::testenv::StagedInstall;

namespace {

std::string readAll(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path &path, const std::string &text, fs::perms perms = fs::perms::owner_all)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, perms);
}

// The device names of a product configuration, in file order.
std::vector<std::string> deviceNames(const std::string &cfgText)
{
    std::vector<std::string> names;
    const auto cfg = nlohmann::json::parse(cfgText);
    for (const auto &entry : cfg.at("printer_info"))
        names.push_back(entry.at("device_name"));
    return names;
}

std::string resourcesOf(const StagedInstall &stage) { return stage.prefix() + "/share/kelmar/resources"; }

// Every file below the root with its size and change time: what a run that
// changes nothing leaves as it was.
std::map<std::string, std::string> listing(const std::string &root)
{
    std::map<std::string, std::string> out;
    for (auto &entry : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        out[entry.path().string()] = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " "
            + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    }
    return out;
}

TEST(StagedProjects, APpdPerModelAndTheConfigurationInEachSeriesProject)
{
    StagedInstall stage({"common", "cupsfilter"});
    ASSERT_TRUE(stage.ok()) << stage.error();
    const std::string installed = readAll(stage.path("/Library/Printers/Kelmar/Agents/ProductModules/product.cfg"));
    ASSERT_FALSE(installed.empty());
    const fs::path project = resourcesOf(stage) + "/Projects/9346";
    EXPECT_EQ(readAll(project / "Library/Printers/Kelmar/Agents/ProductModules/product.cfg"), installed);
    for (const auto &model : deviceNames(installed)) {
        SCOPED_TRACE(model);
        const std::string ppd = readAll(project / "PPDs" / ("Kelmar-" + model + ".ppd"));
        EXPECT_NE(ppd.find("\n*1284DeviceID: \"MFG:Kelmar;MDL:orvane " + model + " series;CMD:PJL;\"\n"),
            std::string::npos)
            << ppd;
        EXPECT_NE(ppd.find("\n*NickName: \"Kelmar " + model + "\"\n"), std::string::npos) << ppd;
        // The same PPD as CUPS's own PPD folder holds.
        EXPECT_EQ(ppd, readAll(stage.prefix() + "/share/ppd/kelmar/Kelmar-" + model + ".ppd"));
    }
}

// install.sh in a staging root: it checks the staged driver, then has udev
// and CUPS reload through the running system's service tools, here
// stand-ins that note their arguments, in a private /run that says which
// service managers run.
class InstallScript : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KELMAR_REQUIRE_PEER(geteuid() == 0, "needs root (a private /run in a mount namespace)");
        KELMAR_REQUIRE_PEER(fs::exists("/etc/init.d/cups"), "cups-daemon is not installed");
        ASSERT_TRUE(stage_.ok()) << stage_.error();
        cfg_ = dir_.path() + "/working product.cfg";
        writeFile(cfg_, readAll(stage_.path("/Library/Printers/Kelmar/Agents/ProductModules/product.cfg")),
            fs::perms::owner_read | fs::perms::owner_write);
    }

    struct Run
    {
        int status = -1;
        std::string out, err, calls;
    };
    // The script as the installer runs it; `running`: the folders of /run
    // ("systemd/system", "udev"); `stubs`: the body of each stand-in after
    // it noted its call.
    Run run(const std::vector<std::string> &running, const std::map<std::string, std::string> &stubs,
        std::vector<std::string> projects = {})
    {
        const std::string bin = dir_.path() + "/bin", calls = dir_.path() + "/calls";
        fs::remove_all(bin);
        fs::remove(calls);
        for (const char *tool : {"udevadm", "systemctl", "invoke-rc.d"}) {
            auto body = stubs.find(tool);
            writeFile(fs::path(bin) / tool,
                std::string("#!/bin/sh\necho \"") + tool + " $*\" >> '" + calls + "'\n"
                    + (body == stubs.end() ? "exit 0" : body->second) + "\n");
        }
        if (projects.empty())
            projects = {resourcesOf(stage_) + "/Projects/9346"};
        std::string folders;
        for (const auto &f : running)
            folders += " /run/" + f;
        std::vector<std::string> argv {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
            "mount -t tmpfs tmpfs /run || exit 120; mkdir -p /run" + folders + " || exit 121; PATH='" + bin
                + "':/usr/sbin:/usr/bin:/sbin:/bin exec /bin/sh \"$@\"",
            "sh", resourcesOf(stage_) + "/install.sh", resourcesOf(stage_), cfg_};
        argv.insert(argv.end(), projects.begin(), projects.end());
        auto r = platform::system::runProgram(argv);
        return {r.started ? r.status : -1, r.out, r.err, kelmar::testenv::readFile(calls)};
    }

    StagedInstall stage_ {{"common", "libs", "cupsfilter"}};
    kelmar::testenv::TempDir dir_;
    std::string cfg_;
};

TEST_F(InstallScript, ReloadsUdevAndCupsOfTheRunningSystem)
{
    const std::string udev
        = "udevadm control --reload-rules\nudevadm trigger --subsystem-match=usb --attr-match=idVendor=34fa\n";
    struct Road
    {
        const char *name;
        std::vector<std::string> running;
        std::map<std::string, std::string> stubs;
        std::string calls, said;
    };
    const Road roads[] = {
        {"systemd, CUPS running", {"systemd/system", "udev"}, {},
            udev + "systemctl is-active --quiet cups.service\nsystemctl kill --kill-who=main --signal=HUP cups.service\n",
            "CUPS: reloading"},
        {"systemd, CUPS stopped", {"systemd/system", "udev"}, {{"systemctl", "exit 3"}},
            udev + "systemctl is-active --quiet cups.service\n", "CUPS: not running, left as it is"},
        {"systemd, the reload refused", {"systemd/system", "udev"},
            {{"systemctl", "[ \"$1\" = is-active ] && exit 0; exit 1"}},
            udev + "systemctl is-active --quiet cups.service\nsystemctl kill --kill-who=main --signal=HUP cups.service\n",
            "CUPS: the reload failed"},
        {"a container: no systemd, no udev", {}, {},
            "invoke-rc.d --quiet cups status\ninvoke-rc.d cups force-reload\n", "CUPS: reloading"},
        {"no udev, CUPS stopped", {}, {{"invoke-rc.d", "exit 3"}}, "invoke-rc.d --quiet cups status\n",
            "CUPS: not running, left as it is"},
    };
    const auto before = listing(stage_.root());
    for (const auto &road : roads) {
        // Twice: the second run does what the first did.
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(std::string(road.name) + ", run " + std::to_string(round));
            const Run r = run(road.running, road.stubs);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.calls, road.calls);
            EXPECT_NE(r.out.find("install.sh: driver of " + resourcesOf(stage_) + "/Projects/9346 in place: 4 PPDs\n"),
                std::string::npos)
                << r.out;
            EXPECT_NE(r.out.find("install.sh: " + std::string(road.said) + "\n"), std::string::npos) << r.out;
        }
    }
    EXPECT_EQ(listing(stage_.root()), before) << "the script changed the installed files";
}

// A driver that is not completely installed fails the run with the reason,
// and nothing is reloaded.
TEST_F(InstallScript, RefusesADriverNotCompletelyInstalled)
{
    const std::string filter = stage_.cupsServerBin() + "/filter/commandtoqm";
    const std::string module = stage_.libDir() + "/modules/libmodule_9346.so";
    const std::string conf = stage_.path("/Library/Printers/Kelmar/Agents/ProductModules/product.cfg");
    const std::string empty = dir_.path() + "/empty project";
    fs::create_directories(empty);
    struct Case
    {
        const char *name;
        std::string moved; // a file taken away for the run
        std::vector<std::string> projects;
        std::string says;
    };
    const Case cases[] = {
        {"the CUPS filter missing", filter, {}, "names the CUPS filter commandtoqm, which is not installed"},
        {"the model module missing", module, {}, "the model module of the series 9346 (" + module + ") is not installed"},
        {"the product configuration missing", conf, {}, "the product configuration " + conf + " is not installed"},
        {"a project without PPDs", "", {empty}, "the project " + empty + " holds no PPD"},
        {"a project that is not there", "", {dir_.path() + "/gone"}, "no project folder " + dir_.path() + "/gone"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.moved.empty())
            fs::rename(c.moved, c.moved + ".away");
        const Run r = run({"systemd/system", "udev"}, {}, c.projects);
        if (!c.moved.empty())
            fs::rename(c.moved + ".away", c.moved);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("the driver is not completely installed"), std::string::npos) << r.err;
        EXPECT_EQ(r.calls, "") << "reloaded after a failed check";
    }
    // Arguments missing.
    auto r = platform::system::runProgram({"/bin/sh", resourcesOf(stage_) + "/install.sh", resourcesOf(stage_)});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("usage: install.sh"), std::string::npos) << r.err;
}

// The installed installer, started from the staged layout (offscreen, in a
// network namespace of its own), lists every model of the installed product
// configuration from its projects.
TEST(StagedInstaller, ListsEveryModelOfTheInstalledConfiguration)
{
    KELMAR_REQUIRE_PEER(geteuid() == 0, "needs root (a network namespace of its own)");
    StagedInstall stage({"common", "libs", "cupsfilter", "printing"});
    ASSERT_TRUE(stage.ok()) << stage.error();
    kelmar::testenv::TempDir home;
    fs::create_directories(home.path() + "/tmp");
    fs::permissions(home.path() + "/tmp", fs::perms::owner_all);
    const std::string logs = home.path() + "/state/kelmar/Installer/logs";
    std::vector<std::string> argv {"/usr/bin/unshare", "--net", "--", "/usr/bin/env", "KELMAR_ROOT=" + stage.root(),
        "HOME=" + home.path(), "XDG_STATE_HOME=" + home.path() + "/state", "TMPDIR=" + home.path() + "/tmp",
        "QT_QPA_PLATFORM=offscreen", stage.prefix() + "/bin/kelmar-installer"};
    kelmar::testenv::ChildProcess installer(argv);

    // Its log, once the list is made (another process's file: waited for, bounded).
    std::string log;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (log.find("All Supported Device Count:") == std::string::npos && std::chrono::steady_clock::now() < end
        && installer.running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::error_code ec;
        for (auto it = fs::directory_iterator(logs, ec); !ec && it != fs::directory_iterator(); ++it)
            log = readAll(it->path());
    }
    installer.kill();
    ASSERT_NE(log.find("All Supported Device Count:"), std::string::npos) << log;

    const std::vector<std::string> expected
        = deviceNames(readAll(stage.path("/Library/Printers/Kelmar/Agents/ProductModules/product.cfg")));
    std::vector<std::string> listed;
    const std::string mark = "QMCFGModel:";
    for (std::size_t at = log.find(mark); at != std::string::npos && at < log.find("All Supported Device Count:");
         at = log.find(mark, at + 1)) {
        const std::size_t start = at + mark.size();
        listed.push_back(nlohmann::json::parse(log.substr(start, log.find('\n', start) - start)).at("device_name"));
    }
    EXPECT_EQ(listed, expected) << log;
    EXPECT_NE(log.find("All Supported Device Count:" + std::to_string(expected.size()) + "\n"), std::string::npos);
    EXPECT_NE(log.find("path_resources:" + resourcesOf(stage) + "\n"), std::string::npos) << log;
}

} // namespace
