// The uninstaller's queue list, busy tests and full removal against a
// private cupsd with queues of the series, driverless queues of the same
// model and others.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/privilege/testing/fake_privilege.h"
#include "testenv/child_process.h"
#include "testenv/cupsd_fixture.h"
#include "testenv/peer.h"
#include "testenv/private_cupsd.h"
#include "testenv/temp_dir.h"
#include "uninstaller/Manager/QMUninstallManager.h"

namespace uninstaller {
namespace {

namespace fs = std::filesystem;
using kelmar::testenv::LockHolder;
using kelmar::testenv::PrivateCupsd;
using kelmar::testenv::TempDir;
using platform::privilege::AdminResult;
using platform::privilege::testing::FakePrivilege;

void writeFile(const std::string &path, const std::string &text, fs::perms perms = fs::perms(0644))
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
    fs::permissions(path, perms);
}

// The lines of the suite's PPDs: its filter (the suite's driver) and a print path.
const std::string kSuiteFilter =
    "*cupsFilter2: \"application/vnd.cups-command application/octet-stream 0 commandtoqm\"\n"
    "*cupsFilter2: \"application/vnd.cups-postscript application/postscript 0 -\"\n";

// Queues of the series and others: name, make-and-model, description, the
// suite's driver or not.
struct Queue
{
    std::string name, model, info;
    bool suiteDriver = true;
};
const Queue kQueues[] = {
    {"xy10", "Kelmar XY10 Series", "Office XY10"},
    {"xy10_airprint", "Kelmar XY10 Series AirPrint", "XY10 over AirPrint"},
    {"xy20", "Kelmar XY20 Series", "Other series"},
    {"xy30", "Kelmar XY30 Series", "Lower-case entry"},
    {"xy10_upper", "KELMAR XY10 SERIES", "Upper-case model"},
    {"other", "Other Z1", "Not ours"},
    // The same model without the suite's driver: the system's queues.
    {"xy10_ipp", "Kelmar XY10 Series - IPP Everywhere", "Driverless", false},
    {"xy10_cf", "Kelmar XY10 Series, driverless, cups-filters 1.28.17", "cups-filters", false},
    // Names a shell would read otherwise.
    {"a;touch_x", "Kelmar XY10 Series", "Semicolon"},
    {"$(id)", "Kelmar XY10 Series", "Command substitution"},
    {"-x", "Kelmar XY10 Series", "Option-like"},
};

class Uninstall : public kelmar::testenv::SharedCupsdTest
{
protected:
    void SetUp() override
    {
        SharedCupsdTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const auto &q : kQueues) {
            ASSERT_TRUE(cupsd_->addQueue(
                q.name, "file:///dev/null", cupsd_->writePpd(q.model, q.suiteDriver ? kSuiteFilter : "")));
            ASSERT_EQ(cupsd_->client({"/usr/sbin/lpadmin", "-p", q.name, "-D", q.info}).status, 0);
        }
        lock_ = dir_ / "scan/kvt3190.locker";
        writeFile(lock_, "");
        // XY10 and xy30 are the series'; XY20 belongs to another series, whose
        // scanner lock still counts.
        writeFile(dir_ / "product.cfg",
            R"({"printer_info": [
                {"device_name": "XY10", "series_name": "9346", "scaner_locker": ""},
                {"device_name": "XY20", "series_name": "other", "scaner_locker": ")"
                + lock_ + R"("},
                {"device_name": "xy30", "series_name": "9346"}, 7]})");
        // The script records its arguments, one a line, and answers as told.
        writeFile(dir_ / "resources/Projects/9346/uninstall.sh",
            "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + (dir_ / "script-args")
                + "\nprintf '%b' \"${SCRIPT_OUTPUT:-}\"\nprintf '%b' \"${SCRIPT_ERRORS:-}\" >&2\n"
                  "exit ${SCRIPT_STATUS:-0}\n",
            fs::perms(0755));
        auto &m = QMUninstallManager::shared();
        m.setBundleIdentifier("com.kelmar.uninstaller.9346");
        m.setConfigPath(dir_ / "product.cfg");
        m.setResourcePath(dir_ / "resources");
        m.setPrivilege(privilege_);
    }
    void TearDown() override
    {
        for (const char *v : {"SCRIPT_OUTPUT", "SCRIPT_ERRORS", "SCRIPT_STATUS"})
            ::unsetenv(v);
        SharedCupsdTest::TearDown();
    }

    static std::vector<std::string> names(const std::vector<QMPrinter> &list)
    {
        std::vector<std::string> out;
        for (const auto &p : list)
            out.push_back(p.ppdName);
        return out;
    }
    static std::vector<QMPrinter> listed()
    {
        auto list = QMUninstallManager::shared().configUninstallPrinters();
        EXPECT_TRUE(list) << list.error.message;
        return list.value.value_or(std::vector<QMPrinter> {});
    }
    int holdJob(const std::string &queue)
    {
        auto r = cupsd_->client({"/usr/bin/lp", "-d", queue, "-H", "hold", "/etc/hostname"});
        return r.status == 0 ? 1 : 0;
    }

    TempDir dir_ {"uninstaller-test"};
    std::string lock_;
    std::shared_ptr<FakePrivilege> privilege_ = std::make_shared<FakePrivilege>();
};

