// A stand-in for /usr/bin/pkexec in test roots (installed there set-user-ID
// root, as pkexec is): it takes pkexec's arguments, records each call and,
// as its settings say, answers as pkexec does when the prompt is dismissed,
// refused or has no authentication agent, waits as an unanswered prompt
// does, or runs the program as root with pkexec's clean environment.
//
// Settings: the file beside the program named like it plus ".conf"
// (/usr/bin/pkexec.conf), root's and writable by root alone, lines
//   log=<file>      each call appended as one line (below)
//   answer=grant | dismiss | refuse | no-agent | wait
// A call's line: tab-separated key=value fields: uid (the caller's real
// user), session-leader (yes/no), tty (the controlling terminal's number,
// 0 none), stdin (what standard input is), internal-agent (off when
// --disable-internal-agent was given), action (the polkit action whose
// org.freedesktop.policykit.exec.path names the program, or none), and
// one arg=<value> per word from the program on (tab, newline and backslash
// written \t, \n, \\).
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

extern char **environ;

namespace {

std::string escaped(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Settings from a file only root can have written.
std::map<std::string, std::string> settings()
{
    std::map<std::string, std::string> values;
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return values;
    const std::string path = std::string(self, static_cast<std::size_t>(n)) + ".conf";
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0 || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)))
        return values;
    std::string text = readFile(path);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
        start = end + 1;
    }
    return values;
}

// The action of /usr/share/polkit-1/actions whose exec.path is the program.
std::string actionFor(const std::string &program)
{
    const std::string folder = "/usr/share/polkit-1/actions";
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return "none";
    const std::string annotation = "<annotate key=\"org.freedesktop.policykit.exec.path\">" + program + "</annotate>";
    std::string found = "none";
    while (dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() < 7 || name.compare(name.size() - 7, 7, ".policy") != 0)
            continue;
        const std::string text = readFile(folder + "/" + name);
        const std::size_t at = text.find(annotation);
        if (at == std::string::npos)
            continue;
        const std::size_t open = text.rfind("<action id=\"", at);
        if (open == std::string::npos)
            continue;
        const std::size_t idStart = open + 12;
        found = text.substr(idStart, text.find('"', idStart) - idStart);
        break;
    }
    ::closedir(dir);
    return found;
}

// Field 6 (session) and 7 (tty_nr) of /proc/self/stat.
void sessionAndTty(long &session, long &tty)
{
    const std::string stat = readFile("/proc/self/stat");
    const std::size_t close = stat.rfind(')');
    session = tty = -1;
    if (close == std::string::npos)
        return;
    char state = 0;
    long ppid = 0, pgrp = 0;
    std::sscanf(stat.c_str() + close + 1, " %c %ld %ld %ld %ld", &state, &ppid, &pgrp, &session, &tty);
}

int fail(const char *text)
{
    std::fprintf(stderr, "Error executing command as another user: %s\n", text);
    return 127;
}

} // namespace

int main(int argc, char **argv)
{
    int first = 1;
    bool internalAgent = true, keepCwd = false;
    for (; first < argc && argv[first][0] == '-'; ++first) {
        const std::string option = argv[first];
        if (option == "--disable-internal-agent")
            internalAgent = false;
        else if (option == "--keep-cwd")
            keepCwd = true;
        else if (option == "--user" && first + 1 < argc && std::strcmp(argv[first + 1], "root") == 0)
            ++first;
        else
            return fail(("the stand-in does not take " + option).c_str());
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: pkexec [--disable-internal-agent] PROGRAM [ARGUMENTS...]\n");
        return 127;
    }
    const std::string program = argv[first];

    auto config = settings();
    long session = -1, tty = -1;
    sessionAndTty(session, tty);
    char input[4096] = "";
    const ssize_t inputLength = ::readlink("/proc/self/fd/0", input, sizeof input - 1);
    std::string line = "uid=" + std::to_string(::getuid())
        + "\tsession-leader=" + (session == ::getpid() ? "yes" : "no") + "\ttty=" + std::to_string(tty)
        + "\tstdin=" + (inputLength > 0 ? escaped(std::string(input, static_cast<std::size_t>(inputLength))) : "none")
        + "\tinternal-agent=" + (internalAgent ? "on" : "off") + "\taction=" + actionFor(program);
    for (int i = first; i < argc; ++i)
        line += "\targ=" + escaped(argv[i]);
    if (!config["log"].empty()) {
        const int fd = ::open(config["log"].c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            line += "\n";
            (void)!::write(fd, line.data(), line.size());
            ::close(fd);
        }
    }

    const std::string answer = config.count("answer") ? config["answer"] : "grant";
    if (answer == "dismiss") {
        std::fprintf(stderr, "Error executing command as another user: Request dismissed\n");
        return 126;
    }
    if (answer == "refuse") {
        std::fprintf(stderr,
            "Error executing command as another user: Not authorized\n\n"
            "This incident has been reported.\n");
        return 127;
    }
    if (answer == "no-agent")
        return fail("No authentication agent found.");
    if (answer == "wait") {
        // A prompt nobody answers: it waits until it is ended, as the caller
        // may (its real user is still the caller's).
        ::setreuid(::getuid(), ::getuid());
        for (;;)
            ::pause();
    }
    if (program.empty() || program[0] != '/')
        return fail("the stand-in runs programs named by an absolute path only");

    // As root, with pkexec's environment: the caller's locale and terminal
    // type, root's name, home and the safe PATH, PKEXEC_UID.
    const passwd *root = ::getpwuid(0);
    std::vector<std::string> env;
    for (char **e = environ; e && *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name == "LANG" || name == "LANGUAGE" || name.rfind("LC_", 0) == 0 || name == "TERM" || name == "COLORTERM")
            env.push_back(entry);
    }
    env.push_back("SHELL=/bin/sh");
    env.push_back("USER=root");
    env.push_back("LOGNAME=root");
    env.push_back(std::string("HOME=") + (root ? root->pw_dir : "/root"));
    env.push_back("PATH=/usr/sbin:/usr/bin:/sbin:/bin");
    env.push_back("PKEXEC_UID=" + std::to_string(::getuid()));
    std::vector<char *> envp;
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    if (::setgid(0) != 0 || ::initgroups("root", 0) != 0 || ::setuid(0) != 0)
        return fail((std::string("cannot become root: ") + std::strerror(errno)).c_str());
    if (!keepCwd && ::chdir(root ? root->pw_dir : "/") != 0 && ::chdir("/") != 0)
        return fail("cannot change to root's home");
    ::execve(program.c_str(), argv + first, envp.data());
    std::fprintf(stderr, "Error executing %s: %s\n", program.c_str(), std::strerror(errno));
    return 127;
}
