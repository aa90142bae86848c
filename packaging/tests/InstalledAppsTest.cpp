// The installed applications at work. A whole staged install lies over the
// system's folders in a mount namespace (tools/in-staged-root.sh) with the
// test's cupsd as the system's CUPS, and its programs run there unchanged,
// offscreen, driven from inside by the UI robot (tools/robot). The installer
// finds the simulated USB printer, makes its queue with the driver's PPD
// (its install script run with administrator rights: as root, directly) and
// prints the completion page's test page, which reaches the printer; then
// the uninstaller deletes the queue and removes every file the install
// manifest lists. The robots' screenshots and logs are kept in
// <build>/tests/artifacts/installed-apps.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/system/process.h"
#include "platform/usb/testing/sim_bus.h"
#include "testenv/peer.h"
#include "testenv/pkexec_standin.h"
#include "testenv/private_cupsd.h"
#include "testenv/staged_install.h"
#include "testenv/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kelmar::testenv::readFile;
using kelmar::testenv::StagedInstall;

constexpr const char *kModel = "KP-3100DN";
constexpr const char *kSerial = "KT0001";
constexpr const char *kManifest = "/usr/share/kelmar/resources/Projects/9346/install_manifest.txt";
// The user outside every group of cupsd's SystemGroup who installs.
constexpr uid_t kNobody = 65534;

// The lines a snippet prints as "key=value", by key.
std::multimap<std::string, std::string> keyed(const std::string &out)
{
    std::multimap<std::string, std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (const auto at = line.find('='); at != std::string::npos)
            lines.emplace(line.substr(0, at), line.substr(at + 1));
    return lines;
}

std::string valueOf(const std::multimap<std::string, std::string> &lines, const std::string &key)
{
    const auto it = lines.find(key);
    return it == lines.end() ? std::string() : it->second;
}

// The lines of a PPD that start with `keyword` (e.g. "*NickName:").
std::vector<std::string> ppdLines(const std::string &text, const std::string &keyword)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(keyword, 0) == 0)
            lines.push_back(line);
    return lines;
}

// What the snippets share: the environment of a desktop user's session (its
// home in the namespace's /tmp), offscreen, the simulated bus, the robot.
constexpr const char *kSession = R"sh(
set -u
PATH=/usr/sbin:/usr/bin:/sbin:/bin
out=$1 bus=$2 robot=$3 suppressions=$4 standin=$5
# In the sanitizer build: fontconfig's caches live as long as the process.
export LSAN_OPTIONS=suppressions=$suppressions
mkdir -p /tmp/home && chmod 0700 /tmp/home
export HOME=/tmp/home XDG_CONFIG_HOME=/tmp/home/.config XDG_STATE_HOME=/tmp/home/.local/state XDG_RUNTIME_DIR=/tmp/home
export QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH=$robot KELMAR_USB_SIM=$bus
# run ROUTE PROGRAM: the installed program along the robot's route.
run() {
    rm -rf "$out/$1"
    QT_QPA_GENERIC_PLUGINS=kelmar-robot:$1 KELMAR_ROBOT_DIR=$out/$1 "$2" >"$out/$1.log" 2>&1
    echo "$1=$?"
}
# as_user COMMAND...: as the user nobody (no group of cupsd's SystemGroup),
# with a home of its own.
as_user() {
    mkdir -p /tmp/user-home && chown 65534:65534 /tmp/user-home && chmod 0700 /tmp/user-home
    HOME=/tmp/user-home XDG_CONFIG_HOME=/tmp/user-home/.config XDG_STATE_HOME=/tmp/user-home/.local/state \
        XDG_RUNTIME_DIR=/tmp/user-home setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@"
}
# run_as_user ROUTE PROGRAM: run, as the user; its output in $out/ROUTE-user.
# The user may not reach the build and source trees (a checkout in a 0700
# home): the robot, the suppressions and the output folder are copies in /tmp.
run_as_user() {
    rm -rf "$out/$1-user" /tmp/user-run
    mkdir -p /tmp/user-run/out && cp -R "$robot" /tmp/user-run/robot && cp "$suppressions" /tmp/user-run/lsan.supp &&
        chmod -R a+rX /tmp/user-run && chown 65534:65534 /tmp/user-run/out || return
    QT_PLUGIN_PATH=/tmp/user-run/robot LSAN_OPTIONS=suppressions=/tmp/user-run/lsan.supp \
        QT_QPA_GENERIC_PLUGINS=kelmar-robot:$1 KELMAR_ROBOT_DIR=/tmp/user-run/out as_user "$2" >"$out/$1-user.log" 2>&1
    status=$?
    cp -R /tmp/user-run/out "$out/$1-user"
    echo "$1-user=$status"
}
# pkexec_standin ANSWER: the stand-in pkexec at /usr/bin/pkexec,
# set-user-ID root, recording each call in $out/pkexec-calls.
pkexec_standin() {
    install -m 04755 -o root -g root "$standin" /usr/bin/pkexec &&
        printf 'log=%s\nanswer=%s\n' "$out/pkexec-calls" "$1" >/usr/bin/pkexec.conf && rm -f "$out/pkexec-calls"
}
)sh";

