#include "CDataPoolFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "A3Protocol.h"
#include "EnginePaths.h"
#include "LLDLog.h"
#include "ScanLLD.h"

namespace swlld {

namespace {
constexpr uint32_t kInputChunk = 1572864; // 1.5 MiB
constexpr uint32_t kOutputChunk = 1048576; // 1 MiB
constexpr uint32_t kWhiteChunk = 1048576;
std::atomic<uint32_t> g_poolSerial{0};
} // namespace

CDataPoolFile::CDataPoolFile() : m_poolSerial(++g_poolSerial) {}

CDataPoolFile::~CDataPoolFile() { Clear(); }

void CDataPoolFile::SetDataSize(uint64_t size) {
    m_allDataSize = size;
    LLDLog("CDataPoolFile::SetDataSize (%lu)%s\n", static_cast<unsigned long>(size), Tag());
}

void CDataPoolFile::SetScanSource(uint32_t source) {
    m_nScanSource = source == 0 ? 0 : 1;
    LLDLog("CDataPoolFile::SetScanSource (%s)%s\n", source == 0 ? "FB" : "ADF", Tag());
}

void CDataPoolFile::StartJob() {
    Clear();
    // Every job gets names of its own: two jobs (or two scanners) in the
    // same second never share a page file.
    m_poolSerial = ++g_poolSerial;
    m_bScanEnd = 0;
}

void CDataPoolFile::EndJob() {
    m_bScanEnd = 1;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        Changed();
    }
    LLDLog("CDataPoolFile::EndJob (%d) %s\n", 1, Tag());
}

void CDataPoolFile::Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_WriteFile) {
        std::fclose(m_WriteFile);
        m_WriteFile = nullptr;
    }
    if (m_ReadFile) {
        std::fclose(m_ReadFile);
        m_ReadFile = nullptr;
    }
    for (const std::string &name : m_strFileNameVector)
        ::unlink(name.c_str());
    m_strFileNameVector.clear();
    LLDLog("cleanFileInfoList(%s): start\n", Tag());
    m_records.clear();
    LLDLog("cleanFileInfoList(%s): end\n", Tag());
    m_pFileInfoWrite = m_pFileInfoRead = nullptr;
    m_nWriterOffset = m_nReaderOffset = 0;
    m_nCurFileIndexWrite = m_nCurFileIndexRead = 0;
    m_nCurFileBytesIn = m_nCurFileBytesOut = 0;
    m_nFileNumber = 0;
    Changed();
}

void CDataPoolFile::Changed() {
    ++m_generation;
    m_changed.notify_all();
}

uint64_t CDataPoolFile::Generation() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_generation;
}

bool CDataPoolFile::WaitForChange(uint64_t seen, uint32_t ms) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_generation != seen; });
}

void CDataPoolFile::Notify() {
    std::lock_guard<std::mutex> guard(m_lock);
    Changed();
}

std::string CDataPoolFile::NextFileName() {
    std::string dir = UserTempDir();
    time_t now = time(nullptr);
    struct tm lt;
    localtime_r(&now, &lt);
    uint32_t number = ++m_nFileNumber;
    char name[512];
    // The month in the name is counted from 0 (tm_mon as it stands).
    std::snprintf(name, sizeof name, "%s/%sData%04d%02d%02d%02d%02d%02d-%d-%u-%03u.dat", dir.c_str(),
                  m_bToTwain ? "Adj" : "Raw", lt.tm_year + 1900, lt.tm_mon, lt.tm_mday, lt.tm_hour, lt.tm_min,
                  lt.tm_sec, int(getpid()), m_poolSerial, number);
    return name;
}

std::vector<std::string> CDataPoolFile::FileNames() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_strFileNameVector;
}

bool CDataPoolFile::ReadPageFinished() {
    std::lock_guard<std::mutex> guard(m_lock);
    FileInfo *rec = Find(m_nCurFileIndexRead);
    return rec != nullptr && rec->writeFinished;
}

CDataPoolFile::FileInfo *CDataPoolFile::Find(uint64_t index) {
    FileInfo *found = nullptr;
    for (auto &r : m_records)
        if (r->index == static_cast<uint32_t>(index))
            found = r.get();
    return found;
}

