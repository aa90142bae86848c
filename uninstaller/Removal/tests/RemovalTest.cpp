// The privileged removal on a root of the test's own: only the installed
// resource folder and queue names are taken as arguments, what the manifest
// lists goes and nothing else, never through a symbolic link, a manifest
// others could have written is refused, the product's lock files only, the
// suite's processes of every user (and those started again meanwhile) ended
// by their executable itself, dpkg's locks taken as apt takes them, and only
// the suite's queues of the system's CUPS deleted, before the suite goes.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "testenv/child_process.h"
#include "testenv/cupsd_fixture.h"
#include "testenv/private_cupsd.h"
#include "testenv/temp_dir.h"
#include "uninstaller/Removal/PackageLock.h"
#include "uninstaller/Removal/SuiteQueues.h"
#include "uninstaller/Removal/SuiteRemoval.h"

namespace uninstaller::removal {
namespace {

namespace fs = std::filesystem;
using kelmar::testenv::ChildProcess;
using kelmar::testenv::LockHolder;
using kelmar::testenv::LockKind;
using kelmar::testenv::TempDir;

constexpr const char *kResources = "/usr/share/kelmar/resources";
constexpr const char *kManifest = "/usr/share/kelmar/resources/Projects/9346/install_manifest.txt";
constexpr const char *kSuiteFilterLine
    = "*cupsFilter2: \"application/vnd.cups-command application/octet-stream 0 commandtoqm\"\n";

// A root laid out as an installed suite: the files, and the manifest
// listing them (itself included).
class StagedRoot
{
public:
    explicit StagedRoot(const std::vector<std::string> &files)
        : listed_(files)
    {
        ::chmod(dir_.path().c_str(), 0755); // other users' programs run from it
        for (const auto &f : files)
            write(f, "#!/bin/sh\n");
        writeManifest();
    }
    // Adds an entry (made by the caller) to the manifest.
    void list(const std::string &file)
    {
        listed_.push_back(file);
        writeManifest();
    }
    // Puts a copy of the program at the file's place, as one of the suite's programs.
    void install(const std::string &program, const std::string &file) const
    {
        fs::copy_file(program, path(file), fs::copy_options::overwrite_existing);
        fs::permissions(path(file), fs::perms(0755));
    }
    std::string path(const std::string &file) const { return dir_.path() + file; }
    void write(const std::string &file, const std::string &text) const
    {
        fs::create_directories(fs::path(path(file)).parent_path());
        std::ofstream(path(file)) << text;
    }
    bool exists(const std::string &file) const { return fs::exists(fs::symlink_status(path(file))); }
    Layout layout() const
    {
        Layout l;
        l.root = dir_.path();
        l.resources = kResources;
        l.manifest = kManifest;
        l.lockNames = {"kvt3190.locker"};
        l.endBound = std::chrono::milliseconds(300);
        return l;
    }

private:
    void writeManifest() const
    {
        std::string text;
        for (const auto &f : listed_)
            text += f + "\n";
        write(kManifest, text + kManifest + "\n");
    }