class InstalledApps : public ::testing::Test
{
protected:
    void SetUp() override { startPeers(false); }

    // The stage, the simulated printer and the test's cupsd: one that
    // allows everything, or one under Debian's administration policy (the
    // bus then open to the user `nobody`, who runs the installer).
    void startPeers(bool debianPolicy)
    {
        KELMAR_REQUIRE_PEER(geteuid() == 0, "needs root (mount namespaces; the install scripts run as root)");
        const passwd *lp = getpwnam("lp");
        KELMAR_REQUIRE_PEER(lp != nullptr, "no user lp to run filters as");
        // A folder per test: the tests may run at the same time.
        out_ = StagedInstall::buildDir() + "/tests/artifacts/installed-apps"
            + (debianPolicy ? std::string("-as-a-user") : std::string());
        fs::remove_all(out_);
        fs::create_directories(out_);
        stage_ = std::make_unique<StagedInstall>(std::vector<std::string> {});
        ASSERT_TRUE(stage_->ok()) << stage_->error();

        bus_ = std::make_unique<platform::usb::testing::SimBus>(
            std::vector<std::string> {KELMAR_PRINTER_SIM}, debianPolicy ? kNobody : lp->pw_uid);
        KELMAR_REQUIRE_PEER(bus_->running(), "the simulated USB bus could not be started");
        transcript_ = out_ + "/printer.jsonl";
        ASSERT_NE(bus_->plug("printer",
                      std::string(R"({"product": ")") + kModel + R"(", "serial": ")" + kSerial
                          + R"(", "transcript": ")" + transcript_ + R"("})"),
            0u);

