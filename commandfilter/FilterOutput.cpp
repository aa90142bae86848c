#include "commandfilter/FilterOutput.h"

#include <cerrno>
#include <unistd.h>

namespace commandtoqm {

void StderrOutput::line(std::string_view text)
{
    std::string whole(text);
    whole += '\n';
    std::lock_guard<std::mutex> lock(mutex_);
    size_t done = 0;
    while (done < whole.size()) {
        const ssize_t n = ::write(STDERR_FILENO, whole.data() + done, whole.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // CUPS went away: nobody is left to read the line
        done += static_cast<size_t>(n);
    }
}

void CapturedOutput::line(std::string_view text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(text);
}

std::vector<std::string> CapturedOutput::lines() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

} // namespace commandtoqm
