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

RootFolder::Parent::~Parent()
{
    if (fd >= 0)
        ::close(fd);
}

RootFolder::Parent RootFolder::parentOf(const std::string &path, bool rootsOnly, std::string &why) const
{
    Parent parent;
    const auto components = pathComponents(path);
    if (!components) {
        why = "not a plain absolute path";
        parent.error = EINVAL;
        return parent;
    }
    parent.name = components->back();
    // With rootsOnly, every folder from the root to the one holding the
    // entry, that one included, is looked at once it is open.
    auto rootsAlone = [&](int folder) {
        struct stat st
        {
        };
        if (!rootsOnly || (::fstat(folder, &st) == 0 && st.st_uid == 0 && !writableByOthers(st)))
            return true;
        why = "a folder on the way is not root's alone";
        parent.error = EPERM;
        ::close(folder);
        return false;
    };
    int fd = ::openat(fd_, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    parent.error = fd < 0 ? errno : 0;
    for (std::size_t i = 0; fd >= 0 && i + 1 < components->size(); ++i) {
        if (!rootsAlone(fd))
            return parent;
        const int next = ::openat(fd, (*components)[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        parent.error = next < 0 ? errno : 0;
        ::close(fd);
        fd = next;
    }
    if (fd >= 0 && !rootsAlone(fd))
        return parent;
    parent.fd = fd;
    if (fd < 0)
        why = errorText(parent.error);
    return parent;
}

std::optional<struct stat> RootFolder::entry(const std::string &path, std::string &why) const
{
    const Parent parent = parentOf(path, false, why);
    struct stat st
    {
    };
    if (parent.fd < 0)
        return std::nullopt;
    if (::fstatat(parent.fd, parent.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        why = errorText(errno);
        return std::nullopt;
    }
    return st;
}

bool RootFolder::removeFile(const std::string &path, std::string &why) const
{
    const Parent parent = parentOf(path, false, why);
    if (parent.fd < 0)
        return parent.error == ENOENT; // the folder is gone, and the file with it
    if (::unlinkat(parent.fd, parent.name.c_str(), 0) == 0 || errno == ENOENT)
        return true;
    why = errno == EISDIR ? "a folder" : errorText(errno);
    return false;
}

bool RootFolder::removeRegularFile(const std::string &path, std::string &why) const
{
    const Parent parent = parentOf(path, false, why);
    if (parent.fd < 0)
        return false;
    struct stat st
    {
    };
    // Should the name become a link after this look, unlinkat still takes the
    // link, never what it points to.
    if (::fstatat(parent.fd, parent.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        why = errorText(errno);
    else if (!S_ISREG(st.st_mode))
        why = S_ISLNK(st.st_mode) ? "a symbolic link" : "not a regular file";
    else if (::unlinkat(parent.fd, parent.name.c_str(), 0) != 0)
        why = errorText(errno);
    else
        return true;
    return false;
}

bool RootFolder::removeEmptyFolder(const std::string &path) const
{
    std::string why;
    const Parent parent = parentOf(path, false, why);
    return parent.fd >= 0 && ::unlinkat(parent.fd, parent.name.c_str(), AT_REMOVEDIR) == 0;
}

std::optional<std::string> RootFolder::readRootsFile(const std::string &path, std::size_t limit, std::string &why) const
{
    const Parent parent = parentOf(path, true, why);
    if (parent.fd < 0)
        return std::nullopt;
    const int fd = ::openat(parent.fd, parent.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = errno == ELOOP ? "a symbolic link" : errorText(errno);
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
