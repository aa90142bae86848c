// The network search against real peers: an avahi-daemon (with a D-Bus
// daemon of its own) serving this side of a veth pair in a namespace made
// here, a python3-zeroconf printer and an SLP responder on the other side.
// The search runs in a child process that lives wholly inside the local
// namespace, so none of its threads can reach the machine's own network.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "QMCOM/Code/Private/QMCCommon.h"
#include "QMCOM/Code/Public/QMCServer.h"
#include "TempDir.h"
#include "TestNetwork.h"
#include "testenv/peer.h"
#include "testenv/peer_process.h"

using namespace qmc;
using namespace std::chrono_literals;
using qmc::test::TempDir;
using qmc::test::TestNetwork;

namespace {

constexpr const char *kLocalIP = "198.51.100.1";
constexpr const char *kPrinterIP = "198.51.100.2";
constexpr const char *kPrinterMAC = "02:11:22:33:44:55";
constexpr const char *kSLPAttrs = "(printer-name=kel-1.local),(ieee-1284-device-id=MFG:Kelmar;MDL:KM3190DN;),"
                                  "(x-mac-addr=021122334455),(sn=SLP-SN)";

// A started program (a peer of the test), ended by its pid.
class Process
{
public:
    // Starts argv with standard output and error into `log`; with `stdinPipe`
    // its standard input is a pipe this object writes to.
    Process(const std::vector<std::string> &argv, const std::string &log, bool stdinPipe = false)
    {
        int in[2] = {-1, -1};
        if (stdinPipe && pipe2(in, O_CLOEXEC) != 0)
            return;
        kelmar::testenv::PeerOptions options;
        options.logFile = log;
        options.in = in[0];
        pid_ = kelmar::testenv::startPeer(argv, options);
        if (stdinPipe) {
            close(in[0]);
            in_ = in[1];
        }
    }
    ~Process()
    {
        if (in_ >= 0)
            close(in_);
        kelmar::testenv::stopPeer(pid_, 2s);
    }
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    bool started() const { return pid_ > 0; }
    void write(const std::string &line) const
    {
        if (in_ >= 0)
            (void)::write(in_, line.data(), line.size());
    }
    // Waits for the exit status (-1: still running after `limit`).
    int wait(std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (std::chrono::steady_clock::now() < end) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(50ms);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
};

// Waits until the file holds `text`.
bool waitForText(const std::string &file, const std::string &text, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (qmc::test::readFile(file).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

std::string sim(const std::string &script) { return std::string(std::getenv("KELMAR_SOURCE_DIR")) + "/tools/sim/" + script; }

// Two namespaces joined by a veth pair, a D-Bus daemon and an avahi-daemon
// serving the local end. Each piece that fails says why in `problem`.
class AvahiBed
{
public:
    AvahiBed()
    {
        const std::string pid = std::to_string(getpid());
        local = "kav-l" + pid;
        peer = "kav-p" + pid;
        localIf = "kavl" + pid;
        peerIf = "kavp" + pid;
        if (!have("avahi-daemon") || !have("dbus-daemon")) {
            problem = "avahi-daemon or dbus-daemon is not installed";
            return;
        }
        for (const auto &ns : {local, peer}) {
            if (TestNetwork::run({"ip", "netns", "add", ns}) != 0) {
                problem = "no network namespace can be made (needs root)";
                return;
            }
            made_.push_back(ns);
            // Link-local addresses usable at once, without duplicate detection.
            TestNetwork::run({"ip", "netns", "exec", ns, "sysctl", "-qw", "net.ipv6.conf.default.accept_dad=0"});
        }
        const std::vector<std::vector<std::string>> steps = {
            {"ip", "link", "add", localIf, "netns", local, "type", "veth", "peer", "name", peerIf, "netns", peer},
            {"ip", "-n", peer, "link", "set", peerIf, "address", kPrinterMAC},
            {"ip", "-n", local, "addr", "add", std::string(kLocalIP) + "/24", "dev", localIf},
            {"ip", "-n", peer, "addr", "add", std::string(kPrinterIP) + "/24", "dev", peerIf},
            {"ip", "-n", local, "link", "set", localIf, "up"},
            {"ip", "-n", peer, "link", "set", peerIf, "up"},
            {"ip", "-n", local, "link", "set", "lo", "up"},
            {"ip", "-n", peer, "link", "set", "lo", "up"},
            {"ip", "-n", peer, "route", "add", "224.0.0.0/4", "dev", peerIf},
        };
        for (const auto &step : steps) {
            if (TestNetwork::run(step) != 0) {
                problem = "the veth pair cannot be set up";
                return;
            }
        }

        // A system bus of our own: every name may be owned, every call made.
        qmc::test::writeFile(dir / "bus.conf",
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>system</type><listen>unix:path="
                + (dir / "bus")
                + "</listen><auth>EXTERNAL</auth>"
                  "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                  "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n");
        bus_ = std::make_unique<Process>(
            std::vector<std::string> {"dbus-daemon", "--config-file=" + (dir / "bus.conf"), "--nofork"},
            dir / "dbus.log");
        for (int i = 0; i < 200 && access((dir / "bus").c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(25ms);
        if (access((dir / "bus").c_str(), F_OK) != 0) {
            problem = "dbus-daemon did not start: " + qmc::test::readFile(dir / "dbus.log");
            return;
        }
        busAddress = "unix:path=" + (dir / "bus");

        // avahi-daemon keeps its pid file and socket in a /run of its own.
        qmc::test::writeFile(dir / "avahi.conf",
            "[server]\nhost-name=kelmar-host\nuse-ipv4=yes\nuse-ipv6=yes\nallow-interfaces=" + localIf
                + "\nenable-dbus=yes\ndisallow-other-stacks=no\nratelimit-interval-usec=0\n"
                  "[wide-area]\nenable-wide-area=no\n[publish]\npublish-hinfo=no\npublish-workstation=no\n");
        setenv("DBUS_SYSTEM_BUS_ADDRESS", busAddress.c_str(), 1);
        avahi_ = std::make_unique<Process>(
            std::vector<std::string> {"ip", "netns", "exec", local, "sh", "-c",
                "mount -t tmpfs tmpfs /run && exec avahi-daemon -f \"$0\" --no-drop-root --no-chroot --no-rlimits",
                dir / "avahi.conf"},
            dir / "avahi.log");
        if (!waitForText(dir / "avahi.log", "Server startup complete", 20s)) {
            problem = "avahi-daemon did not start: " + qmc::test::readFile(dir / "avahi.log");
            return;
        }
        ok = true;
    }

    ~AvahiBed()
    {
        avahi_.reset();
        bus_.reset();
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        for (const auto &ns : made_)
            TestNetwork::run({"ip", "netns", "delete", ns});
    }

    static bool have(const std::string &program)
    {
        return TestNetwork::run({"sh", "-c", "command -v " + program}) == 0;
    }

    bool ok = false;
    std::string problem;
    std::string local, peer, localIf, peerIf, busAddress;
    TempDir dir;

private:
    std::vector<std::string> made_;
    std::unique_ptr<Process> bus_, avahi_;
};

TEST(BonjourIntegration, PrinterFoundUpdatedAndRemovedThroughAvahi)
{
    AvahiBed bed;
    KELMAR_REQUIRE_PEER(bed.ok, bed.problem);
    Process slp({"ip", "netns", "exec", bed.peer, "/usr/bin/python3", sim("slp_responder.py"), "--ip", kPrinterIP,
                    "--attrs", kSLPAttrs},
        bed.dir / "slp.log");
    ASSERT_TRUE(waitForText(bed.dir / "slp.log", "ready", 15s)) << qmc::test::readFile(bed.dir / "slp.log");

    // The search itself runs in a child inside the local namespace.
    setenv("KELMAR_BONJOUR_PEER_NS", bed.peer.c_str(), 1);
    setenv("KELMAR_BONJOUR_PEER_IF", bed.peerIf.c_str(), 1);
    setenv("KELMAR_BONJOUR_LOCAL_IF", bed.localIf.c_str(), 1);
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    Process child({"ip", "netns", "exec", bed.local, self, "--gtest_also_run_disabled_tests",
                      "--gtest_filter=BonjourIntegration.DISABLED_SearchInTheLocalNamespace"},
        bed.dir / "child.log");
    const int status = child.wait(120s);
    unsetenv("KELMAR_BONJOUR_PEER_NS");
    const std::string log = qmc::test::readFile(bed.dir / "child.log");
    EXPECT_EQ(status, 0) << log << "\n--- avahi-daemon:\n" << qmc::test::readFile(bed.dir / "avahi.log");
    EXPECT_NE(log.find("[  PASSED  ] 1 test."), std::string::npos) << "the child ran no test:\n" << log;
    if (std::getenv("KELMAR_SHOW_CHILD"))
        std::fprintf(stderr, "%s\n", log.c_str());
}

// The child's part (run by the test above, never on its own).
TEST(BonjourIntegration, DISABLED_SearchInTheLocalNamespace)
{
    const char *peerNs = std::getenv("KELMAR_BONJOUR_PEER_NS");
    ASSERT_NE(peerNs, nullptr) << "run by BonjourIntegration.PrinterFoundUpdatedAndRemovedThroughAvahi";
    const std::string localIf = std::getenv("KELMAR_BONJOUR_LOCAL_IF");

    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::vector<std::shared_ptr<QMCNetPrinter>>> lists;
    auto delegate = std::make_shared<QMCServerDelegate>();
    delegate->refreshNetPrinterList = [&](std::vector<std::shared_ptr<QMCNetPrinter>> list) {
        std::lock_guard<std::mutex> lock(mutex);
        lists.push_back(std::move(list));
        arrived.notify_all();
    };
    // Waits for a list that passes the test; the last one seen otherwise.
    auto waitFor = [&](auto test, std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex);
        std::vector<std::shared_ptr<QMCNetPrinter>> last;
        arrived.wait_for(lock, limit, [&] {
            for (auto &list : lists) {
                last = list;
                if (test(list))
                    return true;
            }
            lists.clear();
            return false;
        });
        lists.clear();
        return last;
    };
    auto describe = [](const std::vector<std::shared_ptr<QMCNetPrinter>> &list) {
        std::string text;
        for (const auto &p : list)
            text += p->description() + "\n";
        return text;
    };
    auto printerAt = [](const std::vector<std::shared_ptr<QMCNetPrinter>> &list, const std::string &ip) {
        for (const auto &p : list)
            if (p->IP() == ip)
                return p;
        return std::shared_ptr<QMCNetPrinter>();
    };

    QMCServer &server = QMCServer::shared();
    server.setDelegate(delegate);
    server.registerNetSearchService();

    Process printer({"ip", "netns", "exec", peerNs, "/usr/bin/python3", sim("mdns_printer.py"), "--name", "Printer X",
                        "--type", "_ipp._tcp.local.", "--ip", kPrinterIP, "--ipv6", std::getenv("KELMAR_BONJOUR_PEER_IF"),
                        "--host", "kel-1.local.", "--product", "(Kelmar KM3190DN)", "--sn", "AB12", "--txt", "UUID=1234"},
        "/dev/stderr", true);
    ASSERT_TRUE(printer.started());

    // Found, resolved at both addresses, merged with SLP at the next round.
    auto list = waitFor(
        [&](const auto &l) {
            auto p = printerAt(l, kPrinterIP);
            return l.size() == 2 && p && p->mDNSInfo() && p->SLPInfo();
        },
        40s);
    auto found = printerAt(list, kPrinterIP);
    ASSERT_TRUE(found && found->mDNSInfo()) << describe(list);
    const auto mdns = found->mDNSInfo();
    EXPECT_EQ(mdns->name(), "Printer X");
    EXPECT_EQ(mdns->type(), "_ipp._tcp.");
    EXPECT_EQ(mdns->domain(), "local.");
    EXPECT_EQ(mdns->hostName(), "kel-1.local.");
    const std::string txt = "\x19product=(Kelmar KM3190DN)\x07sn=AB12\x09txtvers=1\x09UUID=1234";
    EXPECT_EQ(mdns->TXTRecordData(), std::vector<uint8_t>(txt.begin(), txt.end())) << "raw, in record order";
    EXPECT_EQ(found->URI(), "dnssd://Printer%20X._ipp._tcp.local./?uuid=1234");
    EXPECT_EQ(found->hostName(), "kel-1");
    EXPECT_EQ(found->SN(), "AB12");
    EXPECT_EQ(found->MAC(), kPrinterMAC);
    EXPECT_EQ(found->IEEE_1284_Device_ID(), "MFG:Kelmar;MDL:KM3190DN;") << "from SLP";
    EXPECT_EQ(list.size(), 2u) << "one printer per address: IPv4 and link-local IPv6\n" << describe(list);
    bool linkLocal = false;
    for (const auto &p : list)
        if (p->IP().rfind("fe80::", 0) == 0) {
            linkLocal = true;
            EXPECT_NE(p->IP().find("%" + localIf), std::string::npos) << p->IP();
            EXPECT_EQ(p->IPAddrFamily(), 2u);
            EXPECT_EQ(p->MAC(), kPrinterMAC) << "from the EUI-64 interface identifier";
        }
    EXPECT_TRUE(linkLocal) << describe(list);

    // A TXT change is reported at once.
    printer.write("sn NEW\n");
    list = waitFor(
        [&](const auto &l) {
            auto p = printerAt(l, kPrinterIP);
            return p && p->SN() == "NEW";
        },
        20s);
    ASSERT_TRUE(printerAt(list, kPrinterIP)) << describe(list);
    EXPECT_EQ(printerAt(list, kPrinterIP)->SN(), "NEW");

    // Withdrawn: the search starts again and finds the printer by SLP alone.
    printer.write("remove\n");
    list = waitFor(
        [&](const auto &l) {
            auto p = printerAt(l, kPrinterIP);
            return l.size() == 1 && p && !p->mDNSInfo();
        },
        40s);
    ASSERT_EQ(list.size(), 1u) << describe(list);
    EXPECT_EQ(list[0]->URI(), std::string("socket://") + kPrinterIP);
    EXPECT_EQ(list[0]->SN(), "SLP-SN");
    server.removeNetSearchService();
    server.setDelegate(nullptr);
}

} // namespace
