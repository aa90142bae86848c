#include "platform/log/log.h"
#include "platform/settings/settings.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

namespace fs = std::filesystem;

namespace {

class Scratch
{
public:
    Scratch()
    {
        std::string t = (fs::temp_directory_path() / "settings_test.XXXXXX").string();
        if (!mkdtemp(t.data()))
            throw std::runtime_error("mkdtemp failed");
        path = t;
    }
    ~Scratch()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    void write(const std::string &rel, const std::string &text) const
    {
        fs::create_directories(fs::path(path + rel).parent_path());
        std::ofstream(path + rel) << text;
    }
    std::string path;
};

const char *kSample = R"({
    "snmp": {"community": "public", "v3": {"authPassword": "s3cr3t-auth", "retries": 3}},
    "timeout.seconds": 2.5,
    "debug": true,
    "count": 42,
    "huge": 18446744073709551615,
    "negative": -7,
    "name": "Kelmar"
})";

TEST(PlatformSettings, TypedGettersFollowKeysAndFallBackToDefaults)
{
    auto s = platform::Settings::fromJson(kSample);

    struct StringCase
    {
        const char *key;
        const char *expected;
    } strings[] = {
        {"name", "Kelmar"},
        {"snmp.community", "public"},
        {"snmp.v3.authPassword", "s3cr3t-auth"},
        {"missing", "dflt"},
        {"snmp.missing.deeper", "dflt"},
        {"count", "dflt"}, // a number is not a string
        {"snmp", "dflt"}, // an object is not a string
        {"name.sub", "dflt"}, // cannot descend into a string
        {"", "dflt"},
        {".", "dflt"},
    };
    for (const auto &c : strings) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(s.getString(c.key, "dflt"), c.expected);
    }

    EXPECT_EQ(s.getInt("count", 0), 42);
    EXPECT_EQ(s.getInt("negative", 0), -7);
    EXPECT_EQ(s.getInt("snmp.v3.retries", 0), 3);
    EXPECT_EQ(s.getInt("huge", 5), 5) << "values beyond int64 must not wrap";
    EXPECT_EQ(s.getInt("name", 5), 5);
    EXPECT_EQ(s.getInt("timeout.seconds", 5), 5) << "a fraction is not an integer";
    EXPECT_DOUBLE_EQ(s.getDouble("timeout.seconds", 0), 2.5) << "an exact dotted key wins over a path";
    EXPECT_DOUBLE_EQ(s.getDouble("count", 0), 42.0);
    EXPECT_EQ(s.getBool("debug", false), true);
    EXPECT_EQ(s.getBool("count", false), false);
    EXPECT_TRUE(s.has("snmp.v3"));
    EXPECT_FALSE(s.has("snmp.v4"));
    EXPECT_FALSE(s.getString("missing").has_value());
}