        // cupsd runs the staged filters; CUPS's usb backend is replaced by one
        // onto the simulated bus.
        kelmar::testenv::CupsdOptions options;
        options.serverBin = stage_->cupsServerBin();
        options.backends = {{"usb", KELMAR_USB_SIM_BACKEND}};
        options.setEnv = {{"KELMAR_ROOT", stage_->root()}, {"KELMAR_USB_SIM", bus_->socketPath()}};
        options.debianAdminPolicy = debianPolicy;
        cupsd_ = std::make_unique<kelmar::testenv::PrivateCupsd>(options);
        KELMAR_REQUIRE_PEER(cupsd_->running(), "cupsd could not be started");
    }

    // The snippet as root in a namespace over the stage, the test's cupsd as
    // the system's CUPS, a /tmp of its own; the bus's folder and the output
    // folder (in the build tree, which may lie under /var or /usr) shared.
    platform::system::RunResult inStage(const std::string &snippet)
    {
        const std::vector<std::string> argv {"/bin/sh", KELMAR_IN_STAGED_ROOT, stage_->root(), "--cups",
            cupsd_->clientEnvironment().at("CUPS_SERVER"), "--private-tmp", "--share", bus_->folder(), "--share", out_,
            "--", "/bin/sh", "-c", std::string(kSession) + snippet, "sh", out_, bus_->socketPath(),
            KELMAR_ROBOT_PLUGIN_PATH, KELMAR_LSAN_SUPPRESSIONS, KELMAR_PKEXEC_STANDIN};
        platform::system::RunOptions options;
        options.limit = std::chrono::minutes(5);
        return platform::system::runProgram(argv, options);
    }

    std::string robotLog(const std::string &route) const
    {
        return readFile(out_ + "/" + route + ".log") + readFile(out_ + "/" + route + "/robot.log");
    }

    std::string out_, transcript_;
    std::unique_ptr<StagedInstall> stage_;
    std::unique_ptr<platform::usb::testing::SimBus> bus_;
    std::unique_ptr<kelmar::testenv::PrivateCupsd> cupsd_;
};

TEST_F(InstalledApps, InstallerMakesAPrintingQueueAndUninstallerRemovesTheSuite)
{
    // The installer: the printer found on the one-click page, installed, the
    // test page sent.
    const auto installed = inStage("run installer-usb /usr/bin/kelmar-installer\n");
    ASSERT_TRUE(installed.succeeded()) << installed.out << installed.err;
    ASSERT_EQ(valueOf(keyed(installed.out), "installer-usb"), "0") << robotLog("installer-usb");
    const std::string installerLog = robotLog("installer-usb");
    EXPECT_NE(installerLog.find(std::string("one-click page: USB printer found: the choice's tooltip: ")),
        std::string::npos)
        << installerLog;
    EXPECT_NE(installerLog.find(kModel), std::string::npos) << "the model found: " << installerLog;

    // One queue, for this printer, with the driver's PPD of its model.
    const auto queues = cupsd_->queueNames();
    ASSERT_EQ(queues.size(), 1u) << installerLog;
    const auto attributes = cupsd_->printer(queues[0], {"device-uri", "printer-info"});
    EXPECT_EQ(attributes.at("device-uri").rfind("usb://", 0), 0u) << attributes.at("device-uri");
    EXPECT_NE(attributes.at("device-uri").find(std::string("serial=") + kSerial), std::string::npos);
    const std::string driverPpd = readFile(stage_->prefix() + "/share/ppd/kelmar/Kelmar-" + kModel + ".ppd");
    const std::string queuePpd = readFile(cupsd_->ppdPath(queues[0]));
    ASSERT_FALSE(driverPpd.empty());
    for (const char *keyword : {"*NickName:", "*1284DeviceID:", "*cupsFilter2:"})
        EXPECT_EQ(ppdLines(queuePpd, keyword), ppdLines(driverPpd, keyword)) << keyword;

    // The test page completed and the printer got it as a job.
    EXPECT_EQ(cupsd_->waitForJob(1), 9) << cupsd_->jobLog();
    EXPECT_NE(readFile(transcript_).find(R"("op": "job")"), std::string::npos) << cupsd_->jobLog();

    // The uninstaller: the queue listed and deleted, the suite removed.
    const auto removed = inStage(std::string("cp ") + kManifest + R"sh( /tmp/listed || exit 90
run uninstaller-remove /usr/bin/kelmar-uninstaller
while IFS= read -r f; do
    if [ -e "$f" ] || [ -L "$f" ]; then echo "left=$f"; fi
done </tmp/listed
echo "listed=$(wc -l </tmp/listed)"
)sh");
    ASSERT_TRUE(removed.succeeded()) << removed.out << removed.err;
    const auto lines = keyed(removed.out);
    EXPECT_EQ(valueOf(lines, "uninstaller-remove"), "0") << robotLog("uninstaller-remove");
    // The list shows a queue by its description, as a user knows it.
    EXPECT_NE(robotLog("uninstaller-remove").find("queues: " + attributes.at("printer-info")), std::string::npos)
        << "the queue listed: " << robotLog("uninstaller-remove");
    EXPECT_GT(std::stoi(valueOf(lines, "listed")), 0);
    EXPECT_EQ(lines.count("left"), 0u) << removed.out;
    EXPECT_TRUE(cupsd_->queueNames().empty());
}

