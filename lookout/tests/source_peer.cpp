// The monitor's queue source in a process of its own, so that a test can run
// it as another user: it reads commands on standard input, one a line, and
// answers each with one line.
//   register <queue>  -> "ok" or "refused"
//   signals           -> the queues signalled, joined by ","
//   end               -> the source ends (cancelling what it holds): "ended"
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <iostream>
#include <memory>
#include <string>

#include "lookout/CupsQueueSource.h"

int main()
{
    // Standard output carries the answers; the log goes to standard error.
    spdlog::set_default_logger(spdlog::stderr_logger_mt("source-peer"));
    auto source = std::make_shared<lookout::CupsQueueSource>();
    std::cout << "ready" << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        if (line.rfind("register ", 0) == 0) {
            std::cout << (source->registerQueue(line.substr(9)) ? "ok" : "refused") << std::endl;
        } else if (line == "signals") {
            std::string joined;
            for (const auto &name : source->takeSignals())
                joined += (joined.empty() ? "" : ",") + name;
            std::cout << joined << std::endl;
        } else if (line == "end") {
            source.reset();
            std::cout << "ended" << std::endl;
            return 0;
        } else {
            std::cout << "unknown command" << std::endl;
        }
    }
    return 0;
}
