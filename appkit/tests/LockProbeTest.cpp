// The read-only scanner lock probe against a lock another process holds.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "TestUtil.h"
#include "appkit/QMLockProbe.h"
#include "testenv/child_process.h"

namespace qm {
namespace {

using kelmar::testenv::LockHolder;

struct FileFacts
{
    std::string bytes;
    struct stat st;
};

FileFacts facts(const std::string &path)
{
    FileFacts f {kittest::readFile(path), {}};
    ::stat(path.c_str(), &f.st);
    return f;
}

TEST(LockProbe, HeldByAnotherProcessThenFree)
{
    kittest::TempDir dir;
    const std::string lock = dir / "kvt3190.locker";
    kittest::writeFile(lock, "scan");
    ::chmod(lock.c_str(), 0444);
    const auto before = facts(lock);
    {
        LockHolder holder(lock);
        ASSERT_TRUE(holder.locked());
        EXPECT_EQ(probeLock(lock), LockState::held);
        EXPECT_TRUE(isLockHeld(lock));
        // The probe asked twice and still holds nothing: the holder keeps its lock.
        EXPECT_EQ(probeLock(lock), LockState::held);
    }
    EXPECT_EQ(probeLock(lock), LockState::free);
    EXPECT_FALSE(isLockHeld(lock));
    // A free lock is let go at once: another process can take it now.
    LockHolder again(lock);
    EXPECT_TRUE(again.locked());
    again.release();

    const auto after = facts(lock);
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_EQ(after.st.st_mode, before.st.st_mode);
    EXPECT_EQ(after.st.st_mtim.tv_sec, before.st.st_mtim.tv_sec);
    EXPECT_EQ(after.st.st_mtim.tv_nsec, before.st.st_mtim.tv_nsec);
}

TEST(LockProbe, WhatIsNotALockFileIsNeverHeldNorCreated)
{
    kittest::TempDir dir;
    const std::string target = dir / "real.locker";
    kittest::writeFile(target, "");
    LockHolder holder(target);
    ASSERT_TRUE(holder.locked());
    ::symlink(target.c_str(), (dir / "link.locker").c_str());
    ::mkdir((dir / "folder.locker").c_str(), 0755);
    ::mkfifo((dir / "fifo.locker").c_str(), 0644);
    struct Case
    {
        std::string path;
        LockState state;
    };
    const Case cases[] = {
        {dir / "absent.locker", LockState::absent},
        {dir / "absent/inside.locker", LockState::absent},
        {dir / "link.locker", LockState::unreadable}, // a link, even to a held lock
        {dir / "folder.locker", LockState::unreadable},
        {dir / "fifo.locker", LockState::unreadable},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(probeLock(c.path), c.state) << c.path;
        EXPECT_FALSE(isLockHeld(c.path)) << c.path;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "absent.locker"));
    EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
}

} // namespace
} // namespace qm
