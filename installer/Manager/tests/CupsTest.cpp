// CUPS commands and queue lists against a private cupsd.
#include <gtest/gtest.h>

#include <cups/cups.h>

#include <cstdlib>

#include "AddQueues.h"
#include "Printers.h"
#include "TestFiles.h"
#include "installer/Manager/IPP_private.h"
#include "installer/Manager/QMApp.h"
#include "installer/Manager/QMScript.h"
#include "platform/dispatch/dispatch.h"
#include "platform/privilege/testing/fake_privilege.h"
#include "testenv/cupsd_fixture.h"

namespace installer {
namespace {

// The installer reaches CUPS through libcups and the programs it starts.
class InstallerCups : public kelmar::testenv::SharedCupsdTest
{
protected:
    static void SetUpTestSuite()
    {
        test::privateTmpDir();
        SharedCupsdTest::SetUpTestSuite();
    }

    void SetUp() override
    {
        SharedCupsdTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const std::string p = resources_ / "Projects/a-series/PPDs";
        test::writeFile(p + "/kvt3190.ppd", test::ppdText("kvt3190 Series", "Kelmar kvt3190", true));
        test::writeFile(p + "/kvt2800.ppd", test::ppdText("kvt2800", "Kelmar kvt2800", false));
        test::writeFile(resources_ / "install.sh", test::installScriptText(resources_.path()), 0755);
        test::writeFile(QMApp::shared().path_cfg(), "{}", 0600);
        QMApp::shared().setPath_resources(resources_.path());
        QMApp::shared().setPrivilege(privilege_);
    }
    void TearDown() override
    {
        QMApp::shared().setPath_resources("");
        QMApp::shared().setPrivilege(nullptr);
    }

    // Adds the printer's queue as the installing page does.
    static std::pair<bool, std::string> add(const std::shared_ptr<QMPrinter> &printer)
    {
        return test::addQueues({printer}).at(0);
    }
    static std::shared_ptr<QMPrinter> usb(const std::string &product, const std::string &serial)
    {
        return test::record(test::usbPrinter("Kelmar", product, serial, product), kInstallUSB);
    }

