#include "lanyard/Manager/QMCommandRunner.h"

#include <mutex>

#include "lanyard/Manager/QMLog.h"
#include "platform/dispatch/dispatch.h"
#include "platform/system/system.h"

namespace lanyard {

std::string executeProgram(const std::vector<std::string> &argv, std::chrono::milliseconds limit)
{
    platform::system::RunOptions options;
    options.limit = limit;
    auto result = platform::system::runProgram(argv, options);
    if (!result.succeeded())
        qmLog().warn("{}: {}", argv.empty() ? std::string() : argv[0], platform::system::describe(result));
    return result.out;
}

namespace {

std::mutex systemMutex;
std::shared_ptr<platform::system::System> systemOverride;

} // namespace

std::shared_ptr<platform::system::System> systemServices()
{
    std::lock_guard lock(systemMutex);
    return systemOverride ? systemOverride : platform::system::linuxSystem();
}

void setSystemServices(std::shared_ptr<platform::system::System> system)
{
    std::lock_guard lock(systemMutex);
    systemOverride = std::move(system);
}

namespace {

void runFixed(const char *what, std::function<platform::system::Outcome(platform::system::System &)> command,
    std::function<void()> done)
{
    platform::dispatch::globalQueue().async([what, command = std::move(command), done = std::move(done)] {
        auto outcome = command(*systemServices());
        if (outcome.ok)
            qmLog().info("{}: {}", what, outcome.message);
        else
            qmLog().warn("{}: {}", what, outcome.message);
        if (done)
            platform::dispatch::mainQueue().async(done);
    });
}

} // namespace

void openAddPrinter(std::function<void()> done)
{
    runFixed(
        "open add printer",
        [](platform::system::System &s) { return s.openHelper(platform::system::HelperApp::AddPrinter); },
        std::move(done));
}

void openPrivacySettings(std::function<void()> done)
{
    runFixed(
        "open privacy settings",
        [](platform::system::System &s) { return s.openSettings(platform::system::SettingsPane::Privacy); },
        std::move(done));
}

} // namespace lanyard
