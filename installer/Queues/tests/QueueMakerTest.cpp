// Root's queue step against a private cupsd: each request is checked, the
// PPD must be one the installed driver holds, a queue of another driver is
// never changed, and lpadmin makes the rest.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "installer/Queues/QueueMaker.h"
#include "installer/Queues/QueueRequest.h"
#include "testenv/cupsd_fixture.h"
#include "testenv/temp_dir.h"

namespace installer::queues {
namespace {

namespace fs = std::filesystem;

class QueueMaker : public kelmar::testenv::SharedCupsdTest
{
protected:
    void SetUp() override
    {
        SharedCupsdTest::SetUp();
        KELMAR_REQUIRE_PEER(::geteuid() == 0, "needs root: the driver's PPDs are root's");
        layout_.projects = dir_ / "resources/Projects";
        layout_.ppdFolder = dir_ / "ppd";
        layout_.tempFolder = dir_.path();
        fs::create_directories(layout_.ppdFolder);
        driverPpd_ = ppd(layout_.projects + "/9346/PPDs/Kelmar-KP-3100DN.ppd", "Kelmar KP-3100DN");
        otherPpd_ = ppd(layout_.ppdFolder + "/Kelmar-KP-2200.ppd", "Kelmar KP-2200");
    }

    // A PPD of the test's cupsd's kind at `path` (mode 0644).
    std::string ppd(const std::string &path, const std::string &nickName)
    {
        fs::create_directories(fs::path(path).parent_path());
        fs::copy_file(cupsd_->writePpd(nickName), path, fs::copy_options::overwrite_existing);
        fs::permissions(path, fs::perms(0644));
        return path;
    }

    struct Run
    {
        int status;
        std::string out, err;
    };
    Run run(const std::vector<QueueRequest> &requests)
    {
        std::ostringstream out, err;
        const int status = makeQueues(layout_, toArguments(requests), out, err);
        return {status, out.str(), err.str()};
    }

