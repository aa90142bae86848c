// Folder, archive and text helpers for the package writers. Paths go to the
// file system and to zip as separate arguments; no shell reads them.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "scannermanager/ImageFileHelpers.h"

namespace fs = std::filesystem;

namespace scannermanager {

int makeDirectory(const char *folder) {
    if (folder == nullptr || *folder == '\0')
        return -1;
    std::error_code ec;
    fs::create_directories(folder, ec);
    return (!ec && fs::is_directory(folder, ec)) ? 0 : -1;
}

int removeTree(const char *path) {
    if (path == nullptr || *path == '\0')
        return -1;
    std::error_code ec;
    fs::remove_all(path, ec);
    return ec ? -1 : 0;
}

namespace {

// The zip program on PATH, found before any child is started.
std::string FindZip() {
    const char *path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/bin:/bin";
    size_t pos = 0;
    while (pos <= dirs.size()) {
        size_t colon = dirs.find(':', pos);
        if (colon == std::string::npos)
            colon = dirs.size();
        std::string candidate = dirs.substr(pos, colon - pos) + "/zip";
        if (colon > pos && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        pos = colon + 1;
    }
    return {};
}

} // namespace

int zipFolder(const char *archive, const char *folder) {
    if (archive == nullptr || folder == nullptr)
        return -1;
    std::error_code ec;
    std::vector<std::string> entries;
    for (const auto &e : fs::directory_iterator(folder, ec)) {
        std::string name = e.path().filename().string();
        if (!name.empty() && name[0] != '.')
            entries.push_back(std::move(name));
    }
    if (ec)
        return -1;
    std::sort(entries.begin(), entries.end());
    const std::string zip = FindZip();
    if (zip.empty())
        return -1;
    // The archive path is taken before the working folder changes.
    std::string target = archive;
    if (!target.empty() && target[0] != '/')
        target = (fs::current_path(ec) / target).string();

    std::vector<std::string> args = {zip, "-r", "-q", target};
    for (auto &e : entries)
        args.push_back(e);
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // Run in the folder: a child that changes its directory, then execs.
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (chdir(folder) != 0)
            _exit(127);
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, STDIN_FILENO);
            dup2(devnull, STDOUT_FILENO);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return (WIFEXITED(status) && WEXITSTATUS(status) == 0) ? 0 : -1;
}

std::string &replaceAll(std::string &text, const std::string &token, const std::string &replacement) {
    if (token.empty())
        return text;
    size_t pos = 0;
    while ((pos = text.find(token, pos)) != std::string::npos) {
        text.replace(pos, token.size(), replacement);
        pos += replacement.size();
    }
    return text;
}

int writeTextFile(const char *path, const std::string &text) {
    FILE *f = path ? std::fopen(path, "w") : nullptr;
    if (f == nullptr)
        return -1;
    // A short write or a failed close (a full disk) is a failure too: the
    // package writers must not zip a part that is cut short.
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return (std::fclose(f) == 0 && written) ? 0 : -1;
}

int copyFile(const char *source, const char *destination) {
    FILE *in = source ? std::fopen(source, "rb") : nullptr;
    if (in == nullptr)
        return -1;
    FILE *out = destination ? std::fopen(destination, "wb") : nullptr;
    if (out == nullptr) {
        std::fclose(in);
        return -1;
    }
    char buf[65536];
    size_t n;
    bool ok = true;
    while (ok && (n = std::fread(buf, 1, sizeof buf, in)) > 0)
        ok = std::fwrite(buf, 1, n, out) == n;
    ok = ok && !std::ferror(in);
    std::fclose(in);
    return (std::fclose(out) == 0 && ok) ? 0 : -1;
}

} // namespace scannermanager
