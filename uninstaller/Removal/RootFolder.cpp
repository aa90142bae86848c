#include "uninstaller/Removal/RootFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace uninstaller::removal {

namespace {

std::string errorText(int error)
{
    if (error == ENOTDIR || error == ELOOP)
        return "a symbolic link or not a folder on the way";
    return std::strerror(error);
}

bool writableByOthers(const struct stat &st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

} // namespace

std::optional<std::vector<std::string>> pathComponents(const std::string &path)
{
    if (path.empty() || path[0] != '/')
        return std::nullopt;
    std::vector<std::string> parts;
    std::size_t at = 1;
    while (at <= path.size()) {
        const std::size_t slash = path.find('/', at);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        std::string part = path.substr(at, end - at);
        if (part.empty() || part == "." || part == "..")
            return std::nullopt;
        parts.push_back(std::move(part));
        at = end + 1;
    }
    if (parts.empty())
        return std::nullopt;
    return parts;
}

RootFolder::RootFolder(const std::string &root)
    : root_(root == "/" ? "" : root)
    , fd_(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC))
{
}

RootFolder::~RootFolder()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::string RootFolder::outside(const std::string &path) const { return root_ + path; }

int RootFolder::openParent(const std::vector<std::string> &components, bool rootsOnly, std::string &why) const
{
    int error = 0;
    const int fd = openParent(components, rootsOnly, why, error);
    return fd;
}

int RootFolder::openParent(
    const std::vector<std::string> &components, bool rootsOnly, std::string &why, int &error) const
{
    int fd = ::openat(fd_, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    error = fd < 0 ? errno : 0;
    for (std::size_t i = 0; fd >= 0 && i + 1 < components.size(); ++i) {
        if (rootsOnly) {
            struct stat st
            {
            };
            if (::fstat(fd, &st) != 0 || st.st_uid != 0 || writableByOthers(st)) {
                why = "a folder on the way is not root's alone";
                error = EPERM;
                ::close(fd);
                return -1;
            }
        }
        const int next = ::openat(fd, components[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        error = next < 0 ? errno : 0;
        ::close(fd);
        fd = next;
    }
    if (fd < 0 && why.empty())
        why = errorText(error);
    return fd;
}

std::optional<struct stat> RootFolder::entry(const std::string &path, std::string &why) const
{
    const auto parts = pathComponents(path);
    if (!parts) {
        why = "not a plain absolute path";
        return std::nullopt;
    }
    const int dir = openParent(*parts, false, why);
    if (dir < 0)
        return std::nullopt;
    struct stat st
    {
    };
    const bool found = ::fstatat(dir, parts->back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!found)
        why = errorText(errno);
    ::close(dir);
    return found ? std::optional<struct stat>(st) : std::nullopt;
}

bool RootFolder::removeFile(const std::string &path, std::string &why) const
{
    const auto parts = pathComponents(path);
    if (!parts) {
        why = "not a plain absolute path";
        return false;
    }
    int error = 0;
    const int dir = openParent(*parts, false, why, error);
    if (dir < 0)
        return error == ENOENT; // the folder is gone, and the file with it
    bool gone = ::unlinkat(dir, parts->back().c_str(), 0) == 0 || errno == ENOENT;
    if (!gone)
        why = errno == EISDIR ? "a folder" : errorText(errno);
    ::close(dir);
    return gone;
}

bool RootFolder::removeRegularFile(const std::string &path, std::string &why) const
{
    const auto parts = pathComponents(path);
    if (!parts) {
        why = "not a plain absolute path";
        return false;
    }
    const int dir = openParent(*parts, false, why);
    if (dir < 0)
        return false;
    struct stat st
    {
    };
    bool removed = false;
    if (::fstatat(dir, parts->back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        why = errorText(errno);
    else if (!S_ISREG(st.st_mode))
        why = S_ISLNK(st.st_mode) ? "a symbolic link" : "not a regular file";
    else if (::unlinkat(dir, parts->back().c_str(), 0) != 0)
        why = errorText(errno);
    else
        removed = true;
    ::close(dir);
    return removed;
}

bool RootFolder::removeEmptyFolder(const std::string &path) const
{
    const auto parts = pathComponents(path);
    std::string why;
    const int dir = parts ? openParent(*parts, false, why) : -1;
    if (dir < 0)
        return false;
    const bool gone = ::unlinkat(dir, parts->back().c_str(), AT_REMOVEDIR) == 0;
    ::close(dir);
    return gone;
}

std::optional<std::string> RootFolder::readRootsFile(const std::string &path, std::size_t limit, std::string &why) const
{
    const auto parts = pathComponents(path);
    if (!parts) {
        why = "not a plain absolute path";
        return std::nullopt;
    }
    const int dir = openParent(*parts, true, why);
    if (dir < 0)
        return std::nullopt;
    const int fd = ::openat(dir, parts->back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const int error = errno;
    ::close(dir);
    if (fd < 0) {
        why = error == ELOOP ? "a symbolic link" : errorText(error);
        return std::nullopt;
    }
    struct stat st
    {
    };
    std::optional<std::string> text;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        why = "not a regular file";
    else if (st.st_uid != 0 || writableByOthers(st))
        why = "not root's alone";
    else if (static_cast<std::size_t>(st.st_size) > limit)
        why = "larger than " + std::to_string(limit) + " bytes";
    else {
        text.emplace(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t got = 0;
        ssize_t n = 0;
        while (got < text->size() && (n = ::read(fd, text->data() + got, text->size() - got)) > 0)
            got += static_cast<std::size_t>(n);
        if (got != text->size()) {
            why = "could not be read whole";
            text.reset();
        }
    }
    ::close(fd);
    return text;
}

} // namespace uninstaller::removal
