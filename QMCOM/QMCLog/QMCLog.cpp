#include "QMCOM/QMCLog/QMCLog.h"

#include <mutex>
#include <vector>

namespace qmc::log {

namespace {

// The sinks are never changed on a logger in use: each change makes a new
// logger, and writers keep the one they took until their line is out.
std::mutex gMutex;
std::shared_ptr<spdlog::logger> gLogger;

std::shared_ptr<spdlog::logger> makeLogger(std::vector<spdlog::sink_ptr> sinks)
{
    auto made = std::make_shared<spdlog::logger>("QMCOM", sinks.begin(), sinks.end());
    auto lowest = spdlog::level::off;
    for (const auto &sink : sinks)
        lowest = std::min(lowest, sink->level());
    made->set_level(lowest);
    made->flush_on(spdlog::level::trace);
    return made;
}

} // namespace

std::shared_ptr<spdlog::logger> logger()
{
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gLogger)
        gLogger = makeLogger({});
    return gLogger;
}

void removeAllLoggers()
{
    std::shared_ptr<spdlog::logger> old;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        old = std::move(gLogger);
        gLogger = makeLogger({});
    }
    if (old)
        old->flush();
}

void addLogger(std::shared_ptr<spdlog::sinks::sink> sink, platform::log::Level level)
{
    sink->set_level(level);
    std::lock_guard<std::mutex> lock(gMutex);
    std::vector<spdlog::sink_ptr> sinks;
    if (gLogger)
        sinks = gLogger->sinks();
    sinks.push_back(std::move(sink));
    gLogger = makeLogger(std::move(sinks));
}

void flush() { logger()->flush(); }

platform::log::Level levelFromMask(uint64_t mask)
{
    switch (mask) {
    case 1:
        return spdlog::level::err;
    case 3:
        return spdlog::level::warn;
    case 7:
        return spdlog::level::info;
    case 15:
        return spdlog::level::debug;
    case 255:
        return spdlog::level::trace;
    default:
        return spdlog::level::off;
    }
}

} // namespace qmc::log
