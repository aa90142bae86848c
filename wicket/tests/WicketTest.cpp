// The attach agent: its argument texts and command-line matching as tables,
// then the agent program on the simulated USB bus with a stand-in for the
// push-scan application.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "SessionStart.h"
#include "StopSignals.h"
#include "SummoInstances.h"
#include "platform/usb/testing/sim_bus.h"
#include "platform/usb/usb.h"
#include "testenv/peer_process.h"
#include "testenv/runnable_copy.h"

using namespace wicket;

namespace {

TEST(WicketArguments, HexadecimalWithoutPrefix) {
    struct Case {
        uint16_t pid, vid;
        uint32_t location;
        std::vector<std::string> args;
    } cases[] = {
        {0xab, 0xcd, 0x120, {"ab", "cd", "120"}},
        {0x3190, 0x34fa, 0x1100000, {"3190", "34fa", "1100000"}},
        {0, 0xFFFF, 0xFFFFFFFF, {"0", "ffff", "ffffffff"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(launchArguments(c.pid, c.vid, c.location), c.args);
}

TEST(WicketArguments, CommandLineMatchesExactly) {
    using namespace std::string_literals;
    const std::vector<std::string> args = {"3190", "34fa", "120"};
    struct Case {
        std::string cmdline;
        bool match;
    } cases[] = {
        {"/x/summo\0" "3190\0" "34fa\0" "120\0"s, true},
        {"summo\0" "3190\0" "34fa\0" "120"s, true},
        {"/x/summo\0" "3190\0" "34fa\0" "1200\0"s, false},
        {"/x/summo\0" "3190\0" "34fa\0"s, false},
        {"/x/summo\0" "3190\0" "34fa\0" "120\0" "extra\0"s, false},
        {"/x/summo 3190 34fa 120"s, false},
        {""s, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(commandLineMatches(c.cmdline, args), c.match) << c.cmdline.size();
}

// SIGTERM and SIGINT are noted in a child that has no descriptor to spare
// and that started with them blocked.
TEST(WicketStopSignals, NotedWithoutDescriptorsOrAnInheritedMask) {
    for (int sig : {SIGTERM, SIGINT}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, sig);
            pthread_sigmask(SIG_BLOCK, &set, nullptr);
            const rlimit none{0, 0};
            setrlimit(RLIMIT_NOFILE, &none);
            if (!catchStopSignals())
                _exit(2);
            raise(sig);
            _exit(stopRequested() ? 0 : 3);
        }
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status)) << sig;
        EXPECT_EQ(WEXITSTATUS(status), 0) << sig;
    }
}

// UID_MIN of login.defs: Debian's 1000 unless the file sets another.
TEST(WicketSession, FirstUidOfPeople) {
    const struct {
        const char *text;
        uid_t first;
    } rows[] = {
        {"", 1000},
        {"UID_MIN\t\t\t 1000\nUID_MAX 60000\n", 1000},
        {"# UID_MIN 10\nUID_MIN 500\n", 500},
        {"SYS_UID_MIN 100\nUID_MIN 2000\n", 2000},
        {"UID_MIN 0x3e8\n", 1000},
        {"UID_MIN many\n", 1000},
        {"UID_MIN\n", 1000},
    };
    for (const auto &r : rows)
        EXPECT_EQ(uidMinFromLoginDefs(r.text), r.first) << r.text;
}

// The session's record as logind writes it: the session ends when the
// record goes or says "closing"; an id that is no session name is not
// watched.
TEST(WicketSession, SessionRecordTellsItsEnd) {
    char tmpl[] = "/tmp/wicket-session-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string root = tmpl;
    setenv("KELMAR_ROOT", root.c_str(), 1);
    std::filesystem::create_directories(root + "/run/systemd/sessions");
    const std::string record = root + "/run/systemd/sessions/c7";
    std::ofstream(record) << "UID=1000\nUSER=u\nACTIVE=1\nSTATE=active\nREMOTE=0\n";
    SessionWatch watch("c7");
    EXPECT_TRUE(watch.watching());
    EXPECT_FALSE(watch.ended());
    std::ofstream(record) << "UID=1000\nSTATE=online\n";
    EXPECT_FALSE(watch.ended()) << "another session of the user is in front";
    std::ofstream(record) << "UID=1000\nSTATE=closing\n";
    EXPECT_TRUE(watch.ended());
    std::filesystem::remove(record);
    EXPECT_TRUE(watch.ended());
    for (const char *id : {"", "c8", "../../etc/passwd", "a b"})
        EXPECT_FALSE(SessionWatch(id).watching()) << id;
    unsetenv("KELMAR_ROOT");
    std::filesystem::remove_all(root);
}

// The agent, its stand-in instances and the bus, all by pid.
class WicketProgram : public ::testing::Test {
protected:
    // The user besides us who may use the bus (none: only we).
    virtual std::optional<uid_t> busUser() const { return std::nullopt; }
    void SetUp() override {
        // Instances the agent leaves behind become our children, so we can
        // wait for them after ending them.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        bus = std::make_unique<platform::usb::testing::SimBus>(
            std::vector<std::string>{std::string(std::getenv("KELMAR_SOURCE_DIR")) + "/tools/sim/scanner.py"},
            busUser());
        ASSERT_TRUE(bus->running());
        bus->exportEnvironment();
        log = bus->folder() + "/instances.log";
        // Instances of another user write into it too.
        ::close(::open(log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
        ::chmod(log.c_str(), 0666);
        standIn = std::string(std::getenv("KELMAR_BUILD_DIR")) + "/tests/wicket_summo_standin";
        setenv("WICKET_STANDIN_LOG", log.c_str(), 1);
        setenv("KELMAR_SUMMO", standIn.c_str(), 1);
    }
    void TearDown() override {
        if (agent > 0) {
            ::kill(agent, SIGTERM);
            ::waitpid(agent, nullptr, 0);
        }
        for (pid_t pid : started()) {
            if (::kill(pid, SIGTERM) == 0)
                ::waitpid(pid, nullptr, 0);
        }
        unsetenv("KELMAR_USB_SIM");
        unsetenv("WICKET_STANDIN_LOG");
        unsetenv("KELMAR_SUMMO");
        prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    pid_t Spawn(const std::vector<std::string> &all, const std::map<std::string, std::string> &env = {},
                const std::string &logFile = "") {
        std::string error;
        kelmar::testenv::PeerOptions options;
        options.setEnv = env;
        options.logFile = logFile;
        const pid_t pid = kelmar::testenv::startPeer(all, options, &error);
        EXPECT_GT(pid, 0) << error;
        return pid;
    }
    static std::string Wicket() { return std::string(std::getenv("KELMAR_BUILD_DIR")) + "/bin/wicket"; }
    uint64_t Plug(uint32_t pid, uint8_t port) {
        const nlohmann::json config = {{"pid", pid}, {"vid", 0x34fa}};
        return bus->plug("a3scanner", nlohmann::json{{"config", config}}.dump(), 1, {port});
    }
    static std::string ReadAll(const std::string &path) {
        std::ifstream f(path);
        std::ostringstream s;
        s << f.rdbuf();
        return s.str();
    }
    std::vector<std::string> Lines() {
        std::ifstream f(log);
        std::vector<std::string> out;
        std::string line;
        while (std::getline(f, line))
            out.push_back(line);
        return out;
    }
    // Waits (at most 20 s) until the log has `count` lines.
    std::vector<std::string> WaitLines(size_t count) {
        for (int i = 0; i < 400; ++i) {
            auto lines = Lines();
            if (lines.size() >= count)
                return lines;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return Lines();
    }
    std::vector<pid_t> started() {
        std::vector<pid_t> out;
        for (const auto &l : Lines()) {
            std::istringstream in(l);
            std::string word;
            int pid = 0;
            if (in >> word >> pid && word == "start")
                out.push_back(pid);
        }
        return out;
    }
    static std::string Start(uint16_t pid, uint8_t port) {
        const auto args = launchArguments(pid, 0x34fa, platform::usb::locationId(1, std::vector<uint8_t>{port}));
        return args[0] + " " + args[1] + " " + args[2];
    }
    static std::string Args(const std::string &line) { // what follows "start <pid> "
        return line.substr(line.find(' ', 6) + 1);
    }
    static pid_t PidOf(const std::string &line) { return std::atoi(line.c_str() + line.find(' ') + 1); }

    std::unique_ptr<platform::usb::testing::SimBus> bus;
    std::string log, standIn;
    pid_t agent = -1;
};

TEST_F(WicketProgram, StartsOneInstancePerSupportedScanner) {
    // Two supported scanners and an unsupported product id are attached
    // before the agent starts.
    const uint64_t atPort1 = Plug(0x3190, 1);
    ASSERT_NE(atPort1, 0u);
    ASSERT_NE(Plug(0x3191, 2), 0u);
    ASSERT_NE(Plug(0x1234, 3), 0u);
    // The same program under another name, with port 1's arguments: not ours to end.
    const std::string decoyPath = bus->folder() + "/other-program";
    std::filesystem::copy_file(standIn, decoyPath);
    std::filesystem::permissions(decoyPath, std::filesystem::perms::owner_all);
    const auto port1 = launchArguments(0x3190, 0x34fa, platform::usb::locationId(1, std::vector<uint8_t>{1}));
    const pid_t decoy = Spawn({decoyPath, port1[0], port1[1], port1[2]});
    auto lines = WaitLines(1);

    agent = Spawn({Wicket()});
    lines = WaitLines(3);
    ASSERT_EQ(lines.size(), 3u);
    std::vector<std::string> args = {Args(lines[1]), Args(lines[2])};
    std::sort(args.begin(), args.end());
    EXPECT_EQ(args, (std::vector<std::string>{Start(0x3190, 1), Start(0x3191, 2)}));
    const pid_t first = PidOf(lines[1]) , second = PidOf(lines[2]);

    // An unsupported product id, then another supported scanner: only the
    // second starts an instance, and the running ones stay.
    ASSERT_NE(Plug(0x4321, 4), 0u);
    ASSERT_NE(Plug(0x3190, 5), 0u);
    lines = WaitLines(4);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(Args(lines[3]), Start(0x3190, 5));
    EXPECT_EQ(::kill(first, 0), 0);
    EXPECT_EQ(::kill(second, 0), 0);

    // The scanner at port 1 comes back: its instance ends first, then a new
    // one starts with the same arguments; the other program is left alone.
    const pid_t port1Instance = Args(lines[1]) == Start(0x3190, 1) ? first : second;
    ASSERT_TRUE(bus->unplug(atPort1));
    ASSERT_NE(Plug(0x3190, 1), 0u);
    lines = WaitLines(6);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[4], "end " + std::to_string(port1Instance));
    EXPECT_EQ(Args(lines[5]), Start(0x3190, 1));
    EXPECT_NE(PidOf(lines[5]), port1Instance);
    ::waitpid(port1Instance, nullptr, WNOHANG);
    EXPECT_EQ(::kill(decoy, 0), 0) << "another program with the same arguments";
    EXPECT_EQ(::kill(port1Instance == first ? second : first, 0), 0) << "the instance of another scanner";

    // The agent ends on SIGTERM with 0.
    ASSERT_EQ(::kill(agent, SIGTERM), 0);
    int status = -1;
    ASSERT_EQ(::waitpid(agent, &status, 0), agent);
    agent = -1;
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// An instance started before an upgrade replaced the program file is still
// found and ended.
TEST_F(WicketProgram, FindsAnInstanceOfAReplacedProgram) {
    const std::string program = bus->folder() + "/summo";
    std::filesystem::copy_file(standIn, program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    const std::vector<std::string> args = {"3190", "34fa", "1100000"};
    const pid_t old = Spawn({program, args[0], args[1], args[2]});
    ASSERT_EQ(WaitLines(1).size(), 1u);
    // The upgrade: a new file renamed onto the name.
    std::filesystem::copy_file(standIn, program + ".new");
    std::filesystem::permissions(program + ".new", std::filesystem::perms::owner_all);
    std::filesystem::rename(program + ".new", program);
    EXPECT_EQ(findInstances(program, args), std::vector<pid_t>{old});
    const bool ended = endInstance(old, program, args);
    EXPECT_TRUE(ended);
    if (!ended)
        ::kill(old, SIGKILL);
    ::waitpid(old, nullptr, 0);
    if (ended)
        EXPECT_EQ(WaitLines(2).back(), "end " + std::to_string(old));
}

// An instance that does not end on SIGTERM holds up neither the agent's
// main loop nor its own end: the agent ends on SIGTERM while still waiting
// for that instance, which it then leaves alone.
TEST_F(WicketProgram, SlowInstanceDoesNotHoldUpTheAgent) {
    ASSERT_NE(Plug(0x3190, 1), 0u);
    const auto args = launchArguments(0x3190, 0x34fa, platform::usb::locationId(1, std::vector<uint8_t>{1}));
    setenv("WICKET_STANDIN_STUBBORN", "1", 1);
    const pid_t stubborn = Spawn({standIn, args[0], args[1], args[2]});
    unsetenv("WICKET_STANDIN_STUBBORN");
    ASSERT_EQ(WaitLines(1).size(), 1u);
    agent = Spawn({Wicket()});
    // The agent asks the instance to end; it does not.
    const auto lines = WaitLines(2);
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    ASSERT_EQ(lines[1], "ignored " + std::to_string(stubborn));
    ASSERT_EQ(::kill(agent, SIGTERM), 0);
    int status = -1;
    ASSERT_EQ(::waitpid(agent, &status, 0), agent);
    agent = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Ended before its grace for the instance ran out: nothing killed it
    // (it is our child: it would be waiting to be reaped).
    EXPECT_EQ(::waitpid(stubborn, nullptr, WNOHANG), 0);
    ::kill(stubborn, SIGKILL);
    ::waitpid(stubborn, nullptr, 0);
}

// Started as a desktop session starts it (--session) for a system account
// (as the greeter's session would): nothing is started, and the log says
// why. The test runs as root, the first system account.
TEST_F(WicketProgram, SessionOfASystemAccountStartsNothing) {
    ASSERT_NE(Plug(0x3190, 1), 0u);
    if (::getuid() >= 1000)
        GTEST_SKIP() << "runs as a system account (root) only";
    const std::string agentLog = bus->folder() + "/agent.log";
    const pid_t pid = Spawn({Wicket(), "--session"}, {}, agentLog);
    // It ends at once; an agent still running after 30 s serves the scanner.
    int status = -1;
    for (int i = 0; i < 600 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (::kill(pid, 0) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "the agent did not end";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string text = ReadAll(agentLog);
    EXPECT_NE(text.find("the agent starts nothing: the account root (uid 0) is a system account, below UID_MIN 1000 of "),
              std::string::npos)
        << text;
    EXPECT_TRUE(Lines().empty()) << "no instance started";
}

// Agents of a person's account (uid 1000 on a bus that user may use),
// started by two sessions of that user: one agent serves the scanners, the
// other waits; when the first ends, the second takes over without a
// re-plug (it ends what the first left and starts its own instance). The
// session's end (logind's record says "closing") ends the agent.
class WicketSessionProgram : public WicketProgram {
protected:
    static constexpr uid_t kPerson = 1000;
    std::optional<uid_t> busUser() const override { return kPerson; }
    pid_t StartAsPerson(const std::string &sessionId, const std::string &agentLog) {
        return Spawn({"/usr/bin/setpriv", "--reuid=" + std::to_string(kPerson), "--regid=" + std::to_string(kPerson),
                      "--clear-groups", "--", personWicket.program, "--session"},
                     {{"XDG_RUNTIME_DIR", runtime},
                      {"XDG_SESSION_ID", sessionId},
                      {"KELMAR_ROOT", root},
                      {"KELMAR_SUMMO", personStandIn},
                      {"LD_LIBRARY_PATH", personWicket.libraryPath}},
                     agentLog);
    }
    void SetUp() override {
        WicketProgram::SetUp();
        // The person may not reach the build tree (a checkout in a 0700 home).
        personWicket = kelmar::testenv::runnableCopy(Wicket(), bus->folder() + "/as-person");
        personStandIn = kelmar::testenv::runnableCopy(standIn, bus->folder() + "/as-person").program;
        runtime = bus->folder() + "/runtime";
        root = bus->folder() + "/root";
        ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
        ASSERT_EQ(::chown(runtime.c_str(), kPerson, kPerson), 0);
        std::filesystem::create_directories(root + "/run/systemd/sessions");
        ::chmod(root.c_str(), 0755);
        for (const char *id : {"c1", "c2"})
            std::ofstream(root + "/run/systemd/sessions/" + id) << "UID=1000\nSTATE=active\n";
    }
    // Waits (at most 20 s) until the file holds `text`.
    bool WaitFor(const std::string &file, const std::string &text) {
        for (int i = 0; i < 400; ++i) {
            if (ReadAll(file).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    std::string runtime, root;
    kelmar::testenv::RunnableCopy personWicket;
    std::string personStandIn;
};

TEST_F(WicketSessionProgram, OneAgentPerUserUntilItsSessionEnds) {
    ASSERT_NE(Plug(0x3190, 1), 0u);
    const std::string log1 = bus->folder() + "/agent1.log", log2 = bus->folder() + "/agent2.log";
    agent = StartAsPerson("c1", log1);
    auto lines = WaitLines(1);
    ASSERT_EQ(lines.size(), 1u) << ReadAll(log1);
    EXPECT_EQ(Args(lines[0]), Start(0x3190, 1));
    ASSERT_TRUE(WaitFor(log1, "the agent ends with the session c1")) << ReadAll(log1);

    // The user's second session: its agent waits and starts nothing.
    const pid_t second = StartAsPerson("c2", log2);
    ASSERT_TRUE(WaitFor(log2, "another agent of this user serves the scanners: waiting until it ends"))
        << ReadAll(log2);
    EXPECT_EQ(Lines().size(), 1u);

    // The first session ends: its agent ends by itself, and the second one
    // serves the scanner that is still plugged in.
    std::ofstream(root + "/run/systemd/sessions/c1") << "UID=1000\nSTATE=closing\n";
    int status = -1;
    ASSERT_EQ(::waitpid(agent, &status, 0), agent);
    agent = second;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(ReadAll(log1).find("the session has ended: the agent ends"), std::string::npos) << ReadAll(log1);
    lines = WaitLines(3);
    ASSERT_EQ(lines.size(), 3u) << ReadAll(log2);
    EXPECT_EQ(lines[1], "end " + std::to_string(PidOf(lines[0])));
    EXPECT_EQ(Args(lines[2]), Start(0x3190, 1));
}
} // namespace
