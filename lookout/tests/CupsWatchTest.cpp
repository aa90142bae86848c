// The queue watch against a private cupsd: which queues are registered, print
// signals from cupsd's own job events, queues added and deleted, subscriptions
// lost behind the monitor's back, leases, what an earlier run left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "CupsSubscriptions.h"
#include "Harness.h"
#include "QueuePPD.h"
#include "lookout/CupsQueueSource.h"
#include "lookout/QMServer.h"
#include "testenv/peer.h"
#include "testenv/private_cupsd.h"

#include <cups/cups.h>
#include <cups/ipp.h>

namespace lookout::test {
namespace {

using kelmar::testenv::PrivateCupsd;

class CupsWatch : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        kelmar::testenv::CupsdOptions options;
        options.standInBackends = {"usb", "ippusb", "ipp"};
        cupsd = new PrivateCupsd(options);
    }
    static void TearDownTestSuite()
    {
        delete cupsd;
        cupsd = nullptr;
    }
    void SetUp() override
    {
        KELMAR_REQUIRE_PEER(cupsd->running(), "cupsd did not start");
        cupsd->useInThisProcess();
        for (const auto &name : cupsd->queueNames())
            cupsd->client({"/usr/sbin/lpadmin", "-x", name});
        writeFile(h.models.dir() / "kp.ppd", queuePPD("KP-3100DN Series"));
        writeFile(h.models.dir() / "other.ppd", queuePPD("ZZ-9 Series"));
        // The test series "9346" of the harness knows KX-100; the PPD's model is KP-3100DN.
        writeFile(h.models.dir() / "product.cfg",
            R"({"printer_info": [{"device_name": "KP-3100DN", "series_name": "9346", "ResourcesDir": "KX-100",
                "color_type": "K", "LK_dynamic_version": 1}]})");
    }
    bool addQueue(const std::string &name, const std::string &uri, const std::string &ppd = "kp.ppd")
    {
        return cupsd
                   ->client({"/usr/sbin/lpadmin", "-p", name, "-E", "-v", uri, "-D", name + " printer", "-P",
                       (h.models.dir() / ppd).string()})
                   .status
            == 0;
    }
    int printRaw(const std::string &queue)
    {
        writeFile(h.models.dir() / "job.txt", "a page\f");
        auto r = cupsd->client({"/usr/bin/lp", "-d", queue, "-o", "raw", (h.models.dir() / "job.txt").string()});
        const auto dash = r.out.find(queue + "-");
        return r.status == 0 && dash != std::string::npos ? std::atoi(r.out.c_str() + dash + queue.size() + 1) : 0;
    }

    static PrivateCupsd *cupsd;
    Harness h;
    std::shared_ptr<CupsQueueSource> source = std::make_shared<CupsQueueSource>();
    QMServer server {h.app, source, h.runtime, [this] { return h.context(); }};
};

PrivateCupsd *CupsWatch::cupsd = nullptr;

TEST_F(CupsWatch, RegistersSupportedQueuesOnlyAndSignalsJobsThatStart)
{
    ASSERT_TRUE(addQueue("KP3100", "usb://Kelmar/KP-3100DN?serial=KP0042"));
    ASSERT_TRUE(addQueue("IppUsb", "ippusb://KP-3100DN/ipp/print"));
    ASSERT_TRUE(addQueue("Loop", "ipp://127.0.0.1:8631/printers/KP3100"));
    ASSERT_TRUE(addQueue("Other", "usb://Kelmar/ZZ-9?serial=1", "other.ppd"));
    auto queues = source->queues();
    ASSERT_TRUE(queues);
    ASSERT_EQ(queues->size(), 4u);
    server.pollQueues();
    EXPECT_EQ(server.registeredQueues(), std::vector<std::string>({"KP3100"}));

    // No job yet, no signal; a job that runs is one signal, however often it changes state.
    EXPECT_TRUE(source->takeSignals().empty());
    const int job = printRaw("KP3100");
    ASSERT_GT(job, 0);
    ASSERT_EQ(cupsd->waitForJob(job), IPP_JSTATE_COMPLETED) << cupsd->jobLog();
    EXPECT_EQ(source->takeSignals(), std::vector<std::string>({"KP3100"}));
    EXPECT_TRUE(source->takeSignals().empty()) << "each event is taken once";

    // The same through the watch: a printer one second later, polling the queue's device.
    const int second = printRaw("KP3100");
    ASSERT_EQ(cupsd->waitForJob(second), IPP_JSTATE_COMPLETED);
    server.pollSignals();
    h.runtime->advance(Millis(1000));
    auto printer = server.printer("KP3100");
    ASSERT_TRUE(printer);
    EXPECT_EQ(printer->printerName(), "KP3100 printer");
    ASSERT_EQ(h.requests->requests.size(), 1u);
    EXPECT_EQ(h.requests->requests[0].target, "usb://Kelmar/KP-3100DN?serial=KP0042");
}

