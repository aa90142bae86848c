#include "platform/paths/paths.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// A scratch folder of our own, removed at the end.
class Scratch
{
public:
    Scratch()
    {
        std::string t = (fs::temp_directory_path() / "paths_test.XXXXXX").string();
        if (!mkdtemp(t.data()))
            throw std::runtime_error("mkdtemp failed");
        path = t;
    }
    ~Scratch()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string path;
};

mode_t modeOf(const std::string &p)
{
    struct stat st
    {
    };
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

struct ResolveCase
{
    const char *root; // nullptr: unset
    const char *input;
    const char *expected; // nullptr: refused
};

const ResolveCase kResolveCases[] = {
    // The suite's fixed paths under a test root.
    ResolveCase {"/srv/r", "/Library/Caches/commandtoqm.log", "/srv/r" KELMAR_INSTALL_LOGDIR "/commandtoqm.log"},
    ResolveCase {"/srv/r", "/tmp/kvt3190.locker", "/srv/r/run/lock/kelmar/kvt3190.locker"},
    ResolveCase {"/srv/r/", "/etc/kelmar/settings.json", "/srv/r/etc/kelmar/settings.json"},
    ResolveCase {"/srv/r", "//a/./b//c/", "/srv/r/a/b/c"}, ResolveCase {"/srv/r", "/a/b/../c", "/srv/r/a/c"},
    ResolveCase {"/srv/r", "relative/x", "/srv/r/relative/x"}, ResolveCase {"/srv/r", "/", "/srv/r"},
    ResolveCase {"/srv/r", "/a/..", "/srv/r"}, ResolveCase {"/srv/r", "/a/...", "/srv/r/a/..."},
    // No root: the real path.
    ResolveCase {nullptr, "/tmp/kvt3190.locker", "/run/lock/kelmar/kvt3190.locker"},
    ResolveCase {"", "/Library/Printers/Kelmar/x", KELMAR_INSTALL_DATADIR "/x"}, ResolveCase {"/", "/etc/x", "/etc/x"},
    ResolveCase {nullptr, "/", "/"},
    // Climbing above the root is refused, wherever the ".." sits.
    ResolveCase {"/srv/r", "/..", nullptr}, ResolveCase {"/srv/r", "/../r/etc/passwd", nullptr},
    ResolveCase {"/srv/r", "/a/../../etc/passwd", nullptr}, ResolveCase {"/srv/r", "../x", nullptr},
    ResolveCase {"/srv/r", "/a/b/../../..", nullptr}, ResolveCase {nullptr, "/../etc", nullptr}};

TEST(PlatformPaths, ResolveMapsUnderRootOrRefuses)
{
    for (const auto &c : kResolveCases) {
        SCOPED_TRACE(std::string(c.root ? c.root : "(unset)") + " " + c.input);
        if (c.root)
            setenv("KELMAR_ROOT", c.root, 1);
        else
            unsetenv("KELMAR_ROOT");
        if (c.expected)
            EXPECT_EQ(platform::resolve(c.input), c.expected);
        else
            EXPECT_THROW(platform::resolve(c.input), platform::PathError);
    }
    unsetenv("KELMAR_ROOT");
}

// The fixed locations on the installed system: the most specific row wins, a
// row matches whole components only, ".." is taken away before the mapping.
const ResolveCase kInstalledCases[] = {
    ResolveCase {"/srv/r", "/Library/Printers/Kelmar/Agents/ProductModules/product.cfg",
        "/srv/r" KELMAR_INSTALL_SYSCONFDIR "/kelmar/product.cfg"},
    ResolveCase {"", "/Library/Printers/Kelmar/Agents/ProductModules/libmodule_9346.so",
        KELMAR_INSTALL_LIBDIR "/modules/libmodule_9346.so"},
    ResolveCase {"", "/Library/Printers/Kelmar/Agents/ProductModules", KELMAR_INSTALL_LIBDIR "/modules"},
    ResolveCase {"", "/Library/Printers/Kelmar/Agents/kvt3190/kvt3190summo.app", KELMAR_INSTALL_LIBDIR "/summo"},
    ResolveCase {"", "/Library/Printers/Kelmar/Agents/wicket", KELMAR_INSTALL_LIBDIR "/wicket"},
    ResolveCase {"/srv/r", "/Library/Caches", "/srv/r" KELMAR_INSTALL_LOGDIR},
    // The global scanner lock goes to the packages' lock folder.
    ResolveCase {"/srv/r", "/tmp/kvt3190.locker", "/srv/r/run/lock/kelmar/kvt3190.locker"},
    // Not a row: a longer name, a folder above a row, other lock files.
    ResolveCase {"/srv/r", "/tmp/kvt3190.locker.old", "/srv/r/tmp/kvt3190.locker.old"},
    ResolveCase {"/srv/r", "/tmp/scanner192.168.1.20_0.locker", "/srv/r/tmp/scanner192.168.1.20_0.locker"},
    ResolveCase {"", "/Library/CachesX/a", "/Library/CachesX/a"},
    ResolveCase {"", "/Library/Printers/Kelmar/Agents/ProductModules.bak", KELMAR_INSTALL_LIBDIR "/ProductModules.bak"},
    ResolveCase {"", "/Library/Printers", "/Library/Printers"},
    ResolveCase {"/srv/r", "/tmp/.kzq_scan_lock_usb_5", "/srv/r/tmp/.kzq_scan_lock_usb_5"},
    ResolveCase {"/srv/r", "/etc/kelmar/settings.json", "/srv/r/etc/kelmar/settings.json"},
    // Normalised first: a path that only looks like a row is not mapped, and
    // one that walks into a row is.
    ResolveCase {"", "/Library/Caches/../x", "/Library/x"},
    ResolveCase {"", "/x/../Library/Caches/y", KELMAR_INSTALL_LOGDIR "/y"},
    ResolveCase {"", "Library//Caches/./z", KELMAR_INSTALL_LOGDIR "/z"},
    ResolveCase {"/srv/r", "/Library/Caches/../../..", nullptr}};

TEST(PlatformPaths, FixedLocationsMapOntoTheInstalledSystem)
{
    for (const auto &c : kInstalledCases) {
        SCOPED_TRACE(std::string(c.root) + " " + c.input);
        if (c.expected)
            EXPECT_EQ(platform::resolveIn(c.root, c.input), c.expected);
        else
            EXPECT_THROW(platform::resolveIn(c.root, c.input), platform::PathError);
    }
    // resolve() is resolveIn() under $KELMAR_ROOT.
    setenv("KELMAR_ROOT", "/srv/r/", 1);
    EXPECT_EQ(platform::resolve("/Library/Caches/a.log"), platform::resolveIn("/srv/r", "/Library/Caches/a.log"));
    unsetenv("KELMAR_ROOT");
    EXPECT_EQ(platform::resolveIn("/", "/Library/Caches"), KELMAR_INSTALL_LOGDIR);
    EXPECT_EQ(platform::resolveIn("/srv/r///", "/"), "/srv/r");
    // No row hides a later one: a later row is never the same path as an
    // earlier one, nor below it.
    const auto &rows = platform::fixedLocations();
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t j = i + 1; j < rows.size(); ++j) {
            EXPECT_NE(rows[i].fixed, rows[j].fixed);
            EXPECT_NE(rows[j].fixed.rfind(rows[i].fixed + "/", 0), 0u) << rows[j].fixed << " below " << rows[i].fixed;
        }
}

