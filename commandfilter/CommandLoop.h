// The filter's command loop: one CUPS command file, one command per line.
#pragma once

#include <string>
#include <vector>

#include "commandfilter/ReportLevels.h"

namespace commandtoqm {

struct FilterRun
{
    int exitStatus = 0;
    // A request whose wait ended may still answer on a framework thread.
    bool answersPending = false;
};

// Runs the filter for its argument vector (program name, job id, user,
// title, copies, options[, command file]): six entries read the commands
// from standard input, seven from the named file; any other count ends
// with 1 at once. Exit status: 1 for a command file that cannot be opened
// or when any command was invalid, 0 otherwise; 0 also when a ReportLevels
// stops before its request (no later command is read).
FilterRun runCommandFilter(const std::vector<std::string> &arguments, const FilterContext &context);

} // namespace commandtoqm