bool CDataPoolFile::ResetPool() {
    LLDLog("CDataPoolFile::ResetPool(%s) start\n", Tag());
    std::string name = NextFileName();
    if (m_WriteFile) {
        std::fclose(m_WriteFile);
        m_WriteFile = nullptr;
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_pFileInfoWrite)
            m_pFileInfoWrite->writeFinished = true;
        Changed();
    }
    // Created exclusively and private: the name must be new, and nobody
    // else may read the page.
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    FILE *f = fd >= 0 ? fdopen(fd, "w+b") : nullptr;
    if (f == nullptr && fd >= 0)
        ::close(fd);
    size_t paths;
    if (f != nullptr) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_WriteFile = f;
        m_strFileNameVector.push_back(name);
        LLDLog("CDataPoolFile::ResetPool(%s) m_WriteFile.Open(%s) success\n", Tag(), name.c_str());
        auto rec = std::make_unique<FileInfo>();
        rec->index = static_cast<uint32_t>(m_strFileNameVector.size() - 1);
        m_pFileInfoWrite = rec.get();
        m_records.push_back(std::move(rec));
        paths = m_strFileNameVector.size();
    } else {
        int e = errno;
        LLDLog("CDataPoolFile::ResetPool(%s) m_WriteFile.Open() = false\n", Tag());
        LLDLog("CDataPoolFile::ResetPool(%s) m_WriteFile.Open(erron=%d, reason=%s) false\n", Tag(), e,
               std::strerror(e));
        std::lock_guard<std::mutex> guard(m_lock);
        paths = m_strFileNameVector.size();
    }
    m_nWriterOffset = 0;
    m_nCurFileBytesIn = 0;
    m_nCurFileIndexWrite = paths == 0 ? 0 : paths - 1;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        Changed();
    }
    LLDLog("CDataPoolFile::ResetPool(%s) Receive page(%d) data From MFP start\n", Tag(), int(paths));
    return f != nullptr;
}

void CDataPoolFile::SetImageInfo(const uint8_t info[128]) {
    std::lock_guard<std::mutex> guard(m_lock);
    FileInfo *rec = m_pFileInfoWrite;
    if (rec == nullptr || rec->infoSet)
        return;
    rec->infoSet = true;
    std::memcpy(rec->info, info, 128);
    Changed();
    uint32_t bpl = a3::GetLE32(info + 20), ppl = a3::GetLE32(info + 24), lines = a3::GetLE32(info + 28);
    LLDLog("CDataPoolFile::SetImageInfo(%s): w=%d, h=%d, bpp=%d,res=%d, datatype=%d\n", Tag(), ppl, lines,
           info[2], a3::GetLE16(info + 18), info[0]);
    rec->pageSize = m_allDataSize;
    if (m_bToTwain) {
        // Sizes come from the device's headers: computed in 64 bits and
        // bounded, so an absurd page cannot grow the pool.
        uint64_t image = uint64_t(lines) * uint64_t(bpl);
        if (image > kMaxPageBytes) {
            LLDLog("CDataPoolFile::SetImageInfo(%s): image size %llu refused\n", Tag(),
                   static_cast<unsigned long long>(image));
            return;
        }
        m_ImageSize = image;
        if (m_allDataSize < m_ImageSize) {
            LLDLog("CDataPoolFile::SetImageInfo(%s): m_ImageSize > m_allDataSize, and change the m_allDataSize\n",
                   Tag());
            m_allDataSize = m_ImageSize;
            LLDLog("CDataPoolFile::SetDataSize (%lu)%s\n", static_cast<unsigned long>(m_ImageSize), Tag());
        }
        rec->pageSize = m_ImageSize;
    }
}

uint32_t CDataPoolFile::WriteChunks(const uint8_t *data, uint32_t length, uint32_t chunk) {
    uint32_t done = 0;
    int shortRun = 0;
    while (done < length) {
        uint32_t want = std::min(chunk, length - done);
        std::lock_guard<std::mutex> guard(m_lock);
        if (fseeko(m_WriteFile, static_cast<off_t>(m_nWriterOffset), SEEK_SET) != 0)
            LLDLog("CDataPoolFile::Put(%s)---> seek failed\n", Tag());
        size_t n = std::fwrite(data + done, 1, want, m_WriteFile);
        bool flushed = std::fflush(m_WriteFile) == 0;
        m_nWriterOffset += n;
        m_nCurFileBytesIn += n;
        if (m_pFileInfoWrite)
            m_pFileInfoWrite->cur_write_position += n;
        Changed();
        done += static_cast<uint32_t>(n);
        if (n < want) {
            LLDLog("CDataPoolFile::Put(%s)---> num(%u) < len(%u (nWrite=%u))\n", Tag(), unsigned(n), want, done);
            if (++shortRun >= 3)
                break;
        } else {
            shortRun = 0;
        }
        if (!flushed) {
            LLDLog("CDataPoolFile::Put(%s)---> fflush failed\n", Tag());
            break;
        }
    }
    return done;
}

