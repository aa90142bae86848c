// PagePipeline: finished pages of a scan job on their way from the job's
// adjustment thread to the caller's reads, in memory. Two page slots: the
// caller reads one page while the next is adjusted into the other. Any
// scanner class's job can use it: its adjustment fills slots, its
// ReadScanData is Read().
//
// The job's sticky status (JobStatus) decides how the reads end: a cancel
// (16) ends them at once; any other error first lets the caller read every
// page that was finished before it (until the writer ends), then takes the
// place of the job's end. A page is handed out only once it is whole.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "JobStatus.h"
#include "PageBuffer.h"

namespace swlld {

class PagePipeline {
public:
    static constexpr int kSlots = 2;
    static constexpr uint32_t kInfoSize = 128;

    explicit PagePipeline(JobStatus &status) : m_status(status) {}
    PagePipeline(const PagePipeline &) = delete;
    PagePipeline &operator=(const PagePipeline &) = delete;

    // Empties the slots and forgets the last job's end (buffers stay).
    void StartJob();
    // Makes both slots hold pages of bytes, touched in advance; false
    // without memory.
    bool Prepare(uint64_t bytes);
    // Gives the buffers back (the scanner is closed).
    void Release();

    // Writer (the adjustment thread). Waits for a free slot of at least
    // bytes; returns its memory and index, or nullptr when the job was
    // cancelled or the memory cannot be had (14 is stored). The writer
    // calls EndJob whatever happened, and only then does the reader see an
    // error.
    uint8_t *Acquire(uint64_t bytes, int *slot);
    // The page in slot is whole: info is its 128-byte page header; bytes
    // are delivered in lines of the header's bytes per line.
    void Publish(int slot, const uint8_t info[kInfoSize], uint64_t bytes);
    // The slot goes back unused (the page failed).
    void Abandon(int slot);
    // No page follows.
    void EndJob();

    // Reader (the caller's thread). Results: 243 with the page header in
    // buffer (count 128; 14 when size is under 128), 0 with page data, 241
    // with the page's last data, 242 the job's end, 255 when nothing came
    // within waitMs, or the job's error.
    int Read(uint8_t *buffer, uint32_t size, uint32_t *count, uint32_t waitMs);

    // Pages published and pages read to their end in this job.
    int PagesPublished() const;
    int PagesRead() const;
    // True once the reader was told the job's end (242).
    bool EndDelivered() const;
    // True once the writer said no page follows.
    bool Ended() const;
    // Waits at most ms for any change (a page, a read, the end, a wake).
    void WaitChange(uint32_t ms);
    // Waits until the reader has read every published page, the job
    // stopped or ms passed; true when every page was read.
    bool WaitPagesRead(int pages, uint32_t ms);

    // Wakes every waiter (a stored error, a cancel).
    void Wake();

private:
    enum class SlotState { Free, Filling, Ready };
    struct Slot {
        PageBuffer memory;
        SlotState state = SlotState::Free;
        uint8_t info[kInfoSize] = {};
        uint64_t bytes = 0, sent = 0, lineBytes = 0;
        bool infoSent = false;
        int order = 0; // page number in the job
    };

    Slot *Next(); // under m_lock: the ready page to read next, or null
    bool Stopped() const;

    JobStatus &m_status;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    Slot m_slots[kSlots];
    int m_published = 0, m_read = 0;
    bool m_ended = false, m_endDelivered = false;
};

} // namespace swlld
