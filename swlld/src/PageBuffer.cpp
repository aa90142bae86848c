#include "PageBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace swlld {

namespace {
constexpr uint64_t kHuge = 2ull << 20;
// Below this a plain heap block serves as well.
constexpr uint64_t kMapFrom = 4ull << 20;

uint64_t RoundUp(uint64_t v, uint64_t to) { return (v + to - 1) / to * to; }
} // namespace

PageBuffer::~PageBuffer() { Release(); }

void PageBuffer::Release() {
    if (m_data != nullptr) {
        if (m_mapped != 0)
            munmap(m_data, m_mapped);
        else
            ::operator delete(m_data, std::nothrow);
    }
    m_data = nullptr;
    m_capacity = m_mapped = m_touched = 0;
}

bool PageBuffer::Reserve(uint64_t bytes, bool keep) {
    if (bytes <= m_capacity && m_data != nullptr)
        return true;
    if (bytes == 0)
        bytes = 1;
    uint8_t *data = nullptr;
    uint64_t mapped = 0, capacity = bytes;
    if (bytes >= kMapFrom) {
        // Map one huge page more than needed and trim both ends, so that
        // the buffer starts on a 2 MiB boundary.
        capacity = RoundUp(bytes, kHuge);
        uint64_t span = capacity + kHuge;
        void *p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return false;
        uintptr_t start = reinterpret_cast<uintptr_t>(p);
        uintptr_t aligned = RoundUp(start, kHuge);
        if (aligned > start)
            munmap(p, aligned - start);
        uintptr_t end = aligned + capacity, spanEnd = start + span;
        if (spanEnd > end)
            munmap(reinterpret_cast<void *>(end), spanEnd - end);
        data = reinterpret_cast<uint8_t *>(aligned);
        mapped = capacity;
        madvise(data, capacity, MADV_HUGEPAGE);
    } else {
        data = static_cast<uint8_t *>(::operator new(bytes, std::nothrow));
        if (data == nullptr)
            return false;
    }
    if (keep && m_data != nullptr)
        std::memcpy(data, m_data, std::min(m_capacity, capacity));
    Release();
    m_data = data;
    m_capacity = capacity;
    m_mapped = mapped;
    return true;
}

void PageBuffer::Touch(uint64_t bytes) {
    bytes = std::min(bytes, m_capacity);
    if (m_data == nullptr || bytes <= m_touched)
        return;
    // One write per memory page faults it in (a huge page at a time where
    // the kernel grants them).
    const uint64_t step = uint64_t(sysconf(_SC_PAGESIZE));
    for (uint64_t at = m_touched; at < bytes; at += step)
        m_data[at] = 0;
    m_touched = bytes;
}

} // namespace swlld
