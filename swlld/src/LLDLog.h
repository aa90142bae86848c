// Engine trace writer and time helpers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace swlld {

// Writes one trace line: to the trace file when one is set, else to the
// system log at notice level. Safe from any thread.
void LLDLog(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Sets the trace level (0 off) and the trace file; see lld_set_lldlog_lever.
// A path of 1024 characters or more is refused (the previous one stays).
void SetLLDLog(int32_t level, const char *path);

// Blocks the calling thread for ms milliseconds.
void SleepMs(uint32_t ms);

// Milliseconds of a monotonic clock, modulo 2^32. Compare readings with
// TickElapsed, which is safe across the wrap.
uint32_t GetTickMs();
inline uint32_t TickElapsed(uint32_t since, uint32_t now) { return now - since; }

// First place of needle in haystack, ASCII case ignored; nullptr if none.
const char *StrStrNoCase(const char *haystack, const char *needle);

// Test hook: receives the lines that would go to the system log.
void SetLLDLogSystemSink(std::function<void(const std::string &)> sink);

} // namespace swlld
