// The suite installed as its packages install it (cmake --install into a
// staging root): nothing installed points back into the build or source tree,
// every program and library finds the suite's libraries inside the root, and
// the CUPS filter, started as "lp" as cupsd starts it, works while the
// checkout is closed to that user.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "packaging/tests/PpdValue.h"
#include "platform/system/process.h"
#include "platform/usb/testing/sim_bus.h"
#include "testenv/peer.h"
#include "testenv/staged_install.h"

namespace fs = std::filesystem;
using kelmar::testenv::StagedInstall;

namespace {

const std::vector<std::string> kPackagedComponents = {"common", "libs", "scanning", "printing", "cupsfilter"};

std::string readAll(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool isElf(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    in.read(magic, 4);
    return in.gcount() == 4 && magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

// The RUNPATH and RPATH entries of an ELF file (readelf -d).
std::vector<std::string> runpathsOf(const fs::path &path)
{
    auto r = platform::system::runProgram({"/usr/bin/readelf", "-d", path.string()});
    EXPECT_TRUE(r.succeeded()) << path << ": " << r.err;
    std::vector<std::string> out;
    std::size_t at = 0;
    while ((at = r.out.find("path: [", at)) != std::string::npos) {
        at += 7;
        const std::size_t end = r.out.find(']', at);
        std::string list = r.out.substr(at, end - at);
        std::size_t s = 0;
        while (s <= list.size()) {
            std::size_t e = list.find(':', s);
            if (e == std::string::npos)
                e = list.size();
            out.push_back(list.substr(s, e - s));
            s = e + 1;
        }
    }
    return out;
}

std::vector<fs::path> filesUnder(const std::string &root)
{
    std::vector<fs::path> files;
    for (auto &entry : fs::recursive_directory_iterator(root))
        if (entry.is_symlink() || entry.is_regular_file())
            files.push_back(entry.path());
    return files;
}

class StagedSuite : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { stage = new StagedInstall(kPackagedComponents); }
    static void TearDownTestSuite()
    {
        delete stage;
        stage = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(stage->ok()) << stage->error(); }

    static StagedInstall *stage;
};

StagedInstall *StagedSuite::stage = nullptr;

TEST_F(StagedSuite, NothingInstalledRefersToTheBuildOrSourceTree)
{
    const std::string trees[] = {StagedInstall::buildDir(), StagedInstall::sourceDir()};
    std::size_t elves = 0;
    for (const auto &file : filesUnder(stage->root())) {
        SCOPED_TRACE(file.string());
        if (fs::is_symlink(file)) {
            const std::string target = fs::read_symlink(file).string();
            for (const auto &tree : trees)
                EXPECT_EQ(target.find(tree), std::string::npos) << "link to " << target;
            continue;
        }
        if (isElf(file)) {
            ++elves;
            // Debug information names the build folder; what the loader
            // reads must not.
            for (const auto &entry : runpathsOf(file)) {
                EXPECT_EQ(entry.rfind("$ORIGIN", 0), 0u) << "RUNPATH entry " << entry;
                for (const auto &tree : trees)
                    EXPECT_EQ(entry.find(tree), std::string::npos) << "RUNPATH entry " << entry;
            }
            continue;
        }
        // Scripts, units, desktop entries, configuration, PPDs.
        const std::string text = readAll(file);
        for (const auto &tree : trees)
            EXPECT_EQ(text.find(tree), std::string::npos) << "names " << tree;
    }
    EXPECT_GT(elves, 0u) << "no program or library was installed";
}

// Applications that the desktop starts: each entry's Exec names a program the
// root holds, and the ones started at login have an autostart entry.
TEST_F(StagedSuite, DesktopAndAutostartEntriesStartInstalledPrograms)
{
    struct Row
    {
        std::string entry; // installed file, as installed (below the root)
        std::string program; // its Exec
        std::string arguments; // after the program on the Exec line
    };
    const std::string prefix = KELMAR_INSTALL_PREFIX;
    const Row rows[] = {
        {prefix + "/share/applications/kelmar-lookout.desktop", prefix + "/bin/kelmar-lookout", ""},
        {KELMAR_AUTOSTART_DIR "/kelmar-lookout-autostart.desktop", prefix + "/bin/kelmar-lookout", ""},
        // The attach agent, in the desktops that never reach
        // graphical-session.target (its user unit serves the others).
        {KELMAR_AUTOSTART_DIR "/kelmar-wicket-autostart.desktop", prefix + "/lib/kelmar/wicket", " --session"},
    };
    for (const auto &[entry, program, arguments] : rows) {
        SCOPED_TRACE(entry);
        const std::string text = readAll(stage->root() + entry);
        ASSERT_FALSE(text.empty()) << "not installed";
        EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
        EXPECT_NE(text.find("\nExec=" + program + arguments + "\n"), std::string::npos) << text;
        EXPECT_EQ(access((stage->root() + program).c_str(), X_OK), 0) << program;
    }
}

// The attach agent starts once in every desktop session: the user unit where
// the session reaches graphical-session.target, never for system accounts;
// the autostart entry elsewhere, left out by systemd's autostart generator
// (whose units run only where the unit does).
TEST_F(StagedSuite, AttachAgentStartsOnceInEveryDesktopSession)
{
    const std::string prefix = KELMAR_INSTALL_PREFIX;
    const std::string unit = readAll(stage->root() + prefix + "/lib/systemd/user/kelmar-wicket.service");
    for (const char *line :
        {"\nConditionUser=!@system\n", "\nWantedBy=graphical-session.target\n", "\nPartOf=graphical-session.target\n"})
        EXPECT_NE(unit.find(line), std::string::npos) << line << unit;
    EXPECT_TRUE(fs::is_symlink(
        stage->root() + prefix + "/lib/systemd/user/graphical-session.target.wants/kelmar-wicket.service"));
    const std::string entry = readAll(stage->root() + KELMAR_AUTOSTART_DIR "/kelmar-wicket-autostart.desktop");
    EXPECT_NE(entry.find("\nX-systemd-skip=true\n"), std::string::npos) << entry;
    // The lock folder of the scanners, as systemd-tmpfiles makes it at boot.
    const std::string tmpfiles = readAll(stage->root() + prefix + "/lib/tmpfiles.d/kelmar-scan.conf");
    EXPECT_NE(tmpfiles.find("\nd /run/lock/kelmar 0755 root root -\n"), std::string::npos) << tmpfiles;
    EXPECT_NE(tmpfiles.find("\nf /run/lock/kelmar/kvt3190.locker 0666 root root -\n"), std::string::npos) << tmpfiles;
}

TEST_F(StagedSuite, ProgramsAndLibrariesFindTheSuitesLibrariesInTheRoot)
{
    const std::string libDir = stage->libDir();
    ASSERT_TRUE(fs::exists(libDir + "/libQMCOM.so"));
    for (const auto &file : filesUnder(stage->root())) {
        if (fs::is_symlink(file) || !isElf(file))
            continue;
        SCOPED_TRACE(file.string());
        auto r = platform::system::runProgram({"/usr/bin/ldd", file.string()});
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.out.find("not found"), std::string::npos) << r.out;
        // Each of the suite's own libraries comes from the root's folder.
        std::size_t at = 0;
        while ((at = r.out.find(".so => ", at)) != std::string::npos) {
            const std::size_t lineStart = r.out.rfind('\n', at) + 1;
            const std::string name = r.out.substr(lineStart, at + 3 - lineStart);
            const std::size_t pathStart = at + 7;
            const std::string path = r.out.substr(pathStart, r.out.find(' ', pathStart) - pathStart);
            const std::string bare = name.substr(name.find_first_not_of(" \t"));
            if (fs::exists(libDir + "/" + bare))
                EXPECT_EQ(fs::path(path).lexically_normal(), fs::path(libDir + "/" + bare)) << bare;
            at = pathStart;
        }
    }
}

// The filter started as cupsd starts it: as "lp", in a mount namespace where
// the build and source trees are empty folders closed to others (as under a
// private home folder), with the staged root as KELMAR_ROOT.
struct LpRun
{
    int status = -1;
    std::string err;
};

LpRun runAsLpWithTreesClosed(const std::string &program, const std::vector<std::string> &args,
    const std::map<std::string, std::string> &env)
{
    LpRun run;
    const passwd *pw = getpwnam("lp");
    int err[2];
    if (!pw || pipe2(err, O_CLOEXEC) != 0)
        return run;
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    std::vector<std::string> envText;
    for (const auto &[name, value] : env)
        envText.push_back(name + "=" + value);
    for (const char *keep : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char *v = getenv(keep))
            envText.push_back(std::string(keep) + "=" + v);
    std::vector<char *> argv {const_cast<char *>(program.c_str())}, envp;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (auto &e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string build = StagedInstall::buildDir(), source = StagedInstall::sourceDir();

    pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(120);
        for (const std::string &tree : {build, source})
            if (mount("tmpfs", tree.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700,size=64k") != 0)
                _exit(121);
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
            _exit(122);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(err[1], 2);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(err[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(err[0], buf, sizeof buf)) > 0)
        run.err.append(buf, static_cast<std::size_t>(n));
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string hexOf(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST(StagedFilter, RunsAsLpFromCupsFolderWhileTheCheckoutIsClosed)
{
    const passwd *lp = getpwnam("lp");
    KELMAR_REQUIRE_PEER(lp != nullptr, "no user lp to run filters as");
    KELMAR_REQUIRE_PEER(geteuid() == 0, "needs root (a mount namespace, running as lp)");
    StagedInstall stage({"common", "libs", "cupsfilter"});
    ASSERT_TRUE(stage.ok()) << stage.error();
    // What the package's postinst does: the log folder is lp's.
    const std::string logs = stage.path("/Library/Caches");
    fs::create_directories(logs);
    ASSERT_EQ(chown(logs.c_str(), lp->pw_uid, lp->pw_gid), 0);

    // The simulated printer with a toner level of 37 %, reachable by lp.
    platform::usb::testing::SimBus bus({KELMAR_PRINTER_SIM}, lp->pw_uid);
    ASSERT_TRUE(bus.running());
    std::string block(392, '\0');
    block[6] = 37;
    ASSERT_NE(bus.plug("printer", R"({"serial": "KX0042", "blocks": {"dynamic": ")" + hexOf(block) + R"("}})"), 0u);

    // The queue's PPD, the model's installed one, and a command file of every
    // command it offers (what a print dialog sends), where cupsd would keep
    // them.
    const std::string spool = stage.root() + "/spool";
    fs::create_directories(spool);
    const std::string ppd = readAll(stage.prefix() + "/share/ppd/kelmar/Kelmar-KP-3100DN.ppd");
    const std::string commands = kelmar::packaging_test::ppdValue(ppd, "cupsCommands");
    ASSERT_FALSE(commands.empty()) << ppd;
    std::ofstream(spool + "/queue.ppd") << ppd;
    std::ofstream commandFile(spool + "/commands");
    commandFile << "#CUPS-COMMAND\n";
    std::istringstream words(commands);
    for (std::string word; words >> word;)
        commandFile << word << "\n";
    commandFile.close();
    for (const char *f : {"/queue.ppd", "/commands"})
        chmod((spool + f).c_str(), 0644);
    chmod(spool.c_str(), 0755);

    const std::map<std::string, std::string> env = {{"KELMAR_ROOT", stage.root()},
        {"KELMAR_USB_SIM", bus.socketPath()}, {"DEVICE_URI", "usb://Kelmar/KP-3100DN?serial=KX0042"},
        {"PPD", spool + "/queue.ppd"}, {"LANG", "en_US.UTF-8"}};
    const std::vector<std::string> args = {"7", "lp", "title", "1", "", spool + "/commands"};

    // The installed filter answers every command the PPD offers: it reports
    // the levels and refuses nothing.
    const LpRun installed = runAsLpWithTreesClosed(stage.cupsServerBin() + "/filter/commandtoqm", args, env);
    EXPECT_EQ(installed.status, 0) << installed.err;
    for (const char *refusal : {"WARNING: Unsupport", "ERROR: Invalid"})
        EXPECT_EQ(installed.err.find(refusal), std::string::npos) << "offered: " << commands << "\n" << installed.err;
    EXPECT_NE(installed.err.find("ATTR: marker-levels=37\n"), std::string::npos) << installed.err;
    EXPECT_NE(installed.err.find("ATTR: marker-names="), std::string::npos) << installed.err;
    EXPECT_TRUE(fs::exists(logs + "/commandtoqm.log"));

    // The build tree's filter cannot even be reached there: the closure is real.
    const LpRun built = runAsLpWithTreesClosed(KELMAR_FILTER, args, env);
    EXPECT_EQ(built.status, 127) << built.err;
}

} // namespace
