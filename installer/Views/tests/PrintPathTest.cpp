// A queue made by the installer prints. The installer's queue creation
// (the queue named, then made by the install run's queue step with the PPD
// it chooses among its projects, a PPD made from the model template) adds
// the queue to a private cupsd that runs
// CUPS's standard filters and the staged commandtoqm; at the end of the
// queue stands the simulated printer, which records each job it receives:
//   - over USB on the simulated bus, found by the framework's USB search;
//     cupsd's "usb" backend is the test's stand-in onto that bus, since
//     CUPS's own speaks libusb;
//   - over the network, by CUPS's own socket backend to the printer's print
//     port on loopback.
// A PDF and a text file printed with lp, and the completion page's test
// page, complete and reach the printer as PJL jobs of PostScript whose text
// Ghostscript reads back; a ReportLevels command on the USB queue still
// gives the printer's toner level through commandtoqm.
#include <QApplication>
#include <QTest>
#include <cups/ipp.h>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <pwd.h>
#include <set>

#include "QMCOM/Code/Public/QMCServer.h"
#include "QMCOM/Code/Public/QMCUSBPrinter.h"
#include "appkit/Bundle.h"
#include "appkit/qt/QMKitFlavour.h"
#include "appkit/qt/QMMainQueue.h"
#include "installer/Manager/QMApp.h"
#include "installer/Manager/tests/AddQueues.h"
#include "installer/Manager/tests/Printers.h"
#include "installer/Views/QMCompleteView.h"
#include "installer/Views/tests/PagesTestEnv.h"
#include "platform/privilege/testing/fake_privilege.h"
#include "platform/system/process.h"
#include "platform/usb/testing/sim_bus.h"
#include "testenv/child_process.h"
#include "testenv/hex.h"
#include "testenv/peer.h"
#include "testenv/staged_install.h"

using namespace installer;
using namespace installer::test;

namespace {

// The first model of the shipped product.cfg.
const std::string kModel = "KP-3100DN";
const std::string kSerial = "KX0042";

// The model's PPD as the packages make it from the template.
std::string modelPPD()
{
    std::string text = readFile(KELMAR_QUEUE_PPD);
    auto replaceAll = [&text](const std::string &from, const std::string &to) {
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    };
    replaceAll("@MODEL@", kModel);
    replaceAll("@DEVICE_ID@", "MFG:Kelmar;MDL:orvane " + kModel + " series;CMD:PJL;");
    return text;
}

// A dynamic status block (model module layout) with the black toner level.
std::string dynamicBlock(int black)
{
    std::string block(392, '\0');
    block[6] = static_cast<char>(black);
    return block;
}

// The jobs the printer recorded, from its transcript.
std::vector<nlohmann::json> jobsOf(const std::string &transcript)
{
    std::vector<nlohmann::json> jobs;
    std::ifstream in(transcript);
    for (std::string line; std::getline(in, line);)
        if (auto j = nlohmann::json::parse(line, nullptr, false); !j.is_discarded() && j.value("op", "") == "job")
            jobs.push_back(j);
    return jobs;
}

// The text Ghostscript reads from a PostScript document.
std::string textOf(const std::string &document)
{
    auto r = platform::system::runProgram({"/usr/bin/gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER",
        "-sDEVICE=txtwrite", "-sOutputFile=-", document});
    return r.succeeded() ? r.out : "gs failed: " + r.err;
}

// The ids of a queue's jobs, whatever their state (lpstat -W all -o).
std::set<int> jobIds(const kelmar::testenv::PrivateCupsd &cupsd, const std::string &queue)
{
    std::set<int> ids;
    const auto out = cupsd.client({"/usr/bin/lpstat", "-W", "all", "-o", queue}).out;
    for (std::size_t at = out.find(queue + "-"); at != std::string::npos; at = out.find(queue + "-", at + 1))
        ids.insert(std::atoi(out.c_str() + at + queue.size() + 1));
    return ids;
}

} // namespace

class PrintPathTest : public QObject
{
    Q_OBJECT

