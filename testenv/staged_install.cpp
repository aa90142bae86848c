#include "testenv/staged_install.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths/paths.h"
#include "platform/system/process.h"

namespace fs = std::filesystem;

namespace kelmar::testenv {

std::string StagedInstall::buildDir()
{
    const char *dir = std::getenv("KELMAR_BUILD_DIR");
    return dir ? dir : "";
}

std::string StagedInstall::sourceDir()
{
    const char *dir = std::getenv("KELMAR_SOURCE_DIR");
    return dir ? dir : "";
}

StagedInstall::StagedInstall(const std::vector<std::string> &components)
{
    // Without a build tree cmake --install would take the working folder
    // and install whatever (often nothing) lies below it.
    if (buildDir().empty()) {
        error_ = "KELMAR_BUILD_DIR names no build tree";
        return;
    }
    // Not $TMPDIR: it may lie in a folder closed to other users.
    std::string pattern = "/tmp/kelmar-stage-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        error_ = "mkdtemp failed";
        return;
    }
    root_ = pattern;
    ::chmod(root_.c_str(), 0755);
    // No component named: one whole install.
    const std::vector<std::string> runs = components.empty() ? std::vector<std::string> {""} : components;
    for (const auto &component : runs) {
        platform::system::RunOptions options;
        options.setEnv["DESTDIR"] = root_;
        options.limit = std::chrono::minutes(5);
        std::vector<std::string> argv {KELMAR_CMAKE_COMMAND, "--install", buildDir()};
        if (!component.empty())
            argv.insert(argv.end(), {"--component", component});
        auto r = platform::system::runProgram(argv, options);
        if (!r.succeeded()) {
            error_ = "cmake --install --component " + component + ": " + platform::system::describe(r) + "\n" + r.err;
            return;
        }
    }
    ok_ = true;
}

StagedInstall::~StagedInstall()
{
    if (root_.empty())
        return;
    std::error_code ec;
    fs::remove_all(root_, ec);
}

std::string StagedInstall::path(std::string_view fixedPath) const { return platform::resolveIn(root_, fixedPath); }

std::string StagedInstall::prefix() const { return root_ + KELMAR_INSTALL_PREFIX; }

std::string StagedInstall::cupsServerBin() const { return root_ + KELMAR_CUPS_SERVERBIN; }

std::string StagedInstall::libDir() const { return root_ + KELMAR_INSTALL_LIBDIR; }

} // namespace kelmar::testenv
