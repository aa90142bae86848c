// A Privilege for tests: records each argument vector and either runs it
// as the calling user or answers with a scripted result.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "platform/privilege/privilege.h"
#include "platform/system/process.h"

namespace platform::privilege::testing {

class FakePrivilege final : public Privilege
{
public:
    // Answer every later call with this result instead of running the program.
    void setAnswer(std::optional<AdminResult> answer)
    {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }
    std::vector<std::vector<std::string>> calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    AdminResult runAsAdministrator(
        const std::vector<std::string> &argv, std::shared_ptr<system::RunStop> stop = nullptr) override
    {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(argv);
            if (answer_)
                return *answer_;
        }
        system::RunOptions options;
        options.stop = std::move(stop);
        system::RunResult run = system::runProgram(argv, options);
        if (run.stopped && run.signal != 0)
            return {false, kUserCancelled, "the prompt was ended", {}};
        AdminResult result;
        result.ok = run.succeeded();
        result.errorNumber = result.ok ? 0 : (run.status > 0 ? run.status : -1);
        result.message = run.err;
        result.output = run.out;
        return result;
    }

private:
    mutable std::mutex mutex_;
    std::optional<AdminResult> answer_;
    std::vector<std::vector<std::string>> calls_;
};

} // namespace platform::privilege::testing
