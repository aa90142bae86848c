// Runs a program directly (no shell) and collects its standard output, for at
// most a given time.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace qmc {

// Starts arguments[0] (an absolute path; no search of PATH) with the other elements
// as its arguments (platform::system::runProgram; its error output is
// dropped) and its standard output on a pipe. Waits until it ends
// or `limit` has passed, then asks it, and what it started, to terminate
// (and kills them when they do not go). Returns what it wrote, read as UTF-8: "" when it wrote
// nothing, could not start, or wrote bytes that are not UTF-8. At most
// 1 MiB is kept.
std::string runProgram(const std::vector<std::string> &arguments, std::chrono::milliseconds limit);

} // namespace qmc
