// Fixed paths mapped onto the installed system under a relocatable root, the
// per-user private temporary folder and file names made safe for use in paths.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Thrown when a path is refused (escapes the root, holds a NUL byte) or a
// folder cannot be created or trusted.
class PathError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The root every fixed path is resolved under: $KELMAR_ROOT without trailing
// slashes; empty means the real root "/".
std::string root();

// Returns the fixed path (e.g. "/Library/Caches/x.log") as installed on this
// system (installedPath) under root(). The path is normalised lexically ("//",
// "." and ".." removed) before it is mapped; a path whose ".." would climb
// above the root, or that holds a NUL byte, throws PathError. A relative path
// is taken as relative to the root. resolve("/") is the root itself.
std::string resolve(std::string_view fixedPath);

// resolve() under the given root instead of $KELMAR_ROOT (empty or "/": the
// real root); tests use it to lay out files for a program they start.
std::string resolveIn(std::string_view root, std::string_view fixedPath);

// One row of the table from the suite's fixed locations to the installed
// system's: a fixed path equal to `fixed`, or below it, is moved to `installed`.
struct FixedLocation
{
    std::string fixed;
    std::string installed;
};
// The table, most specific rows first. Paths it does not name (the network
// scanners' lock files in "/tmp", "/etc/kelmar/settings.json") stay as they
// are; the global scanner lock "/tmp/kvt3190.locker" moves to the folder the
// packages make, "/run/lock/kelmar".
const std::vector<FixedLocation> &fixedLocations();

// The normalised fixed path mapped through fixedLocations(), without a root.
std::string installedPath(std::string_view fixedPath);

// The calling user's private temporary folder: $TMPDIR when it is a folder
// owned by the user and not writable by group or others; else
// "/tmp/kelmar-<uid>" created with mode 0700 (an existing one must be a real
// folder owned by the user with mode 0700). Throws PathError when neither can
// be trusted. Checked on every call.
std::string userTempDir();

// Makes sure `path` is a private folder: creates it with mode 0700, or accepts
// an existing one only when it is a real folder (not a link) owned by the
// calling user with mode 0700. Returns path; throws PathError otherwise.
std::string ensurePrivateDir(const std::string &path);

// Creates a new, empty folder of mode 0700 under userTempDir() whose name starts
// with safeFileName(prefix), and returns its path. The caller owns (and removes)
// it. Throws PathError on failure.
std::string makePrivateDir(std::string_view prefix);

// Reduces a device- or user-supplied name to one path component: bytes other
// than ASCII letters, digits, '.', '-', '_', ' ' and '@' become '_', leading
// dots become '_' (no hidden files, no "." or ".."), surrounding spaces are
// dropped and the result is cut to 255 bytes. An empty result becomes "_".
std::string safeFileName(std::string_view name);

} // namespace platform
