#include "QMCOM/Code/Private/TCPNetworkingClient.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "QMCOM/Code/Private/QMCFileDescriptor.h"
#include "QMCOM/Code/Public/NSString+QMC.h"
#include "QMCOM/QMCLog/QMCLog.h"
#include "platform/dispatch/dispatch.h"

namespace qmc {

namespace {

QMCError clientError(int64_t code)
{
    const char *text = "";
    switch (code) {
    case TCPNetworkingClient::kTimedOut:
        text = "Operation timed out";
        break;
    case TCPNetworkingClient::kClosedWithoutData:
        text = "Server closed connection without data";
        break;
    case TCPNetworkingClient::kInvalidHostOrPort:
        text = "Invalid host or port";
        break;
    case TCPNetworkingClient::kReplyTooLong:
        text = "Reply too long";
        break;
    }
    return {kTCPNetworkingClientErrorDomain, code, text};
}

QMCError posixError(int number)
{
    char buffer[128];
    // GNU strerror_r returns the text, which may not be in the buffer.
    const char *text = strerror_r(number, buffer, sizeof buffer);
    return {kPOSIXErrorDomain, number, text ? text : ""};
}

// Waits for `events` until the budget runs out: 1 ready, 0 time-out, -1
// failure (errno set).
int waitFor(int fd, short events, const platform::dispatch::Budget &budget)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(budget.remaining());
        if (left.count() <= 0 && budget.expired())
            return 0;
        pollfd p {fd, events, 0};
        int timeout = static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(left.count(), 60'000)));
        int r = ::poll(&p, 1, timeout);
        if (r > 0)
            return 1;
        if (r < 0 && errno != EINTR)
            return -1;
        if (r == 0 && budget.expired())
            return 0;
    }
}

struct TryResult
{
    std::vector<uint8_t> received;
    std::optional<QMCError> error;
    bool timedOut = false;
};

// After a call that would block: false when the step must end (a failure,
// or the budget spent while waiting for `events`), recorded in `result`.
bool goOn(int fd, short events, const platform::dispatch::Budget &budget, TryResult &result)
{
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        result.error = posixError(errno);
        return false;
    }
    int ready = waitFor(fd, events, budget);
    if (ready == 0)
        result.timedOut = true;
    else if (ready < 0)
        result.error = posixError(errno);
    return ready > 0;
}

// Connects within the budget; the connected socket or the failure.
int connectWithin(const addrinfo &address, const platform::dispatch::Budget &budget, TryResult &result)
{
    int fd = ::socket(address.ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0) {
        result.error = posixError(errno);
        return -1;
    }
    if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0)
        return fd;
    if (errno != EINPROGRESS && errno != EINTR) {
        result.error = posixError(errno);
        ::close(fd);
        return -1;
    }
    int ready = waitFor(fd, POLLOUT, budget);
    if (ready <= 0) {
        if (ready == 0)
            result.timedOut = true;
        else
            result.error = posixError(errno);
        ::close(fd);
        return -1;
    }
    int soError = 0;
    socklen_t length = sizeof soError;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0)
        soError = errno;
    if (soError != 0) {
        result.error = posixError(soError);
        ::close(fd);
        return -1;
    }
    return fd;
}

// Writes the request, then reads until the peer closes, the budget runs out,
// the link fails or the reply passes its limit.
void exchange(int fd, const std::vector<uint8_t> &data, const platform::dispatch::Budget &budget, size_t maxReply,
    TryResult &result)
{
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n == 0)
            errno = EAGAIN;
        if (!goOn(fd, POLLOUT, budget, result))
            return;
    }

    uint8_t chunk[2048];
    for (;;) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n == 0)
            return; // the peer closed: the reply is complete
        if (n > 0) {
            if (result.received.size() + static_cast<size_t>(n) > maxReply) {
                result.received.clear();
                result.error = clientError(TCPNetworkingClient::kReplyTooLong);
                return;
            }
            result.received.insert(result.received.end(), chunk, chunk + n);
            continue;
        }
        if (!goOn(fd, POLLIN, budget, result))
            return;
    }
}