uint32_t CDataPoolFile::Put(const uint8_t *data, uint32_t length, uint32_t *written) {
    if (m_bToTwain)
        return tw_Put(data, length, written);
    if (written) *written = 0;
    if (m_nCurFileBytesIn >= m_allDataSize) {
        LLDLog("Exception: This page is full: m_nCurFileBytesIn (%d) >= m_allDataSize (%ld) len = %d\n",
               int(m_nCurFileBytesIn), long(m_allDataSize), int(length));
        return 0;
    }
    if (m_WriteFile == nullptr) {
        LLDLog("CDataPoolFile::Put(%s)---> m_WriteFile.m_hFile == NULL\n", Tag());
        return 0;
    }
    if (data == nullptr)
        return 0;
    uint32_t n = WriteChunks(data, length, kInputChunk);
    if (written) *written = n;
    return n;
}

uint32_t CDataPoolFile::tw_Put(const uint8_t *data, uint32_t length, uint32_t *written) {
    uint64_t pageSize;
    uint32_t bpl;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        pageSize = m_pFileInfoWrite ? m_pFileInfoWrite->pageSize : m_allDataSize.load();
        bpl = m_pFileInfoWrite ? a3::GetLE32(m_pFileInfoWrite->info + 20) : 0;
    }
    uint64_t in = m_nCurFileBytesIn;
    uint64_t room = pageSize > in ? pageSize - in : 0;
    if (length > room) {
        LLDLog("CDataPoolFile::tw_Put(): Data will be full,and discard data len=%u\n",
               static_cast<uint32_t>(length - room));
        length = static_cast<uint32_t>(room);
    }
    if (written) *written = 0;
    if (m_nCurFileBytesIn >= m_allDataSize) {
        LLDLog("CDataPoolFile::tw_Put(): Data full\n");
        return 0;
    }
    // Data for a page whose file is already complete (or was never made)
    // has no place to go: it is dropped, not started as a page of its own.
    if (m_WriteFile == nullptr) {
        LLDLog("CDataPoolFile::tw_Put(): no page open, %u bytes dropped\n", length);
        return 0;
    }
    if (data == nullptr || length == 0)
        return 0;
    uint32_t chunk = bpl == 0 ? kOutputChunk : (kOutputChunk / bpl) * bpl;
    if (chunk == 0)
        chunk = kOutputChunk; // a line longer than a chunk
    uint32_t n = WriteChunks(data, length, chunk);
    if (written) *written = n;
    if (m_nCurFileBytesIn >= pageSize || m_nCurFileBytesIn >= m_allDataSize) {
        std::fclose(m_WriteFile);
        m_WriteFile = nullptr;
        LLDLog("Be adjust data--->CDataPoolFile::tw_Put(data end)m_nCurFileBytesIn=%lu, m_allDataSize=%lu "
               "nImageSize=%lu\n",
               static_cast<unsigned long>(m_nCurFileBytesIn), static_cast<unsigned long>(m_allDataSize),
               static_cast<unsigned long>(m_ImageSize));
        LLDLog("Be adjust data--->CDataPoolFile::tw_Put():receive page (%d) data end\n",
               int(m_nCurFileIndexWrite + 1));
    }
    return n;
}

void CDataPoolFile::FillWhite(uint64_t bytes) {
    // One reused buffer of white, so a large page is filled without a
    // page-sized allocation.
    std::unique_ptr<uint8_t[]> white(new (std::nothrow) uint8_t[kWhiteChunk]);
    if (!white)
        return;
    std::memset(white.get(), 0xFF, kWhiteChunk);
    while (bytes > 0) {
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(bytes, kWhiteChunk));
        uint32_t put = Put(white.get(), n);
        if (put == 0)
            break;
        bytes -= put;
    }
}

