// The tool's command runner: programs are started with argument vectors and
// a time limit (never a shell with a command text), off the UI thread; the
// fixed commands of the pages (the privacy settings, the desktop's printer
// set-up) go through platform/system.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/system/process.h"
#include "platform/system/system.h"

namespace lanyard {

inline constexpr std::chrono::milliseconds kCommandLimit {30000};

// Runs argv (argv[0] an absolute path) and answers its standard output
// (UTF-8) once it has ended or the limit is up. Blocks: not for the UI thread.
std::string executeProgram(const std::vector<std::string> &argv, std::chrono::milliseconds limit = kCommandLimit);

// The system services the fixed commands use (linuxSystem() unless the
// application or a test set another).
std::shared_ptr<platform::system::System> systemServices();
void setSystemServices(std::shared_ptr<platform::system::System> system);

// The fixed commands, run on the global queue; `done` (optional) runs on the
// main queue afterwards, whatever the outcome.
void openAddPrinter(std::function<void()> done = {});
void openPrivacySettings(std::function<void()> done = {});

} // namespace lanyard
