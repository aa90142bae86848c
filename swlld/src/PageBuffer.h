// PageBuffer: one page-sized block of memory that lives as long as its
// owner (an open scanner), not per page or per job. Large buffers are
// mapped 2 MiB-aligned and advised for transparent huge pages, and can be
// touched ahead of use: first-touching 26 MB of fresh memory costs a page
// of scanning time on a virtual machine, a reused or huge-page buffer a
// few milliseconds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace swlld {

class PageBuffer {
public:
    PageBuffer() = default;
    ~PageBuffer();
    PageBuffer(const PageBuffer &) = delete;
    PageBuffer &operator=(const PageBuffer &) = delete;

    // Makes room for at least bytes. The contents are kept up to the old
    // size only when keep is set. False (and the old buffer untouched) when
    // the memory cannot be had.
    bool Reserve(uint64_t bytes, bool keep = false);
    // Writes every memory page of the first bytes once, so that later
    // writes find them mapped.
    void Touch(uint64_t bytes);
    // Gives the memory back.
    void Release();

    uint8_t *data() const { return m_data; }
    uint64_t capacity() const { return m_capacity; }

private:
    uint8_t *m_data = nullptr;
    uint64_t m_capacity = 0; // usable bytes
    uint64_t m_mapped = 0;   // bytes of the mapping (0: heap block)
    uint64_t m_touched = 0;
};

} // namespace swlld