int CDataPoolFile::EndData() {
    LLDLog("CDataPoolFile::EndData(%s)---->in (%d)  out(%d) m_allDataSize (%ld)\n", Tag(), int(m_nCurFileBytesIn),
           int(m_nCurFileBytesOut), long(m_allDataSize));
    uint64_t pageSize;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        pageSize = m_pFileInfoWrite ? m_pFileInfoWrite->pageSize : m_allDataSize.load();
    }
    if (m_bToTwain && m_nDataType == 0) {
        if (m_bAutoSize == 0 && m_nCurFileBytesIn < pageSize) {
            uint64_t n = pageSize - m_nCurFileBytesIn;
            FillWhite(n);
            LLDLog("CDataPoolFile::EndData(%s):Data is enough,filled white data iLen = %d bytes\n", Tag(), int(n));
        }
        if (pageSize != 0 && m_nCurFileBytesIn < pageSize) {
            uint64_t n = pageSize - m_nCurFileBytesIn;
            FillWhite(n);
            LLDLog("CDataPoolFile::EndData(%s):filled white data iLen = %d bytes\n", Tag(), int(n));
        }
    }
    if (m_WriteFile) {
        std::fclose(m_WriteFile);
        m_WriteFile = nullptr;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_pFileInfoWrite)
        m_pFileInfoWrite->writeFinished = true;
    Changed();
    return 0;
}

int CDataPoolFile::GetImageInfo(uint8_t info[128]) {
    LLDLog("CDataPoolFile::GetImageInfo (%s):m_nCurFileIndexRead=%d\n", Tag(), int(m_nCurFileIndexRead));
    std::lock_guard<std::mutex> guard(m_lock);
    FileInfo *rec = Find(m_nCurFileIndexRead);
    if (rec == nullptr || !rec->infoSet) {
        LLDLog("CDataPoolFile::GetImageInfo (not ready)%s\n", Tag());
        return 1;
    }
    if (rec->infoFetched) {
        LLDLog("CDataPoolFile::GetImageInfo (had read)%s\n", Tag());
        return 2;
    }
    std::memcpy(info, rec->info, 128);
    rec->infoFetched = true;
    LLDLog("CDataPoolFile::GetImageInfo (Success)%s\n", Tag());
    return 0;
}

int CDataPoolFile::GetWhole(uint8_t *buffer, uint32_t size, uint32_t *read, const std::function<bool()> &stop) {
    uint32_t n = 0;
    int g = 0;
    while (n < size) {
        const uint64_t seen = Generation();
        uint32_t part = 0;
        g = Get(buffer + n, int32_t(size - n), &part);
        n += part;
        if (n >= size || g != 0)
            break;
        if (part == 0) {
            if (stop() || ScanEnded())
                break;
            WaitForChange(seen, 200);
        }
    }
    *read = n;
    return g;
}

