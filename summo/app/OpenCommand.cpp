#include "summo/app/OpenCommand.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/paths/paths.h"
#include "platform/settings/settings.h"

extern char **environ;

namespace summo {

std::string openCommand() {
    std::string opener = platform::Settings::instance().getString("summo.openCommand", "");
    if (opener.empty())
        opener = platform::resolve("/usr/bin/xdg-open");
    return opener;
}

bool runOpenCommand(const std::string &path, std::string &error) {
    // By its absolute path: a bare name would be looked up in whatever PATH
    // Summo was started with.
    std::string opener = openCommand();
    if (opener.front() != '/') {
        error = "summo.openCommand is not an absolute path: " + opener;
        return false;
    }
    std::vector<std::string> args = {opener, path};
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (const int rc = posix_spawn(&pid, opener.c_str(), nullptr, nullptr, argv.data(), environ); rc != 0) {
        error = "cannot run " + opener + ": " + std::strerror(rc);
        return false;
    }
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return true;
}

} // namespace summo
