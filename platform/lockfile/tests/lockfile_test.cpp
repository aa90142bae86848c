// Shared lock files in a sticky folder: made for every user, another user's
// opened with fs.protected_regular at 2, and nothing but a regular file
// accepted.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/lockfile/lockfile.h"
#include "platform/lockfile/testing/protected_regular.h"
#include "platform/paths/paths.h"
#include "testenv/peer.h"

namespace {

constexpr uid_t kNobody = 65534;

// A root of our own whose /tmp is sticky and writable by all, like the real one.
class SharedLockFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/lockfile-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        chmod(m_dir.c_str(), 0755);
        setenv("KELMAR_ROOT", m_dir.c_str(), 1);
        const std::string tmp = platform::resolve("/tmp");
        mkdir(tmp.c_str(), 0777);
        chmod(tmp.c_str(), 01777);
    }
    void TearDown() override
    {
        unsetenv("KELMAR_ROOT");
        std::filesystem::remove_all(m_dir);
    }
    std::string m_dir;
};

} // namespace

TEST_F(SharedLockFile, OpensOrMakesOnlyRegularFiles)
{
    platform::testing::ProtectedRegular protect(2);
    KELMAR_REQUIRE_PEER(protect.ok(), "fs.protected_regular cannot be set here (/proc/sys is read-only)");
    const std::string target = platform::resolve("/tmp/target");
    std::ofstream(target) << "x";
    enum Kind { Absent, Others, OthersReadOnly, Link, Fifo, Folder };
    const struct
    {
        const char *what;
        Kind kind;
        bool opens;
    } rows[] = {
        {"absent: made for every user", Absent, true},
        {"another user's file", Others, true},
        {"another user's file without write access", OthersReadOnly, true},
        {"a symbolic link", Link, false},
        {"a FIFO", Fifo, false},
        {"a folder", Folder, false},
    };
    for (const auto &r : rows) {
        const std::string path = platform::resolve(std::string("/tmp/lock-") + std::to_string(int(r.kind)));
        switch (r.kind) {
        case Absent:
            break;
        case Others:
        case OthersReadOnly:
            std::ofstream(path).flush();
            ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
            chmod(path.c_str(), r.kind == Others ? 0666 : 0444);
            break;
        case Link:
            ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
            break;
        case Fifo:
            ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
            break;
        case Folder:
            ASSERT_EQ(mkdir(path.c_str(), 0777), 0);
            break;
        }
        const int fd = platform::openSharedLockFile(path);
        EXPECT_EQ(fd >= 0, r.opens) << r.what << ": " << std::strerror(errno);
        if (fd < 0)
            continue;
        // The lock works, and its holder excludes another opener.
        EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << r.what;
        const int other = platform::openSharedLockFile(path);
        ASSERT_GE(other, 0) << r.what;
        EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0) << r.what;
        close(other);
        struct stat st
        {
        };
        ASSERT_EQ(fstat(fd, &st), 0);
        if (r.kind == Absent)
            EXPECT_EQ(st.st_mode & 0777, 0666u) << r.what;
        else
            EXPECT_EQ(st.st_uid, kNobody) << r.what; // left as it was
        close(fd);
    }
    // The link's target was not touched.
    struct stat st
    {
    };
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1);
}

// A device file's bytes as locks: a character device (the real one) or a
// regular file (the simulated bus's stand-in) is opened, nothing else; each
// byte is a lock of its own, two openings exclude each other, closing lets go.
TEST(DeviceLockFile, BytesOfADeviceFile)
{
    char tmpl[] = "/tmp/devicelock-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string file = dir + "/001", link = dir + "/link", fifo = dir + "/fifo", folder = dir + "/folder";
    std::ofstream(file).flush();
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const struct
    {
        std::string path;
        int error; // 0: opens
    } rows[] = {
        {"/dev/null", 0},
        {file, 0},
        {link, ELOOP},
        {fifo, EINVAL},
        {folder, EISDIR},
        {dir + "/absent", ENOENT},
    };
    for (const auto &r : rows) {
        errno = 0;
        const int fd = platform::openDeviceLockFile(r.path);
        EXPECT_EQ(fd >= 0 ? 0 : errno, r.error) << r.path;
        if (fd >= 0)
            close(fd);
        if (r.error != 0) {
            EXPECT_EQ(platform::lockOpenFailure(r.path, r.error).rfind(r.path + ": ", 0), 0u);
        }
    }

    const int a = platform::openDeviceLockFile(file), b = platform::openDeviceLockFile(file);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(platform::lockDeviceByte(a, 0, false), 0);
    EXPECT_EQ(platform::lockDeviceByte(b, 0, false), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(platform::lockDeviceByte(b, platform::kEngineLockByte, false), 0) << "another byte, another lock";
    EXPECT_EQ(platform::lockDeviceByte(a, platform::kEngineLockByte, false), -1);
    close(a);
    EXPECT_EQ(platform::lockDeviceByte(b, 0, true), 0) << "closing let the lock go";
    close(b);
    std::filesystem::remove_all(dir);
}

// Only a user who may write the device takes its locks: another user with
// read access alone (as everyone has on a USB device file, mode 0664) can
// open it for nothing.
TEST(DeviceLockFile, NeedsWriteAccess)
{
    char tmpl[] = "/tmp/devicelock-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    chmod(dir.c_str(), 0755);
    const std::string file = dir + "/002";
    std::ofstream(file).flush();
    chmod(file.c_str(), 0664);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0)
            _exit(3);
        const int fd = platform::openDeviceLockFile(file);
        _exit(fd < 0 && errno == EACCES ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    KELMAR_REQUIRE_PEER(!(WIFEXITED(status) && WEXITSTATUS(status) == 3), "no other user to become (not root)");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::filesystem::remove_all(dir);
}
