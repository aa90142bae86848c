// Queue list, queue state and active job counts against a private cupsd.
#include <gtest/gtest.h>

#include "platform/cups/cups.h"
#include "testenv/cupsd_fixture.h"
#include "testenv/peer.h"
#include "testenv/private_cupsd.h"

namespace platform::cups {
namespace {

using kelmar::testenv::PrivateCupsd;

class CupsQueues : public kelmar::testenv::SharedCupsdTest
{
protected:
    static int submit(const std::string &queue, std::vector<std::string> options = {})
    {
        std::vector<std::string> argv {"/usr/bin/lp", "-d", queue};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back("/etc/hostname");
        auto r = cupsd_->client(argv);
        const std::size_t dash = r.out.find(queue + "-");
        return r.status == 0 && dash != std::string::npos ? std::atoi(r.out.c_str() + dash + queue.size() + 1) : 0;
    }
};

TEST_F(CupsQueues, ListWithoutQueuesIsEmptyNotAnError)
{
    auto list = queueList();
    ASSERT_TRUE(list) << list.error.message;
    EXPECT_TRUE(list->empty());
}

TEST_F(CupsQueues, ListHoldsEveryQueueWithItsAttributes)
{
    ASSERT_TRUE(cupsd_->addQueue("A", "file:///dev/null", cupsd_->writePpd("Kelmar XY10 Series")));
    ASSERT_TRUE(cupsd_->addQueue("B", "file:///dev/null", cupsd_->writePpd("Other Z1")));
    ASSERT_EQ(cupsd_->client({"/usr/sbin/lpadmin", "-p", "B", "-D", "Desk \"B\""}).status, 0);
    auto list = queueList();
    ASSERT_TRUE(list) << list.error.message;
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0],
        (QueueRecord {{"printer-name", "A"}, {"printer-info", "A"}, {"device-uri", "file:///dev/null"},
            {"printer-make-and-model", "Kelmar XY10 Series"}}));
    EXPECT_EQ((*list)[1].at("printer-info"), "Desk \"B\"");
    auto states = getPrinters({"printer-name", "printer-state"});
    ASSERT_TRUE(states);
    EXPECT_EQ((*states)[0], (QueueRecord {{"printer-name", "A"}, {"printer-state", "3"}}));
}

TEST_F(CupsQueues, StateAndActiveJobs)
{
    ASSERT_TRUE(cupsd_->addQueue("Q", "file:///dev/null", cupsd_->writePpd("Kelmar XY10 Series")));
    auto idle = printerState("Q");
    ASSERT_TRUE(idle) << idle.error.message;
    EXPECT_EQ(*idle, PrinterState::idle);
    auto none = activeJobCount("Q");
    ASSERT_TRUE(none) << none.error.message;
    EXPECT_EQ(*none, 0);

    // A completed job does not count; a held one does, as does a pending
    // job of a stopped queue, whoever sent it.
    const int done = submit("Q");
    ASSERT_GT(done, 0);
    EXPECT_EQ(cupsd_->waitForJob(done), 9) << cupsd_->jobLog();
    EXPECT_EQ(*activeJobCount("Q"), 0);

    const int held = submit("Q", {"-H", "hold"});
    ASSERT_GT(held, 0);
    EXPECT_EQ(cupsd_->job(held, {"job-state"})["job-state"], "pending-held");
    EXPECT_EQ(*activeJobCount("Q"), 1);

    ASSERT_EQ(cupsd_->client({"/usr/sbin/cupsdisable", "Q"}).status, 0);
    EXPECT_EQ(*printerState("Q"), PrinterState::stopped);
    ASSERT_GT(submit("Q", {"-U", "nobody"}), 0);
    EXPECT_EQ(*activeJobCount("Q"), 2);

    // Cancelled jobs end.
    ASSERT_EQ(cupsd_->client({"/usr/bin/cancel", "-a", "Q"}).status, 0);
    EXPECT_EQ(*activeJobCount("Q"), 0);
}

TEST_F(CupsQueues, UnknownQueueIsAnError)
{
    struct Case
    {
        const char *what;
        Error error;
    };
    const Case cases[] = {
        {"state", printerState("NoSuchQueue").error},
        {"jobs", activeJobCount("NoSuchQueue").error},
    };
    for (const auto &c : cases) {
        EXPECT_TRUE(c.error.notFound()) << c.what << ": " << c.error.status;
        EXPECT_FALSE(c.error.message.empty()) << c.what;
    }
    EXPECT_FALSE(printerState("NoSuchQueue"));
    EXPECT_FALSE(activeJobCount("NoSuchQueue"));
}

// The PPD as the server hands it out, for any queue name; none for a queue
// without one.
TEST_F(CupsQueues, PpdOfAQueue)
{
    for (const std::string name : {"Q", "a;touch_x", "$(id)", "-x", "100%"}) {
        ASSERT_TRUE(cupsd_->addQueue(name, "file:///dev/null", cupsd_->writePpd("Kelmar " + name)));
        auto ppd = queuePpd(name);
        ASSERT_TRUE(ppd) << name << ": " << ppd.error.message;
        EXPECT_NE(ppd->find("*NickName: \"Kelmar " + name + "\""), std::string::npos) << name << ": " << *ppd;
    }
    ASSERT_EQ(cupsd_->client({"/usr/sbin/lpadmin", "-p", "Raw", "-E", "-v", "file:///dev/null"}).status, 0);
    for (const char *none : {"Raw", "NoSuchQueue"}) {
        auto ppd = queuePpd(none);
        ASSERT_TRUE(ppd) << none << ": " << ppd.error.message;
        EXPECT_EQ(*ppd, "") << none;
    }
}

TEST(CupsStopped, EveryRequestFailsWhenNoServerAnswers)
{
    PrivateCupsd cupsd;
    KELMAR_REQUIRE_PEER(cupsd.running(), "a private cupsd could not be started");
    cupsd.useInThisProcess();
    ASSERT_TRUE(cupsd.addQueue("Q", "file:///dev/null", cupsd.writePpd("Kelmar XY10 Series")));
    ASSERT_TRUE(activeJobCount("Q"));
    cupsd.stop();

    auto list = queueList();
    auto state = printerState("Q");
    auto jobs = activeJobCount("Q");
    auto ppd = queuePpd("Q");
    EXPECT_FALSE(list);
    EXPECT_FALSE(state);
    EXPECT_FALSE(jobs);
    EXPECT_FALSE(ppd);
    for (const Error *e : {&list.error, &state.error, &jobs.error, &ppd.error}) {
        EXPECT_GT(e->status, 0x03ff) << e->message;
        EXPECT_FALSE(e->notFound());
        EXPECT_FALSE(e->message.empty());
    }
}

} // namespace
} // namespace platform::cups
