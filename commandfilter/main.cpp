// commandtoqm: CUPS command filter of the Kelmar printer queues. CUPS runs
// it with a command file; it answers ReportLevels with the printer's toner
// levels as marker attributes on standard error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <unistd.h>

#include <cups/backend.h>

#include "commandfilter/CommandLoop.h"
#include "platform/paths/paths.h"

using namespace commandtoqm;

int main(int argc, char *argv[])
{
    auto output = std::make_shared<StderrOutput>();
    FilterContext context;
    context.environment = [](const char *name) -> std::optional<std::string> {
        const char *value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    context.deviceURI = [argv]() -> std::optional<std::string> {
        // A "dnssd://" URI is taken as it stands: the printer is reached by
        // the host name its service name gives, even where CUPS cannot
        // resolve the service (cupsBackendDeviceURI then gives nothing).
        const char *device = std::getenv("DEVICE_URI");
        if (device && std::string_view(device).rfind("dnssd://", 0) == 0)
            return std::string(device);
        const char *uri = cupsBackendDeviceURI(argv);
        return uri ? std::optional<std::string>(uri) : std::nullopt;
    };
    context.pause = [] { std::this_thread::sleep_for(std::chrono::seconds(1)); };
    context.settings = std::make_shared<const platform::Settings>(platform::Settings::instance());
    context.requests = std::make_shared<FrameworkRequests>();
    context.output = output;
    context.argv0 = argc > 0 && argv[0] ? argv[0] : "";
    try {
        context.paths = resolvedFilterPaths();
    } catch (const platform::PathError &e) {
        output->line(std::string("ERROR: ") + e.what());
        return 1;
    }

    const FilterRun run = runCommandFilter(std::vector<std::string>(argv, argv + argc), context);
    if (run.answersPending) {
        // A request that outlived its wait is still running on a framework
        // thread: leave without tearing down what it uses.
        std::fflush(nullptr);
        _exit(run.exitStatus);
    }
    return run.exitStatus;
}