    // In the order of their start; each ends before what it uses.
    std::unique_ptr<kelmar::testenv::TempDir> files_;
    std::unique_ptr<kelmar::testenv::StagedInstall> stage_;
    std::unique_ptr<platform::usb::testing::SimBus> bus_;
    std::unique_ptr<kelmar::testenv::ChildProcess> networkPrinter_;
    std::unique_ptr<kelmar::testenv::PrivateCupsd> cupsd_;
    std::unique_ptr<TempDir> resources_;
    std::string pdf_, text_;
    uint16_t networkPort_ = 0;

    static void requirePeer(bool ok, const std::string &problem)
    {
        if (!ok && !kelmar::testenv::UnderCi())
            QSKIP(problem.c_str());
        QVERIFY2(ok, problem.c_str());
    }

    std::string transcript(const QString &kind) const { return *files_ / (kind.toStdString() + "-transcript"); }
    std::string jobFolder(const QString &kind) const { return *files_ / (kind.toStdString() + "-jobs"); }

    // The printer record the installer makes a queue for.
    std::shared_ptr<QMPrinter> record(const QString &kind)
    {
        if (kind == "network") {
            NetFacts net;
            net.deviceName = kModel;
            net.IP = "127.0.0.1";
            net.URI = "socket://127.0.0.1:" + std::to_string(networkPort_);
            net.SN = kSerial;
            return installer::test::record(netPrinter(net), kInstallWired);
        }
        // Found by the framework's USB search on the simulated bus; the
        // record made from its report as the installer's pages make it.
        auto found = std::make_shared<std::promise<std::shared_ptr<qmc::QMCUSBPrinter>>>();
        auto once = std::make_shared<std::once_flag>();
        auto delegate = std::make_shared<qmc::QMCServerDelegate>();
        delegate->refreshUSBPrinterList = [found, once](std::vector<std::shared_ptr<qmc::QMCUSBPrinter>> list) {
            for (const auto &p : list)
                if (p->serialNumber() == kSerial)
                    std::call_once(*once, [&] { found->set_value(p); });
        };
        auto &server = qmc::QMCServer::shared();
        server.setDelegate(delegate);
        auto future = found->get_future();
        server.registerUSBSearchServiceWithVIDs({"0x34fa"});
        const bool ok = future.wait_for(std::chrono::milliseconds(kWaitMs)) == std::future_status::ready;
        server.removeUSBSearchService();
        server.setDelegate(nullptr);
        return ok ? installer::test::record(future.get(), kInstallUSB) : nullptr;
    }

    // Sends a file to the queue with lp; its job id, or 0 and lp's error.
    int print(const std::string &queue, const std::string &file, std::string &problem)
    {
        auto r = cupsd_->client({"/usr/bin/lp", "-d", queue, file});
        const auto at = r.out.find(queue + "-");
        problem = r.err;
        return r.succeeded() && at != std::string::npos ? std::atoi(r.out.c_str() + at + queue.size() + 1) : 0;
    }

