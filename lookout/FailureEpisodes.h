// A failure that lasts (cupsd down for minutes, a queue that cannot be
// subscribed) is logged once when it starts and once when it ends, not at
// every poll of the watch. Each kind of failure has a key of its own.
#pragma once

#include <mutex>
#include <set>
#include <string>

namespace lookout {

class FailureEpisodes
{
public:
    // True when `key` was not failing: the caller logs the start.
    bool failed(const std::string &key)
    {
        std::lock_guard lock(mutex_);
        return failing_.insert(key).second;
    }
    // True when `key` was failing: the caller logs the end.
    bool succeeded(const std::string &key)
    {
        std::lock_guard lock(mutex_);
        return failing_.erase(key) > 0;
    }

private:
    std::mutex mutex_;
    std::set<std::string> failing_;
};

} // namespace lookout
