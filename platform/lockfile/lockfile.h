// Locks that every user's programs share: lock files in a folder that every
// user writes to (the temporary folder) or that the packages make, and locks
// on the bytes of a device's own file, which only those who may use the
// device can take.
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

// The bytes of a USB device file that the suite locks, one lock each:
// 0 to 3 the scanner manager's per-device locks (_0 to _3), 4 the scan
// engine's USB lock.
constexpr int kScannerManagerLockBytes = 0;
constexpr int kEngineLockByte = 4;

// Opens a device file for locking its bytes: read-write (a lock for writing
// needs it, so whoever may not write the device cannot take its locks),
// never created, no link followed; a character device, or a regular file
// (the simulated bus's stand-in). Returns the descriptor (close-on-exec), or
// -1 with errno set.
int openDeviceLockFile(const std::string &path);

// Takes the lock on byte `byte` of an open device file for writing, an
// open-file-description lock (F_OFD_SETLK): like flock it belongs to the
// open file, so two openings in one process exclude each other, and it goes
// with the last descriptor of that opening. `wait` waits for a holder to
// let go. 0, or -1 with errno (EAGAIN: another holds it).
int lockDeviceByte(int fd, int byte, bool wait);

// "<path>: <reason>" for a lock that could not be opened, from errno; the
// path is the one to name in messages.
std::string lockOpenFailure(const std::string &path, int error);

} // namespace platform
