#include "platform/imagecapture/testing/TestHost.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/imagecapture/Wire.h"
#include "platform/paths/paths.h"

extern char **environ;

namespace ica::testing {

namespace {
using Clock = std::chrono::steady_clock;
int MsLeft(Clock::time_point deadline) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return int(std::max<int64_t>(0, ms));
}
} // namespace

pid_t SpawnProgram(const std::string &program, const std::vector<std::string> &args) {
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

TestHost::TestHost() : m_reader(new wire::FrameReader) {
    m_folder = platform::makePrivateDir("ica-host");
    m_socketPath = m_folder + "/host.sock";
    m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, m_socketPath.c_str(), sizeof addr.sun_path - 1);
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(m_listen, 1) != 0) {
        ::close(m_listen);
        m_listen = -1;
    }
}

TestHost::~TestHost() {
    stop();
    if (m_listen >= 0)
        ::close(m_listen);
    delete static_cast<wire::FrameReader *>(m_reader);
    std::error_code ec;
    std::filesystem::remove_all(m_folder, ec);
}

bool TestHost::start(const std::string &program, const std::vector<std::string> &args, int timeoutMs) {
    if (m_listen < 0 || m_pid > 0)
        return false;
    std::vector<std::string> all = args;
    all.insert(all.end(), {"--ica-socket", m_socketPath});
    m_pid = SpawnProgram(program, all);
    if (m_pid < 0)
        return false;
    pollfd p{m_listen, POLLIN, 0};
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (::poll(&p, 1, MsLeft(deadline)) == 1) {
        int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Only the module we started, running as ourselves.
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid() &&
            cred.pid == m_pid) {
            m_conn = fd;
            return true;
        }
        ::close(fd);
    }
    return false;
}

bool TestHost::sendFrame(const void *frame) {
    const auto bytes = wire::encode(*static_cast<const wire::Frame *>(frame));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(m_conn, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

bool TestHost::readFrame(void *frame, int timeoutMs) {
    auto *reader = static_cast<wire::FrameReader *>(m_reader);
    auto *out = static_cast<wire::Frame *>(frame);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        switch (reader->next(*out)) {
        case wire::FrameReader::Status::Frame:
            return true;
        case wire::FrameReader::Status::Bad:
            return false;
        case wire::FrameReader::Status::NeedMore:
            break;
        }
        pollfd p{m_conn, POLLIN, 0};
        if (::poll(&p, 1, MsLeft(deadline)) != 1)
            return false;
        uint8_t buffer[65536];
        ssize_t n = ::recv(m_conn, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        reader->feed(buffer, size_t(n));
    }
}

bool TestHost::sendRaw(const std::vector<uint8_t> &bytes) {
    return m_conn >= 0 && ::send(m_conn, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

void TestHost::post(const Dict &body) {
    if (m_conn < 0)
        return;
    wire::Frame f;
    f.kind = wire::Kind::Request;
    f.id = m_nextId++;
    f.body = body;
    m_posted.push_back(f.id);
    sendFrame(&f);
}

Dict TestHost::request(const Dict &body, int timeoutMs) {
    if (m_conn < 0)
        return Dict::object();
    wire::Frame f;
    f.kind = wire::Kind::Request;
    f.id = m_nextId++;
    f.body = body;
    if (!sendFrame(&f))
        return Dict::object();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    wire::Frame in;
    while (readFrame(&in, MsLeft(deadline))) {
        if (in.kind == wire::Kind::Reply && in.id == f.id)
            return in.body;
        if (in.kind == wire::Kind::Reply &&
            std::find(m_posted.begin(), m_posted.end(), in.id) != m_posted.end()) {
            postedReplies.push_back(in.body);
            continue;
        }
        if (in.kind != wire::Kind::Notification)
            continue;
        Dict dict = in.body.value("dict", Dict::object());
        const bool wait = in.body.value("wait", false);
        int32_t result = 0;
        if (wait && replyPolicy)
            result = replyPolicy(dict);
        notifications.push_back(std::move(dict));
        if (wait) {
            wire::Frame r;
            r.kind = wire::Kind::NotificationReply;
            r.id = in.id;
            r.body = Dict{{"result", result}};
            if (!sendFrame(&r))
                break;
        }
    }
    return Dict::object();
}

int TestHost::stop(int timeoutMs) {
    if (m_conn >= 0) {
        ::close(m_conn);
        m_conn = -1;
    }
    if (m_pid <= 0)
        return -1;
    int status = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    pid_t r = 0;
    while ((r = ::waitpid(m_pid, &status, WNOHANG)) == 0 && MsLeft(deadline) > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (r == 0) {
        ::kill(m_pid, SIGKILL); // our own child, by the pid we started
        ::waitpid(m_pid, &status, 0);
        status = -1;
    }
    m_pid = -1;
    return (status >= 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
}

} // namespace ica::testing
