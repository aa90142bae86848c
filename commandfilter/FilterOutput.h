// Lines for CUPS on standard error. Result callbacks write from framework
// threads while the command loop writes from the main thread, so each line
// goes out whole in one write.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace commandtoqm {

class FilterOutput
{
public:
    virtual ~FilterOutput() = default;
    // Writes the text followed by a newline.
    virtual void line(std::string_view text) = 0;
};

// Standard error, one write(2) per line.
class StderrOutput : public FilterOutput
{
public:
    void line(std::string_view text) override;

private:
    std::mutex mutex_;
};

// Keeps the lines (tests).
class CapturedOutput : public FilterOutput
{
public:
    void line(std::string_view text) override;
    std::vector<std::string> lines() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace commandtoqm