TEST(PlatformPaths, ResolveRefusesEmbeddedNul)
{
    using namespace std::string_view_literals;
    setenv("KELMAR_ROOT", "/srv/r", 1);
    EXPECT_THROW(platform::resolve("/etc/x\0/../../y"sv), platform::PathError);
    unsetenv("KELMAR_ROOT");
}

struct SafeNameCase
{
    std::string input;
    std::string expected;
};

const SafeNameCase kSafeNameCases[] = {SafeNameCase {"Kelmar M7100DW", "Kelmar M7100DW"},
    SafeNameCase {"scan-0001_a.pdf", "scan-0001_a.pdf"}, SafeNameCase {"user@host", "user@host"},
    SafeNameCase {"../../etc/passwd", "___.._etc_passwd"}, SafeNameCase {"a/b\\c", "a_b_c"}, SafeNameCase {"..", "__"},
    SafeNameCase {".", "_"}, SafeNameCase {".hidden", "_hidden"}, SafeNameCase {"", "_"}, SafeNameCase {"   ", "_"},
    SafeNameCase {"  name  ", "name"}, SafeNameCase {std::string("a\0b", 3), "a_b"},
    SafeNameCase {"line\nbreak\t", "line_break_"}, SafeNameCase {"caf\xc3\xa9", "caf__"},
    SafeNameCase {"$(rm -rf x);`y`|z*", "__rm -rf x___y__z_"},
    SafeNameCase {std::string(300, 'a'), std::string(255, 'a')}};

