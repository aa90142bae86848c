// The suite installed as its packages install it (cmake --install with
// DESTDIR) into a staging root of the test's own, in /tmp: reachable by every
// user wherever the checkout lies, and removed at the end. Programs in it find
// their libraries through their RUNPATH and, with KELMAR_ROOT set to root(),
// every fixed path (product.cfg, model modules, logs) inside it. Target
// kelmar_test_staged_install.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelmar::testenv {

class StagedInstall
{
public:
    // Installs the given install components of the build tree
    // ($KELMAR_BUILD_DIR); none: one whole install, which also writes the
    // install manifest the uninstaller removes by.
    explicit StagedInstall(const std::vector<std::string> &components);
    ~StagedInstall();
    StagedInstall(const StagedInstall &) = delete;
    StagedInstall &operator=(const StagedInstall &) = delete;

    // False when the installation failed; error() says why.
    bool ok() const { return ok_; }
    const std::string &error() const { return error_; }

    // The staging root (mode 0755, root's).
    const std::string &root() const { return root_; }
    // A fixed path of the suite inside the root (platform::resolveIn).
    std::string path(std::string_view fixedPath) const;
    // An install folder of the build inside the root: the prefix, CUPS's
    // ServerBin, the private library folder.
    std::string prefix() const;
    std::string cupsServerBin() const;
    std::string libDir() const;

    // The build and source trees the installation came from.
    static std::string buildDir();
    static std::string sourceDir();

private:
    std::string root_, error_;
    bool ok_ = false;
};

} // namespace kelmar::testenv
