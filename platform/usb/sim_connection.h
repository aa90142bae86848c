// One client connection to the simulated bus: request/reply by id over a Unix
// socket, a reader thread that completes waiting callers and hands bus events
// (arrivals, removals) to a sink.
#pragma once

#include "sim_wire.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace platform::usb::sim {

struct Reply
{
    nlohmann::json json;
    std::vector<uint8_t> payload;
};

class Connection
{
public:
    // Connects and checks that the server runs as our user (or root).
    static Error connect(const std::string &path, std::shared_ptr<Connection> &out);
    ~Connection();

    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Sends `request` (an object without "id") and waits for its reply.
    // `waitMs` 0 waits until the reply, an abort or the loss of the bus.
    // `dev`/`endpoint` tag the call so abortLocal() can end it.
    Error call(nlohmann::json request, std::span<const uint8_t> payload, unsigned waitMs, Reply &reply,
        uint64_t dev = 0, int endpoint = -1);

    // Sends a request that gets no reply.
    void post(nlohmann::json request);

    // Ends every call pending on (dev, endpoint) with Error::Aborted and tells
    // the bus to drop them too. Calls started afterwards are not affected.
    void abort(uint64_t dev, uint8_t endpoint);

    // Receives every frame that carries an "event" (on the reader thread; keep it short).
    void setEventSink(std::function<void(const nlohmann::json &)> sink);

    bool alive();

private:
    struct Pending
    {
        uint64_t dev = 0;
        int endpoint = -1;
        bool done = false;
        Error error = Error::Success;
        Reply reply;
    };

    explicit Connection(int fd);
    void readLoop();
    bool readFull(uint8_t *p, size_t n);
    bool writeFrame(const nlohmann::json &j, std::span<const uint8_t> payload);
    void fail();

    int fd_;
    std::mutex writeMu_; // frames go out whole; also orders abort against new calls
    std::mutex mu_;
    std::condition_variable cv_;
    std::map<uint64_t, std::shared_ptr<Pending>> pending_;
    uint64_t nextId_ = 1;
    bool dead_ = false;
    std::mutex sinkMu_;
    std::function<void(const nlohmann::json &)> sink_;
    std::thread reader_;
};

} // namespace platform::usb::sim