// No queue is an empty list; a server that does not answer is an error, not
// an empty list (which would end every printer).
TEST_F(CupsWatch, EmptyServerIsAnEmptyListAndNoServerIsAnError)
{
    auto none = source->queues();
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    ASSERT_TRUE(addQueue("KP3100", "usb://Kelmar/KP-3100DN?serial=KP0042"));
    cupsSetServer((h.models.dir() / "no-cupsd.sock").c_str());
    EXPECT_FALSE(source->queues());
    cupsd->useInThisProcess();
    auto one = source->queues();
    ASSERT_TRUE(one);
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ((*one)[0].name, "KP3100");
    EXPECT_EQ((*one)[0].info, "KP3100 printer");
    EXPECT_EQ((*one)[0].deviceURI, "usb://Kelmar/KP-3100DN?serial=KP0042");
}

TEST_F(CupsWatch, QueueAddedIsRegisteredWithinTwoSecondsAndDeletedQueueIsDropped)
{
    ASSERT_TRUE(addQueue("KP3100", "usb://Kelmar/KP-3100DN?serial=KP0042"));
    server.startMonitor();
    h.runtime->runDue();
    EXPECT_EQ(server.registeredQueues(), std::vector<std::string>({"KP3100"}));
    ASSERT_TRUE(addQueue("KP3100b", "usb://Kelmar/KP-3100DN?serial=KP0043"));
    h.runtime->advance(Millis(2000));
    EXPECT_EQ(server.registeredQueues(), std::vector<std::string>({"KP3100", "KP3100b"}));

    // A job on the second queue makes its printer poll; then the queue is deleted.
    const int job = printRaw("KP3100b");
    ASSERT_EQ(cupsd->waitForJob(job), IPP_JSTATE_COMPLETED);
    h.runtime->advance(Millis(2000));
    auto printer = server.printer("KP3100b");
    ASSERT_TRUE(printer);
    EXPECT_TRUE(printer->snapshot().polling);
    ASSERT_EQ(cupsd->client({"/usr/sbin/lpadmin", "-x", "KP3100b"}).status, 0);
    h.runtime->advance(Millis(2000));
    EXPECT_FALSE(server.printer("KP3100b"));
    EXPECT_FALSE(printer->snapshot().polling);
    EXPECT_EQ(server.registeredQueues(), std::vector<std::string>({"KP3100"}));
    server.stopMonitor();
}

// One subscription is lost behind the monitor's back while it watches two
// queues; cupsd then refuses a pull of both as a whole. A job on the other
// queue still wakes the monitor, and the lost queue is subscribed again.
TEST_F(CupsWatch, LostSubscriptionIsMadeAgainAndTheOtherQueueStillSignals)
{
    const std::string uri = "usb://Kelmar/KP-3100DN?serial=KP0042", uriB = "usb://Kelmar/KP-3100DN?serial=KP0043";
    struct Row
    {
        const char *how;
        std::function<void()> lose;
    } rows[] = {
        {"queue deleted and added again between two lists",
            [&] {
                ASSERT_EQ(cupsd->client({"/usr/sbin/lpadmin", "-x", "KP3100b"}).status, 0);
                ASSERT_TRUE(addQueue("KP3100b", uriB));
            }},
        {"cancelled by another client",
            [&] {
                for (const auto &s : cupsSubscriptionsOf("KP3100b"))
                    ASSERT_TRUE(cancelCupsSubscription(s.id));
            }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.how);
        ASSERT_TRUE(addQueue("KP3100", uri));
        ASSERT_TRUE(addQueue("KP3100b", uriB));
        auto watched = std::make_shared<CupsQueueSource>();
        QMServer watch(h.app, watched, h.runtime, [this] { return h.context(); });
        watch.pollQueues();
        ASSERT_EQ(watch.registeredQueues(), std::vector<std::string>({"KP3100", "KP3100b"}));
        const int lost = cupsSubscriptionsOf("KP3100b").at(0).id;
        row.lose();
        ASSERT_TRUE(cupsSubscriptionsOf("KP3100b").empty());

        const int job = printRaw("KP3100");
        ASSERT_EQ(cupsd->waitForJob(job), IPP_JSTATE_COMPLETED) << cupsd->jobLog();
        EXPECT_EQ(watched->takeSignals(), std::vector<std::string>({"KP3100"}));
        const auto again = cupsSubscriptionsOf("KP3100b");
        ASSERT_EQ(again.size(), 1u);
        EXPECT_NE(again[0].id, lost);
        const int second = printRaw("KP3100b");
        ASSERT_EQ(cupsd->waitForJob(second), IPP_JSTATE_COMPLETED) << cupsd->jobLog();
        EXPECT_EQ(watched->takeSignals(), std::vector<std::string>({"KP3100b"}));

        for (const auto &name : cupsd->queueNames())
            cupsd->client({"/usr/sbin/lpadmin", "-x", name});
    }
}

