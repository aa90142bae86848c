#include "PagePipeline.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "LLDLog.h"
#include "ScanLLD.h"

namespace swlld {

namespace {
uint32_t LE32(const uint8_t *p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
} // namespace

void PagePipeline::StartJob() {
    std::lock_guard<std::mutex> guard(m_lock);
    for (Slot &s : m_slots) {
        s.state = SlotState::Free;
        s.bytes = s.sent = s.lineBytes = 0;
        s.infoSent = false;
    }
    m_published = m_read = 0;
    m_ended = m_endDelivered = false;
    m_changed.notify_all();
}

bool PagePipeline::Prepare(uint64_t bytes) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (Slot &s : m_slots) {
        if (s.state != SlotState::Free)
            continue;
        if (!s.memory.Reserve(bytes))
            return false;
        s.memory.Touch(bytes);
    }
    return true;
}

void PagePipeline::Release() {
    std::lock_guard<std::mutex> guard(m_lock);
    for (Slot &s : m_slots) {
        s.memory.Release();
        s.state = SlotState::Free;
    }
}

bool PagePipeline::Stopped() const { return m_status.Get() == ERROR_Abortscanjob; }

uint8_t *PagePipeline::Acquire(uint64_t bytes, int *slot) {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        if (Stopped())
            return nullptr;
        for (int i = 0; i < kSlots; ++i) {
            Slot &s = m_slots[i];
            if (s.state != SlotState::Free)
                continue;
            if (!s.memory.Reserve(bytes)) {
                lock.unlock();
                LLDLog("PagePipeline::Acquire: no memory for a page of %llu bytes\n",
                       static_cast<unsigned long long>(bytes));
                m_status.Store(ERROR_NoEnoughMemory);
                return nullptr;
            }
            s.state = SlotState::Filling;
            *slot = i;
            return s.memory.data();
        }
        // Both slots hold pages the caller has not read yet. The wait is
        // bounded so that a status stored without a wake is seen too.
        m_changed.wait_for(lock, std::chrono::milliseconds(100));
    }
}

void PagePipeline::Publish(int slot, const uint8_t info[kInfoSize], uint64_t bytes) {
    std::lock_guard<std::mutex> guard(m_lock);
    Slot &s = m_slots[slot];
    std::memcpy(s.info, info, kInfoSize);
    s.bytes = bytes;
    s.sent = 0;
    s.lineBytes = LE32(info + 20);
    s.infoSent = false;
    s.order = m_published++;
    s.state = SlotState::Ready;
    m_changed.notify_all();
}

void PagePipeline::Abandon(int slot) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_slots[slot].state = SlotState::Free;
    m_changed.notify_all();
}

void PagePipeline::EndJob() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_ended = true;
    m_changed.notify_all();
}

void PagePipeline::Wake() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_changed.notify_all();
}

int PagePipeline::PagesPublished() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_published;
}

int PagePipeline::PagesRead() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_read;
}

bool PagePipeline::EndDelivered() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_endDelivered;
}

bool PagePipeline::Ended() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_ended;
}

void PagePipeline::WaitChange(uint32_t ms) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait_for(lock, std::chrono::milliseconds(ms));
}

bool PagePipeline::WaitPagesRead(int pages, uint32_t ms) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms),
                              [&] { return m_read >= pages || Stopped(); }) &&
           m_read >= pages;
}

PagePipeline::Slot *PagePipeline::Next() {
    for (Slot &s : m_slots)
        if (s.state == SlotState::Ready && s.order == m_read)
            return &s;
    return nullptr;
}

int PagePipeline::Read(uint8_t *buffer, uint32_t size, uint32_t *count, uint32_t waitMs) {
    *count = 0;
    std::unique_lock<std::mutex> lock(m_lock);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const int e = m_status.Get();
        // A cancel ends the reads at once; any other error comes after the
        // pages finished before it, once the writer has ended.
        if (e == ERROR_Abortscanjob)
            return e;
        if (Slot *s = Next()) {
            if (!s->infoSent) {
                if (buffer == nullptr || size < kInfoSize) {
                    LLDLog("CTScanner_A3::ReadScanData  : buffer of read data is no enough. count(%d)<imageInfoSize(%d)\n",
                           int(size), int(kInfoSize));
                    return ERROR_NoEnoughMemory;
                }
                std::memcpy(buffer, s->info, kInfoSize);
                s->infoSent = true;
                *count = kInfoSize;
                return ERROR_IMAGE_INFO;
            }
            if (buffer == nullptr)
                return ERROR_NULL_Point;
            uint64_t want = std::min<uint64_t>(size, s->bytes - s->sent);
            // Whole lines only, unless the buffer holds less than one.
            if (s->lineBytes != 0 && want > s->lineBytes && want < s->bytes - s->sent)
                want -= want % s->lineBytes;
            std::memcpy(buffer, s->memory.data() + s->sent, want);
            s->sent += want;
            *count = uint32_t(want);
            if (s->sent < s->bytes)
                return 0;
            s->state = SlotState::Free;
            ++m_read;
            m_changed.notify_all();
            return ERROR_PAGE_END;
        }
        if (m_ended) {
            if (e != 0)
                return e; // in place of the job's end
            m_endDelivered = true;
            m_changed.notify_all();
            return ERROR_SCAN_FINISHED;
        }
        if (m_changed.wait_until(lock, until) == std::cv_status::timeout && Next() == nullptr && !m_ended &&
            m_status.Get() != ERROR_Abortscanjob)
            return ERROR_NoDataYet;
    }
}

} // namespace swlld