// A user outside lpadmin installs, under Debian's policy of CUPS: the one
// prompt of the installation (pkexec, here the stand-in that records each
// call) runs install.sh itself, which makes the queue with root's lpadmin;
// the user alone could not (lpadmin refused), and the test page the user
// sends prints.
class InstalledAppsAsAUser : public InstalledApps
{
protected:
    void SetUp() override
    {
        KELMAR_REQUIRE_PEER(fs::exists("/usr/bin/setpriv"), "setpriv (util-linux) is not installed");
        startPeers(true);
    }
};

TEST_F(InstalledAppsAsAUser, UserOutsideLpadminInstallsWithOnePrompt)
{
    const auto installed = inStage(R"sh(pkexec_standin grant || exit 91
as_user /usr/sbin/lpadmin -p ByTheUser -E -v socket://127.0.0.1:9 -P /usr/share/ppd/kelmar/Kelmar-KP-3100DN.ppd \
    </dev/null >"$out/user-lpadmin.log" 2>&1
echo "user-lpadmin=$?"
run_as_user installer-usb /usr/bin/kelmar-installer
)sh");
    ASSERT_TRUE(installed.succeeded()) << installed.out << installed.err;
    const auto lines = keyed(installed.out);
    // The user alone may not add a queue here.
    EXPECT_NE(valueOf(lines, "user-lpadmin"), "0") << readFile(out_ + "/user-lpadmin.log");
    EXPECT_EQ(valueOf(lines, "installer-usb-user"), "0") << robotLog("installer-usb-user");

    // One queue, for this printer, with the driver's PPD of its model.
    const auto queues = cupsd_->queueNames();
    ASSERT_EQ(queues.size(), 1u) << robotLog("installer-usb-user") << cupsd_->errorLog().substr(0, 4000);
    EXPECT_NE(cupsd_->printer(queues[0], {"device-uri"}).at("device-uri").find(std::string("serial=") + kSerial),
        std::string::npos);

    // Exactly one prompt: install.sh itself, by its installed path, which
    // has a polkit action of its own; from a session of its own, no
    // terminal, no input, without pkexec's text agent.
    const auto calls = kelmar::testenv::pkexecCalls(out_ + "/pkexec-calls");
    ASSERT_EQ(calls.size(), 1u) << readFile(out_ + "/pkexec-calls");
    const auto &call = calls[0];
    EXPECT_EQ(call.at("uid"), "65534");
    EXPECT_EQ(call.at("action"), "com.kelmar.suite.install-driver");
    EXPECT_EQ(call.at("args").rfind("/usr/share/kelmar/resources/install.sh\n/usr/share/kelmar/resources\n", 0), 0u)
        << call.at("args");
    EXPECT_NE(call.at("args").find("--queue\n" + queues[0] + "\n"), std::string::npos) << call.at("args");
    EXPECT_EQ(call.at("internal-agent"), "off");
    EXPECT_EQ(call.at("session-leader"), "yes");
    EXPECT_EQ(call.at("tty"), "0");
    EXPECT_EQ(call.at("stdin"), "/dev/null");

    // The test page, the user's job, completed and reached the printer.
    EXPECT_EQ(cupsd_->waitForJob(1), 9) << cupsd_->jobLog();
    EXPECT_NE(readFile(transcript_).find(R"("op": "job")"), std::string::npos) << cupsd_->jobLog();
}

} // namespace
