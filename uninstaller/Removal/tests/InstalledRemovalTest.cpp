// The full removal as installed: the staged suite (a whole `cmake --install`)
// lies over the system's folders in a mount namespace (tools/in-staged-root.sh)
// with a private /tmp and the test's cupsd as the system's CUPS, and its
// uninstall.sh runs as root there with a caller's environment that points
// elsewhere. After `cmake --install` it removes what the install manifest
// lists; from packages it removes them with dpkg.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "platform/system/process.h"
#include "testenv/cupsd_fixture.h"
#include "testenv/staged_install.h"
#include "uninstaller/Removal/SuiteRemoval.h"

namespace uninstaller::removal {
namespace {

namespace fs = std::filesystem;
using kelmar::testenv::StagedInstall;

// The Wi-Fi tool as installed: a program of the suite that users run.
const std::string kLanyard = KELMAR_INSTALLED_LANYARD;

constexpr const char *kSuiteFilterLine =
    "*cupsFilter2: \"application/vnd.cups-command application/octet-stream 0 commandtoqm\"\n";

// Shell lines run in the namespace: the staged lanyard of this user and one
// of "nobody" that ignores SIGTERM, each waited for until it runs.
constexpr const char *kStartLanyards = R"sh(
mkdir -p /tmp/home && chmod 0777 /tmp/home
export QT_QPA_PLATFORM=offscreen HOME=/tmp/home XDG_CONFIG_HOME=/tmp/home XDG_STATE_HOME=/tmp/home
"$LANYARD" >/tmp/lanyard-root.log 2>&1 &
root_pid=$!
(trap '' TERM; exec /usr/bin/setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$LANYARD") \
    >/tmp/lanyard-nobody.log 2>&1 &
nobody_pid=$!
# Whatever happens, neither outlives the snippet (nor keeps the namespace).
trap 'kill -9 $root_pid $nobody_pid 2>/dev/null' EXIT
trap 'exit 1' TERM INT
for i in $(seq 600); do
    [ "$(readlink /proc/$root_pid/exe)" = "$LANYARD" ] &&
        [ "$(readlink /proc/$nobody_pid/exe)" = "$LANYARD" ] && break
    sleep 0.05
done
echo "running=$(readlink /proc/$root_pid/exe) $(readlink /proc/$nobody_pid/exe)"
# reap NAME PID: how the process ended; one the removal left running is
# reported, and ended here.
reap() {
    state=$(sed 's/.*) //' /proc/$2/stat 2>/dev/null | cut -c1)
    if [ -n "$state" ] && [ "$state" != Z ]; then
        echo "$1=survived"
        kill -9 "$2"
        wait "$2"
        return
    fi
    wait "$2"
    echo "$1=$?"
}
)sh";

// The uninstall script as the uninstaller starts it, with the queue names
// given to the snippet, its output prefixed.
constexpr const char *kRunScript = R"sh(
uninstall() {
    KELMAR_ROOT=/tmp/decoy CUPS_SERVER=/nonexistent/cups.sock PATH=/tmp/decoy/bin:$PATH \
        /bin/sh /usr/share/kelmar/resources/Projects/9346/uninstall.sh /usr/share/kelmar/resources "$@" \
        >/tmp/out 2>/tmp/err
    echo "status=$?"
    sed 's/^/out: /' /tmp/out
    sed 's/^/err: /' /tmp/err
}
)sh";

struct NamespaceRun
{
    platform::system::RunResult run;
    std::multimap<std::string, std::string> lines; // "key=value" and "out: "/"err: " lines
    std::string value(const std::string &key) const
    {
        auto it = lines.find(key);
        return it == lines.end() ? std::string() : it->second;
    }
};

class InstalledRemoval : public kelmar::testenv::SharedCupsdTest
{
protected:
    static void SetUpTestSuite()
    {
        SharedCupsdTest::SetUpTestSuite();
        stage_ = new StagedInstall({});
    }
    static void TearDownTestSuite()
    {
        delete stage_;
        stage_ = nullptr;
        SharedCupsdTest::TearDownTestSuite();
    }
    void SetUp() override
    {
        SharedCupsdTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(stage_->ok()) << stage_->error();
        for (const auto &name : kQueues)
            ASSERT_TRUE(cupsd_->addQueue(name, "file:///dev/null", cupsd_->writePpd("Kelmar XY10 Series", kSuiteFilterLine)));
        ASSERT_TRUE(cupsd_->addQueue("Other", "file:///dev/null", cupsd_->writePpd("Other Z1")));
    }

