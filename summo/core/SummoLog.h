// Summo's log lines: to standard error with the time, and to the system
// log at notice level. The scanner manager's lines are passed on the same
// way (installSummoLog).
#pragma once

namespace summo {

void summoLog(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Sends the scanner manager's lines to Summo's log as well.
void installSummoLog();

} // namespace summo
