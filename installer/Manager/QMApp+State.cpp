// The application's and the machine's state: versions, the machine's overview,
// the interface language, free space, the leave-taking and the close policy.
#include <sys/statvfs.h>

#include <cstdlib>

#include "appkit/Bundle.h"
#include "installer/Manager/QMApp.h"
#include "installer/Manager/QMLog.h"

namespace installer {

namespace {

// The installer's version, build number and identifier.
constexpr const char *kVersion = "1.0.0";
constexpr const char *kBuild = "1";
constexpr const char *kBundleID = "com.kelmar.installer";

constexpr double kLeastFreeMB = 200.0;

std::string trimmed(const std::string &text, const char *blanks)
{
    auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

} // namespace

std::string QMApp::appVersion() { return kVersion; }
std::string QMApp::appBuildVersion() { return kBuild; }
std::string QMApp::appBundleID() { return kBundleID; }
std::string QMApp::appFullVersion() { return appVersion() + " (" + appBuildVersion() + ")"; }

std::map<std::string, std::string> QMApp::deviceInfoFromProfile(const std::string &profile)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= profile.size()) {
        auto end = profile.find('\n', start);
        lines.push_back(profile.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    std::map<std::string, std::string> info;
    // From the last line to the first, so that an earlier line has the last word.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        auto colon = line->find(':');
        if (colon == std::string::npos || line->find(':', colon + 1) != std::string::npos)
            continue;
        const std::string value = trimmed(line->substr(colon + 1), " \t\r\n");
        if (colon + 1 == line->size())
            continue;
        info[trimmed(line->substr(0, colon), " ")] = value;
    }
    return info;
}

std::map<std::string, std::string> QMApp::deviceInfo()
{
    {
        std::lock_guard lock(mutex_);
        if (deviceInfo_)
            return *deviceInfo_;
    }
    auto info = deviceInfoFromProfile(system()->systemProfile());
    std::lock_guard lock(mutex_);
    if (!deviceInfo_)
        deviceInfo_ = std::move(info);
    return *deviceInfo_;
}

std::string QMApp::systemVersion()
{
    {
        std::lock_guard lock(mutex_);
        if (systemVersion_)
            return *systemVersion_;
    }
    auto info = deviceInfo();
    std::string version = info["System Version"];
    if (version.empty())
        version = platform::system::kernelNameAndRelease();
    std::lock_guard lock(mutex_);
    if (!systemVersion_)
        systemVersion_ = version;
    return *systemVersion_;
}

std::optional<std::string> QMApp::appLanguage()
{
    {
        std::lock_guard lock(mutex_);
        if (appLanguage_)
            return *appLanguage_;
    }
    const std::string code = currentLocale();
    std::optional<std::string> language;
    if (qm::Bundle::main().showLanguage(code))
        language = code;
    std::lock_guard lock(mutex_);
    appLanguage_ = language;
    return language;
}

void QMApp::setAppLanguage(const std::string &code)
{
    if (code.empty())
        return;
    std::optional<std::string> language;
    if (qm::Bundle::main().showLanguage(code))
        language = code;
    std::lock_guard lock(mutex_);
    appLanguage_ = language;
}

int64_t QMApp::_qualityStringWithRSSI(int64_t rssi)
{
    if (rssi < -99)
        return 0;
    if (rssi > -51)
        return 100;
    return 2 * rssi + 200;
}

bool QMApp::enoughFreeSpace(std::optional<uint64_t> freeBytes)
{
    const double mb = static_cast<double>(freeBytes.value_or(0)) / 1000000.0;
    qmLog().info("Disk Free Space:{:.2f} MB", mb);
    if (mb > kLeastFreeMB)
        return true;
    std::function<void(const std::string &, const std::string &)> tip;
    {
        std::lock_guard lock(shared().mutex_);
        tip = shared().tipPresenter_;
    }
    const std::string text = "盘容量不够，请确保该硬盘至少有200M的剩余空间。";
    if (tip)
        tip(text, "确定");
    else
        qmLog().warn("{}", text);
    return false;
}

bool QMApp::qm_enoughFreeSpace()
{
    const char *home = std::getenv("HOME");
    struct statvfs fs {};
    std::optional<uint64_t> bytes;
    if (::statvfs(home && *home ? home : "/", &fs) == 0)
        bytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    return enoughFreeSpace(bytes);
}

void QMApp::qm_exitApp()
{
    static const char *const kBanner[] = {
        "+------------------------------------------------------------+",
        "|  ____                   ____                               |",
        "| | __ ) _   _  ___      | __ ) _   _  ___                   |",
        "| |  _ \\| | | |/ _ \\     |  _ \\| | | |/ _ \\                  |",
        "| | |_) | |_| |  __/     | |_) | |_| |  __/                  |",
        "| |____/ \\__, |\\___|     |____/ \\__, |\\___|                  |",
        "|        |___/                  |___/                        |",
        "|                                                            |",
        "|                     Kelmar installer                       |",
        "+------------------------------------------------------------+",
    };
    for (const char *line : kBanner)
        qmLog().warn("{}", line);
    qmLog().flush();
    // A prompt still up goes with the window.
    shared().endPrivilegedRun();
    std::function<void()> terminate;
    {
        std::lock_guard lock(shared().mutex_);
        terminate = shared().terminator_;
    }
    if (terminate)
        terminate();
    else
        std::exit(0);
}

void QMApp::qm_systemLog()
{
    auto &app = shared();
    qmLog().info("System Version: {}", app.systemVersion());
    qmLog().info("App Version: {}", appFullVersion());
    qmLog().info("Local Language: {}", app.appLanguage().value_or("(null)"));
}

void QMApp::setTipPresenter(std::function<void(const std::string &, const std::string &)> presenter)
{
    std::lock_guard lock(mutex_);
    tipPresenter_ = std::move(presenter);
}

void QMApp::setTerminator(std::function<void()> terminate)
{
    std::lock_guard lock(mutex_);
    terminator_ = std::move(terminate);
}

} // namespace installer
