// How the agent starts in a desktop session (the autostart entry runs it
// with --session): not for system accounts (a greeter's session has one),
// one agent per user however many sessions start it, and an end with the
// session that started it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace wicket {

// UID_MIN of a login.defs text: the first uid of people's accounts; 1000
// (Debian's) when the text sets none.
uid_t uidMinFromLoginDefs(const std::string &text);

// Why the agent does not start for `uid` in a session: an account below
// UID_MIN of /etc/login.defs (under the suite's root) is a system one (the
// greeter's, a service's); nullopt for a person's account.
std::optional<std::string> systemAccountReason(uid_t uid);

// The lock that keeps one agent per user: "kelmar-wicket.lock" in the
// user's runtime folder ($XDG_RUNTIME_DIR, private to the user), held while
// the agent runs.
class UserInstanceLock {
public:
    UserInstanceLock();
    ~UserInstanceLock();
    UserInstanceLock(const UserInstanceLock &) = delete;
    UserInstanceLock &operator=(const UserInstanceLock &) = delete;

    enum class State { Taken, Held, Unavailable };
    // Takes the lock without waiting. Held: another agent of this user has
    // it. Unavailable: no runtime folder, or the file cannot be opened
    // (why() says which); the agent then runs without it.
    State tryTake();
    const std::string &path() const { return m_path; }
    const std::string &why() const { return m_why; }

private:
    std::string m_path, m_why;
    int m_fd = -1;
};

// The login session the agent was started in ($XDG_SESSION_ID), as logind
// records it in /run/systemd/sessions/<id> (under the suite's root). Its end
// (the file gone, or STATE=closing: its leader has gone while processes
// remain, as they do when logind keeps user processes) ends the agent, so
// that no agent outlives the desktop it serves.
class SessionWatch {
public:
    explicit SessionWatch(const std::string &sessionId);
    // False when there is nothing to watch (no session id, no record).
    bool watching() const { return !m_file.empty(); }
    // True once the session has ended.
    bool ended() const;
    const std::string &file() const { return m_file; }

private:
    std::string m_file;
};

} // namespace wicket
