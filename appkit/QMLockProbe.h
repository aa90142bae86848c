// Whether another process holds a scanner lock file (the flock(2) lock the
// scanner manager takes while it scans). The probe only reads: it never
// creates the file, never writes it and leaves no lock behind.
#pragma once

#include <string>

namespace qm {

enum class LockState {
    free, // no process holds the lock
    held, // another process holds it
    absent, // no such file
    unreadable, // the file exists but cannot be opened for reading
};

// Opens the file (a regular file, not through a link) read-only and asks for an exclusive lock without waiting; a
// granted lock is let go at once. A lock this process itself holds through
// another open file counts as held too (flock locks belong to open files).
LockState probeLock(const std::string &path);

// True only for LockState::held.
bool isLockHeld(const std::string &path);

} // namespace qm