    // The snippet in the namespace over the stage, with these arguments.
    static NamespaceRun inStage(const std::string &snippet, const std::vector<std::string> &arguments)
    {
        std::vector<std::string> argv {"/bin/sh", KELMAR_IN_STAGED_ROOT, stage_->root(), "--cups",
            cupsd_->clientEnvironment().at("CUPS_SERVER"), "--private-tmp", "--", "/bin/sh", "-c",
            std::string("set -u\nPATH=/usr/sbin:/usr/bin:/sbin:/bin\nLANYARD=" KELMAR_INSTALLED_LANYARD "\n")
                + kRunScript + snippet,
            "sh"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        platform::system::RunOptions options;
        options.limit = std::chrono::minutes(5);
        NamespaceRun result {platform::system::runProgram(argv, options), {}};
        std::istringstream lines(result.run.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("out: ", 0) == 0 || line.rfind("err: ", 0) == 0)
                result.lines.emplace(line.substr(0, 3), line.substr(5));
            else if (const auto at = line.find('='); at != std::string::npos)
                result.lines.emplace(line.substr(0, at), line.substr(at + 1));
        }
        return result;
    }
    static std::string report(const NamespaceRun &r) { return r.run.out + r.run.err; }

    static inline const std::vector<std::string> kQueues {"a;touch_x", "$(id)", "-x"};
    static inline StagedInstall *stage_ = nullptr;
};

// After `cmake --install`: both lanyards end (SIGTERM, and SIGKILL for the
// one deaf to it) before their program goes, nothing the manifest lists is
// left, the product's lock file goes, the queues named go, and the caller's
// KELMAR_ROOT, CUPS_SERVER and PATH are never used.
TEST_F(InstalledRemoval, WhatTheInstallManifestListsGoes)
{
    const std::string snippet = std::string(R"sh(
cp /usr/share/kelmar/resources/Projects/9346/install_manifest.txt /tmp/listed || exit 90
mkdir -p /tmp/decoy/usr/bin /tmp/decoy/tmp /tmp/decoy/bin
: >"/tmp/decoy$LANYARD"
: >/tmp/decoy/tmp/kvt3190.locker
for p in lpadmin dpkg dpkg-query env; do
    printf '#!/bin/sh\n: >/tmp/decoy/hijacked\n' >/tmp/decoy/bin/$p && chmod 0755 /tmp/decoy/bin/$p
done
: >/tmp/kvt3190.locker
)sh") + kStartLanyards + R"sh(
uninstall "$@"
reap root-lanyard $root_pid
reap nobody-lanyard $nobody_pid
while IFS= read -r f; do
    if [ -e "$f" ] || [ -L "$f" ]; then echo "left=$f"; fi
done </tmp/listed
for f in /usr/bin/kelmar-lanyard-configure /usr/share/applications/kelmar-lanyard.desktop \
    /usr/lib/systemd/user/graphical-session.target.wants/kelmar-wicket.service \
    /usr/lib/kelmar/kelmar-uninstall /usr/share/kelmar/resources/Projects/9346/install_manifest.txt; do
    grep -qxF "$f" /tmp/listed && echo "listed=$f"
done
[ -e "/tmp/decoy$LANYARD" ] && [ -e /tmp/decoy/tmp/kvt3190.locker ] && echo "decoy=kept"
[ -e /tmp/decoy/hijacked ] && echo "hijacked=yes"
[ -e /tmp/kvt3190.locker ] || echo "lock=removed"
)sh";
    const auto r = inStage(snippet, kQueues);
    ASSERT_TRUE(r.run.succeeded()) << report(r);
    EXPECT_EQ(r.value("running"), kLanyard + " " + kLanyard) << report(r);
    EXPECT_EQ(r.value("status"), std::to_string(kRemoved)) << report(r);
    // Ended by SIGTERM (or its own end on it); the deaf one by SIGKILL after the bound.
    EXPECT_TRUE(r.value("root-lanyard") == "143" || r.value("root-lanyard") == "0") << report(r);
    EXPECT_EQ(r.value("nobody-lanyard"), "137") << report(r);
    EXPECT_EQ(r.lines.count("left"), 0u) << report(r);
    // What the install put there, the manifest itself and a link made by the install included.
    EXPECT_EQ(r.lines.count("listed"), 5u) << report(r);
    EXPECT_EQ(r.value("decoy"), "kept") << report(r);
    EXPECT_EQ(r.value("hijacked"), "") << report(r);
    EXPECT_EQ(r.value("lock"), "removed") << report(r);
    EXPECT_EQ(cupsd_->queueNames(), std::vector<std::string> {"Other"});
}

// From packages: the suite's packages are listed and removed with dpkg, so
// dpkg knows them gone. While another program holds dpkg's locks (apt at
// work, apt running dpkg, dpkg alone) or another package depends on them,
// nothing is done: no process ended, no queue deleted, no package removed.
TEST_F(InstalledRemoval, PackagesGoThroughThePackageManager)
{
    // Packages of the staged files (hard links), without the manifest: the
    // suite's lanyard, libraries, data and uninstaller, and a package of
    // someone else's that depends on it.
    std::string debs = StagedInstall::buildDir() + "/tests/removal-debs-XXXXXX";
    ASSERT_TRUE(::mkdtemp(debs.data()));
    struct Cleanup
    {
        std::string dir;
        ~Cleanup() { fs::remove_all(dir); }
    } cleanup {debs};
    const std::string suite = debs + "/suite", other = debs + "/other";
    for (const char *part : {"/usr/lib/kelmar", KELMAR_INSTALLED_LANYARD, "/usr/share/kelmar", "/etc/kelmar"}) {
        fs::create_directories(fs::path(suite + part).parent_path());
        auto cp = platform::system::runProgram({"/bin/cp", "-al", stage_->root() + part, suite + part});
        ASSERT_TRUE(cp.succeeded()) << cp.err;
    }
    fs::remove(suite + "/usr/share/kelmar/resources/Projects/9346/install_manifest.txt");
    fs::create_directories(other + "/usr/share/kelmar-test-dependent");
    std::ofstream(other + "/usr/share/kelmar-test-dependent/README") << "depends on the suite\n";
    const std::pair<std::string, std::string> packages[] = {
        {suite, "Package: kelmar-printing-tools\n"},
        {other, "Package: kelmar-test-dependent\nDepends: kelmar-printing-tools\n"},
    };
    for (const auto &[dir, control] : packages) {
        fs::create_directories(dir + "/DEBIAN");
        std::ofstream(dir + "/DEBIAN/control") << control << "Version: 1.0.0\nArchitecture: all\n"
                                                           "Maintainer: Kelmar tests <tests@kelmar.invalid>\n"
                                                           "Description: a package of the removal test\n";
        auto built = platform::system::runProgram(
            {"/usr/bin/dpkg-deb", "--root-owner-group", "-Znone", "--build", dir, dir + ".deb"});
        ASSERT_TRUE(built.succeeded()) << built.err;
    }

    const std::string snippet = std::string(R"sh(
debs=$1
shift
dpkg -i "$debs/suite.deb" "$debs/other.deb" >/tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log; exit 91; }
)sh") + kStartLanyards + R"sh(
# hold LOCK...: dpkg's locks named held by another program (write record
# locks, as apt and dpkg take them) until `release`.
hold() {
    rm -f /tmp/held /tmp/release
    mkfifo /tmp/release
    python3 -c '
import fcntl, os, sys
for name in sys.argv[1:]:
    fcntl.lockf(os.open("/var/lib/dpkg/" + name, os.O_RDWR | os.O_CREAT, 0o640), fcntl.LOCK_EX | fcntl.LOCK_NB)
open("/tmp/held", "w").close()
sys.stdin.read()
' "$@" </tmp/release &
    holder=$!
    exec 7>/tmp/release
    for i in $(seq 600); do [ -e /tmp/held ] && break; sleep 0.05; done
}
release() {
    exec 7>&-
    wait $holder
}
uninstall "$@"
echo "refused-running=$(readlink /proc/$root_pid/exe)"
echo "refused-installed=$(dpkg-query -W -f '${db:Status-Status}' kelmar-printing-tools)"
echo "refused-queues=$(lpstat -e | LC_ALL=C sort | tr '\n' ' ')"
dpkg -r kelmar-test-dependent >/dev/null 2>&1
for locks in "lock-frontend lock" lock-frontend lock; do
    hold $locks
    uninstall "$@"
    echo "busy=$locks: $(readlink /proc/$root_pid/exe) $(readlink /proc/$nobody_pid/exe)" \
        "$(dpkg-query -W -f '${db:Status-Status}' kelmar-printing-tools) $(lpstat -e | LC_ALL=C sort | tr '\n' ' ')"
    release
done
uninstall "$@"
reap root-lanyard $root_pid
reap nobody-lanyard $nobody_pid
echo "installed=$(dpkg-query -W -f '${db:Status-Status}' kelmar-printing-tools)"
for f in "$LANYARD" /usr/lib/kelmar/kelmar-uninstall /usr/share/kelmar/resources/Projects/9346/uninstall.sh; do
    if [ -e "$f" ]; then echo "left=$f"; fi
done
)sh";
    std::vector<std::string> arguments {debs};
    arguments.insert(arguments.end(), kQueues.begin(), kQueues.end());
    const auto r = inStage(snippet, arguments);
    ASSERT_TRUE(r.run.succeeded()) << report(r);
    EXPECT_EQ(r.value("running"), kLanyard + " " + kLanyard) << report(r);