TEST(PlatformSettings, BadTextIsRefusedWithAClearError)
{
    for (const char *text : {"", "{", "[1,2]", "\"text\"", "42", "{\"a\":}", "{\"a\":1} trailing"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(platform::Settings::fromJson(text), platform::SettingsError);
    }
    EXPECT_THROW(platform::Settings::fromFile("/nonexistent/settings.json"), platform::SettingsError);
    // An endless file is refused without reading it all.
    EXPECT_THROW(platform::Settings::fromFile("/dev/zero"), platform::SettingsError);
}

TEST(PlatformSettings, SecretPrintsStarsAndRevealsOnlyOnRequest)
{
    auto s = platform::Settings::fromJson(kSample);
    platform::Secret secret = s.getSecret("snmp.v3.authPassword", "fallback");
    EXPECT_EQ(secret.reveal(), "s3cr3t-auth");

    std::ostringstream os;
    os << secret;
    EXPECT_EQ(os.str(), "***");
    EXPECT_EQ(fmt::format("{}", secret), "***");
    EXPECT_EQ(fmt::format("[{:>5}]", secret), "[  ***]");

    // The built-in default applies when the file has none.
    EXPECT_EQ(s.getSecret("acl.key", "built-in default").reveal(), "built-in default");
    EXPECT_FALSE(s.getSecret("acl.key").has_value());
}

// Secrets pass through the logging facility as stars, with the default line
// form and with an application's own formatter.
TEST(PlatformSettings, SecretNeverReachesALogLine)
{
    auto s = platform::Settings::fromJson(kSample);
    platform::Secret secret = s.getSecret("snmp.v3.authPassword", "");
    ASSERT_FALSE(secret.empty());

    std::ostringstream plain, hooked;
    auto plainSink = std::make_shared<spdlog::sinks::ostream_sink_mt>(plain);
    auto hookedSink = std::make_shared<spdlog::sinks::ostream_sink_mt>(hooked);
    platform::log::setFormatter(*plainSink, platform::log::defaultFormat);
    platform::log::setFormatter(
        *hookedSink, [](const platform::log::Record &r) { return "<" + std::string(r.message) + ">"; });
    platform::log::addSink(plainSink);
    platform::log::addSink(hookedSink);
    platform::log::setLevel(platform::log::Level::trace);

    auto logger = platform::log::facility();
    logger->info("v3 user {} password {}", "u", secret);
    logger->error("auth failed with {:>12}", secret);
    logger->debug("key={}", secret);
    platform::log::removeAllSinks();

    for (const std::string &text : {plain.str(), hooked.str()}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
        EXPECT_NE(text.find("password ***"), std::string::npos);
        EXPECT_NE(text.find("auth failed with          ***"), std::string::npos);
    }
}

TEST(PlatformSettings, InstanceReadsTheFileUnderTheRootOnce)
{
    Scratch root;
    root.write("/etc/kelmar/settings.json", R"({"snmp": {"community": "private"}})");
    unsetenv("KELMAR_SETTINGS");
    setenv("KELMAR_ROOT", root.path.c_str(), 1);
    platform::Settings::resetInstance();

    auto &s = platform::Settings::instance();
    EXPECT_EQ(s.getString("snmp.community", "public"), "private");
    EXPECT_EQ(s.sourcePath(), root.path + "/etc/kelmar/settings.json");

    // Read once: later edits are not seen until a reset.
    root.write("/etc/kelmar/settings.json", R"({"snmp": {"community": "changed"}})");
    EXPECT_EQ(platform::Settings::instance().getString("snmp.community", "public"), "private");
    platform::Settings::resetInstance();
    EXPECT_EQ(platform::Settings::instance().getString("snmp.community", "public"), "changed");

    unsetenv("KELMAR_ROOT");
    platform::Settings::resetInstance();
}

TEST(PlatformSettings, InstanceFileNamedByEnvironmentAndFallbacks)
{
    Scratch dir;
    dir.write("/a.json", R"({"count": 9})");
    dir.write("/bad.json", R"({"count": 2, "pdfOwnerPassword": "hunter2-admin)");
    dir.write("/list.json", R"([1, 2])");
    fs::create_directories(dir.path + "/folder.json");
    // A file that is there but cannot be used is told with its path and the
    // reason (never its text: it may hold secrets), and the defaults stand in.
    struct Case
    {
        std::string file;
        std::int64_t expected;
        std::string problem; // "" when the file was read or is absent
    } cases[] = {
        {dir.path + "/a.json", 9, ""},
        {dir.path + "/missing.json", 1, ""},
        {dir.path + "/no/such/dir.json", 1, ""},
        {dir.path + "/bad.json", 1, "settings are not valid JSON (at byte 48): " + dir.path + "/bad.json"},
        {dir.path + "/list.json", 1, "settings are not a JSON object: " + dir.path + "/list.json"},
        {dir.path + "/folder.json", 1, "cannot read settings file " + dir.path + "/folder.json: Is a directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        setenv("KELMAR_SETTINGS", c.file.c_str(), 1);
        platform::Settings::resetInstance();
        testing::internal::CaptureStderr();
        EXPECT_EQ(platform::Settings::instance().getInt("count", 1), c.expected);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(platform::Settings::instance().loadProblem(), c.problem);
        EXPECT_EQ(said, c.problem.empty() ? "" : "kelmar: " + c.problem + "; the built-in defaults are used\n");
        EXPECT_EQ(said.find("hunter2"), std::string::npos);
    }
    unsetenv("KELMAR_SETTINGS");

    platform::Settings::loadInstanceFromJson(R"({"count": 3})");
    EXPECT_EQ(platform::Settings::instance().getInt("count", 1), 3);
    EXPECT_THROW(platform::Settings::loadInstanceFromJson("{"), platform::SettingsError);
    EXPECT_EQ(platform::Settings::instance().getInt("count", 1), 3) << "a failed load keeps the old settings";
    platform::Settings::resetInstance();
}

// The file as an administrator keeps it (mode 000 here; 0640 root in
// practice), read by a user who may not: the reason is told, not hidden
// behind the defaults.
TEST(PlatformSettings, FileTheUserMayNotReadIsReported)
{
    Scratch dir;
    dir.write("/settings.json", R"({"pdfOwnerPassword": "kept-from-users"})");
    const std::string file = dir.path + "/settings.json";
    ASSERT_EQ(chmod(file.c_str(), 0), 0);
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // As a user other than root, who reads any file.
        close(out[0]);
        if (geteuid() == 0) {
            const passwd *nobody = getpwnam("nobody");
            if (!nobody || setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
                _exit(2);
        }
        setenv("KELMAR_SETTINGS", file.c_str(), 1);
        platform::Settings::resetInstance();
        const auto &s = platform::Settings::instance();
        const std::string said = s.loadProblem() + "|" + s.getString("pdfOwnerPassword", "default");
        (void)!write(out[1], said.data(), said.size());
        _exit(0);
    }
    close(out[1]);
    std::string said;
    char buf[512];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        said.append(buf, size_t(n));
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(said, "cannot read settings file " + file + ": Permission denied|default");
}

} // namespace
