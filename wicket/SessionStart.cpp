#include "SessionStart.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/paths/paths.h"

namespace wicket {

namespace {

constexpr uid_t kDebianUidMin = 1000;

std::string ReadSmall(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::string s;
    char c;
    while (s.size() < (1 << 16) && f.get(c))
        s.push_back(c);
    return s;
}

} // namespace

uid_t uidMinFromLoginDefs(const std::string &text) {
    std::istringstream in(text);
    std::string line;
    uid_t found = kDebianUidMin;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key, value;
        if (!(words >> key >> value) || key != "UID_MIN")
            continue;
        char *end = nullptr;
        const unsigned long v = std::strtoul(value.c_str(), &end, 0);
        if (end != value.c_str() && *end == '\0' && v > 0 && v < 0x7fffffff)
            found = uid_t(v);
    }
    return found;
}

std::optional<std::string> systemAccountReason(uid_t uid) {
    std::string file = "/etc/login.defs";
    try {
        file = platform::resolve(file);
    } catch (const platform::PathError &) {
    }
    const uid_t first = uidMinFromLoginDefs(ReadSmall(file));
    if (uid >= first)
        return std::nullopt;
    const passwd *pw = getpwuid(uid);
    return "the account " + std::string(pw != nullptr && pw->pw_name != nullptr ? pw->pw_name : "?") + " (uid " +
           std::to_string(uid) + ") is a system account, below UID_MIN " + std::to_string(first) + " of " + file;
}

UserInstanceLock::UserInstanceLock() {
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/')
        m_why = "no runtime folder (XDG_RUNTIME_DIR)";
    else
        m_path = std::string(runtime) + "/kelmar-wicket.lock";
}

UserInstanceLock::~UserInstanceLock() {
    if (m_fd >= 0)
        ::close(m_fd);
}

UserInstanceLock::State UserInstanceLock::tryTake() {
    if (m_fd >= 0)
        return State::Taken;
    if (m_path.empty())
        return State::Unavailable;
    // The runtime folder is the user's own (mode 0700): nobody else can put
    // anything at this name.
    const int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        m_why = m_path + ": " + std::strerror(errno);
        return State::Unavailable;
    }
    int r;
    do
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        const int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK)
            return State::Held;
        m_why = m_path + ": " + std::strerror(e);
        return State::Unavailable;
    }
    m_fd = fd;
    return State::Taken;
}

SessionWatch::SessionWatch(const std::string &sessionId) {
    // logind's session ids are short names of letters and digits.
    if (sessionId.empty() || sessionId.size() > 64 ||
        sessionId.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") !=
            std::string::npos)
        return;
    try {
        const std::string file = platform::resolve("/run/systemd/sessions/" + sessionId);
        struct stat st{};
        if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            m_file = file;
    } catch (const platform::PathError &) {
    }
}

bool SessionWatch::ended() const {
    if (m_file.empty())
        return false;
    struct stat st{};
    if (::stat(m_file.c_str(), &st) != 0)
        return errno == ENOENT;
    std::istringstream in(ReadSmall(m_file));
    std::string line;
    while (std::getline(in, line))
        if (line == "STATE=closing")
            return true;
    return false;
}

} // namespace wicket
