// Receiving datagrams until a deadline: one bound for a whole wait for
// answers, however many datagrams (answers, junk, another host's) arrive
// meanwhile.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>

namespace swlld {

using Deadline = std::chrono::steady_clock::time_point;

// One datagram into buf (its sender in from/fromLen), or -1 once the
// deadline has passed or the socket fails.
ssize_t ReceiveBefore(int fd, void *buf, size_t size, sockaddr_storage *from, socklen_t *fromLen, Deadline deadline);

} // namespace swlld
