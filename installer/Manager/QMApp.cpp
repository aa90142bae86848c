#include "installer/Manager/QMApp.h"

#include <unistd.h>

#include <filesystem>

#include "appkit/Bundle.h"
#include "installer/Manager/QMLog.h"

namespace installer {

QMApp &QMApp::shared()
{
    static QMApp instance;
    return instance;
}

std::string QMApp::path_resources()
{
    std::lock_guard lock(mutex_);
    if (!pathResources_) {
        pathResources_ = qm::Bundle::main().resourcePath();
        qmLog().info("path_resources:{}", *pathResources_);
    }
    return *pathResources_;
}

void QMApp::setPath_resources(std::string path)
{
    std::lock_guard lock(mutex_);
    pathResources_ = std::move(path);
    listProduct_.reset();
    seriesName_.reset();
    plists_.clear();
}

std::string QMApp::path_projects()
{
    const std::string resources = path_resources();
    return resources.empty() ? std::string() : resources + "/Projects";
}

std::string QMApp::path_cfg()
{
    return qm::QMProductConfig::workingCopyPath();
}

std::string QMApp::path_frameworks()
{
    std::lock_guard lock(mutex_);
    if (!pathFrameworks_) {
        std::error_code ec;
        auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        pathFrameworks_ = ec ? std::string() : (exe.parent_path().parent_path() / "lib").string();
        qmLog().info("path_frameworks:{}", *pathFrameworks_);
    }
    return *pathFrameworks_;
}

void QMApp::setPath_frameworks(std::string path) { setLocked(pathFrameworks_, std::move(path)); }

std::vector<qm::QMCFGModel> QMApp::list_product()
{
    {
        std::lock_guard lock(mutex_);
        if (listProduct_)
            return *listProduct_;
    }
    auto list = qm_fetchAllSeriesDeviceList();
    std::lock_guard lock(mutex_);
    if (!listProduct_)
        listProduct_ = std::move(list);
    return *listProduct_;
}

std::vector<qm::QMCFGModel> QMApp::qm_fetchAllSeriesDeviceList()
{
    // The list logs each model and the count.
    const std::string projects = path_projects();
    if (!projects.empty())
        return qm::QMProductConfig::fetchAllSeriesDeviceList(projects);
    qmLog().info("All Supported Device Count:0");
    return {};
}

std::optional<std::string> QMApp::seriesName()
{
    {
        std::lock_guard lock(mutex_);
        if (seriesName_)
            return *seriesName_;
    }
    auto list = list_product();
    std::optional<std::string> name;
    if (!list.empty())
        name = list.front().series_name;
    qmLog().info("seriesName:{}", name.value_or("(null)"));
    std::lock_guard lock(mutex_);
    if (!seriesName_)
        seriesName_ = name;
    return *seriesName_;
}

bool QMApp::qm_updateCFG(const std::string &src, const std::string &dst)
{
    return qm::QMProductConfig::updateCFG(src, dst);
}

std::shared_ptr<platform::system::System> QMApp::system()
{
    std::lock_guard lock(mutex_);
    if (!system_)
        system_ = platform::system::linuxSystem();
    return system_;
}

void QMApp::setSystem(std::shared_ptr<platform::system::System> system) { setLocked(system_, std::move(system)); }

QMApp::Identity QMApp::identity()
{
    if (auto set = locked(identity_))
        return *set;
    return {static_cast<unsigned>(::geteuid()), platform::privilege::installedPkexec()};
}

void QMApp::setIdentity(std::optional<Identity> identity) { setLocked(identity_, std::move(identity)); }

std::shared_ptr<platform::privilege::Privilege> QMApp::privilege()
{
    if (auto set = locked(privilege_))
        return set;
    const Identity who = identity();
    return platform::privilege::privilegeFor(who.euid, who.pkexec);
}

void QMApp::setPrivilege(std::shared_ptr<platform::privilege::Privilege> privilege) { setLocked(privilege_, std::move(privilege)); }

} // namespace installer
