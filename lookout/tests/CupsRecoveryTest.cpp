// The queue watch recovering from what cupsd does off the happy path, against
// a private cupsd: subscription ids it hands out again after a crash (to
// another user, to another program of the same user), a lease shorter than
// the one asked for, cupsd gone for a while and back.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "CupsSubscriptions.h"
#include "Harness.h"
#include "QueuePPD.h"
#include "lookout/CupsQueueSource.h"
#include "lookout/QMServer.h"
#include "platform/notify/testing/private_bus.h"
#include "testenv/peer.h"
#include "testenv/runnable_copy.h"
#include "testenv/private_cupsd.h"

#include <cups/cups.h>

extern char **environ;

namespace lookout::test {
namespace {

using kelmar::testenv::CupsdOptions;
using kelmar::testenv::PrivateCupsd;
using namespace std::chrono_literals;

int occurrences(const std::string &text, const std::string &part)
{
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// The subscriptions the queue sources of this process made: their mark names this process.
std::vector<CupsSubscription> ownSubscriptions() { return cupsSubscriptionsMadeBy(getpid()); }

// What the program logs while the capture lives.
class LogCapture
{
public:
    LogCapture()
    {
        sink_->set_pattern("%v");
        spdlog::default_logger()->sinks().push_back(sink_);
    }
    ~LogCapture() { std::erase(spdlog::default_logger()->sinks(), sink_); }
    std::string text()
    {
        sink_->flush();
        return out_.str();
    }
    int count(const std::string &part) { return occurrences(text(), part); }

private:
    std::ostringstream out_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
};

// lookout_source_peer as another user, in a child that drops to that user
// before it runs the program: one command a line, one answer a line.
class SourcePeer
{
public:
    SourcePeer(uid_t uid, const std::string &program, const std::map<std::string, std::string> &env)
    {
        // Everything the child needs is made before the fork.
        const passwd *user = getpwuid(uid);
        const gid_t gid = user ? user->pw_gid : getegid();
        std::vector<std::string> vars;
        for (char **e = environ; *e; ++e) {
            const std::string var = *e;
            if (!env.count(var.substr(0, var.find('='))))
                vars.push_back(var);
        }
        for (const auto &[name, value] : env)
            vars.push_back(name + "=" + value);
        std::vector<char *> envp;
        for (auto &v : vars)
            envp.push_back(v.data());
        envp.push_back(nullptr);
        char *argv[] = {const_cast<char *>(program.c_str()), nullptr};
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
                _exit(125);
            execve(argv[0], argv, envp.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~SourcePeer()
    {
        close(to_);
        close(from_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // The next answer; "(no answer)" when the program ended or hangs.
    std::string read()
    {
        std::string line;
        for (char c;;) {
            pollfd p {from_, POLLIN, 0};
            if (poll(&p, 1, 120000) <= 0 || ::read(from_, &c, 1) != 1)
                return "(no answer)";
            if (c == '\n')
                return line;
            line += c;
        }
    }
    std::string ask(const std::string &command)
    {
        const std::string line = command + "\n";
        if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return "(not sent)";
        return read();
    }

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
};

class CupsRecovery : public ::testing::Test
{
protected:
    void SetUp() override
    {
        writeFile(h.models.dir() / "kp.ppd", queuePPD("KP-3100DN Series"));
        writeFile(h.models.dir() / "product.cfg",
            R"({"printer_info": [{"device_name": "KP-3100DN", "series_name": "9346", "ResourcesDir": "KX-100",
                "color_type": "K", "LK_dynamic_version": 1}]})");
    }
    // A private cupsd that writes its state files at once, so that a crash
    // loses only what the test takes away.
    std::unique_ptr<PrivateCupsd> startCupsd(CupsdOptions options = {})
    {
        options.standInBackends.push_back("usb");
        options.confLines.push_back("DirtyCleanInterval 0");
        auto cupsd = std::make_unique<PrivateCupsd>(options);
        if (cupsd->running())
            cupsd->useInThisProcess();
        return cupsd;
    }
    bool addQueue(const PrivateCupsd &cupsd, const std::string &name, const std::string &uri)
    {
        return cupsd.addQueue(name, uri, (h.models.dir() / "kp.ppd").string());
    }
    int printRaw(const PrivateCupsd &cupsd, const std::string &queue)
    {
        writeFile(h.models.dir() / "job.txt", "a page\f");
        auto r = cupsd.client({"/usr/bin/lp", "-d", queue, "-o", "raw", (h.models.dir() / "job.txt").string()});
        const auto dash = r.out.find(queue + "-");
        return r.status == 0 && dash != std::string::npos ? std::atoi(r.out.c_str() + dash + queue.size() + 1) : 0;
    }
    // cupsd crashes before it has written its subscriptions away: it starts
    // again knowing none of them, and counts its ids from `next` once more.
    void crashLosingSubscriptionsFrom(PrivateCupsd &cupsd, int next)
    {
        cupsd.crash();
        writeFile(
            fs::path(cupsd.folder()) / "conf/subscriptions.conf", "NextSubscriptionId " + std::to_string(next) + "\n");
        ASSERT_TRUE(cupsd.start());
        cupsd.useInThisProcess();
    }
    static int renewals(const PrivateCupsd &cupsd) { return occurrences(cupsd.errorLog(), "Renew-Subscription "); }

    Harness h;
};

// After the crash cupsd gives the monitor's id to another program of the same
// user, on another queue. The monitor finds out at its next renewal or from
// the first event under that id, leaves the subscription to its holder (no
// renewal, no cancel, its events no signal) and subscribes its queue again.
TEST_F(CupsRecovery, IdGivenToAnotherProgramOfTheSameUserIsLeftToIt)
{
    const std::string uri = "usb://Kelmar/KP-3100DN?serial=KP0042";
    auto wall = std::make_shared<std::chrono::system_clock::time_point>(std::chrono::system_clock::now());
    struct Row
    {
        const char *when;
        std::function<void(PrivateCupsd &, CupsQueueSource &)> notice;
    } rows[] = {
        {"at its renewal",
            [&](PrivateCupsd &, CupsQueueSource &source) {
                *wall += std::chrono::seconds(1801);
                ASSERT_TRUE(source.queues());
            }},
        {"by its first event",
            [&](PrivateCupsd &cupsd, CupsQueueSource &source) {
                const int job = printRaw(cupsd, "Other");
                ASSERT_EQ(cupsd.waitForJob(job), IPP_JSTATE_COMPLETED) << cupsd.jobLog();
                EXPECT_TRUE(source.takeSignals().empty()) << "another program's job is no signal";
            }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.when);
        auto cupsd = startCupsd();
        KELMAR_REQUIRE_PEER(cupsd->running(), "cupsd did not start");
        ASSERT_TRUE(addQueue(*cupsd, "KP3100", uri));
        ASSERT_TRUE(addQueue(*cupsd, "Other", "usb://Kelmar/KP-3100DN?serial=KP0043"));
        CupsQueueSource::Options options;
        options.clock = [wall] { return *wall; };
        auto source = std::make_shared<CupsQueueSource>(options);
        ASSERT_TRUE(source->registerQueue("KP3100"));
        ASSERT_EQ(ownSubscriptions().size(), 1u);
        const int given = ownSubscriptions()[0].id;

        crashLosingSubscriptionsFrom(*cupsd, given);
        const int theirs = makeCupsSubscription("Other", cupsUser(), "another program");
        ASSERT_EQ(theirs, given) << "cupsd handed the id out again";
        const int renewed = renewals(*cupsd);
        row.notice(*cupsd, *source);
        EXPECT_EQ(renewals(*cupsd), renewed) << "the other program's subscription is not renewed";
        const auto own = ownSubscriptions();
        ASSERT_EQ(own.size(), 1u) << "the queue is subscribed again";
        EXPECT_NE(own[0].id, theirs);
        EXPECT_TRUE(own[0].printerURI.ends_with("/printers/KP3100"));

        const int job = printRaw(*cupsd, "KP3100");
        ASSERT_EQ(cupsd->waitForJob(job), IPP_JSTATE_COMPLETED) << cupsd->jobLog();
        EXPECT_EQ(source->takeSignals(), std::vector<std::string>({"KP3100"}));
        source.reset();
        EXPECT_TRUE(ownSubscriptions().empty());
        const auto all = cupsSubscriptions();
        EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const CupsSubscription &s) {
            return s.id == theirs && s.userData == "another program";
        })) << "the other program keeps its subscription";
    }
}

// The monitor runs as a plain user under CUPS's own policy. After the crash
// cupsd gives its id to another user (root here), whose subscription it may
// neither pull nor renew: every pull is refused. The monitor looks the id up,
// leaves it to its holder, subscribes again and hears its queue's jobs.
TEST_F(CupsRecovery, IdGivenToAnotherUserIsLeftToItAndTheQueueSubscribedAgain)
{
    std::string why;
    const auto user = platform::notify::testing::otherUser(&why);
    KELMAR_REQUIRE_PEER(user, why);
    CupsdOptions options;
    options.debianAdminPolicy = true;
    // The test's own user administers its queues too.
    if (::getegid() != 0)
        if (const group *g = ::getgrgid(::getegid()))
            options.systemGroups.push_back(g->gr_name);
    auto cupsd = startCupsd(options);
    KELMAR_REQUIRE_PEER(cupsd->running(), "cupsd did not start");
    ASSERT_TRUE(addQueue(*cupsd, "KP3100", "usb://Kelmar/KP-3100DN?serial=KP0042"));
    // The program where the other user can run it.
    const auto copy = kelmar::testenv::runnableCopy(KELMAR_SOURCE_PEER, cupsd->folder() + "/as-user");
    auto environment = cupsd->clientEnvironment();
    environment["LD_LIBRARY_PATH"] = copy.libraryPath;

    SourcePeer monitor(*user, copy.program, environment);
    ASSERT_EQ(monitor.read(), "ready");
    ASSERT_EQ(monitor.ask("register KP3100"), "ok");
    const passwd *pw = getpwuid(*user);
    ASSERT_TRUE(pw);
    const auto before = cupsSubscriptionsOf("KP3100");
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(before[0].owner, pw->pw_name);
    const int given = before[0].id;

    crashLosingSubscriptionsFrom(*cupsd, given);
    const int theirs = makeCupsSubscription("KP3100", cupsUser(), "another user's");
    ASSERT_EQ(theirs, given) << "cupsd handed the id out again";
    EXPECT_EQ(monitor.ask("signals"), "");
    const int job = printRaw(*cupsd, "KP3100");
    ASSERT_EQ(cupsd->waitForJob(job), IPP_JSTATE_COMPLETED) << cupsd->jobLog();
    EXPECT_EQ(monitor.ask("signals"), "KP3100") << "the monitor hears its queue again";
    EXPECT_EQ(monitor.ask("end"), "ended");
    const auto after = cupsSubscriptionsOf("KP3100");
    ASSERT_EQ(after.size(), 1u) << "the monitor's own ended with it, the other user's stays";
    EXPECT_EQ(after[0].id, theirs);
    EXPECT_EQ(after[0].owner, cupsUser());
}

// cupsd grants 10 s where the monitor asks for an hour: the subscription is
// renewed at half of what cupsd granted and lives across several of its
// leases. cupsd's lease runs on its own clock, so the test takes real time;
// the checks come as often as in the program (each second).
TEST_F(CupsRecovery, ShortLeaseOfCupsdIsRenewedInTime)
{
    CupsdOptions options;
    options.confLines = {"MaxLeaseDuration 10"};
    auto cupsd = startCupsd(options);
    KELMAR_REQUIRE_PEER(cupsd->running(), "cupsd did not start");
    ASSERT_TRUE(addQueue(*cupsd, "KP3100", "usb://Kelmar/KP-3100DN?serial=KP0042"));
    LogCapture log;
    auto source = std::make_shared<CupsQueueSource>();
    ASSERT_TRUE(source->registerQueue("KP3100"));
    ASSERT_EQ(ownSubscriptions().size(), 1u);
    const int id = ownSubscriptions()[0].id;

    const auto end = std::chrono::steady_clock::now() + 25s;
    while (std::chrono::steady_clock::now() < end) {
        EXPECT_TRUE(source->takeSignals().empty());
        std::this_thread::sleep_for(500ms);
    }
    const auto own = ownSubscriptions();
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].id, id) << "the first subscription lives on\n" << log.text();
    EXPECT_GE(renewals(*cupsd), 2);
    EXPECT_EQ(log.count("has ended"), 0) << log.text();
    const int job = printRaw(*cupsd, "KP3100");
    ASSERT_EQ(cupsd->waitForJob(job), IPP_JSTATE_COMPLETED) << cupsd->jobLog();
    EXPECT_EQ(source->takeSignals(), std::vector<std::string>({"KP3100"}));
}