int CDataPoolFile::WaitForDateLen(uint32_t length) {
    // The waits below end as soon as the writer changes anything since
    // this call began; their length stays the longest a call waits.
    const uint64_t seen = Generation();
    auto infoWaiting = [this](const char *trace) {
        std::lock_guard<std::mutex> guard(m_lock);
        FileInfo *rec = Find(m_nCurFileIndexRead);
        if (rec && rec->infoSet && !rec->infoFetched) {
            LLDLog(trace, Tag());
            return true;
        }
        return false;
    };
    if (infoWaiting("CDataPoolFile::WaitForDateLen (ERROR_IMAGE_INFO)%s\n"))
        return ERROR_IMAGE_INFO;

    uint64_t readIndex = m_nCurFileIndexRead, writeIndex = m_nCurFileIndexWrite;
    if (readIndex < writeIndex)
        return 0;
    if (readIndex > writeIndex) {
        if (m_bScanEnd == 0) {
            WaitForChange(seen, 200);
            return kPoolNothingYet;
        }
        LLDLog("WaitForDateLen(%s): Scan completely!\n", Tag());
        LLDLog("WaitForDateLen(%s): read index %d, write index %d\n", Tag(), int(readIndex), int(writeIndex));
        return ERROR_SCAN_FINISHED;
    }

    auto enough = [this, length] { return m_nCurFileBytesIn >= m_nCurFileBytesOut + uint64_t(length); };
    bool anyFile;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        anyFile = !m_strFileNameVector.empty();
    }
    if (m_nCurFileBytesOut >= m_allDataSize) {
        LLDLog("Exception: File end(EOF) %s\n", Tag());
        if (anyFile)
            return ERROR_DataShort;
        if (m_bScanEnd) {
            LLDLog("CDataPoolFile::WaitForDateLen(%s) m_strFileNameVector.empty and scan end\n", Tag());
            return ERROR_SCAN_FINISHED;
        }
        LLDLog("CDataPoolFile::WaitForDateLen(%s) m_strFileNameVector.empty and in scanning\n", Tag());
        return kPoolNothingYet;
    }
    if (enough())
        return 0;
    WaitForChange(seen, 200);
    if (infoWaiting("CDataPoolFile::WaitForDateLen 2(ERROR_IMAGE_INFO)%s\n"))
        return ERROR_IMAGE_INFO;
    bool haveRecord = false, finished = false;
    uint64_t writePos = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (FileInfo *rec = Find(m_nCurFileIndexRead)) {
            haveRecord = true;
            finished = rec->writeFinished;
            writePos = rec->cur_write_position;
        }
    }
    if (enough())
        return 0;
    if (haveRecord && finished) {
        if (writePos > m_nCurFileBytesOut)
            return 0;
        LLDLog("WaitForDateLen(%s): Scan completely! & Not Data ..\n", Tag());
        if (m_nCurFileBytesIn != m_nCurFileBytesOut)
            return 0;
        LLDLog("WaitForDateLen(%s): in=%d out=%d read=%d write=%d\n", Tag(), int(m_nCurFileBytesIn),
               int(m_nCurFileBytesOut), int(readIndex), int(writeIndex));
        return ERROR_DataShort;
    }
    if (m_bScanEnd == 0)
        return kPoolStillWriting;
    LLDLog("WaitForDateLen(%s): Scan completely! & Not Data 2\n", Tag());
    if (m_nCurFileBytesIn != m_nCurFileBytesOut)
        return 0;
    if (m_nFileNumber != 0 || m_nScanSource != 1)
        return ERROR_DataShort;
    LLDLog("WaitForDateLen(%s): return ERROR_MisPick\n", Tag());
    return ERROR_MisPick;
}

int CDataPoolFile::Get(uint8_t *buffer, int32_t length, uint32_t *read) {
    return GetCommon(buffer, length, read, m_bToTwain != 0);
}

int CDataPoolFile::tw_Get(uint8_t *buffer, int32_t length, uint32_t *read) {
    return GetCommon(buffer, length, read, true);
}

