#include "summo/core/DocumentFiles.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace summo {

bool reserveFile(const std::string &path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

StagingFolder::StagingFolder(const std::string &destination) {
    std::string tmpl = destination + "/.summo-XXXXXX";
    if (::mkdtemp(tmpl.data()) != nullptr)
        m_path = tmpl;
}

StagingFolder::~StagingFolder() {
    if (!m_path.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
}

std::string StagingFolder::file(const std::string &target) const {
    return m_path + "/" + std::filesystem::path(target).filename().string();
}

bool publishFile(const std::string &staged, const std::string &target, bool reserved) {
    if (reserved) {
        // Only an empty regular file of our own may be replaced.
        struct stat st{};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0 ||
            st.st_uid != ::geteuid())
            return false;
        return ::rename(staged.c_str(), target.c_str()) == 0;
    }
    // link() fails when target exists: never overwrites.
    if (::link(staged.c_str(), target.c_str()) != 0)
        return false;
    ::unlink(staged.c_str());
    return true;
}

} // namespace summo