    kelmar::testenv::TempDir dir_;
    Layout layout_;
    std::string driverPpd_, otherPpd_;
};

TEST_F(QueueMaker, MakesTheDriversQueuesAndRefusesTheRest)
{
    // Files a caller could hand in: a copy outside the driver, a link to
    // the driver's PPD, a PPD others can change, a path with "..".
    const std::string outside = ppd(dir_ / "elsewhere/Kelmar-KP-3100DN.ppd", "Kelmar KP-3100DN");
    const std::string link = layout_.projects + "/9346/PPDs/link.ppd";
    fs::create_symlink(outside, link);
    const std::string writable = ppd(layout_.projects + "/9346/PPDs/open.ppd", "Kelmar KP-3100DN");
    fs::permissions(writable, fs::perms(0666));
    const std::string dotted = layout_.projects + "/9346/PPDs/../PPDs/Kelmar-KP-3100DN.ppd";
    struct Case
    {
        const char *name;
        QueueRequest request;
        std::string refusal; // empty: made
    };
    const Case cases[] = {
        {"a project's PPD", {"Kelmar_KP-3100DN", "Desk", "usb://Kelmar/KP-3100DN?serial=1", driverPpd_, ""}, ""},
        {"the driver's PPD folder", {"Kelmar_KP-2200", "Hall 'b'", "socket://127.0.0.1:9", otherPpd_, ""}, ""},
        {"a PPD outside the driver", {"Q1", "Q", "socket://127.0.0.1:9", outside, ""},
            "none of the installed driver's"},
        {"a link to another PPD", {"Q2", "Q", "socket://127.0.0.1:9", link, ""}, "not named as it really is"},
        {"a PPD others can change", {"Q3", "Q", "socket://127.0.0.1:9", writable, ""}, "written by others"},
        {"a path with ..", {"Q4", "Q", "socket://127.0.0.1:9", dotted, ""}, "not named as it really is"},
        {"a relative PPD", {"Q5", "Q", "socket://127.0.0.1:9", "ppd/Kelmar-KP-2200.ppd", ""}, "absolute path"},
        {"another host's queue", {"Q@elsewhere", "Q", "socket://127.0.0.1:9", driverPpd_, ""}, "CUPS refuses"},
        {"a file URI", {"Q6", "Q", "file:///dev/null", driverPpd_, ""}, "none of usb://"},
    };
    std::vector<QueueRequest> requests;
    for (const auto &c : cases)
        requests.push_back(c.request);
    const Run r = run(requests);
    EXPECT_EQ(r.status, kSomeNotMade) << r.err;
    const auto results = resultsIn(r.out);
    ASSERT_EQ(results.size(), std::size(cases)) << r.out;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto &c = cases[i];
        EXPECT_EQ(results[i].name, c.request.name) << c.name;
        EXPECT_EQ(results[i].made, c.refusal.empty()) << c.name << ": " << results[i].error;
        EXPECT_NE(results[i].error.find(c.refusal), std::string::npos) << c.name << ": " << results[i].error;
    }
    // Only the two made exist, as asked: enabled, not shared, with their description.
    EXPECT_EQ(cupsd_->queueNames(), (std::vector<std::string> {"Kelmar_KP-2200", "Kelmar_KP-3100DN"}));
    const auto hall = cupsd_->printer("Kelmar_KP-2200",
        {"printer-info", "printer-is-shared", "printer-is-accepting-jobs", "printer-make-and-model", "device-uri"});
    EXPECT_EQ(hall.at("printer-info"), "Hall 'b'");
    EXPECT_EQ(hall.at("printer-is-shared"), "false");
    EXPECT_EQ(hall.at("printer-is-accepting-jobs"), "true");
    EXPECT_EQ(hall.at("printer-make-and-model"), "Kelmar KP-2200");
    EXPECT_EQ(hall.at("device-uri"), "socket://127.0.0.1:9");
    // Nothing of the scanner copies is left behind.
    for (const auto &entry : fs::directory_iterator(dir_.path()))
        EXPECT_EQ(entry.path().filename().string().rfind("kelmar-queue.", 0), std::string::npos) << entry.path();
}

// A queue of the same name is changed only when it runs the same driver
// (the installer reuses a printer's own queue); another driver's stays.
TEST_F(QueueMaker, ExistingQueuesOfAnotherDriverStay)
{
    ASSERT_TRUE(cupsd_->addQueue("Office", "socket://127.0.0.1:7", cupsd_->writePpd("Other Maker Laser")));
    ASSERT_TRUE(cupsd_->addQueue("Kelmar_KP-3100DN", "socket://127.0.0.1:8", driverPpd_));
    // A queue whose make-and-model is the driver PPD's file name, as the
    // installer's naming also takes it for the same printer.
    ASSERT_TRUE(cupsd_->addQueue("Desk3", "socket://127.0.0.1:9", cupsd_->writePpd("Kelmar-KP-3100DN")));
    const Run r = run({
        {"office", "Kelmar", "usb://Kelmar/KP-3100DN?serial=1", driverPpd_, ""},
        {"Kelmar_KP-3100DN", "Desk 2", "usb://Kelmar/KP-3100DN?serial=1", driverPpd_, ""},
        {"Desk3", "Desk 3", "usb://Kelmar/KP-3100DN?serial=3", driverPpd_, ""},
    });
    EXPECT_EQ(r.status, kSomeNotMade);
    const auto results = resultsIn(r.out);
    ASSERT_EQ(results.size(), 3u) << r.out;
    EXPECT_FALSE(results[0].made);
    EXPECT_NE(results[0].error.find("exists with another driver"), std::string::npos) << results[0].error;
    EXPECT_TRUE(results[1].made) << results[1].error;
    EXPECT_TRUE(results[2].made) << results[2].error;
    EXPECT_EQ(cupsd_->printer("Office", {"device-uri"}).at("device-uri"), "socket://127.0.0.1:7");
    const auto updated = cupsd_->printer("Kelmar_KP-3100DN", {"device-uri", "printer-info"});
    EXPECT_EQ(updated.at("device-uri"), "usb://Kelmar/KP-3100DN?serial=1");
    EXPECT_EQ(updated.at("printer-info"), "Desk 2");
}

// A scanner's UUID reaches the queue's PPD; the driver's own file stays as it was.
TEST_F(QueueMaker, ScannerUUIDGoesIntoTheQueuesCopy)
{
    const std::string before = kelmar::testenv::readFile(driverPpd_);
    const Run r = run({{"Scanner", "Scan", "usb://Kelmar/KP-3100DN?serial=2", driverPpd_, "4509a320-00a0-008f"}});
    EXPECT_EQ(r.status, kAllMade) << r.out << r.err;
    EXPECT_NE(kelmar::testenv::readFile(cupsd_->ppdPath("Scanner")).find("*APScannerUUID: \"4509a320-00a0-008f\""),
        std::string::npos);
    EXPECT_EQ(kelmar::testenv::readFile(driverPpd_), before);
}

// Arguments of no caller of ours, or no queue list: nothing is made.
TEST_F(QueueMaker, NothingIsMadeWithoutArgumentsOrAQueueList)
{
    std::ostringstream out, err;
    EXPECT_EQ(makeQueues(layout_, {"--help"}, out, err), kRefused);
    EXPECT_NE(err.str().find("usage: kelmar-install-queues"), std::string::npos) << err.str();
    EXPECT_EQ(out.str(), "");

    cupsd_->stop();
    const Run r = run({{"Desk", "Desk", "usb://Kelmar/KP-3100DN?serial=1", driverPpd_, ""}});
    EXPECT_EQ(r.status, kSomeNotMade);
    const auto results = resultsIn(r.out);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].made);
    EXPECT_NE(results[0].error.find("the print queues cannot be listed"), std::string::npos) << results[0].error;
}

} // namespace
} // namespace installer::queues