int CDataPoolFile::GetCommon(uint8_t *buffer, int32_t length, uint32_t *read, bool twain) {
    const char *fn = twain ? "tw_Get()" : "Get";
    if (read) *read = 0;
    if (m_ReadFile == nullptr) {
        std::string name;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_strFileNameVector.empty()) {
                LLDLog("CDataPoolFile::%s(%s) m_strFileNameVector.empty\n", fn, Tag());
            } else if (m_nCurFileIndexRead < m_strFileNameVector.size()) {
                name = m_strFileNameVector[m_nCurFileIndexRead];
            } else {
                return 0; // the reader is ahead of the writer: nothing yet
            }
        }
        if (name.empty()) {
            if (twain || m_nCurFileIndexRead != 0)
                return 0;
            if (m_bScanEnd) {
                LLDLog("CDataPoolFile::Get(%s) m_strFileNameVector.empty, and ERROR_SCAN_FINISHED\n", Tag());
                return ERROR_SCAN_FINISHED;
            }
            // An input pool that never received a page gives one empty
            // page, then the job's end.
            SleepMs(100);
            m_bScanEnd = 1;
            Notify();
            return ERROR_PAGE_END;
        }
        m_ReadFile = std::fopen(name.c_str(), "rbe");
        if (m_ReadFile == nullptr) {
            LLDLog("CDataPoolFile::%s(%s) m_ReadFile.Open() = false\n", fn, Tag());
            return 0;
        }
        m_nReaderOffset = 0;
        std::lock_guard<std::mutex> guard(m_lock);
        m_pFileInfoRead = Find(m_nCurFileIndexRead);
        if (twain)
            LLDLog("Be adjust data--->CDataPoolFile::tw_Get(),Send page (%d) data begin\n",
                   int(m_nCurFileIndexRead + 1));
        else
            LLDLog("CDataPoolFile::Get(%s):Send page (%d) data start ...\n", Tag(), int(m_nCurFileIndexRead + 1));
    }

    uint64_t total = 0;
    while (length > 0 && buffer != nullptr && uint64_t(length) > total) {
        uint32_t want = static_cast<uint32_t>(uint64_t(length) - total);
        std::lock_guard<std::mutex> guard(m_lock);
        if (fseeko(m_ReadFile, static_cast<off_t>(m_nReaderOffset), SEEK_SET) != 0)
            LLDLog("CDataPoolFile::%s(%s) seek failed\n", fn, Tag());
        size_t n = std::fread(buffer + total, 1, want, m_ReadFile);
        bool stop = false;
        if (n < want) {
            LLDLog("CDataPoolFile::%s(%s) nRead=%d, nNeedRead=%d\n", fn, Tag(), int(n), int(want));
            if (std::feof(m_ReadFile)) {
                LLDLog("CDataPoolFile::%s(%s) fread end-of-file\n", fn, Tag());
                if (m_pFileInfoRead && m_pFileInfoRead->writeFinished) {
                    LLDLog("CDataPoolFile::%s(%s) write_finished\n", fn, Tag());
                    stop = true;
                }
            } else if (std::ferror(m_ReadFile)) {
                LLDLog("CDataPoolFile::%s(%s) fread occur error\n", fn, Tag());
            }
            std::clearerr(m_ReadFile);
        }
        if (m_pFileInfoRead)
            m_pFileInfoRead->bytesRead += n;
        total += n;
        m_nReaderOffset += n;
        if (stop || n == 0)
            break;
    }
    m_nCurFileBytesOut += total;
    if (read) *read = static_cast<uint32_t>(total);

    bool haveRecord = false, finished = false;
    uint64_t writePos = 0, pageSize = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_pFileInfoRead) {
            haveRecord = true;
            finished = m_pFileInfoRead->writeFinished;
            writePos = m_pFileInfoRead->cur_write_position;
            pageSize = m_pFileInfoRead->pageSize;
        }
    }
    bool complete = m_nCurFileBytesOut >= m_allDataSize || (finished && m_nCurFileBytesOut >= writePos) ||
                    (twain && haveRecord && pageSize != 0 && m_nCurFileBytesOut >= pageSize);
    if (!complete)
        return 0;

    std::string name;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::fclose(m_ReadFile);
        m_ReadFile = nullptr;
        m_pFileInfoRead = nullptr;
        if (m_nCurFileIndexRead < m_strFileNameVector.size())
            name = m_strFileNameVector[m_nCurFileIndexRead];
    }
    if (!name.empty())
        ::unlink(name.c_str());
    uint64_t page = m_nCurFileIndexRead;
    m_nCurFileIndexRead = page + 1;
    m_nCurFileBytesOut = 0;
    if (!twain)
        m_nReaderOffset = 0;
    if (m_nScanSource == 0) {
        LLDLog("CDataPoolFile::%s(%s):set scan completely\n", fn, Tag());
        m_bScanEnd = 1;
    }
    Notify();
    LLDLog("CDataPoolFile::%s(%s):Send page (%d) data completely\n", fn, Tag(), int(page + 1));
    return ERROR_PAGE_END;
}

int CDataPoolFile::Rotate_180(int height, int width, int depth, uint8_t *buffer) {
    LLDLog("CDataPoolFile::Rotate_180(): start with height=%d, width=%d, depth=%d\n", height, width, depth);
    if (buffer == nullptr) {
        LLDLog("CDataPoolFile::Rotate_180(): buf is NULL\n");
        return ERROR_NULL_Point;
    }
    if (height <= 0 || width <= 0 || depth <= 0)
        return 0;
    uint64_t n = uint64_t(depth) * uint64_t(width) * uint64_t(height);
    if (n > 1) {
        if (depth == 3) {
            uint64_t pixels = n / 3;
            for (uint64_t i = 0, j = pixels - 1; i < j; ++i, --j)
                for (int k = 0; k < 3; ++k)
                    std::swap(buffer[i * 3 + k], buffer[j * 3 + k]);
        } else {
            std::reverse(buffer, buffer + n);
        }
    }
    LLDLog("CDataPoolFile::Rotate_180(): completely\n");
    return 0;
}

} // namespace swlld
