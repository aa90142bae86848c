// A small synchronous request-reply client over TCP: connect, write the
// request, read until the peer closes. Failed tries are repeated with a
// growing pause when the failure is one that a busy or waking printer gives.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "QMCOM/Code/Public/QMCError.h"

namespace qmc {

// Domains of the client's errors: its own, system error numbers, and name
// look-up failures (getaddrinfo codes).
inline constexpr const char *kTCPNetworkingClientErrorDomain = "TCPNetworkingClient";
inline constexpr const char *kPOSIXErrorDomain = "POSIX";
inline constexpr const char *kNetDBErrorDomain = "NetDB";

// How a client call retries and how much it reads.
struct TCPNetworkingClientOptions
{
    // The pause between tries; empty: the calling thread sleeps.
    std::function<void(std::chrono::microseconds)> sleep;
    // A uniform random integer from 0 to 2000 for the ±20 % spread of
    // the pause; empty: a random generator.
    std::function<int()> jitter;
    // A reply may hold at most this many bytes.
    size_t maxReplySize = 4096; // a credentials reply is at most 403 bytes
};

class TCPNetworkingClient
{
public:
    // Codes of the client's own domain.
    static constexpr int64_t kTimedOut = -1; // "Operation timed out"
    static constexpr int64_t kClosedWithoutData = -2; // "Server closed connection without data"
    static constexpr int64_t kInvalidHostOrPort = -3; // "Invalid host or port"
    static constexpr int64_t kReplyTooLong = -4; // the peer sent more than maxReplySize bytes

    static constexpr int kMaxTries = 10;
    static constexpr size_t kDefaultMaxReplySize = 4096;

    using Options = TCPNetworkingClientOptions;

    // Sends the request and returns every byte the peer sent until it closed
    // the connection. Up to ten tries, retrying only a refused, reset,
    // timed-out or unreachable connection. Without a reply, the last error
    // goes to `error` (when given) and the result is nullopt. Blocks the
    // calling thread; `timeoutMs` bounds each try.
    static std::optional<std::vector<uint8_t>> sendRequestWithHost(const std::string &host, uint16_t port,
        const std::vector<uint8_t> &data, int64_t timeoutMs, QMCError *error, const Options &options = {});

    // One try. Bytes received before a time-out or a failure are still the
    // reply; the error is set only when nothing came.
    static std::optional<std::vector<uint8_t>> performSingleRequestWithHost(const std::string &host, uint16_t port,
        const std::vector<uint8_t> &data, int64_t timeoutMs, QMCError *error, const Options &options = {});

    // The pause after failed try `n` (1 for the first): 50 ms doubled per
    // try up to 1 s, spread by (jitter - 1000) / 1000 x 20 %.
    static double retryDelayMs(int n, int jitter);

    // True for the four failures worth another try.
    static bool isRetryable(const QMCError &error);
};

} // namespace qmc
