#include "DatagramWait.h"

#include <poll.h>

#include <cerrno>

namespace swlld {

ssize_t ReceiveBefore(int fd, void *buf, size_t size, sockaddr_storage *from, socklen_t *fromLen, Deadline deadline) {
    using namespace std::chrono;
    if (fd < 0)
        return -1;
    for (;;) {
        const auto now = steady_clock::now();
        if (now >= deadline)
            return -1;
        // Rounded up, so the wait never ends before the deadline.
        const auto wait = duration_cast<milliseconds>(deadline - now).count() + 1;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(wait));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return -1;
        if (ready == 0)
            continue; // the loop's clock check ends the wait
        *fromLen = sizeof *from;
        const ssize_t n = ::recvfrom(fd, buf, size, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(from), fromLen);
        if (n >= 0)
            return n;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return -1;
    }
}

} // namespace swlld
