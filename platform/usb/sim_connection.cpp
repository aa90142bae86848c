#include "sim_connection.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::usb::sim {

namespace {

constexpr int kProtocolVersion = 1;
constexpr unsigned kHelloWaitMs = 5000;

} // namespace

Error Connection::connect(const std::string &path, std::shared_ptr<Connection> &out)
{
    out.reset();
    sockaddr_un addr {};
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return Error::InvalidParam;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Error::Io;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        int err = errno;
        ::close(fd);
        return err == EACCES ? Error::Access : Error::NoDevice;
    }
    // The bus is trusted with device data only when it runs as us (or root).
    ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || (cred.uid != ::getuid() && cred.uid != 0)) {
        ::close(fd);
        return Error::Access;
    }
    std::shared_ptr<Connection> c(new Connection(fd));
    Reply reply;
    Error e = c->call({{"op", "hello"}, {"version", kProtocolVersion}}, {}, kHelloWaitMs, reply);
    if (e != Error::Success)
        return e;
    auto v = reply.json.find("version");
    if (v == reply.json.end() || !v->is_number_integer() || v->get<int>() != kProtocolVersion)
        return Error::NotSupported;
    out = std::move(c);
    return Error::Success;
}

Connection::Connection(int fd)
    : fd_(fd)
{
    reader_ = std::thread([this] { readLoop(); });
}

Connection::~Connection()
{
    ::shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable())
        reader_.join();
    ::close(fd_);
}

bool Connection::alive()
{
    std::lock_guard lk(mu_);
    return !dead_;
}

void Connection::setEventSink(std::function<void(const nlohmann::json &)> sink)
{
    std::lock_guard lk(sinkMu_);
    sink_ = std::move(sink);
}

bool Connection::readFull(uint8_t *p, size_t n)
{
    while (n > 0) {
        ssize_t r = ::recv(fd_, p, n, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

bool Connection::writeFrame(const nlohmann::json &j, std::span<const uint8_t> payload)
{
    std::vector<uint8_t> frame = encodeFrame(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), payload);
    const uint8_t *p = frame.data();
    size_t n = frame.size();
    while (n > 0) {
        ssize_t w = ::send(fd_, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

void Connection::fail()
{
    std::lock_guard lk(mu_);
    dead_ = true;
    for (auto &[id, p] : pending_) {
        p->done = true;
        p->error = Error::NoDevice;
    }
    pending_.clear();
    cv_.notify_all();
}

// Reads frames until the bus closes or says something malformed; either way
// every waiting call ends with Error::NoDevice.
void Connection::readLoop()
{
    std::vector<uint8_t> text;
    for (;;) {
        uint8_t head[kHeaderSize];
        FrameHeader h;
        if (!readFull(head, sizeof head) || !parseHeader(std::span<const uint8_t, kHeaderSize>(head), h))
            break;
        text.resize(h.jsonLength);
        Reply r;
        r.payload.resize(h.payloadLength);
        if (!readFull(text.data(), text.size()) || !readFull(r.payload.data(), r.payload.size()))
            break;
        r.json = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
        if (r.json.is_discarded() || !r.json.is_object())
            break;

        if (r.json.contains("event")) {
            std::lock_guard lk(sinkMu_);
            if (sink_)
                sink_(r.json);
        }
        auto idIt = r.json.find("id");
        if (idIt == r.json.end() || !idIt->is_number_unsigned())
            continue;
        std::lock_guard lk(mu_);
        auto it = pending_.find(idIt->get<uint64_t>());
        if (it == pending_.end())
            continue; // late answer to a call that timed out or was aborted
        std::shared_ptr<Pending> p = it->second;
        pending_.erase(it);
        p->done = true;
        auto err = r.json.find("error");
        if (err == r.json.end())
            p->error = Error::Success;
        else
            p->error = err->is_string() ? fromWireName(err->get<std::string>()) : Error::Io;
        p->reply = std::move(r);
        cv_.notify_all();
    }
    fail();
    std::lock_guard lk(sinkMu_);
    if (sink_)
        sink_(nlohmann::json {{"event", "bus_lost"}});
}

Error Connection::call(
    nlohmann::json request, std::span<const uint8_t> payload, unsigned waitMs, Reply &reply, uint64_t dev, int endpoint)
{
    auto p = std::make_shared<Pending>();
    p->dev = dev;
    p->endpoint = endpoint;
    uint64_t id = 0;
    {
        std::lock_guard wl(writeMu_);
        {
            std::lock_guard lk(mu_);
            if (dead_)
                return Error::NoDevice;
            id = nextId_++;
            pending_[id] = p;
        }
        request["id"] = id;
        if (!writeFrame(request, payload)) {
            ::shutdown(fd_, SHUT_RDWR); // the reader then fails every call
            fail();
        }
    }

    std::unique_lock lk(mu_);
    if (waitMs == 0) {
        cv_.wait(lk, [&] { return p->done; });
    } else if (!cv_.wait_for(lk, std::chrono::milliseconds(waitMs), [&] { return p->done; })) {
        pending_.erase(id);
        lk.unlock();
        post({{"op", "cancel"}, {"ref", id}});
        return Error::Timeout;
    }
    reply = std::move(p->reply);
    return p->error;
}

void Connection::post(nlohmann::json request)
{
    request["id"] = 0;
    std::lock_guard wl(writeMu_);
    {
        std::lock_guard lk(mu_);
        if (dead_)
            return;
    }
    if (!writeFrame(request, {}))
        ::shutdown(fd_, SHUT_RDWR);
}

void Connection::abort(uint64_t dev, uint8_t endpoint)
{
    std::lock_guard wl(writeMu_);
    {
        std::lock_guard lk(mu_);
        if (dead_)
            return;
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->second->dev == dev && it->second->endpoint == endpoint) {
                it->second->done = true;
                it->second->error = Error::Aborted;
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
        cv_.notify_all();
    }
    nlohmann::json j {{"op", "abort"}, {"dev", dev}, {"ep", endpoint}, {"id", 0}};
    if (!writeFrame(j, {}))
        ::shutdown(fd_, SHUT_RDWR);
}

} // namespace platform::usb::sim
