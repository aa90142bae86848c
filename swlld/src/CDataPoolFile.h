// CDataPoolFile: the file-backed page buffer between the writing and the
// reading thread of a scan job. Each page is a file of its own in the user's
// private temporary folder, deleted as soon as the reader has read it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace swlld {

// Results of WaitForDateLen besides the engine statuses.
constexpr int kPoolNothingYet = 258;
constexpr int kPoolStillWriting = 30;

class CDataPoolFile {
public:
    CDataPoolFile();
    ~CDataPoolFile();
    CDataPoolFile(const CDataPoolFile &) = delete;
    CDataPoolFile &operator=(const CDataPoolFile &) = delete;

    // Set-up.
    void SetToTwain(uint32_t value) { m_bToTwain = value; }
    void SetDataSize(uint64_t size);
    void SetAutoSize(uint32_t flag) { m_bAutoSize = flag; }
    void SetScanSource(uint32_t source);
    void SetDataType(uint32_t type) { m_nDataType = type; }
    void StartJob();
    void EndJob();

    // Writer.
    // Begins a new page file; false when it cannot be created (the page
    // then takes no data).
    bool ResetPool();
    void SetImageInfo(const uint8_t info[128]);
    uint32_t Put(const uint8_t *data, uint32_t length, uint32_t *written = nullptr);
    int EndData();

    // Reader.
    int WaitForDateLen(uint32_t length);
    int GetImageInfo(uint8_t info[128]);
    int Get(uint8_t *buffer, int32_t length, uint32_t *read = nullptr);
    // Reads the next size bytes of the page, waiting while the writer has
    // not put them yet, until they are in, the page ends (ERROR_PAGE_END),
    // the job's data end or stop() says the job stops. *read: bytes read.
    // Returns the last answer of Get.
    int GetWhole(uint8_t *buffer, uint32_t size, uint32_t *read, const std::function<bool()> &stop);

    // Change counter: bumped (and waiters woken) whenever data, a page, the
    // image information or the job's end arrives, or a page is read out.
    uint64_t Generation();
    // Waits until the counter differs from `seen` or `ms` have passed;
    // true when something changed.
    bool WaitForChange(uint64_t seen, uint32_t ms);
    // Wakes the waiters without a change of data (a cancel, say).
    void Notify();

    static int Rotate_180(int height, int width, int depth, uint8_t *buffer);

    // Inspection for tests and traces.
    std::vector<std::string> FileNames();
    bool ScanEnded() const { return m_bScanEnd != 0; }
    // True when the page being read was ended by its writer (EndData).
    bool ReadPageFinished();
    uint64_t DataSize() const { return m_allDataSize; }

    // Largest page the pool accepts from image information (bytes).
    static constexpr uint64_t kMaxPageBytes = 4ull * 1024 * 1024 * 1024;

private:
    struct FileInfo {
        uint32_t index = 0;
        uint64_t bytesRead = 0;
        uint64_t cur_write_position = 0;
        bool writeFinished = false;
        bool infoSet = false;
        bool infoFetched = false;
        uint64_t pageSize = 0;
        uint8_t info[128] = {};
    };

    const char *Tag() const { return m_bToTwain ? "" : "MFP"; }
    std::string NextFileName();
    FileInfo *Find(uint64_t index); // under m_lock
    void Clear();
    uint32_t WriteChunks(const uint8_t *data, uint32_t length, uint32_t chunk);
    uint32_t tw_Put(const uint8_t *data, uint32_t length, uint32_t *written);
    int tw_Get(uint8_t *buffer, int32_t length, uint32_t *read);
    int GetCommon(uint8_t *buffer, int32_t length, uint32_t *read, bool twain);
    void FillWhite(uint64_t bytes);
    void Changed(); // under m_lock

    std::atomic<uint64_t> m_allDataSize{0};
    uint64_t m_ImageSize = 0;
    std::atomic<uint32_t> m_bToTwain{0};
    std::atomic<uint32_t> m_bScanEnd{0};
    std::atomic<uint32_t> m_nDataType{0};
    std::atomic<uint32_t> m_nScanSource{1};
    std::atomic<uint32_t> m_bAutoSize{0};
    std::vector<std::string> m_strFileNameVector;
    std::vector<std::unique_ptr<FileInfo>> m_records;
    FileInfo *m_pFileInfoWrite = nullptr;
    FileInfo *m_pFileInfoRead = nullptr;
    FILE *m_WriteFile = nullptr;
    FILE *m_ReadFile = nullptr;
    uint64_t m_nWriterOffset = 0;
    uint64_t m_nReaderOffset = 0;
    std::atomic<uint64_t> m_nCurFileIndexWrite{0};
    std::atomic<uint64_t> m_nCurFileIndexRead{0};
    std::atomic<uint64_t> m_nCurFileBytesIn{0};
    std::atomic<uint64_t> m_nCurFileBytesOut{0};
    std::atomic<uint32_t> m_nFileNumber{0};
    uint32_t m_poolSerial = 0;
    std::mutex m_lock;
    std::condition_variable m_changed;
    uint64_t m_generation = 0; // under m_lock
};

} // namespace swlld