    test::TempDir resources_;
    std::shared_ptr<platform::privilege::testing::FakePrivilege> privilege_
        = std::make_shared<platform::privilege::testing::FakePrivilege>();
};

TEST_F(InstallerCups, QueueAddedReadBackAndUpdatedInPlace)
{
    auto printer = usb("kvt3190", "S1");
    printer->setUUID("6B3E0001-0000-1000-8000-ABCDEF012345");
    auto [ok, error] = add(printer);
    ASSERT_TRUE(ok) << error << cupsd_->errorLog();
    EXPECT_EQ(printer->realDest(), "Kelmar_kvt3190_S1");
    EXPECT_EQ(printer->realDesc(), "Kelmar kvt3190 S1");

    auto attrs = cupsd_->printer("Kelmar_kvt3190_S1");
    EXPECT_EQ(attrs["printer-info"], "Kelmar kvt3190 S1");
    EXPECT_EQ(attrs["device-uri"], "usb://Kelmar/kvt3190?serial=S1");
    EXPECT_EQ(attrs["printer-make-and-model"], "Kelmar kvt3190");
    EXPECT_EQ(attrs["printer-is-shared"], "false");
    EXPECT_EQ(attrs["printer-is-accepting-jobs"], "true");
    EXPECT_EQ(attrs["printer-state"], "idle");
    // The queue's PPD carries the scanner UUID line.
    auto ppd = test::readFile(cupsd_->ppdPath("Kelmar_kvt3190_S1"));
    EXPECT_NE(ppd.find("*APScannerUUID: \"6B3E0001-0000-1000-8000-ABCDEF012345\""), std::string::npos);

    // Changed behind the installer's back, then added again: the same queue is updated.
    ASSERT_EQ(cupsd_->client({QMScript::kLpadmin, "-p", "Kelmar_kvt3190_S1", "-o", "printer-is-shared=true"}).status, 0);
    EXPECT_EQ(cupsd_->printer("Kelmar_kvt3190_S1")["printer-is-shared"], "true");
    auto again = usb("kvt3190", "S1");
    ASSERT_TRUE(add(again).first);
    EXPECT_EQ(again->realDest(), "Kelmar_kvt3190_S1");
    EXPECT_EQ(cupsd_->queueNames(), std::vector<std::string> {"Kelmar_kvt3190_S1"});
    EXPECT_EQ(cupsd_->printer("Kelmar_kvt3190_S1")["printer-is-shared"], "false");
}

TEST_F(InstallerCups, CollisionNamingAgainstExistingQueues)
{
    const std::string ppd = resources_ / "Projects/a-series/PPDs/kvt2800.ppd";
    // Another device already uses the description; another queue differs from the name only in case.
    ASSERT_TRUE(QMScript::qm_addPrinter("Other", "Kelmar kvt2800 S2", "socket://127.0.0.1:9", ppd).ok);
    ASSERT_TRUE(QMScript::qm_addPrinter("KELMAR_KVT2800_S3", "Office", "socket://127.0.0.1:9", ppd).ok);
    struct Case
    {
        std::string serial, dest, desc;
    };
    const Case cases[] = {
        {"S2", "Kelmar_kvt2800_S2_2", "Kelmar kvt2800 S2 2"},
        {"S3", "Kelmar_kvt2800_S3_2", "Kelmar kvt2800 S3"},
        {"S4", "Kelmar_kvt2800_S4", "Kelmar kvt2800 S4"},
    };
    for (const auto &c : cases) {
        auto printer = usb("kvt2800", c.serial);
        ASSERT_TRUE(add(printer).first) << c.serial;
        EXPECT_EQ(printer->realDest(), c.dest);
        EXPECT_EQ(printer->realDesc(), c.desc);
        EXPECT_EQ(cupsd_->printer(c.dest)["printer-info"], c.desc);
    }
    EXPECT_EQ(cupsd_->queueNames().size(), 5u);
}

TEST_F(InstallerCups, HostileNamesReachCUPSAsPlainValues)
{
    auto net = test::netPrinter({"Kelmar kvt2800 'a\";b` $(touch /tmp/x)#", "Kelmar kvt2800", "192.0.2.5", "", "", "kvt2800", "SN",
        "socket://192.0.2.5", ""});
    auto printer = test::record(net, kInstallWired);
    auto [ok, error] = add(printer);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(printer->realDest(), "Kelmar_kvt2800__a_;b`_$(touch__tmp_x)_");
    EXPECT_EQ(cupsd_->printer(printer->realDest())["printer-info"], "Kelmar kvt2800 'a\";b` $(touch /tmp/x)#");
}

// Without the queue list no name can be chosen: no queue is planned (the
// wanted name is never used blindly) and the reason is CUPS's.
TEST_F(InstallerCups, NoQueueIsPlannedWithoutTheQueueList)
{
    const char *server = std::getenv("CUPS_SERVER");
    const std::string saved = server ? server : "";
    ::setenv("CUPS_SERVER", (resources_ / "no-cupsd.sock").c_str(), 1);
    cupsSetServer(nullptr);
    auto printer = usb("kvt2800", "S5");
    std::string listError;
    const auto plans = QMApp::shared().qm_planQueues({printer}, listError);
    ::setenv("CUPS_SERVER", saved.c_str(), 1);
    cupsSetServer(nullptr);
    EXPECT_FALSE(plans.has_value());
    EXPECT_FALSE(listError.empty());
    EXPECT_EQ(printer->realDest(), "");
    EXPECT_TRUE(privilege_->calls().empty());
    // No printer: nothing to name, no list needed.
    EXPECT_TRUE(QMApp::shared().qm_planQueues({}, listError).value().empty());
}

TEST_F(InstallerCups, FailedLpadminIsReported)
{
    auto printer = usb("kvt9999", "S9"); // no PPD fits
    auto [ok, error] = add(printer);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "no PPD of the installer fits the printer kvt9999");
    EXPECT_TRUE(cupsd_->queueNames().empty());

    auto bad = QMScript::qm_addPrinter("Q", "Q", "socket://127.0.0.1:9", resources_ / "missing.ppd");
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.error.find("missing.ppd"), std::string::npos) << bad.error;
}