TEST(UninstallCut, PrefixAndSuffix)
{
    struct Case
    {
        std::string text, cut;
    };
    const Case cases[] = {
        {"Kelmar XY10 Series", "XY10"},
        {"KELMAR XY10 SERIES", "XY10"},
        {"XY10", "XY10"},
        {"Kelmar XY10 Series AirPrint", "XY10"},
        {"Old Kelmar XY10", "XY10"}, // everything up to the prefix goes
        {"Kelmar  Series", ""}, // the suffix starts right after the prefix
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QMUninstallManager::deleteString(c.text, {"Kelmar "}, {" series"}), c.cut) << c.text;
}

// The series' queues that use the suite's driver, whatever their names; not
// the AirPrint queue, not another series', not a driverless queue of the
// same model.
TEST_F(Uninstall, ListHoldsTheSeriesQueuesOnly)
{
    const auto list = listed();
    auto found = names(list);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string> {"$(id)", "-x", "a;touch_x", "xy10", "xy10_upper"}));
    auto xy10 = std::find_if(list.begin(), list.end(), [](const QMPrinter &p) { return p.ppdName == "xy10"; });
    ASSERT_NE(xy10, list.end());
    EXPECT_EQ(*xy10, (QMPrinter {"Office XY10", "Kelmar XY10 Series", "xy10"}));

    // Another series' identifier lists its own queue only.
    QMUninstallManager::shared().setBundleIdentifier("com.kelmar.uninstaller.other");
    EXPECT_EQ(names(listed()), (std::vector<std::string> {"xy20"}));
    // A missing configuration lists nothing.
    QMUninstallManager::shared().setConfigPath(dir_ / "missing.cfg");
    EXPECT_TRUE(listed().empty());
}

