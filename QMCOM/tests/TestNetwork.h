// Network namespaces made by a test: the calling thread enters one, so its
// sockets (and those of threads it starts afterwards) see only that network.
// Names carry the pid; everything is deleted at the end.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace qmc::test {

class TestNetwork
{
public:
    // The peer end of `withPeer()`.
    static constexpr const char *kPeerIPv4 = "198.51.100.2";
    static constexpr const char *kPeerIPv6 = "2001:db8::2";
    static constexpr const char *kPeerMAC = "02:11:22:33:44:55";

    // A namespace with nothing in it but a loopback that is down: every
    // datagram fails at once with "network unreachable".
    static std::unique_ptr<TestNetwork> empty()
    {
        auto net = std::unique_ptr<TestNetwork>(new TestNetwork());
        net->local_ = "kfw-l" + std::to_string(getpid());
        if (run({"ip", "netns", "add", net->local_}) != 0)
            return nullptr;
        net->made_.push_back(net->local_);
        return net->enter() ? std::move(net) : nullptr;
    }

    // Two namespaces joined by a veth pair: this end 198.51.100.1/24 and
    // 2001:db8::1/64, the peer 198.51.100.2 and 2001:db8::2 with the MAC
    // 02:11:22:33:44:55.
    static std::unique_ptr<TestNetwork> withPeer()
    {
        auto net = std::unique_ptr<TestNetwork>(new TestNetwork());
        const std::string pid = std::to_string(getpid());
        net->local_ = "kfw-l" + pid;
        net->peer_ = "kfw-p" + pid;
        net->localIf_ = "kfwl" + pid;
        const std::string peerIf = "kfwp" + pid;
        for (const auto &ns : {net->local_, net->peer_}) {
            if (run({"ip", "netns", "add", ns}) != 0)
                return nullptr;
            net->made_.push_back(ns);
        }
        const std::vector<std::vector<std::string>> steps = {
            {"ip", "link", "add", net->localIf_, "netns", net->local_, "type", "veth", "peer", "name", peerIf, "netns",
                net->peer_},
            {"ip", "-n", net->peer_, "link", "set", peerIf, "address", kPeerMAC},
            {"ip", "-n", net->local_, "addr", "add", "198.51.100.1/24", "dev", net->localIf_},
            {"ip", "-n", net->peer_, "addr", "add", "198.51.100.2/24", "dev", peerIf},
            {"ip", "-n", net->local_, "addr", "add", "2001:db8::1/64", "dev", net->localIf_, "nodad"},
            {"ip", "-n", net->peer_, "addr", "add", "2001:db8::2/64", "dev", peerIf, "nodad"},
            {"ip", "-n", net->local_, "link", "set", net->localIf_, "up"},
            {"ip", "-n", net->peer_, "link", "set", peerIf, "up"},
            {"ip", "-n", net->local_, "link", "set", "lo", "up"},
            {"ip", "-n", net->peer_, "link", "set", "lo", "up"},
        };
        for (const auto &step : steps)
            if (run(step) != 0)
                return nullptr;
        // A probe sent before both ends have carrier is lost, and the kernel
        // asks again only a second later.
        if (!waitUntilUp(net->local_, net->localIf_) || !waitUntilUp(net->peer_, peerIf))
            return nullptr;
        return net->enter() ? std::move(net) : nullptr;
    }

    ~TestNetwork()
    {
        if (home_ >= 0) {
            setns(home_, CLONE_NEWNET);
            close(home_);
        }
        for (const auto &ns : made_)
            run({"ip", "netns", "delete", ns});
    }
    TestNetwork(const TestNetwork &) = delete;
    TestNetwork &operator=(const TestNetwork &) = delete;

    const std::string &localNamespace() const { return local_; }
    const std::string &peerNamespace() const { return peer_; }
    const std::string &localInterface() const { return localIf_; }

    // Runs a program to its end, output discarded; its exit status.
    static int run(const std::vector<std::string> &argv)
    {
        int status = -1;
        spawn(argv, nullptr, &status);
        return status;
    }

    // Runs a program to its end; its standard output.
    static std::string output(const std::vector<std::string> &argv)
    {
        std::string text;
        spawn(argv, &text, nullptr);
        return text;
    }

private:
    TestNetwork() = default;

    static void spawn(const std::vector<std::string> &argv, std::string *output, int *exitStatus)
    {
        int out[2];
        if (pipe(out) != 0)
            return;
        pid_t pid = fork();
        if (pid == 0) {
            std::vector<char *> args;
            for (const auto &a : argv)
                args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            int devnull = open("/dev/null", O_RDWR);
            dup2(output ? out[1] : devnull, 1);
            dup2(devnull, 2);
            close(out[0]);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(out[1]);
        char buffer[4096];
        ssize_t n;
        while ((n = read(out[0], buffer, sizeof buffer)) > 0)
            if (output)
                output->append(buffer, static_cast<size_t>(n));
        close(out[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        if (exitStatus)
            *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Waits (at most 10 s) until the interface's operational state is UP.
    static bool waitUntilUp(const std::string &ns, const std::string &interface)
    {
        for (int i = 0; i < 500; ++i) {
            if (output({"ip", "-n", ns, "-o", "link", "show", "dev", interface}).find("state UP") != std::string::npos)
                return true;
            usleep(20'000);
        }
        return false;
    }

    bool enter()
    {
        home_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        int fd = open(("/var/run/netns/" + local_).c_str(), O_RDONLY | O_CLOEXEC);
        bool ok = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0)
            close(fd);
        if (!ok) {
            close(home_);
            home_ = -1;
        }
        return ok;
    }

    std::string local_, peer_, localIf_;
    std::vector<std::string> made_;
    int home_ = -1;
};

} // namespace qmc::test
