// Lock files that every user's programs share, kept in a sticky folder
// that every user writes to (the temporary folder).
#pragma once

#include <string>

namespace platform {

// Opens the lock file at `path` for flock, creating it (mode 0666) when it is
// absent. An existing file is opened without O_CREAT: with
// fs.protected_regular set, an O_CREAT open of another user's file in a sticky
// folder fails even for root. It is opened read-write, or read-only when
// that is refused (flock needs no write access). A link is never followed and
// anything but a regular file is refused. Returns the descriptor
// (close-on-exec), or -1 with errno set.
int openSharedLockFile(const std::string &path);

} // namespace platform
