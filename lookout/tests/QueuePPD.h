// A queue of the suite for tests: the PPD from resources/ppd with the model's
// make-and-model, without the command filter (the tests print raw jobs).
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace lookout::test {

inline std::string queuePPD(const std::string &model)
{
    std::ifstream in(KELMAR_QUEUE_PPD);
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str(), out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("*cupsFilter2") || line.starts_with("*cupsCommands"))
            continue;
        for (std::size_t at; (at = line.find("@MODEL@")) != std::string::npos;)
            line.replace(at, 7, model);
        for (std::size_t at; (at = line.find("@DEVICE_ID@")) != std::string::npos;)
            line.replace(at, 11, "MFG:Kelmar;MDL:" + model + ";");
        out += line + "\n";
    }
    return out;
}

} // namespace lookout::test