int defaultJitter()
{
    thread_local std::mt19937 generator {std::random_device {}()};
    return std::uniform_int_distribution<int>(0, 2000)(generator);
}

} // namespace

double TCPNetworkingClient::retryDelayMs(int n, int jitter)
{
    const float base = std::min(0.05f * std::pow(2.0f, static_cast<float>(n - 1)), 1.0f);
    const float factor = 1.0f + (static_cast<float>(jitter) - 1000.0f) / 1000.0f * 0.2f;
    return static_cast<double>(base * factor) * 1000.0;
}

bool TCPNetworkingClient::isRetryable(const QMCError &error)
{
    if (error.domain != kPOSIXErrorDomain)
        return false;
    const int64_t code = error.code;
    return code == EHOSTUNREACH || code == ECONNREFUSED || code == ECONNRESET || code == ETIMEDOUT;
}

std::optional<std::vector<uint8_t>> TCPNetworkingClient::performSingleRequestWithHost(const std::string &host,
    uint16_t port, const std::vector<uint8_t> &data, int64_t timeoutMs, QMCError *error, const Options &options)
{
    auto fail = [error](QMCError e) -> std::optional<std::vector<uint8_t>> {
        if (error)
            *error = std::move(e);
        return std::nullopt;
    };

    const platform::dispatch::Budget budget(std::chrono::milliseconds(std::max<int64_t>(timeoutMs, 0)));
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV; // callers resolve names first
    addrinfo *found = nullptr;
    const std::string service = std::to_string(port);
    int gai = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (gai != 0 || found == nullptr)
        return fail({kNetDBErrorDomain, gai, gai_strerror(gai)});
    TryResult result;
    int fd = connectWithin(*found, budget, result);
    ::freeaddrinfo(found);
    if (fd >= 0) {
        QMCFileDescriptor socket(fd);
        exchange(socket.get(), data, budget, options.maxReplySize, result);
    }

    if (!result.received.empty())
        return std::move(result.received);
    if (result.timedOut)
        return fail(clientError(kTimedOut));
    return fail(result.error ? *result.error : clientError(kClosedWithoutData));
}

std::optional<std::vector<uint8_t>> TCPNetworkingClient::sendRequestWithHost(const std::string &host, uint16_t port,
    const std::vector<uint8_t> &data, int64_t timeoutMs, QMCError *error, const Options &options)
{
    if (port == 0 || !_isSafe(host)) {
        if (error)
            *error = clientError(kInvalidHostOrPort);
        return std::nullopt;
    }

    QMCError last;
    auto reply = performSingleRequestWithHost(host, port, data, timeoutMs, &last, options);
    if (reply)
        return reply;

    for (int n = 1;; ++n) {
        if (!isRetryable(last)) {
            QMCLogError("❌ [TCP Sync] 遇到致命错误 ({}:{})，停止重试", last.domain, last.code);
            break;
        }
        if (n == kMaxTries) {
            QMCLogError("❌ [TCP Sync] 已达最大重试次数，放弃连接");
            break;
        }
        const double delayMs = retryDelayMs(n, options.jitter ? options.jitter() : defaultJitter());
        QMCLogWarn("[TCP Sync] 尝试 {} 失败 ({}:{})，{:.0f} 毫秒后重试...", n, last.domain, last.code, delayMs);
        const auto pause = std::chrono::microseconds(static_cast<int64_t>(std::llround(delayMs * 1000.0)));
        if (options.sleep)
            options.sleep(pause);
        else
            std::this_thread::sleep_for(pause);
        reply = performSingleRequestWithHost(host, port, data, timeoutMs, &last, options);
        if (reply) {
            QMCLogInfo("[TCP Sync] 第 {} 次尝试成功", n);
            return reply;
        }
    }
    if (error)
        *error = last;
    return std::nullopt;
}

} // namespace qmc
