// Private: a few worker threads, started on first use and kept for the life of
// the process, that split a page's bands of rows with the calling thread.
#pragma once

#include <cstdint>

namespace effects::detail {

// Calls fn(ctx, i) for every i in [0, count), spread over the calling thread and
// the workers; returns when all calls have returned. fn must not throw. While
// another loop holds the workers, the caller runs its own loop alone.
void parallelFor(uint64_t count, void (*fn)(void *ctx, uint64_t index), void *ctx);

// Threads that share a loop, the caller included: 1 to 4, by default as many as
// the processor has cores, at most 4. Tests set it to compare splits.
unsigned bandThreads();
void setBandThreads(unsigned threads);

} // namespace effects::detail