TEST(PlatformPaths, SafeFileNameReducesToOneHarmlessComponent)
{
    for (const auto &c : kSafeNameCases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(platform::safeFileName(c.input), c.expected);
    }
}

TEST(PlatformPaths, UserTempDirUsesOwnPrivateTmpdir)
{
    Scratch s;
    ASSERT_EQ(chmod(s.path.c_str(), 0700), 0);
    setenv("TMPDIR", s.path.c_str(), 1);
    EXPECT_EQ(platform::userTempDir(), s.path);
    unsetenv("TMPDIR");
}

TEST(PlatformPaths, UserTempDirRefusesSharedTmpdirAndFallsBackToPrivateFolder)
{
    Scratch s;
    ASSERT_EQ(chmod(s.path.c_str(), 0777), 0);
    setenv("TMPDIR", s.path.c_str(), 1);
    std::string dir = platform::userTempDir();
    unsetenv("TMPDIR");
    EXPECT_EQ(dir, "/tmp/kelmar-" + std::to_string(geteuid()));
    EXPECT_EQ(modeOf(dir), 0700u);
}

TEST(PlatformPaths, EnsurePrivateDirCreatesWithMode0700AndAcceptsItAgain)
{
    Scratch s;
    std::string p = s.path + "/priv";
    mode_t old = umask(0277);
    EXPECT_EQ(platform::ensurePrivateDir(p), p);
    umask(old);
    EXPECT_EQ(modeOf(p), 0700u);
    EXPECT_EQ(platform::ensurePrivateDir(p), p);
}

// Each way a pre-made folder can hand our files to someone else.
TEST(PlatformPaths, EnsurePrivateDirRefusesUntrustworthyExistingPaths)
{
    Scratch s;
    std::string open = s.path + "/open";
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    EXPECT_THROW(platform::ensurePrivateDir(open), platform::PathError);

    std::string group = s.path + "/group";
    ASSERT_EQ(mkdir(group.c_str(), 0700), 0);
    ASSERT_EQ(chmod(group.c_str(), 0750), 0);
    EXPECT_THROW(platform::ensurePrivateDir(group), platform::PathError);

    std::string target = s.path + "/target";
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    std::string link = s.path + "/link";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_THROW(platform::ensurePrivateDir(link), platform::PathError);

    std::string file = s.path + "/file";
    fclose(fopen(file.c_str(), "w"));
    EXPECT_THROW(platform::ensurePrivateDir(file), platform::PathError);

    if (geteuid() == 0) {
        std::string foreign = s.path + "/foreign";
        ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
        EXPECT_THROW(platform::ensurePrivateDir(foreign), platform::PathError);
    }

    EXPECT_THROW(platform::ensurePrivateDir(s.path + "/missing/child"), platform::PathError);
}

TEST(PlatformPaths, MakePrivateDirCreatesDistinctPrivateFoldersWithSafePrefix)
{
    Scratch s;
    ASSERT_EQ(chmod(s.path.c_str(), 0700), 0);
    setenv("TMPDIR", s.path.c_str(), 1);
    std::string a = platform::makePrivateDir("../job");
    std::string b = platform::makePrivateDir("../job");
    unsetenv("TMPDIR");
    EXPECT_NE(a, b);
    for (const auto &d : {a, b}) {
        EXPECT_EQ(fs::path(d).parent_path().string(), s.path);
        EXPECT_EQ(fs::path(d).filename().string().rfind("___job.", 0), 0u) << d;
        EXPECT_EQ(modeOf(d), 0700u);
        EXPECT_TRUE(fs::is_empty(d));
    }
}

} // namespace
