// A file descriptor closed when its owner goes, on every path.
#pragma once

#include <unistd.h>

namespace qmc {

class QMCFileDescriptor
{
public:
    explicit QMCFileDescriptor(int fd = -1)
        : fd_(fd)
    {
    }
    ~QMCFileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    QMCFileDescriptor(const QMCFileDescriptor &) = delete;
    QMCFileDescriptor &operator=(const QMCFileDescriptor &) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

} // namespace qmc