    TempDir dir_ {"removal-root"};
    std::vector<std::string> listed_;
};

struct Outcome
{
    int status;
    std::string out, err;
};

Outcome removeWith(const Layout &layout, const std::vector<std::string> &arguments)
{
    std::ostringstream out, err;
    const int status = removeSuite(layout, arguments, out, err);
    return {status, out.str(), err.str()};
}

Outcome removeFrom(const Layout &layout, const std::vector<std::string> &queues = {})
{
    std::vector<std::string> arguments {kResources};
    arguments.insert(arguments.end(), queues.begin(), queues.end());
    return removeWith(layout, arguments);
}

const std::vector<std::string> kInstalled = {
    "/usr/bin/kelmar-lanyard",
    "/usr/bin/kelmar-lanyard-configure",
    "/usr/bin/kelmar-uninstaller",
    "/usr/lib/kelmar/libqmcom.so",
    "/usr/lib/kelmar/kelmar-uninstall",
    "/usr/lib/kelmar/modules/libmodule_9346.so",
    "/usr/lib/kelmar/modules/9346/status.png",
    "/usr/lib/cups/filter/commandtoqm",
    "/usr/lib/systemd/user/kelmar-wicket.service",
    "/usr/share/applications/kelmar-lanyard.desktop",
    "/usr/share/kelmar/resources/Projects/9346/uninstall.sh",
    "/usr/share/kelmar/resources/zh-Hans.lproj/Localizable.strings",
    "/etc/kelmar/product.cfg",
};

TEST(SuiteRemoval, WhatTheManifestListsGoesAndNothingElse)
{
    std::vector<std::string> listed = kInstalled;
    const std::string link = "/usr/lib/systemd/user/graphical-session.target.wants/kelmar-wicket.service";
    listed.push_back(link);
    listed.push_back("/usr/bin/kelmar-scan"); // listed, already gone
    StagedRoot root(kInstalled);
    fs::create_directories(fs::path(root.path(link)).parent_path());
    fs::create_symlink("../kelmar-wicket.service", root.path(link));
    root.list(link);
    root.list("/usr/bin/kelmar-scan");
    const char *kept[] = {"/etc/kelmar/settings.json", "/usr/bin/other", "/usr/lib/cups/filter/rastertopdf",
        "/var/log/kelmar/commandtoqm.log", "/usr/share/applications/other.desktop"};
    for (const char *f : kept)
        root.write(f, "keep");

    const Outcome run = removeFrom(root.layout());
    EXPECT_EQ(run.status, kRemoved) << run.err;
    EXPECT_NE(run.out.find("manifest: " + std::string(kManifest)), std::string::npos) << run.out;
    for (const auto &f : listed)
        EXPECT_FALSE(root.exists(f)) << f;
    EXPECT_FALSE(root.exists(kManifest));
    for (const char *f : kept)
        EXPECT_TRUE(root.exists(f)) << f;
    // The suite's folders went with their files; the system's stay.
    for (const char *gone : {"/usr/lib/kelmar", "/usr/share/kelmar"})
        EXPECT_FALSE(root.exists(gone)) << gone;
    for (const char *stays : {"/etc/kelmar", "/usr/bin", "/usr/lib/systemd/user/graphical-session.target.wants"})
        EXPECT_TRUE(root.exists(stays)) << stays;
}

// A link on the way to a listed file (planted in a folder of the root) is
// never followed: what it points to stays, the file is reported, and the
// manifest stays for another run.
TEST(SuiteRemoval, LinksOnTheWayAreNotFollowed)
{
    struct Case
    {
        const char *what;
        std::string linkedFolder; // replaced by a link to a folder outside
        std::string listed; // the listed file under it
    };
    const Case cases[] = {
        {"the folder of the file", "/usr/lib/kelmar/modules", "/usr/lib/kelmar/modules/libmodule_9346.so"},
        {"a folder further up", "/usr/lib/kelmar", "/usr/lib/kelmar/libqmcom.so"},
    };
    for (const auto &c : cases) {
        StagedRoot root(kInstalled);
        TempDir outside("removal-outside");
        const std::string victim = outside / fs::path(c.listed).filename().string();
        std::ofstream(victim) << "not the suite's";
        fs::remove_all(root.path(c.linkedFolder));
        fs::create_symlink(outside.path(), root.path(c.linkedFolder));

        const Outcome run = removeFrom(root.layout());
        EXPECT_EQ(run.status, kRemovalFailed) << c.what << ": " << run.err;
        EXPECT_TRUE(fs::exists(victim)) << c.what;
        EXPECT_NE(run.err.find("left: " + c.listed), std::string::npos) << c.what << ": " << run.err;
        EXPECT_TRUE(root.exists(kManifest)) << c.what;
        EXPECT_FALSE(root.exists("/usr/bin/kelmar-lanyard")) << c.what;
    }
}

// The list of what goes is taken only from a file root alone could have
// written; otherwise nothing is done.
TEST(SuiteRemoval, ManifestOthersCouldHaveWrittenIsRefused)
{
    struct Case
    {
        const char *what;
        std::function<void(const StagedRoot &)> spoil;
    };
    const Case cases[] = {
        {"writable by others", [](const StagedRoot &r) { fs::permissions(r.path(kManifest), fs::perms(0666)); }},
        {"a folder on the way writable by its group",
            [](const StagedRoot &r) { fs::permissions(r.path("/usr/share/kelmar"), fs::perms(0775)); }},
        {"its own folder writable by others",
            [](const StagedRoot &r) {
                fs::permissions(r.path("/usr/share/kelmar/resources/Projects/9346"), fs::perms(0777));
            }},
        {"its own folder another user's",
            [](const StagedRoot &r) {
                ASSERT_EQ(::chown(r.path("/usr/share/kelmar/resources/Projects/9346").c_str(), 65534, 65534), 0);
            }},
        {"another user's", [](const StagedRoot &r) { ASSERT_EQ(::chown(r.path(kManifest).c_str(), 65534, 65534), 0); }},
        {"a symbolic link",
            [](const StagedRoot &r) {
                fs::rename(r.path(kManifest), r.path("/usr/share/kelmar/real-manifest"));
                fs::create_symlink("../../real-manifest", r.path(kManifest));
            }},
        {"missing", [](const StagedRoot &r) { fs::remove(r.path(kManifest)); }},
    };
    for (const auto &c : cases) {
        StagedRoot root(kInstalled);
        c.spoil(root);
        const Outcome run = removeFrom(root.layout());
        EXPECT_EQ(run.status, kNotInstalled) << c.what;
        EXPECT_NE(run.err.find("install manifest"), std::string::npos) << c.what << ": " << run.err;
        EXPECT_TRUE(root.exists("/usr/bin/kelmar-lanyard")) << c.what;
    }
}

// Lock files: the product's names in the lock folder, and only as regular
// files (a link or a folder of that name stays, and what a link points to).
TEST(SuiteRemoval, OnlyTheProductsLockFilesGo)
{
    StagedRoot root(kInstalled);
    root.write("/tmp/kvt3190.locker", "");
    root.write("/tmp/other.locker", "");
    root.write("/victim", "keep");
    fs::create_symlink(root.path("/victim"), root.path("/tmp/linked.locker"));
    fs::create_directories(root.path("/tmp/folder.locker"));
    Layout layout = root.layout();
    layout.lockNames = {"kvt3190.locker", "linked.locker", "folder.locker", "absent.locker"};

    const Outcome run = removeFrom(layout);
    EXPECT_EQ(run.status, kRemoved) << run.err;
    EXPECT_FALSE(root.exists("/tmp/kvt3190.locker"));
    for (const char *kept : {"/tmp/other.locker", "/tmp/linked.locker", "/tmp/folder.locker", "/victim"})
        EXPECT_TRUE(root.exists(kept)) << kept;
    EXPECT_NE(run.out.find(std::string(kWarningMark) + "lock file kept: /tmp/linked.locker: a symbolic link\n"),
        std::string::npos)
        << run.out;
}

// A program started as the given user, with SIGTERM ignored when asked;
// returns once the process runs the program itself.
std::unique_ptr<ChildProcess> startProgram(const std::string &program, bool otherUser, bool ignoreTerm)
{
    std::vector<std::string> argv {program, "600"};
    if (otherUser)
        argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"});
    // An ignored signal stays ignored through exec.
    struct sigaction ignore
    {
    }, saved {};
    ignore.sa_handler = SIG_IGN;
    if (ignoreTerm)
        ::sigaction(SIGTERM, &ignore, &saved);
    auto child = std::make_unique<ChildProcess>(argv);
    if (ignoreTerm)
        ::sigaction(SIGTERM, &saved, nullptr);
    // setpriv execs the program in turn.
    struct stat want
    {
    };
    ::stat(program.c_str(), &want);
    const std::string exe = "/proc/" + std::to_string(child->pid()) + "/exe";
    for (int i = 0; i < 1000; ++i) {
        struct stat st
        {
        };
        if (::stat(exe.c_str(), &st) == 0 && st.st_ino == want.st_ino && st.st_dev == want.st_dev)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return child;
}

// Processes are found by the file their executable is: a listed symbolic
// link leads nowhere (what it points to is not the suite's).
TEST(SuiteRemoval, ProcessesOfEveryUserEndBeforeTheirProgramsGo)
{
    StagedRoot root(kInstalled);
    for (const char *program : {"/usr/bin/kelmar-lanyard", "/usr/lib/kelmar/kelmar-uninstall"})
        root.install("/bin/sleep", program);
    TempDir elsewhere("removal-elsewhere");
    const std::string stranger = elsewhere / "kelmar-lanyard"; // the same name, not the suite's
    fs::copy_file("/bin/sleep", stranger);
    fs::create_symlink(stranger, root.path("/usr/lib/kelmar/helper"));
    root.list("/usr/lib/kelmar/helper");

    auto mine = startProgram(root.path("/usr/bin/kelmar-lanyard"), false, false);
    // Another user's, deaf to SIGTERM: SIGKILL after the bound.
    auto theirs = startProgram(root.path("/usr/lib/kelmar/kelmar-uninstall"), true, true);
    auto unrelated = startProgram(stranger, false, false);
    ASSERT_TRUE(mine->running() && theirs->running() && unrelated->running());
    const pid_t minePid = mine->pid();

    const Outcome run = removeFrom(root.layout());
    EXPECT_EQ(run.status, kRemoved) << run.err;
    int status = mine->wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    status = theirs->wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_TRUE(unrelated->running());
    EXPECT_NE(run.out.find("ended: kelmar-lanyard (" + std::to_string(minePid)), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(", user 65534)"), std::string::npos) << run.out;
    EXPECT_FALSE(root.exists("/usr/bin/kelmar-lanyard"));
    EXPECT_FALSE(root.exists("/usr/lib/kelmar/helper"));
    EXPECT_TRUE(fs::exists(stranger));
}

// A program started again while the removal ran (a service manager
// restarting an agent it saw end) runs the suite's file after it went: it
// is ended too. The stand-in forks a copy of itself on SIGTERM and ends.
TEST(SuiteRemoval, ProcessesStartedAgainMeanwhileEndToo)
{
    StagedRoot root(kInstalled);
    root.install(KELMAR_RESPAWN_ONCE, "/usr/lib/kelmar/wicket");
    root.list("/usr/lib/kelmar/wicket");
    TempDir files("removal-respawn");
    const std::string pidFile = files / "respawned";
    // The copy's parent ends: it comes back to this process to be waited for.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    struct NoSubreaper
    {
        ~NoSubreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    } noSubreaper;
    const std::string program = root.path("/usr/lib/kelmar/wicket");
    char *const argv[] = {const_cast<char *>(program.c_str()), const_cast<char *>(pidFile.c_str()), nullptr};
    pid_t agent = 0;
    ASSERT_EQ(::posix_spawn(&agent, program.c_str(), nullptr, nullptr, argv, environ), 0);
    for (int i = 0; i < 3000 && !fs::exists(pidFile); ++i) // it is ready for SIGTERM
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(pidFile));

    // Both end on SIGTERM: SIGKILL would come only after a hang.
    Layout layout = root.layout();
    layout.endBound = std::chrono::seconds(60);
    const Outcome run = removeFrom(layout);
    EXPECT_EQ(run.status, kRemoved) << run.err;
    int status = -1;
    EXPECT_EQ(::waitpid(agent, &status, 0), agent);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    pid_t copy = 0;
    std::ifstream(pidFile) >> copy;
    ASSERT_GT(copy, 0) << "the stand-in did not start again";
    const pid_t reaped = ::waitpid(copy, &status, WNOHANG);
    if (reaped != copy) {
        ::kill(copy, SIGKILL);
        ::waitpid(copy, nullptr, 0);
    }
    EXPECT_EQ(reaped, copy) << "still running after the removal: " << run.out;
    EXPECT_TRUE(reaped == copy && WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_NE(run.out.find("ended: wicket (" + std::to_string(copy)), std::string::npos) << run.out;
    EXPECT_FALSE(root.exists("/usr/lib/kelmar/wicket"));
}

// Only the installed resource folder, then names a local queue can have: any
// other argument is refused with the usage, and nothing is done.
TEST(SuiteRemoval, OnlyTheResourceFolderAndQueueNamesAreTaken)
{
    StagedRoot root(kInstalled);
    root.install("/bin/sleep", "/usr/bin/kelmar-lanyard");
    auto running = startProgram(root.path("/usr/bin/kelmar-lanyard"), false, false);
    const std::vector<std::vector<std::string>> refused = {
        {},
        {"x"},
        {"--help", "Q"},
        {"-x", "Q"},
        {"/usr/share/kelmar"},
        {"/usr/share/kelmar/resources/Projects"},
        {"/usr/share/kelmar/resources/../resources"},
        {"usr/share/kelmar/resources"},
        {"/tmp"},
        {kResources, "q@printserver"},
        {kResources, "a/b"},
        {kResources, "a#b"},
        {kResources, "a?b"},
        {kResources, "it's"},
        {kResources, "a\"b"},
        {kResources, "a\\b"},
        {kResources, "a b"},
        {kResources, "Plain", "two\tfields"},
        {kResources, "line\nbreak"},
        {kResources, ""},
        {kResources, std::string(128, 'q')},
    };
    for (const auto &arguments : refused) {
        std::string shown;
        for (const auto &a : arguments)
            shown += "[" + a + "]";
        const Outcome r = removeWith(root.layout(), arguments);
        EXPECT_EQ(r.status, kRefused) << shown;
        EXPECT_NE(r.err.find("usage: uninstall.sh <resource folder> [queue...]"), std::string::npos) << shown;
        EXPECT_NE(r.err.find(kResources), std::string::npos) << shown << ": " << r.err;
        EXPECT_EQ(r.out, "") << shown;
    }
    const Outcome help = removeWith(root.layout(), {"--help"});
    EXPECT_EQ(help.status, kRemoved);
    EXPECT_NE(help.out.find("usage: uninstall.sh"), std::string::npos) << help.out;
    for (const auto &f : kInstalled)
        EXPECT_TRUE(root.exists(f)) << f;
    EXPECT_TRUE(running->running());

    // A trailing "/" is the same folder; 127 bytes are a queue name.
    const Outcome removed = removeWith(root.layout(), {std::string(kResources) + "/"});
    EXPECT_EQ(removed.status, kRemoved) << removed.err;
    EXPECT_FALSE(root.exists("/usr/bin/kelmar-lanyard"));
    EXPECT_TRUE(validQueueName(std::string(127, 'q')));
}

TEST(SuiteQueues, TheSuitesFilterMakesTheDriver)
{
    struct Case
    {
        std::string ppd;
        bool suite;
    };
    const Case cases[] = {
        {kSuiteFilterLine, true},
        {"*cupsFilter: \"application/vnd.cups-command 0 commandtoqm\"\n", true},
        {"*cupsFilter2: \"application/vnd.cups-command application/octet-stream 0 /usr/lib/cups/filter/commandtoqm\"\n",
            true},
        {"*cupsFilter2: \"application/pdf application/vnd.cups-pdf 0 pdftopdf\"\n", false},
        {"*cupsFilter2: \"application/vnd.cups-command application/octet-stream 0 commandtoqm-other\"\n", false},
        {"*% *cupsFilter2: \"a b 0 commandtoqm\"\n", false},
        {"*NickName: \"Kelmar XY10 Series - IPP Everywhere\"\n", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(usesSuiteDriver(c.ppd), c.suite) << c.ppd;
}

// Whether another process could take a write record lock on the file now.
bool lockableElsewhere(const std::string &path)
{
    return LockHolder({path}, LockKind::record).locked();
}

// dpkg's locks as apt takes them: both, without waiting; held elsewhere
// (apt working, apt running dpkg, dpkg alone), neither is kept and the
// holder is named. The database lock alone is let go for our dpkg.
TEST(PackageLock, TakenAsAptTakesThemOrNotAtAll)
{
    struct Case
    {
        const char *what;
        std::vector<std::string> held;
        std::string busy;
    };
    const Case cases[] = {
        {"apt at work", {"lock-frontend", "lock"}, "lock-frontend"},
        {"apt running dpkg", {"lock-frontend"}, "lock-frontend"},
        {"dpkg alone", {"lock"}, "lock"},
    };
    for (const auto &c : cases) {
        TempDir admin("dpkg-admin");
        std::vector<std::string> paths;
        for (const auto &f : c.held)
            paths.push_back(admin / f);
        LockHolder holder(paths, LockKind::record);
        ASSERT_TRUE(holder.locked()) << c.what;
        const PackageLock lock(admin.path());
        EXPECT_FALSE(lock.held()) << c.what;
        EXPECT_NE(lock.why().find(admin / c.busy + " is locked by "), std::string::npos)
            << c.what << ": " << lock.why();
        EXPECT_NE(lock.why().find("(pid " + std::to_string(holder.pid()) + ")"), std::string::npos)
            << c.what << ": " << lock.why();
        // Neither is kept when one is busy.
        for (const char *f : {"lock-frontend", "lock"})
            EXPECT_EQ(lockableElsewhere(admin / f), std::find(c.held.begin(), c.held.end(), f) == c.held.end())
                << c.what << ": " << f;
    }

    TempDir admin("dpkg-admin");
    const std::string frontend = admin / "lock-frontend", database = admin / "lock";
    {
        PackageLock lock(admin.path());
        ASSERT_TRUE(lock.held()) << lock.why();
        EXPECT_FALSE(lockableElsewhere(frontend));
        EXPECT_FALSE(lockableElsewhere(database));
        lock.releaseDatabase();
        EXPECT_FALSE(lockableElsewhere(frontend));
        EXPECT_TRUE(lockableElsewhere(database));
    }
    EXPECT_TRUE(lockableElsewhere(frontend));
}

// The suite's packages are the ones the build makes.
TEST(SuiteRemoval, PackagesAreThoseTheBuildMakes)
{
    std::ifstream config(std::string(std::getenv("KELMAR_BUILD_DIR")) + "/CPackConfig.cmake");
    ASSERT_TRUE(config) << "no CPackConfig.cmake in the build folder";
    std::vector<std::string> built;
    const std::regex name(R"re(^set\(CPACK_DEBIAN_[A-Z]+_PACKAGE_NAME "([^"]+)"\))re");
    for (std::string line; std::getline(config, line);)
        if (std::smatch m; std::regex_match(line, m, name))
            built.push_back(m[1]);
    auto suite = Layout::installed().packages;
    std::sort(built.begin(), built.end());
    std::sort(suite.begin(), suite.end());
    EXPECT_EQ(suite, built);
}

class SuiteRemovalQueues : public kelmar::testenv::SharedCupsdTest
{
};

// Each queue named is deleted with lpadmin as one word, whatever its name,
// when the system's CUPS has it with the suite's driver; a driverless queue
// of the same model, a raw queue and a name CUPS does not know stay and are
// reported, and the suite goes. Nothing is deleted when the suite is not
// installed.
TEST_F(SuiteRemovalQueues, OnlyTheSuitesQueuesOfTheSystemsCupsGo)
{
    const std::vector<std::string> names {"a;touch_x", "$(id)", "-x", "Plain"};
    for (const auto &n : names)
        ASSERT_TRUE(cupsd_->addQueue(n, "file:///dev/null", cupsd_->writePpd("Kelmar XY10 Series", kSuiteFilterLine)));
    ASSERT_TRUE(cupsd_->addQueue("Driverless", "file:///dev/null", cupsd_->writePpd("Kelmar XY10 Series")));
    ASSERT_EQ(cupsd_->client({"/usr/sbin/lpadmin", "-p", "Raw", "-E", "-v", "file:///dev/null"}).status, 0);
    TempDir cwd("removal-cwd");
    const auto saved = fs::current_path();
    fs::current_path(cwd.path());

    StagedRoot broken(kInstalled);
    fs::permissions(broken.path(kManifest), fs::perms(0666));
    EXPECT_EQ(removeFrom(broken.layout(), names).status, kNotInstalled);
    EXPECT_EQ(cupsd_->queueNames().size(), names.size() + 2);

    StagedRoot root(kInstalled);
    std::vector<std::string> asked = names;
    for (const char *other : {"Driverless", "Raw", "Gone"})
        asked.push_back(other);
    const Outcome run = removeFrom(root.layout(), asked);
    fs::current_path(saved);
    EXPECT_EQ(run.status, kRemoved) << run.err;
    EXPECT_EQ(cupsd_->queueNames(), (std::vector<std::string> {"Driverless", "Raw"}));
    for (const auto &n : names)
        EXPECT_NE(run.out.find("queue deleted\t" + n + "\n"), std::string::npos) << n << ": " << run.out;
    for (const char *other : {"Driverless", "Raw", "Gone"})
        EXPECT_NE(run.out.find(std::string(kWarningMark) + "queue not deleted: " + other + ": "), std::string::npos)
            << other << ": " << run.out;
    EXPECT_FALSE(root.exists("/usr/bin/kelmar-lanyard"));
    EXPECT_TRUE(fs::is_empty(cwd.path())); // nothing ran "touch x"
}

// A queue of the suite's that cannot be deleted (here CUPS does not answer)
// keeps the suite, its programs and their processes, so that the window's
// Delete all can run the removal again, and that run finishes it.
TEST_F(SuiteRemovalQueues, AQueueThatStaysKeepsTheSuiteForAnotherRun)
{
    ASSERT_TRUE(cupsd_->addQueue("xy10", "file:///dev/null", cupsd_->writePpd("Kelmar XY10 Series", kSuiteFilterLine)));
    StagedRoot root(kInstalled);
    root.install("/bin/sleep", "/usr/bin/kelmar-lanyard");
    auto running = startProgram(root.path("/usr/bin/kelmar-lanyard"), false, false);
    {
        kelmar::testenv::PrivateCupsd stopped;
        stopped.stop();
        stopped.useInThisProcess();
        const Outcome first = removeFrom(root.layout(), {"xy10"});
        cupsd_->useInThisProcess();
        EXPECT_EQ(first.status, kQueuesLeft) << first.err;
        EXPECT_NE(first.out.find(std::string(kQueueLeftMark) + "xy10\t"), std::string::npos) << first.out;
        EXPECT_EQ(first.out.find("ended:"), std::string::npos) << first.out;
    }
    for (const auto &f : kInstalled)
        EXPECT_TRUE(root.exists(f)) << f;
    EXPECT_TRUE(root.exists(kManifest));
    EXPECT_TRUE(running->running());

    const Outcome second = removeFrom(root.layout(), {"xy10"});
    EXPECT_EQ(second.status, kRemoved) << second.err;
    EXPECT_TRUE(cupsd_->queueNames().empty());
    EXPECT_FALSE(root.exists("/usr/bin/kelmar-lanyard"));
    EXPECT_FALSE(root.exists(kManifest));
    EXPECT_FALSE(running->running());
}

} // namespace
} // namespace uninstaller::removal
