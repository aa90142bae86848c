// Files under a root folder, reached one folder at a time without following
// a symbolic link on the way (openat with O_NOFOLLOW from the root): the
// privileged removal touches the file system only through this, so a link
// planted in a folder can never lead it elsewhere.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace uninstaller::removal {

// The components of an absolute path; nullopt when it is not absolute or
// holds an empty, "." or ".." component.
std::optional<std::vector<std::string>> pathComponents(const std::string &path);

class RootFolder
{
public:
    // "/" in the privileged removal; a staged root in tests.
    explicit RootFolder(const std::string &root);
    ~RootFolder();
    RootFolder(const RootFolder &) = delete;
    RootFolder &operator=(const RootFolder &) = delete;

    bool ok() const { return fd_ >= 0; }
    const std::string &root() const { return root_; }
    // The path as the rest of the system sees it (root + path).
    std::string outside(const std::string &path) const;

    // The entry itself (a link is not followed); nullopt with the reason
    // when it is missing or cannot be reached.
    std::optional<struct stat> entry(const std::string &path, std::string &why) const;
    // Removes a file or a symbolic link (never what it points to); a folder
    // is refused. True when nothing is left at the path (also when nothing
    // was there); else false with the reason.
    bool removeFile(const std::string &path, std::string &why) const;
    // Removes a regular file only; anything else (a link, a folder, a
    // device) stays and is reported as the reason.
    bool removeRegularFile(const std::string &path, std::string &why) const;
    // Removes the folder if it is empty; true when it is gone.
    bool removeEmptyFolder(const std::string &path) const;
    // A file only root can have written: a regular file of root's, neither
    // it nor any folder from the root to its own writable by others; at most
    // `limit` bytes.
    std::optional<std::string> readRootsFile(const std::string &path, std::size_t limit, std::string &why) const;

private:
    // The folder holding a path's last component, opened without following
    // links (O_PATH), and that component's name.
    struct Parent
    {
        int fd = -1; // -1: not reached (error says why)
        int error = 0;
        std::string name;
        Parent() = default;
        Parent(Parent &&other) noexcept
            : fd(std::exchange(other.fd, -1))
            , error(other.error)
            , name(std::move(other.name))
        {
        }
        Parent(const Parent &) = delete;
        ~Parent();
    };
    // With `rootsOnly` every folder from the root to the one holding the
    // entry (that one too) must be root's and not writable by others.
    Parent parentOf(const std::string &path, bool rootsOnly, std::string &why) const;

    std::string root_;
    int fd_ = -1;
};

} // namespace uninstaller::removal
