// PageHandOff: one page at a time between the two stages of a job's data
// adjustment. The decoding stage fills the image buffer with a page and
// hands it over; the adjusting stage takes it, copies it out (into a page
// slot) and frees the buffer for the next page. So page n+1 is decoded
// while page n is adjusted, with one image buffer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "JobStatus.h"
#include "ScanLLD.h"

namespace swlld {

// A page lying in the image buffer.
struct DecodedPage {
    uint32_t width = 0, height = 0, depth = 0;
    uint64_t bytes = 0;
    int side = 0;                    // side code of the page
    int outWidth = 0, outLength = 0; // the window the page is fitted to
};

class PageHandOff {
public:
    explicit PageHandOff(JobStatus &status) : m_status(status) {}

    // Decoding side: waits until the image buffer is free; false when the
    // job was cancelled.
    bool WaitImageFree() {
        std::unique_lock<std::mutex> lock(m_lock);
        while (m_busy) {
            if (m_status.Get() == ERROR_Abortscanjob)
                return false;
            m_changed.wait_for(lock, std::chrono::milliseconds(100));
        }
        return m_status.Get() != ERROR_Abortscanjob;
    }
    // The page in the image buffer is whole.
    void Hand(const DecodedPage &page) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_page = page;
        m_busy = m_pending = true;
        m_changed.notify_all();
    }
    // No page follows.
    void Finish() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_finished = true;
        m_changed.notify_all();
    }

    // Adjusting side: the next page; false when no page follows.
    bool Take(DecodedPage *page) {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            if (m_pending) {
                *page = m_page;
                m_pending = false;
                return true;
            }
            if (m_finished)
                return false;
            m_changed.wait_for(lock, std::chrono::milliseconds(100));
        }
    }
    // The page is out of the image buffer.
    void ImageFree() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_busy = false;
        m_changed.notify_all();
    }

private:
    JobStatus &m_status;
    std::mutex m_lock;
    std::condition_variable m_changed;
    DecodedPage m_page;
    bool m_busy = false, m_pending = false, m_finished = false;
};

} // namespace swlld