// cupsd goes away for a while, with a job printing, and comes back: the
// registration stays, the job (run again by cupsd) is signalled once, the
// log says once that the list failed and once that it is back, and no
// subscription is left behind. A cancel cupsd could not take is made once
// it answers.
TEST_F(CupsRecovery, CupsdGoneForAWhileAndBack)
{
    // A backend that holds its job until the gate file named in its device URI goes.
    const fs::path backend = h.models.dir() / "hold";
    writeFile(backend,
        "#!/bin/sh\n[ $# -eq 0 ] && exit 0\ncat >/dev/null\ngate=${DEVICE_URI#hold:}\n"
        "while [ -e \"$gate\" ]; do sleep 0.1; done\nexit 0\n");
    CupsdOptions options;
    options.backends = {{"hold", backend.string()}};
    auto cupsd = startCupsd(options);
    KELMAR_REQUIRE_PEER(cupsd->running(), "cupsd did not start");
    const fs::path gate = h.models.dir() / "gate";
    writeFile(gate, "");
    ASSERT_TRUE(addQueue(*cupsd, "KP3100", "hold:" + gate.string()));
    const auto processing = [&](int job) {
        for (int i = 0; i < 600; ++i) {
            if (cupsd->job(job, {"job-state"})["job-state"] == "processing")
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    };

    LogCapture log;
    {
        auto source = std::make_shared<CupsQueueSource>();
        QMServer server(h.app, source, h.runtime, [this] { return h.context(); });
        server.startMonitor();
        h.runtime->runDue();
        ASSERT_EQ(server.registeredQueues(), std::vector<std::string>({"KP3100"}));
        const int job = printRaw(*cupsd, "KP3100");
        ASSERT_TRUE(processing(job)) << cupsd->jobLog();
        h.runtime->advance(Millis(2000));
        ASSERT_EQ(log.count("收到打印信号"), 1) << log.text();
        const int subscribed = ownSubscriptions().at(0).id;

        // Twenty seconds of the watch without cupsd.
        cupsd->stop();
        h.runtime->advance(Millis(20000));
        EXPECT_EQ(log.count("CUPS queue list failed"), 1) << log.text();
        EXPECT_EQ(log.count("打印机列表异常："), 1);
        EXPECT_EQ(log.count("(null)"), 0);
        EXPECT_EQ(log.count("CUPS job events not read"), 1);
        EXPECT_EQ(log.count("移除全部打印通知"), 0);
        EXPECT_EQ(server.registeredQueues(), std::vector<std::string>({"KP3100"}));

        ASSERT_TRUE(cupsd->start());
        cupsd->useInThisProcess();
        ASSERT_TRUE(processing(job)) << "cupsd runs the job again\n" << cupsd->jobLog();
        h.runtime->advance(Millis(4000));
        fs::remove(gate);
        ASSERT_EQ(cupsd->waitForJob(job), IPP_JSTATE_COMPLETED) << cupsd->jobLog();
        h.runtime->advance(Millis(2000));
        EXPECT_EQ(log.count("收到打印信号") + log.count("重复信号"), 1) << "one job, one signal\n" << log.text();
        for (const char *line : {"CUPS queue list read again", "the queue list is back", "CUPS job events read again"})
            EXPECT_EQ(log.count(line), 1) << line;
        auto own = ownSubscriptions();
        ASSERT_EQ(own.size(), 1u) << "nothing left behind";
        EXPECT_EQ(own[0].id, subscribed);

        // The registration ends while cupsd is away: the cancel is made once it is back.
        cupsd->stop();
        server.removePrintingNotifyWithKey("KP3100");
        ASSERT_TRUE(cupsd->start());
        cupsd->useInThisProcess();
        h.runtime->advance(Millis(2000));
        own = ownSubscriptions();
        ASSERT_EQ(own.size(), 1u) << "the cancelled one is gone, the queue is registered again";
        EXPECT_NE(own[0].id, subscribed);
        server.stopMonitor();
        h.runtime->clear();
    }
    EXPECT_TRUE(ownSubscriptions().empty());
}

} // namespace
} // namespace lookout::test