TEST_F(Uninstall, BusyQueuesAndScannerLocksRefuse)
{
    auto &m = QMUninstallManager::shared();
    auto list = listed();
    std::sort(list.begin(), list.end(), [](const auto &a, const auto &b) { return a.ppdName > b.ppdName; });
    ASSERT_EQ(list.size(), 5u);
    ASSERT_EQ(list[0].ppdName, "xy10_upper");
    ASSERT_EQ(list[1].ppdName, "xy10");
    EXPECT_EQ(m.availableUninstallAll(list).busy, Busy::none);
    EXPECT_EQ(m.availableUninstallOne(list[0]).busy, Busy::none);

    // A held job of another queue of the list stops the removal of all, not of this one.
    ASSERT_TRUE(holdJob("xy10_upper"));
    auto all = m.availableUninstallAll(list);
    EXPECT_EQ(all.busy, Busy::printing);
    EXPECT_EQ(all.queue, "xy10_upper");
    EXPECT_EQ(m.availableUninstallOne(list[1]).busy, Busy::none);
    EXPECT_EQ(m.availableUninstallOne(list[0]).busy, Busy::printing);
    ASSERT_EQ(cupsd_->client({"/usr/bin/cancel", "-a", "xy10_upper"}).status, 0);

    // The lock of another series' model, held by another process.
    {
        struct stat before
        {
        };
        ::stat(lock_.c_str(), &before);
        LockHolder holder(lock_);
        ASSERT_TRUE(holder.locked());
        EXPECT_TRUE(m.isScaning());
        EXPECT_EQ(m.availableUninstallAll(list).busy, Busy::scanning);
        EXPECT_EQ(m.availableUninstallOne(list[0]).busy, Busy::scanning);
        struct stat after
        {
        };
        ::stat(lock_.c_str(), &after);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
    EXPECT_FALSE(m.isScaning());
    EXPECT_EQ(m.availableUninstallAll(list).busy, Busy::none);
    // A queue CUPS does not know cannot be said to be idle.
    auto gone = m.availableUninstallOne({"Gone", "Kelmar XY10 Series", "gone"});
    EXPECT_EQ(gone.busy, Busy::unknown);
    EXPECT_FALSE(gone.error.empty());
}

TEST_F(Uninstall, CancelledOrFailedScriptDeletesNothing)
{
    auto &m = QMUninstallManager::shared();
    const auto list = listed();
    struct Case
    {
        const char *what;
        AdminResult answer;
        RemovalResult::Outcome outcome;
    };
    const Case cases[] = {
        {"cancelled", {false, platform::privilege::kUserCancelled, "the user cancelled", {}},
            RemovalResult::Outcome::cancelled},
        {"failed", {false, 3, "rm: cannot remove", {}}, RemovalResult::Outcome::scriptFailed},
    };
    for (const auto &c : cases) {
        privilege_->setAnswer(c.answer);
        auto r = m.removeAll(list);
        EXPECT_EQ(r.outcome, c.outcome) << c.what;
        EXPECT_EQ(cupsd_->queueNames().size(), std::size(kQueues)) << c.what;
    }
    EXPECT_EQ(privilege_->calls().size(), 2u);
    privilege_->setAnswer(std::nullopt);
    // A script others could change is never run as root.
    fs::permissions(dir_ / "resources/Projects/9346/uninstall.sh", fs::perms(0777));
    auto r = m.removeAll(list);
    EXPECT_EQ(r.outcome, RemovalResult::Outcome::scriptFailed);
    EXPECT_NE(r.message.find("written by others"), std::string::npos) << r.message;
    EXPECT_EQ(privilege_->calls().size(), 2u);
}

// One privileged run for everything: the script gets the resource folder
// and the listed queues, one word each; what it reports decides the outcome.
TEST_F(Uninstall, FullRemovalIsOneRunOfTheScriptWithTheQueues)
{
    auto &m = QMUninstallManager::shared();
    const auto list = listed();
    struct Case
    {
        const char *what;
        std::string output, errors;
        int status;
        RemovalResult::Outcome outcome;
        std::vector<std::string> left;
        std::string message;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {"done", "packages: kelmar-common\\nqueue deleted\\txy10\\n", "", 0, RemovalResult::Outcome::done, {}, "", {}},
        {"done with warnings",
            "queue deleted\\txy10\\nwarning\\tqueue not deleted: xy30: no such queue\\nended: kelmar-lanyard (7, user 0)\\n"
            "warning\\tstill running: kelmar-lanyard (pid 8, user 1000)\\nwarning\\tlock file kept: /tmp/kvt3190.locker: a "
            "symbolic link\\n",
            "", 0, RemovalResult::Outcome::done, {}, "",
            {"queue not deleted: xy30: no such queue", "still running: kelmar-lanyard (pid 8, user 1000)",
                "lock file kept: /tmp/kvt3190.locker: a symbolic link"}},
        {"queues left", "queue deleted\\txy10\\nqueue-left\\t-x\\tlpadmin: Forbidden\\n", "", 4,
            RemovalResult::Outcome::queuesLeft, {"-x"}, "Option-like: lpadmin: Forbidden", {}},
        {"package system in use", "packages: kelmar-common\\n",
            "the package system is in use: /var/lib/dpkg/lock-frontend is locked by apt-get (pid 42); nothing was "
            "done\\n",
            5, RemovalResult::Outcome::packagesBusy, {},
            "the package system is in use: /var/lib/dpkg/lock-frontend is locked by apt-get (pid 42); nothing was "
            "done\n",
            {}},
        {"removal failed", "", "dpkg: error processing package kelmar-scan (--remove)\\n", 3,
            RemovalResult::Outcome::scriptFailed, {}, "dpkg: error processing package kelmar-scan (--remove)\n", {}},
        {"not installed", "", "no manifest\\n", 2, RemovalResult::Outcome::scriptFailed, {}, "no manifest\n", {}},
    };
    for (const auto &c : cases) {
        ::setenv("SCRIPT_OUTPUT", c.output.c_str(), 1);
        ::setenv("SCRIPT_ERRORS", c.errors.c_str(), 1);
        ::setenv("SCRIPT_STATUS", std::to_string(c.status).c_str(), 1);
        auto r = m.removeAll(list);
        EXPECT_EQ(r.outcome, c.outcome) << c.what << ": " << r.message;
        EXPECT_EQ(r.queuesLeft, c.left) << c.what;
        EXPECT_EQ(r.message, c.message) << c.what;
        EXPECT_EQ(r.warnings, c.warnings) << c.what;
    }
    ASSERT_EQ(privilege_->calls().size(), std::size(cases));
    std::vector<std::string> argv {"/bin/sh", dir_ / "resources/Projects/9346/uninstall.sh", dir_ / "resources"};
    for (const auto &p : list)
        argv.push_back(p.ppdName);
    EXPECT_EQ(privilege_->calls()[0], argv);
    // The script got each name as one argument.
    std::ifstream ran(dir_ / "script-args");
    std::vector<std::string> got;
    for (std::string line; std::getline(ran, line);)
        got.push_back(line);
    EXPECT_EQ(got, std::vector<std::string>(argv.begin() + 2, argv.end()));
}

TEST(UninstallCupsStopped, AnErrorIsNeverIdle)
{
    PrivateCupsd cupsd;
    KELMAR_REQUIRE_PEER(cupsd.running(), "a private cupsd could not be started");
    cupsd.useInThisProcess();
    ASSERT_TRUE(cupsd.addQueue("xy10", "file:///dev/null", cupsd.writePpd("Kelmar XY10 Series")));
    cupsd.stop();
    auto &m = QMUninstallManager::shared();
    EXPECT_FALSE(m.configUninstallPrinters());
    auto busy = m.availableUninstallAll({{"Office", "Kelmar XY10 Series", "xy10"}});
    EXPECT_EQ(busy.busy, Busy::unknown);
    EXPECT_EQ(busy.queue, "xy10");
    EXPECT_FALSE(m.isPrinterWorking("xy10"));
}

} // namespace
} // namespace uninstaller