// Leases run on the wall clock in cupsd, also while the machine sleeps: they
// are renewed by the wall clock, and one that ran out all the same is made
// again at the next renewal.
TEST_F(CupsWatch, LeaseRenewedByTheWallClockAndOneThatRanOutMadeAgain)
{
    ASSERT_TRUE(addQueue("KP3100", "usb://Kelmar/KP-3100DN?serial=KP0042"));
    auto wall = std::make_shared<std::chrono::system_clock::time_point>(std::chrono::system_clock::now());
    CupsQueueSource::Options options;
    options.clock = [wall] { return *wall; };
    auto watched = std::make_shared<CupsQueueSource>(options);
    ASSERT_TRUE(watched->registerQueue("KP3100"));
    const int id = cupsSubscriptionsOf("KP3100").at(0).id;
    const auto renewals = [this] {
        const std::string log = cupsd->errorLog(), line = "Renew-Subscription ipp://localhost/printers/KP3100";
        int n = 0;
        for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++n;
        return n;
    };
    const int before = renewals();
    *wall += std::chrono::seconds(1799);
    ASSERT_TRUE(watched->queues());
    EXPECT_EQ(renewals(), before) << "not before half of the lease";
    // An hour of sleep moves the wall clock, not the monotonic one.
    *wall += std::chrono::seconds(3600);
    ASSERT_TRUE(watched->queues());
    EXPECT_EQ(renewals(), before + 1);
    ASSERT_TRUE(watched->queues());
    EXPECT_EQ(renewals(), before + 1) << "renewed for another half lease";
    EXPECT_EQ(cupsSubscriptionsOf("KP3100").at(0).id, id);

    CupsQueueSource::Options brief = options;
    brief.lease = std::chrono::seconds(2);
    auto lapsing = std::make_shared<CupsQueueSource>(brief);
    ASSERT_TRUE(lapsing->registerQueue("KP3100"));
    int lapsed = 0;
    for (const auto &s : cupsSubscriptionsOf("KP3100"))
        if (s.id != id)
            lapsed = s.id;
    ASSERT_NE(lapsed, 0);
    ASSERT_TRUE(waitForCupsSubscriptions([lapsed](const std::vector<CupsSubscription> &all) {
        return std::none_of(all.begin(), all.end(), [lapsed](const CupsSubscription &s) { return s.id == lapsed; });
    })) << "cupsd ended the two-second lease";
    *wall += std::chrono::seconds(1);
    ASSERT_TRUE(lapsing->queues());
    const auto now = cupsSubscriptionsOf("KP3100");
    ASSERT_EQ(now.size(), 2u) << "the watched one and the one made again";
    EXPECT_TRUE(std::none_of(now.begin(), now.end(), [lapsed](const CupsSubscription &s) { return s.id == lapsed; }));
}

// The mark of a monitor's subscriptions, as the test reads this machine's boot
// and pid namespace itself.
std::string thisBoot()
{
    std::string boot;
    std::ifstream("/proc/sys/kernel/random/boot_id") >> boot;
    std::erase(boot, '-');
    return boot.substr(0, 12);
}

std::string thisPidNamespace()
{
    char link[64] = {};
    const ssize_t n = readlink("/proc/self/ns/pid", link, sizeof link - 1);
    const std::string text(link, n > 0 ? n : 0);
    return text.size() > 6 ? text.substr(5, text.size() - 6) : "";
}

