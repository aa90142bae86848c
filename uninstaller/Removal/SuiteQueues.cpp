#include "uninstaller/Removal/SuiteQueues.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "platform/cups/cups.h"
#include "platform/system/process.h"

namespace uninstaller::removal {

namespace {

constexpr const char *kLpadmin = "/usr/sbin/lpadmin";
constexpr const char *kSuiteFilter = "commandtoqm";
constexpr std::size_t kLongestQueueName = 127;

// One line of a program's complaint for the report.
std::string oneLine(std::string text)
{
    std::replace_if(
        text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }, ' ');
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

} // namespace

bool validQueueName(const std::string &name)
{
    return !name.empty() && name.size() <= kLongestQueueName && std::none_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f || std::strchr("@/#?'\"\\", c) != nullptr;
    });
}

bool usesSuiteDriver(const std::string &ppd)
{
    // *cupsFilter: "type cost program", *cupsFilter2: "src dst cost program".
    std::istringstream lines(ppd);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("*cupsFilter:", 0) != 0 && line.rfind("*cupsFilter2:", 0) != 0)
            continue;
        const auto open = line.find('"'), close = line.rfind('"');
        if (open == std::string::npos || close <= open)
            continue;
        std::istringstream words(line.substr(open + 1, close - open - 1));
        std::string word, program;
        while (words >> word)
            program = word;
        if (program == kSuiteFilter || program.ends_with(std::string("/") + kSuiteFilter))
            return true;
    }
    return false;
}

QueueDeletion deleteSuiteQueue(const std::string &name)
{
    using O = QueueDeletion::Outcome;
    // The PPD as the system's CUPS serves it: none for a queue it does not
    // have (or a driverless one); an error leaves the queue, since it may
    // well be the suite's.
    const auto ppd = platform::cups::queuePpd(name);
    if (!ppd)
        return {O::left, "CUPS cannot say whether it uses this driver: " + oneLine(ppd.error.message)};
    if (!usesSuiteDriver(*ppd))
        return {O::notSuite, "this system's CUPS has no queue of that name using this driver"};
    platform::system::RunOptions options;
    options.limit = std::chrono::seconds(60);
    options.maxOutput = 1u << 16;
    options.newSession = true;
    const auto run = platform::system::runProgram({kLpadmin, "-x", name}, options);
    if (run.succeeded())
        return {O::deleted, {}};
    return {O::left, oneLine(run.err.empty() ? platform::system::describe(run) : run.err)};
}

} // namespace uninstaller::removal
