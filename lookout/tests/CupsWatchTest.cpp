// The queue watch against a private cupsd: which queues are registered, print
// signals from cupsd's own job events, queues added and deleted.
#include <gtest/gtest.h>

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

} // namespace
} // namespace lookout::test