    // The completion page sends its test page; the id of the job it made,
    // or 0 and the page's tip.
    int testPageFromCompletionPage(const std::shared_ptr<QMPrinter> &printer, const std::string &queue,
        std::string &problem)
    {
        const auto before = jobIds(*cupsd_, queue);
        auto page = std::make_shared<views::QMCompleteView>();
        page->setOutcomes({{printer, true, ""}});
        page->resize(820, 560);
        page->show();
        page->viewDidApear();
        page->testPrintBtn()->click();
        if (!QTest::qWaitFor([] { return openAlert() != nullptr; }, kWaitMs))
            return 0;
        problem = openAlert()->informativeText().toStdString();
        shot(page.get(), "installer-print", "test-page-sent");
        closeAlerts();
        if (problem != "已将测试页发送给打印机")
            return 0;
        for (int id : jobIds(*cupsd_, queue))
            if (!before.count(id))
                return id;
        return 0;
    }

private slots:
    void initTestCase()
    {
        qm::appLog();
        // Folders that cupsd's filters and backends (user "lp") reach are
        // made before this process's private TMPDIR.
        files_ = std::make_unique<kelmar::testenv::TempDir>("kelmar-print");
        ::chmod(files_->path().c_str(), 0755);
        ::setenv("KELMAR_BUILD_DIR", INSTALLER_TEST_BUILD_DIR, 0);
        stage_ = std::make_unique<kelmar::testenv::StagedInstall>(std::vector<std::string> {"common", "libs", "cupsfilter"});
        QVERIFY2(stage_->ok(), stage_->error().c_str());

        const passwd *lp = ::getpwnam("lp");
        requirePeer(lp != nullptr, "no user lp to run filters as");
        bus_ = std::make_unique<platform::usb::testing::SimBus>(std::vector<std::string> {KELMAR_PRINTER_SIM}, lp->pw_uid);
        requirePeer(bus_->running(), "the simulated USB bus could not be started");
        for (const char *kind : {"usb", "network"})
            std::filesystem::create_directories(jobFolder(kind));
        const nlohmann::json usbPrinter = {{"product", kModel}, {"serial", kSerial},
            {"transcript", transcript("usb")}, {"jobs", jobFolder("usb")},
            {"blocks", {{"dynamic", kelmar::testenv::hex(dynamicBlock(37))}}}};
        QVERIFY(bus_->plug("printer", usbPrinter.dump()) != 0);
        bus_->exportEnvironment();

        const std::string portFile = *files_ / "print-port";
        const nlohmann::json netPrinter = {{"transcript", transcript("network")}, {"jobs", jobFolder("network")}};
        networkPrinter_ = std::make_unique<kelmar::testenv::ChildProcess>(std::vector<std::string> {
            "/usr/bin/python3", KELMAR_PRINTER_SIM, "tcp", "--listen", "127.0.0.1:0", "--port-file", portFile,
            "--config", netPrinter.dump()});
        QVERIFY(QTest::qWaitFor([&] { return std::filesystem::exists(portFile); }, kWaitMs));
        networkPort_ = static_cast<uint16_t>(std::stoi(readFile(portFile)));

        // cupsd runs the staged filter from the staged CUPS folder, as from
        // the package, with CUPS's own filters and socket backend beside it.
        kelmar::testenv::CupsdOptions options;
        options.serverBin = stage_->cupsServerBin();
        options.setEnv = {{"KELMAR_ROOT", stage_->root()}, {"KELMAR_USB_SIM", bus_->socketPath()}};
        options.backends = {{"usb", KELMAR_USB_BACKEND}};
        cupsd_ = std::make_unique<kelmar::testenv::PrivateCupsd>(options);
        requirePeer(cupsd_->running(), "cupsd did not start (needs root and the cups-daemon package)");
        cupsd_->useInThisProcess();
        privateTmpDir();

        // The documents: a PDF with a line of text in a standard font (so
        // that its text can be read back from what the printer got), and a
        // text file.
        pdf_ = *files_ / "sample.pdf";
        auto made = platform::system::runProgram({"/usr/bin/gs", "-q", "-dSAFER", "-sDEVICE=pdfwrite",
            "-sPAPERSIZE=a4", "-o", pdf_, "-c",
            "/Helvetica findfont 24 scalefont setfont 72 720 moveto (Kelmar PDF sample) show showpage"});
        QVERIFY2(made.succeeded(), made.err.c_str());
        text_ = *files_ / "sample.txt";
        writeFile(text_, "Kelmar text sample\n");

        // The installer's bundle: one project with the model's PPD.
        qm::setKitFlavour(qm::KitFlavour::Installer);
        qm::installQtMainQueue();
        qm::Bundle::main().setResourcePath(KELMAR_SOURCE_DIR "/resources");
        qm::Bundle::main().showLanguage("zh-Hans");
        resources_ = std::make_unique<TempDir>();
        writeFile(resources_->path() + "/Projects/9346/PPDs/Kelmar-" + kModel + ".ppd", modelPPD());
        writeFile(resources_->path() + "/install.sh", installScriptText(resources_->path()), 0755);
        writeFile(QMApp::shared().path_cfg(), "{}", 0600);
        QMApp::shared().setPath_resources(resources_->path());
        QMApp::shared().setPrivilege(std::make_shared<platform::privilege::testing::FakePrivilege>());
    }

