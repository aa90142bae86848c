#include "appkit/QMLogSetup.h"

#include "appkit/QMExceptionHandler.h"
#include "appkit/QMLogFormatter.h"

namespace qm {

std::shared_ptr<platform::log::RollingFileSink> startAppLogging(const QMLogOptions &options)
{
    platform::log::RollingOptions ro;
    ro.folder = options.folder.empty() ? platform::log::defaultLogFolder(options.appName) : options.folder;
    ro.baseName = options.baseName.empty() ? options.appName : options.baseName;
    auto file = platform::log::makeRollingFileSink(ro);
    platform::log::setFormatter(*file, QMLogFormatter::hook());

    if (options.osLogger)
        platform::log::addSink(platform::log::makeOsSink(options.appName));
    platform::log::addSink(file);
    platform::log::setLevel(spdlog::level::trace);
    // Errors must be on disk before anything further happens.
    platform::log::facility()->flush_on(spdlog::level::err);

    QMExceptionHandler::setCrashLog(ro.folder, ro.baseName);
    QMExceptionHandler::uncaughtExceptionHandler();
    return file;
}

} // namespace qm
