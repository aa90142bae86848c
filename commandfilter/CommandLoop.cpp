#include "commandfilter/CommandLoop.h"

#include <cerrno>
#include <cstring>
#include <strings.h>

#include <cups/file.h>

namespace commandtoqm {

namespace {

// The command file, closed when done (standard input is left open).
class CommandFile
{
public:
    explicit CommandFile(cups_file_t *file, bool owned)
        : file_(file)
        , owned_(owned)
    {
    }
    ~CommandFile()
    {
        if (file_ != nullptr && owned_)
            cupsFileClose(file_);
    }
    CommandFile(const CommandFile &) = delete;
    CommandFile &operator=(const CommandFile &) = delete;

    bool isOpen() const { return file_ != nullptr; }
    // The first word of the next command line (comments and blank lines
    // skipped by CUPS's configuration-line reader); nullptr at the end.
    const char *next()
    {
        char *value = nullptr;
        return cupsFileGetConf(file_, line_, sizeof line_, &value, &lineNumber_);
    }

private:
    cups_file_t *file_;
    bool owned_;
    char line_[2048] = {};
    int lineNumber_ = 0;
};

} // namespace

FilterRun runCommandFilter(const std::vector<std::string> &arguments, const FilterContext &context)
{
    FilterRun run;
    if (arguments.size() != 6 && arguments.size() != 7) {
        run.exitStatus = 1;
        return run;
    }
    FilterOutput &out = *context.output;
    const bool fromFile = arguments.size() == 7;
    CommandFile commands(fromFile ? cupsFileOpen(arguments[6].c_str(), "r") : cupsFileStdin(), fromFile);
    if (!commands.isOpen()) {
        out.line(std::string("ERROR: Unable to open command file - : ") + std::strerror(errno));
        run.exitStatus = 1;
        return run;
    }

    const char *command = commands.next();
    while (command != nullptr) {
        if (strcasecmp(command, "AutoConfigure") == 0) {
            out.line("WARNING: Unsupport printer command (AutoConfigure).");
        } else if (strcasecmp(command, "PrintSelfTestPage") == 0) {
            out.line("WARNING: Unsupport printer command (PrintSelfTestPage).");
        } else if (strcasecmp(command, "ReportLevels") == 0) {
            switch (reportLevels(context)) {
            case ReportEnd::Stopped:
                run.exitStatus = 0;
                return run;
            case ReportEnd::TimedOut:
                run.answersPending = true;
                break;
            case ReportEnd::Answered:
                break;
            }
        } else {
            out.line(std::string("ERROR: Invalid printer commandtoqm \"") + command + "\".");
            run.exitStatus = 1;
        }
        command = commands.next();
    }
    return run;
}

} // namespace commandtoqm
