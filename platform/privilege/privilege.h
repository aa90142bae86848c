// Running a program with administrator rights. One interface (Privilege);
// systemPrivilege() is the real back end and testing/fake_privilege.h
// scripts one for tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace platform::privilege {

// Error number of a run the user cancelled at the authorisation prompt.
inline constexpr int kUserCancelled = -128;
// Error number when no way to get administrator rights exists here.
inline constexpr int kNoAuthorisation = -60007;

struct AdminResult
{
    bool ok = false;
    // 0 on success; the program's exit status when it failed; kUserCancelled
    // when the user dismissed the prompt; kNoAuthorisation when rights could
    // not be had; -1 when the program could not be started.
    int errorNumber = 0;
    std::string message; // the program's error output or the reason, for logs and alerts
    std::string output; // the program's standard output
};

class Privilege
{
public:
    virtual ~Privilege() = default;
    // Runs argv (argv[0] an absolute path) as the administrator and waits for
    // its end. Blocks while the user answers a prompt.
    virtual AdminResult runAsAdministrator(const std::vector<std::string> &argv) = 0;
};

// A file or folder that an administrator's program may run or act on: a real
// entry (no link), owned by root or by this user, that nobody else can write,
// in a folder that nobody else can write either (sticky folders excepted).
// Otherwise false with the reason.
bool trustedForAdministrator(const std::string &path, std::string &reason);

// Runs the program directly when this process is root; otherwise through
// pkexec (polkit), which asks the user for an administrator's password.
std::shared_ptr<Privilege> systemPrivilege();

// The way to administrator rights of a process of the given effective user:
// root runs the program itself, any other user through the given pkexec (an
// absolute path; empty when none is installed, and rights cannot be had).
std::shared_ptr<Privilege> privilegeFor(unsigned euid, std::string pkexec);

// Always through the given pkexec (an absolute path; tests hand in a
// stand-in). The program is started by a small /bin/sh step that first
// writes a mark on standard output, so that pkexec's own 126 (prompt
// dismissed) and 127 (not authorised) are told apart from a program that
// itself ends with 126 or 127; the mark is removed from the output.
std::shared_ptr<Privilege> pkexecPrivilege(std::string pkexec);

} // namespace platform::privilege
