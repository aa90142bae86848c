#include "appkit/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qm {

namespace {

void setError(std::string *error, std::string text)
{
    if (error)
        *error = std::move(text);
}

std::string errnoText(int err) { return std::strerror(err); }

} // namespace

std::optional<std::string> readWholeFile(const std::string &path, std::size_t maxSize, std::string *error)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        setError(error, err == ENOENT ? std::string() : errnoText(err));
        return std::nullopt;
    }
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        setError(error, "not a regular file");
        return std::nullopt;
    }
    std::string data;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            setError(error, errnoText(err));
            return std::nullopt;
        }
        if (n == 0)
            break;
        if (data.size() + static_cast<std::size_t>(n) > maxSize) {
            ::close(fd);
            setError(error, "too large");
            return std::nullopt;
        }
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

bool writeFileAtomically(const std::string &path, std::string_view bytes, std::string *error)
{
    std::vector<char> tmpl(path.begin(), path.end());
    static constexpr char kSuffix[] = ".tmp-XXXXXX";
    tmpl.insert(tmpl.end(), kSuffix, kSuffix + sizeof kSuffix); // includes the NUL
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) {
        setError(error, errnoText(errno));
        return false;
    }
    const std::string tmp(tmpl.data());
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        setError(error, errnoText(err));
        return false;
    };

    // Keep the permissions of the file being replaced.
    struct stat old
    {
    };
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        ::fchmod(fd, old.st_mode & 07777);

    const char *p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(n < 0 ? errno : EIO);
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0)
        return fail(errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        setError(error, errnoText(err));
        return false;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        setError(error, errnoText(err));
        return false;
    }
    return true;
}

} // namespace qm