TEST_F(InstallerCups, DeleteDefaultPrinterAndTestPageOnAHeldQueue)
{
    const std::string ppd = resources_ / "Projects/a-series/PPDs/kvt2800.ppd";
    ASSERT_TRUE(QMScript::qm_addPrinter("Held", "Held queue", "socket://127.0.0.1:9", ppd).ok);
    ASSERT_TRUE(QMScript::qm_addPrinter("Gone", "Gone queue", "socket://127.0.0.1:9", ppd).ok);

    EXPECT_TRUE(QMScript::qm_deletePrinter("Gone").ok);
    EXPECT_EQ(cupsd_->queueNames(), std::vector<std::string> {"Held"});
    EXPECT_FALSE(QMScript::qm_deletePrinter("Gone").ok);

    EXPECT_TRUE(QMScript::qm_setDefalultPrinter("Held").ok);
    EXPECT_EQ(cupsd_->client({"/usr/bin/lpstat", "-d"}).out, "system default destination: Held\n");

    // Stopped, so its jobs wait: each test page stays to be looked at.
    ASSERT_EQ(cupsd_->client({"/usr/sbin/cupsdisable", "Held"}).status, 0);
    struct Case
    {
        std::optional<std::string> userDefault;
        std::string media;
    };
    for (const auto &c : {Case {std::nullopt, "A4"}, Case {"Letter", "Letter"}}) {
        if (c.userDefault) {
            ASSERT_EQ(cupsd_->client({QMScript::kLpoptions, "-p", "Held", "-o", "PageSize=" + *c.userDefault}).status, 0);
        }
        EXPECT_EQ(QMScript::qm_getDefalultPageSize("Held"), c.media);
        auto sent = QMScript::qm_testPrint("Held");
        ASSERT_TRUE(sent.ok) << sent.error;
        const auto dash = sent.output.find("Held-");
        ASSERT_NE(dash, std::string::npos) << sent.output;
        auto job = cupsd_->job(std::atoi(sent.output.c_str() + dash + 5));
        EXPECT_EQ(job["job-state"], "pending") << c.media;
        EXPECT_EQ(job["job-name"], "testprint");
        EXPECT_EQ(job["media"], c.media);
    }
    EXPECT_EQ(QMScript::qm_getDefalultPageSize("NoSuchQueue"), std::nullopt);
}

TEST_F(InstallerCups, QueueListsOverIPP)
{
    bool notFound = false;
    // No queue is an empty list, not a failure.
    EXPECT_EQ(IPP_private::getSystemPrinterList(), std::optional<QueueList>(QueueList {}));
    EXPECT_EQ(IPP_private::getPrinters({"printer-name"}, &notFound), std::nullopt);
    EXPECT_TRUE(notFound);
    EXPECT_TRUE(QMCommonUtils::qm_fetchAllInstalledPrinters().empty());

    const std::string ppd = resources_ / "Projects/a-series/PPDs/kvt2800.ppd";
    ASSERT_TRUE(QMScript::qm_addPrinter("Kelmar_kvt2800_2", "Desk 2", "socket://127.0.0.1:9", ppd).ok);
    auto list = IPP_private::getSystemPrinterList();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0], (QueueRecord {{"printer-name", "Kelmar_kvt2800_2"}, {"printer-info", "Desk 2"},
                              {"device-uri", "socket://127.0.0.1:9"}, {"printer-make-and-model", "Kelmar kvt2800"}}));
    auto installed = QMCommonUtils::qm_fetchAllInstalledPrinters();
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_EQ(installed[0]["printer-state"], "3");
    EXPECT_FALSE(QMCommonUtils::qm_isPrinterWorkingBy("kvt2800"));

    struct Case
    {
        std::string model;
        QueueList queues;
        bool working;
    };
    const Case cases[] = {
        {"kvt3190", {{{"printer-name", "Kelmar_kvt3190_2"}, {"printer-state", "4"}}}, true},
        {"KVT3190", {{{"printer-name", "Kelmar_kvt3190_2"}, {"printer-state", "4"}}}, true},
        {"kvt3190", {{{"printer-name", "Kelmar_kvt3190_2"}, {"printer-state", "3"}}}, false},
        {"kvt3190", {{{"printer-name", "Other"}, {"printer-state", "4"}}}, false},
        {"kvt3190", {{{"printer-name", "Kelmar_kvt3190"}}}, false},
        {"kvt3190", {}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QMCommonUtils::qm_isPrinterWorkingBy(c.model, c.queues), c.working) << c.model;
}

} // namespace
} // namespace installer
