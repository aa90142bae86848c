// TestPoints: named points of a scanner's threads where a test may hold a
// thread, so that events that race in a job (the caller's cancel, the
// device's abort, the reader's reads) happen in an order the test chooses.
// Without a hook nothing happens. The hook is set before the job starts and
// is called on the scanner's threads.
#pragma once

#include <functional>
#include <utility>

namespace swlld {

class TestPoints {
public:
    void Set(std::function<void(const char *)> hook) { m_hook = std::move(hook); }
    void operator()(const char *name) const {
        if (m_hook)
            m_hook(name);
    }

private:
    std::function<void(const char *)> m_hook;
};

} // namespace swlld