    // Refused first: dpkg would not remove a package another depends on.
    auto statuses = r.lines.equal_range("status");
    ASSERT_EQ(std::distance(statuses.first, statuses.second), 5) << report(r);
    EXPECT_EQ(statuses.first->second, std::to_string(kRemovalFailed)) << report(r);
    EXPECT_EQ(r.value("refused-running"), kLanyard) << report(r);
    EXPECT_EQ(r.value("refused-installed"), "installed") << report(r);
    EXPECT_EQ(r.value("refused-queues"), "$(id) -x Other a;touch_x ") << report(r);

    // Then, with nothing else in the way, refused while dpkg's locks are held
    // elsewhere, each way: nothing done.
    std::vector<std::string> busy;
    for (auto [it, end] = r.lines.equal_range("busy"); it != end; ++it)
        busy.push_back(it->second);
    const std::string untouched = ": " + kLanyard + " " + kLanyard + " installed $(id) -x Other a;touch_x ";
    EXPECT_EQ(busy,
        (std::vector<std::string> {"lock-frontend lock" + untouched, "lock-frontend" + untouched, "lock" + untouched}))
        << report(r);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ((++statuses.first)->second, std::to_string(kPackagesBusy)) << report(r);
    std::string errors;
    for (auto [it, end] = r.lines.equal_range("err"); it != end; ++it)
        errors += it->second + "\n";
    EXPECT_NE(errors.find("the package system is in use: /var/lib/dpkg/lock-frontend is locked by python3 (pid "),
        std::string::npos)
        << errors;
    EXPECT_NE(
        errors.find("the package system is in use: /var/lib/dpkg/lock is locked by python3 (pid "), std::string::npos)
        << errors;

