// The stand-in pkexec (testenv/pkexec_standin.cpp, built as
// <build>/tests/kelmar-pkexec-standin) installed for a test: set-user-ID
// root as pkexec is, with its settings beside it, and the calls it recorded.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testenv/temp_dir.h"

namespace kelmar::testenv {

// Copies the stand-in to `program` (root's, mode 04755) with its settings
// file `program`.conf: answer (grant, dismiss, refuse, no-agent, wait) and
// the log of its calls. False when that cannot be done (not root, no
// stand-in built).
inline bool installPkexecStandIn(const std::string &program, const std::string &answer, const std::string &log)
{
    const char *build = std::getenv("KELMAR_BUILD_DIR");
    if (!build || ::geteuid() != 0)
        return false;
    std::error_code ec;
    std::filesystem::copy_file(std::string(build) + "/tests/kelmar-pkexec-standin", program,
        std::filesystem::copy_options::overwrite_existing, ec);
    if (ec || ::chown(program.c_str(), 0, 0) != 0 || ::chmod(program.c_str(), 04755) != 0)
        return false;
    std::ofstream(program + ".conf") << "log=" << log << "\nanswer=" << answer << "\n";
    return ::chmod((program + ".conf").c_str(), 0644) == 0;
}

// One recorded call: its fields by key; the words from the program on in
// "args", one a line.
using PkexecCall = std::map<std::string, std::string>;
inline std::vector<PkexecCall> pkexecCalls(const std::string &log)
{
    std::vector<PkexecCall> calls;
    std::istringstream lines(readFile(log));
    for (std::string line; std::getline(lines, line);) {
        PkexecCall call;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');) {
            const auto eq = field.find('=');
            const std::string key = field.substr(0, eq), value = eq == std::string::npos ? "" : field.substr(eq + 1);
            if (key == "arg")
                call["args"] += value + "\n";
            else
                call[key] = value;
        }
        calls.push_back(std::move(call));
    }
    return calls;
}

} // namespace kelmar::testenv