std::string markOf(pid_t pid, const std::string &boot = thisBoot(), const std::string &pidns = thisPidNamespace())
{
    return "kelmar-lookout pid=" + std::to_string(pid) + " boot=" + boot + " pidns=" + pidns;
}

// Before its first list the monitor cancels what an earlier run left in
// cupsd: this user's subscriptions marked by a process of this boot and pid
// namespace that no longer exists. A monitor that runs (whatever program it
// runs now), a mark of another namespace or boot (another machine sharing the
// cupsd), a mark that names neither, another user's and other programs'
// subscriptions stay, and so do its own.
TEST_F(CupsWatch, LeftoversOfAnEarlierRunAreCancelledAtStart)
{
    ASSERT_TRUE(addQueue("KP3100", "usb://Kelmar/KP-3100DN?serial=KP0042"));
    ASSERT_EQ(thisBoot().size(), 12u);
    ASSERT_FALSE(thisPidNamespace().empty());
    const pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
    const pid_t running = fork(); // this same program, still running: another monitor
    if (running == 0) {
        pause();
        _exit(0);
    }
    const pid_t elsewhere = fork(); // a monitor started from another path
    if (elsewhere == 0) {
        execl("/bin/sleep", "sleep", "600", nullptr);
        _exit(127);
    }
    const std::string otherBoot = thisBoot() == "0123456789ab" ? "ba9876543210" : "0123456789ab";
    const std::string otherNamespace = std::to_string(std::stoull(thisPidNamespace()) + 1);
    struct Row
    {
        const char *what;
        std::string user, data;
        bool cancelled;
        int id = 0;
    } rows[] = {
        {"an earlier run", cupsUser(), markOf(ended), true},
        {"an earlier run whose process id this one has now", cupsUser(), markOf(getpid()), true},
        {"a monitor that runs", cupsUser(), markOf(running), false},
        {"a monitor that runs from another path", cupsUser(), markOf(elsewhere), false},
        {"a monitor in another pid namespace", cupsUser(), markOf(ended, thisBoot(), otherNamespace), false},
        {"a monitor of another boot or machine", cupsUser(), markOf(ended, otherBoot), false},
        {"a mark that names no boot", cupsUser(), "kelmar-lookout pid=" + std::to_string(ended), false},
        {"another user's earlier run", "nobody", markOf(ended), false},
        {"another program's", cupsUser(), "kelmar-lookout", false},
        {"another program's without data", cupsUser(), "", false},
    };
    for (auto &row : rows) {
        row.id = makeCupsSubscription("KP3100", row.user, row.data);
        ASSERT_GT(row.id, 0) << row.what;
    }

    CupsQueueSource::Options options;
    options.cancelLeftovers = true;
    auto watched = std::make_shared<CupsQueueSource>(options);
    ASSERT_TRUE(watched->queues());
    const auto left = cupsSubscriptions();
    for (const auto &row : rows) {
        const bool there = std::any_of(left.begin(), left.end(), [&](const CupsSubscription &s) { return s.id == row.id; });
        EXPECT_EQ(there, !row.cancelled) << row.what;
    }
    for (pid_t pid : {running, elsewhere}) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }

    ASSERT_TRUE(watched->registerQueue("KP3100"));
    EXPECT_EQ(watched->cancelLeftovers(), 2) << "the monitors that ran meanwhile have ended; its own stay";
    EXPECT_EQ(cupsSubscriptionsMarked(markOf(getpid())).size(), 1u);
}

// Where this process's own boot and pid namespace cannot be read, no mark can
// be judged: nothing is cancelled.
TEST_F(CupsWatch, NothingIsCancelledWhenThisProcessCannotBeRead)
{
    ASSERT_TRUE(addQueue("KP3100", "usb://Kelmar/KP-3100DN?serial=KP0042"));
    const pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
    const int id = makeCupsSubscription("KP3100", cupsUser(), markOf(ended));
    ASSERT_GT(id, 0);
    CupsQueueSource::Options options;
    options.proc = (h.models.dir() / "no-proc").string();
    auto watched = std::make_shared<CupsQueueSource>(options);
    EXPECT_EQ(watched->cancelLeftovers(), 0);
    const auto left = cupsSubscriptions();
    EXPECT_TRUE(std::any_of(left.begin(), left.end(), [&](const CupsSubscription &s) { return s.id == id; }));
}

} // namespace
} // namespace lookout::test
