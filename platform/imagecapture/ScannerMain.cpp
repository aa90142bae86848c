// The scanner main loop: connects to the host's Unix socket, checks that the
// host runs as the same user, and serves its requests through the callback
// table until the host hangs up. Notifications go the other way on the same
// socket; while the module waits for a notification's reply, requests that
// arrive are kept and served at the next turn of the run loop.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/imagecapture/HostBackend.h"
#include "platform/imagecapture/Wire.h"
#include "platform/log/log.h"

namespace ica {

ICD_ScannerCallbackFunctions gICDScannerCallbackFunctions{};

namespace {

class SocketHost : public HostBackend {
public:
    SocketHost(int fd, ICD_ScannerCallbackFunctions *table) : m_fd(fd), m_dispatcher(table) {}
    ~SocketHost() override { ::close(m_fd); }

    // Serves requests until the host hangs up.
    void serve() {
        while (!m_closed) {
            if (!m_pending.empty()) {
                serveOne();
                continue;
            }
            readSome(-1);
            handleIncoming();
        }
    }

    ICAError notify(const Dict &notification, bool wait, int32_t *reply) override {
        if (m_closed)
            return kICACommunicationErr;
        wire::Frame f;
        f.kind = wire::Kind::Notification;
        f.id = m_nextNotification++;
        f.body = Dict{{"dict", notification}, {"wait", wait}};
        if (!send(f))
            return kICACommunicationErr;
        if (!wait)
            return kICANoErr;
        for (;;) {
            wire::Frame in;
            while (takeFrame(in)) {
                if (in.kind == wire::Kind::NotificationReply && in.id == f.id) {
                    auto r = in.body.find("result");
                    *reply = (r != in.body.end() && r->is_number_integer()) ? r->get<int32_t>() : 0;
                    return kICANoErr;
                }
                if (in.kind == wire::Kind::Request)
                    m_pending.push_back(std::move(in));
            }
            if (m_closed)
                return kICACommunicationErr;
            readSome(-1);
        }
    }

    ICAError newObject(ICAObject *out) override {
        *out = m_dispatcher.newHandle();
        return kICANoErr;
    }

    void runOnce(double seconds) override {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        if (!m_pending.empty()) {
            serveOne();
            return;
        }
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                      std::chrono::steady_clock::now());
            if (m_closed || !readSome(int(std::max<int64_t>(0, left.count()))))
                return; // time is up, or the host is gone
            handleIncoming();
            if (!m_pending.empty()) {
                serveOne();
                return;
            }
        }
    }

private:
    // Moves complete frames from the reader: requests wait in m_pending.
    void handleIncoming() {
        wire::Frame in;
        while (takeFrame(in))
            if (in.kind == wire::Kind::Request)
                m_pending.push_back(std::move(in));
    }

    bool takeFrame(wire::Frame &out) {
        std::string why;
        switch (m_reader.next(out, &why)) {
        case wire::FrameReader::Status::Frame:
            return true;
        case wire::FrameReader::Status::NeedMore:
            return false;
        case wire::FrameReader::Status::Bad:
            platform::log::systemLogNotice("image capture host sent a bad frame: " + why);
            m_closed = true;
            return false;
        }
        return false;
    }

    void serveOne() {
        wire::Frame request = std::move(m_pending.front());
        m_pending.pop_front();
        wire::Frame reply;
        reply.kind = wire::Kind::Reply;
        reply.id = request.id;
        reply.body = m_dispatcher.dispatch(request.body);
        std::vector<uint8_t> bytes = wire::encode(reply);
        if (!fits(bytes)) {
            // The host waits for an answer to this id: it gets the error
            // instead of a reply its reader would refuse.
            platform::log::systemLogNotice("image capture reply of " + std::to_string(bytes.size()) +
                                           " bytes not sent: above the frame limit; answered with an error");
            reply.body = Dict{{"result", kICAParamErr}};
            bytes = wire::encode(reply);
        }
        sendBytes(bytes);
    }

    // Waits at most timeoutMs (-1: no limit) for bytes; false when none came.
    bool readSome(int timeoutMs) {
        pollfd p{m_fd, POLLIN, 0};
        int n = ::poll(&p, 1, timeoutMs);
        if (n < 0 && errno == EINTR)
            return false;
        if (n <= 0)
            return false;
        uint8_t buffer[65536];
        ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            if (got == 0 || (errno != EINTR && errno != EAGAIN))
                m_closed = true;
            return false;
        }
        m_reader.feed(buffer, size_t(got));
        return true;
    }

    // The host's reader ends the session over a frame above the limit.
    static bool fits(const std::vector<uint8_t> &bytes) { return bytes.size() - 4 <= wire::kMaxFrame; }

    bool send(const wire::Frame &f) {
        const std::vector<uint8_t> bytes = wire::encode(f);
        if (!fits(bytes)) {
            // A notification too large fails alone; its sender gets the error.
            platform::log::systemLogNotice("image capture frame of " + std::to_string(bytes.size()) +
                                           " bytes not sent: above the frame limit");
            return false;
        }
        return sendBytes(bytes);
    }

    bool sendBytes(const std::vector<uint8_t> &bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                m_closed = true;
                return false;
            }
            done += size_t(n);
        }
        return true;
    }

    int m_fd;
    RequestDispatcher m_dispatcher;
    wire::FrameReader m_reader;
    std::deque<wire::Frame> m_pending;
    uint32_t m_nextNotification = 1;
    bool m_closed = false;
};

std::string SocketPath(int argc, char **argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--ica-socket") == 0)
            return argv[i + 1];
    const char *env = std::getenv("KELMAR_ICA_SOCKET");
    return env ? env : "";
}

} // namespace

int ICD_ScannerMain(int argc, char **argv) {
    const std::string path = SocketPath(argc, argv);
    sockaddr_un addr{};
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        platform::log::systemLogNotice("image capture host socket not given or too long");
        return 1;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 1;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        platform::log::systemLogNotice("image capture host not reachable: " + path);
        ::close(fd);
        return 1;
    }
    // Only a host of our own user may drive the scanner.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
        platform::log::systemLogNotice("image capture host runs as another user; refused");
        ::close(fd);
        return 1;
    }
    SocketHost host(fd, &gICDScannerCallbackFunctions);
    setHostBackend(&host);
    host.serve();
    setHostBackend(nullptr);
    return 0;
}

} // namespace ica