    // Then listed, the queues deleted, the processes ended, the packages removed by dpkg.
    EXPECT_EQ(std::next(statuses.first)->second, std::to_string(kRemoved)) << report(r);
    std::string out;
    for (auto [it, end] = r.lines.equal_range("out"); it != end; ++it)
        out += it->second + "\n";
    const auto listed = out.rfind("packages: kelmar-printing-tools\n");
    const auto ended = out.rfind("ended: " + fs::path(kLanyard).filename().string() + " (");
    const auto removing = out.rfind("Removing kelmar-printing-tools");
    const auto deleted = out.rfind("queue deleted\t-x");
    EXPECT_TRUE(listed < deleted && deleted < ended && ended < removing) << out;
    EXPECT_TRUE(r.value("root-lanyard") == "143" || r.value("root-lanyard") == "0") << report(r);
    EXPECT_EQ(r.value("nobody-lanyard"), "137") << report(r);
    // dpkg forgets a removed package without configuration files, or keeps
    // it as not installed.
    EXPECT_TRUE(r.value("installed") == "not-installed" || r.value("installed").empty()) << report(r);
    EXPECT_EQ(r.lines.count("left"), 0u) << report(r);
    EXPECT_EQ(cupsd_->queueNames(), std::vector<std::string> {"Other"});
}

} // namespace
} // namespace uninstaller::removal
