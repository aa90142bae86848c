// Running a program with administrator rights. One interface (Privilege);
// systemPrivilege() is the real back end and testing/fake_privilege.h
// scripts one for tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/system/process.h"

namespace platform::privilege {

// The one pkexec asked: the system's, never one found on PATH.
inline constexpr const char *kPkexec = "/usr/bin/pkexec";

// Error numbers of a run that never reached the program.
// The user dismissed the prompt, or it was ended (the window closed).
inline constexpr int kUserCancelled = -128;
// The rights were refused: this user may not have them.
inline constexpr int kNotAuthorised = -60005;
// The rights could not be asked for: no authentication agent answers in
// this session (or no pkexec is installed).
inline constexpr int kNoAuthenticationAgent = -60007;

struct AdminResult
{
    bool ok = false;
    // 0 on success; the program's exit status when it failed; one of the
    // numbers above when the program did not run; -1 when it could not be
    // started or was killed.
    int errorNumber = 0;
    std::string message; // the program's error output or the reason, for logs and alerts
    std::string output; // the program's standard output
};

class Privilege
{
public:
    virtual ~Privilege() = default;
    // Runs argv (argv[0] an absolute path, the program itself: it runs by
    // its own "#!" line and mode) as the administrator and waits for its
    // end. Blocks while the user answers a prompt; `stop`, when given and
    // requested, ends the prompt (the result is then kUserCancelled) but
    // never a program that already runs with the rights, which goes on to
    // its end.
    virtual AdminResult runAsAdministrator(
        const std::vector<std::string> &argv, std::shared_ptr<system::RunStop> stop = nullptr)
        = 0;
};

// A file or folder that an administrator's program may run or act on: a real
// entry (no link), owned by root or by this user, that nobody else can write,
// in a folder that nobody else can write either (sticky folders excepted).
// Otherwise false with the reason.
bool trustedForAdministrator(const std::string &path, std::string &reason);

// Runs the program directly when this process is root; otherwise through
// /usr/bin/pkexec (polkit), which asks the user for an administrator's
// password.
std::shared_ptr<Privilege> systemPrivilege();

// kPkexec when it is installed, else "" (what privilegeFor takes).
std::string installedPkexec();

// The way to administrator rights of a process of the given effective user:
// root runs the program itself, any other user through the given pkexec (an
// absolute path; empty when none is installed, and rights cannot be had).
std::shared_ptr<Privilege> privilegeFor(unsigned euid, std::string pkexec);

// Always through the given pkexec (an absolute path; tests hand in a
// stand-in), in a session of its own with no terminal and nothing on its
// input, without pkexec's own text agent: a prompt comes only from the
// session's authentication agent, and none gives kNoAuthenticationAgent at
// once. pkexec's own statuses (126 dismissed, 127 refused or no agent) are
// told apart from the program's, so the privileged programs of the suite
// never end with 126 or 127 themselves.
std::shared_ptr<Privilege> pkexecPrivilege(std::string pkexec);

} // namespace platform::privilege
