// The ReportLevels command: the queue's model from its PPD, the model's
// product.cfg entry, one dynamic status request to the printer over USB or
// the network, and the toner levels written as CUPS marker attributes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "commandfilter/FilterOutput.h"
#include "commandfilter/FilterSettings.h"
#include "commandfilter/PrinterRequests.h"

namespace commandtoqm {

// What the filter takes from its surroundings. The program fills it from
// the process (environment, libcups, the framework, one-second sleep);
// tests fill it with their own.
struct FilterContext
{
    // A variable of the environment (PPD, APPLE_LANGUAGE, LANG).
    std::function<std::optional<std::string>(const char *name)> environment;
    // CUPS's backend device URI for the argument vector; nullopt for none.
    std::function<std::optional<std::string>()> deviceURI;
    // The pause before each report (one second).
    std::function<void()> pause;
    // The longest wait for the printer's answer.
    std::chrono::milliseconds answerWait {10000};
    FilterPaths paths;
    std::shared_ptr<const platform::Settings> settings;
    std::shared_ptr<PrinterRequests> requests;
    std::shared_ptr<FilterOutput> output;
    // The first argument, for the device URI failure line.
    std::string argv0;
};

enum class ReportEnd {
    Answered, // the result callback signalled within the wait
    TimedOut, // no answer within the wait; the request may still answer later
    Stopped, // an error before any printer request was started
};

ReportEnd reportLevels(const FilterContext &context);

} // namespace commandtoqm