    void cleanupTestCase()
    {
        closeAlerts();
        qm::removeQtMainQueue();
    }

    void queueMadeByTheInstallerPrints_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("USB printer") << "usb";
        QTest::newRow("network printer") << "network";
    }

    void queueMadeByTheInstallerPrints()
    {
        QFETCH(QString, kind);
        auto printer = record(kind);
        QVERIFY2(printer, "the installer's USB search did not find the simulated printer");

        // The installer adds the queue with the PPD it chooses.
        QCOMPARE(QString::fromStdString(printer->ppdPath()),
            QString::fromStdString(resources_->path() + "/Projects/9346/PPDs/Kelmar-" + kModel + ".ppd"));
        const auto [ok, error] = addQueues({printer}).at(0);
        QVERIFY2(ok, error.c_str());
        const std::string queue = printer->realDest();

        // A PDF, a text file and the completion page's test page: each job
        // completes (lpstat -W completed lists it) and reaches the printer.
        struct Sent
        {
            const char *what;
            const char *title; // the job's name, as lp gives it
            std::string problem;
            int id = 0;
        };
        std::vector<Sent> sent {
            {"the PDF", "sample.pdf", "", 0}, {"the text file", "sample.txt", "", 0}, {"the test page", "testprint", "", 0}};
        sent[0].id = print(queue, pdf_, sent[0].problem);
        sent[1].id = print(queue, text_, sent[1].problem);
        sent[2].id = testPageFromCompletionPage(printer, queue, sent[2].problem);
        for (const auto &s : sent) {
            QVERIFY2(s.id > 0, (s.what + (": " + s.problem)).c_str());
            QVERIFY2(cupsd_->waitForJob(s.id) == IPP_JSTATE_COMPLETED, (s.what + (": " + cupsd_->jobLog())).c_str());
        }
        const auto completed = cupsd_->client({"/usr/bin/lpstat", "-W", "completed", "-o", queue}).out;
        for (const auto &s : sent)
            QVERIFY2(completed.find(queue + "-" + std::to_string(s.id) + " ") != std::string::npos, completed.c_str());

        // What the printer received: one PJL job of one PostScript page per
        // document, in order, named after it; the PDF's text read back.
        const auto jobs = jobsOf(transcript(kind));
        QCOMPARE(jobs.size(), sent.size());
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            const auto &job = jobs[i];
            const std::string what = std::string(sent[i].what) + ": " + job.dump();
            QVERIFY2(job.value("pjl", false) && job.value("language", nlohmann::json()) == "POSTSCRIPT", what.c_str());
            QVERIFY2(job.value("name", nlohmann::json()) == sent[i].title, what.c_str());
            QVERIFY2(job.value("postscript", false) && job.value("pages", 0) == 1, what.c_str());
        }
        const std::string text = textOf(jobs.front().value("document", ""));
        QVERIFY2(text.find("Kelmar PDF sample") != std::string::npos, text.c_str());

        // The queue's CUPS commands still go to commandtoqm, which asks the
        // printer itself (over USB; a network printer is asked over SNMP,
        // covered by the filter's own tests).
        if (kind == "usb") {
            const int job = cupsd_->submitCommands(queue, "#CUPS-COMMAND\nReportLevels\n", {{"LANG", "en_US.UTF-8"}});
            QVERIFY(job > 0);
            QVERIFY2(cupsd_->waitForJob(job) == IPP_JSTATE_COMPLETED, cupsd_->jobLog().c_str());
            const auto markers = cupsd_->printer(queue, {"marker-levels", "marker-names"});
            QCOMPARE(QString::fromStdString(markers.count("marker-levels") ? markers.at("marker-levels") : ""),
                QString("37"));
            QCOMPARE(jobsOf(transcript(kind)).size(), sent.size());
        }
    }
};

QTEST_MAIN(PrintPathTest)
#include "PrintPathTest.moc"
