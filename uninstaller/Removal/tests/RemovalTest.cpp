// The privileged removal on a root of the test's own: what the manifest
// lists goes and nothing else, never through a symbolic link, a manifest
// others could have written is refused, the product's lock files only, the
// suite's processes of every user ended before their programs go, and the
// queues deleted only after the suite went.
#include <gtest/gtest.h>

#include <signal.h>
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
#include "testenv/temp_dir.h"
#include "uninstaller/Removal/SuiteRemoval.h"

namespace uninstaller::removal {
namespace {

namespace fs = std::filesystem;
using kelmar::testenv::ChildProcess;
using kelmar::testenv::TempDir;

constexpr const char *kManifest = "/usr/share/kelmar/resources/Projects/9346/install_manifest.txt";

// A root laid out as an installed suite: the files, and the manifest
// listing them (itself included).
class StagedRoot
{
public:
    explicit StagedRoot(const std::vector<std::string> &files)
    {
        ::chmod(dir_.path().c_str(), 0755); // other users' programs run from it
        std::string list;
        for (const auto &f : files) {
            write(f, "#!/bin/sh\n");
            list += f + "\n";
        }
        write(kManifest, list + kManifest + "\n");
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
        l.manifest = kManifest;
        l.lockNames = {"kvt3190.locker"};
        l.endBound = std::chrono::milliseconds(300);
        return l;
    }

private:
    TempDir dir_ {"removal-root"};
};

struct Outcome
{
    int status;
    std::string out, err;
};

Outcome removeFrom(const Layout &layout, const std::vector<std::string> &queues = {})
{
    std::vector<std::string> arguments {"/usr/share/kelmar/resources"};
    arguments.insert(arguments.end(), queues.begin(), queues.end());
    std::ostringstream out, err;
    const int status = removeSuite(layout, arguments, out, err);
    return {status, out.str(), err.str()};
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
    {
        std::string list;
        for (const auto &f : listed)
            list += f + "\n";
        root.write(kManifest, list + kManifest + "\n");
    }
    fs::create_directories(fs::path(root.path(link)).parent_path());
    fs::create_symlink("../kelmar-wicket.service", root.path(link));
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
// manifest stays for another run; no queue is touched.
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

        const Outcome run = removeFrom(root.layout(), {"Q"});
        EXPECT_EQ(run.status, kRemovalFailed) << c.what << ": " << run.err;
        EXPECT_TRUE(fs::exists(victim)) << c.what;
        EXPECT_NE(run.err.find("left: " + c.listed), std::string::npos) << c.what << ": " << run.err;
        EXPECT_TRUE(root.exists(kManifest)) << c.what;
        EXPECT_FALSE(root.exists("/usr/bin/kelmar-lanyard")) << c.what;
        EXPECT_EQ(run.out.find("queue"), std::string::npos) << c.what << ": " << run.out;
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
    EXPECT_NE(run.err.find("lock file kept: /tmp/linked.locker: a symbolic link"), std::string::npos) << run.err;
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

TEST(SuiteRemoval, ProcessesOfEveryUserEndBeforeTheirProgramsGo)
{
    StagedRoot root(kInstalled);
    for (const char *program : {"/usr/bin/kelmar-lanyard", "/usr/lib/kelmar/kelmar-uninstall"}) {
        fs::copy_file("/bin/sleep", root.path(program), fs::copy_options::overwrite_existing);
        fs::permissions(root.path(program), fs::perms(0755));
    }
    TempDir elsewhere("removal-elsewhere");
    const std::string stranger = elsewhere / "kelmar-lanyard"; // the same name, not the suite's
    fs::copy_file("/bin/sleep", stranger);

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

// Each queue named is deleted with lpadmin as one word, whatever its name;
// a queue that stays is reported. Nothing is deleted when the suite could
// not be removed, or when a name no queue can have is given.
TEST_F(SuiteRemovalQueues, DeletedOneWordEachAfterTheSuite)
{
    const std::vector<std::string> names {"a;touch_x", "$(id)", "-x", "Plain"};
    for (const auto &n : names)
        ASSERT_TRUE(cupsd_->addQueue(n, "file:///dev/null", cupsd_->writePpd("Kelmar XY10 Series")));
    TempDir cwd("removal-cwd");
    const auto saved = fs::current_path();
    fs::current_path(cwd.path());

    {
        StagedRoot broken(kInstalled);
        fs::permissions(broken.path(kManifest), fs::perms(0666));
        EXPECT_EQ(removeFrom(broken.layout(), names).status, kNotInstalled);
        StagedRoot linked(kInstalled);
        fs::remove_all(linked.path("/usr/lib/kelmar/modules"));
        fs::create_symlink("/", linked.path("/usr/lib/kelmar/modules"));
        EXPECT_EQ(removeFrom(linked.layout(), names).status, kRemovalFailed);
        StagedRoot refused(kInstalled);
        EXPECT_EQ(removeFrom(refused.layout(), {"Plain", "two\tfields"}).status, kRefused);
        EXPECT_TRUE(refused.exists("/usr/bin/kelmar-lanyard"));
        EXPECT_EQ(cupsd_->queueNames().size(), names.size());
    }

    StagedRoot root(kInstalled);
    std::vector<std::string> asked = names;
    asked.push_back("Gone");
    const Outcome run = removeFrom(root.layout(), asked);
    fs::current_path(saved);
    EXPECT_EQ(run.status, kQueuesLeft) << run.err;
    EXPECT_TRUE(cupsd_->queueNames().empty());
    for (const auto &n : names)
        EXPECT_NE(run.out.find("queue deleted\t" + n + "\n"), std::string::npos) << n << ": " << run.out;
    EXPECT_NE(run.out.find(std::string(kQueueLeftMark) + "Gone\t"), std::string::npos) << run.out;
    EXPECT_TRUE(fs::is_empty(cwd.path())); // nothing ran "touch x"
}

} // namespace
} // namespace uninstaller::removal
