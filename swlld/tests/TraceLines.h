// For the engine's tests: its trace lines while the object lives, counted or
// waited for by their text.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "LLDLog.h"

namespace swlld::test {

class TraceLines {
public:
    TraceLines() {
        SetLLDLogSystemSink([this](const std::string &line) {
            std::lock_guard<std::mutex> g(m_lock);
            m_lines.push_back(line);
            m_changed.notify_all();
        });
    }
    ~TraceLines() { SetLLDLogSystemSink(nullptr); }
    TraceLines(const TraceLines &) = delete;
    TraceLines &operator=(const TraceLines &) = delete;
    // False if no line holding text came within a minute.
    bool WaitFor(const std::string &text) {
        std::unique_lock<std::mutex> g(m_lock);
        return m_changed.wait_for(g, std::chrono::seconds(60), [&] { return CountLocked(text) > 0; });
    }
    int Count(const std::string &text) {
        std::lock_guard<std::mutex> g(m_lock);
        return CountLocked(text);
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_lines;
    }

private:
    int CountLocked(const std::string &text) const {
        int n = 0;
        for (const std::string &l : m_lines)
            n += l.find(text) != std::string::npos;
        return n;
    }
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

} // namespace swlld::test
