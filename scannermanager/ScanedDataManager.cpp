#include "scannermanager/ScanedDataManager.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

#include "platform/paths/paths.h"
#include "scannermanager/ImageFileHelpers.h"
#include "scannermanager/ScanLog.h"

namespace scannermanager {

namespace {

constexpr const char *kJobFolderPrefix = "scan-job";
constexpr int kStreamProgressRows = 64;
constexpr int kDeferredProgressRows = 15;

void CopyName(char *dst, size_t size, const std::string &src) {
    std::snprintf(dst, size, "%s", src.c_str());
}

// Appends n bytes to a file; the number written, or -1 when it cannot be opened.
int64_t AppendFile(const char *path, const uint8_t *data, int64_t n) {
    FILE *f = std::fopen(path, "ab+");
    if (f == nullptr)
        return -1;
    const size_t written = n > 0 ? std::fwrite(data, 1, size_t(n), f) : 0;
    const bool closed = std::fclose(f) == 0;
    return closed ? int64_t(written) : std::min<int64_t>(int64_t(written), n - 1);
}

bool IsJobFolder(const std::string &folder) {
    return !folder.empty() &&
           std::filesystem::path(folder).filename().string().rfind(kJobFolderPrefix, 0) == 0;
}

// Removes a job folder of ours when nothing is left in it.
void RemoveIfEmptyJobFolder(const std::string &folder) {
    if (IsJobFolder(folder))
        ::rmdir(folder.c_str());
}

// Removes a job folder of ours with everything in it (links are removed,
// never followed).
void RemoveJobFolder(const std::string &folder) {
    if (!IsJobFolder(folder))
        return;
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    if (ec)
        smLog("ScanedDataManager can not remove %s: %s", folder.c_str(), ec.message().c_str());
}

// Everything in `folder` but the listed page files goes: the page file and
// cache file of a page that never ended, the decoded file of a JPEG page.
// The folder itself goes when no listed page is in it.
void TrimJobFolder(const std::string &folder, const ScanedImages *pages) {
    if (!IsJobFolder(folder))
        return;
    std::vector<std::string> keep;
    if (pages != nullptr)
        for (const auto *list : {&pages->images, &pages->images_front, &pages->images_back})
            for (const ScanedImageStruct &img : *list)
                if (img.filename[0] != '\0' && std::filesystem::path(img.filename).parent_path() == folder)
                    keep.emplace_back(img.filename);
    if (keep.empty()) {
        RemoveJobFolder(folder);
        return;
    }
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string path = entry.path().string();
        if (std::find(keep.begin(), keep.end(), path) == keep.end())
            std::filesystem::remove_all(entry.path(), ec);
    }
}

} // namespace

uint64_t getFileSystemFreeSize(const std::string &folder) {
    struct statvfs st {};
    uint64_t bytes = 0;
    if (!folder.empty() && statvfs(folder.c_str(), &st) == 0)
        bytes = uint64_t(st.f_bavail) * uint64_t(st.f_frsize);
    smLog("getFileSystemFreeSize:%lluM", static_cast<unsigned long long>(bytes >> 20));
    return bytes;
}

uint64_t getFileSystemFreeSize() {
    std::string folder;
    try {
        folder = platform::userTempDir();
    } catch (const platform::PathError &) {
    }
    return getFileSystemFreeSize(folder);
}

ScanedDataManager::ScanedDataManager() : freeSpace([](const std::string &f) { return getFileSystemFreeSize(f); }) {}

ScanedDataManager::~ScanedDataManager() = default;

int ScanedDataManager::onScanPhase(int phase, ScanDataBlock *block, long value) {
    return handlePhase(phase, block, value);
}

int ScanedDataManager::beginScan(ScanDataBlock *) {
    // A fresh private folder per job: two scans never share page files.
    RemoveIfEmptyJobFolder(m_jobFolder);
    m_jobFolder.clear();
    try {
        m_jobFolder = platform::makePrivateDir(kJobFolderPrefix);
    } catch (const platform::PathError &e) {
        smLog("ScanedDataManager can not make job folder: %s", e.what());
        return -1;
    }
    // Page names must fit the 128-byte file name of a listed page.
    if (pagePath("image_scaned_", 999999, "raw").size() >= sizeof(ScanedImageStruct{}.filename)) {
        smLog("ScanedDataManager job folder name too long: %s (page file names hold at most %zu bytes; "
              "the temporary folder, TMPDIR, needs a shorter path)",
              m_jobFolder.c_str(), sizeof(ScanedImageStruct{}.filename) - 1);
        ::rmdir(m_jobFolder.c_str());
        m_jobFolder.clear();
        return -1;
    }
    return 0;
}

int ScanedDataManager::endScan(bool) {
    // Whatever the outcome, only the pages the job finished stay; their
    // owner removes them (clearScanedImages).
    TrimJobFolder(m_jobFolder, scanedImages);
    return 0;
}

int ScanedDataManager::setCancel(int flag) {
    cancelFlag = flag;
    return 0;
}

int ScanedDataManager::onPageStart() { return 0; }
int ScanedDataManager::onPageEnd() { return 0; }
int ScanedDataManager::doImgEffectBlock(ScanDataBlock *) { return 0; }
int ScanedDataManager::cropBlock(ScanDataBlock *block) { return doImgEffectBlock(block); }

int ScanedDataManager::forwardPhase(int phase, ScanDataBlock *block, long value) {
    return phaseCallback ? phaseCallback(phaseContext, phase, block, value) : 0;
}

std::string ScanedDataManager::pagePath(const char *stem, int page, const char *ext) const {
    char name[64];
    std::snprintf(name, sizeof name, "%s%d.%s", stem, page, ext);
    return m_jobFolder + "/" + name;
}

int ScanedDataManager::setPara(ScanDataBlock *block) {
    if (block == nullptr || block->job == nullptr)
        return 0;
    const ScanSetting &s = block->job->setting;
    const char *p = "ScanedDataManager setPara:";
    smLog("%srotation-%d", p, s.rotation);
    smLog("%sbright-%d-%d-%d-%d", p, s.bright[1], s.bright[2], s.bright[3], s.bright[0]);
    smLog("%scontrast-%d-%d-%d-%d", p, s.contrast[1], s.contrast[2], s.contrast[3], s.contrast[0]);
    smLog("%scurver-%d-%d-%d-%d", p, s.curver[1], s.curver[2], s.curver[3], s.curver[0]);
    const std::pair<const char *, int> values[] = {
        {"gamma", s.gamma},
        {"threshold", s.threshold},
        {"isHalfTone", s.isHalfTone},
        {"descreen", s.descreen},
        {"fade", s.fade},
        {"autoCrop", s.autoCrop},
        {"autoDeskew", s.autoDeskew},
        {"blankPage", s.blankPage},
        {"fillHole", s.fillHole},
        {"autoDetectADFSize", s.autoDetectADFSize},
        {"topPixelToFill", s.topPixelToFill},
        {"leftPixelToFill", s.leftPixelToFill},
        {"bottomPixelToFill", s.bottomPixelToFill},
        {"rightPixelToFill", s.rightPixelToFill},
        {"denoise", s.denoise},
        {"colorCorrection", s.colorCorrection},
        {"paperSize", s.paperSize},
        {"imageMerge", s.imageMerge},
        {"sideToSideScan", s.sideToSideScan},
        {"removeBackground", s.removeBackground},
        {"orientation", s.orientation},
        {"Source", s.source},
        {"DataType", s.dataType},
        {"ColorType", s.colorType},
    };
    for (const auto &[label, value] : values)
        smLog("%s%s-%d", p, label, value);
    smLog("%swindow-%d-%d-%d-%d", p, s.windowLeft, s.windowTop, s.windowRight, s.windowBottom);
    return 0;
}

int ScanedDataManager::onPageData(ScanDataBlock *block) {
    const int64_t rowBytes = int64_t(block->bytesPerPixel) * block->width;
    // Only whole rows that the block really holds are stored.
    if (rowBytes <= 0 || block->lines < 0 || int64_t(block->lines) * rowBytes > block->length)
        return -1;
    const int r = doImgEffectBlock(block);
    if (r != 0)
        return r;
    if (scanedImages != nullptr) {
        ScanedImageStruct &img = scanedImages->image;
        img.width = block->width;
        img.height += block->lines;
        img.bytesPerRow = int32_t(rowBytes);
        img.length += int64_t(block->lines) * rowBytes;
        // Rows are stored back to back (the source rows are rowBytes apart too).
        const int64_t n = int64_t(block->lines) * rowBytes;
        const int64_t written = AppendFile(img.filename, block->data, n);
        if (written < 0) {
            smLog("ScanedDataManager ScanPhase_page_scanning error: can not open cache file");
            return -1;
        }
        if (written != n) {
            smLog("ScanedDataManager ScanPhase_page_scanning error: write cache file %lld--%lld",
                  static_cast<long long>(n), static_cast<long long>(written));
            return ScanResult_NoDiskSpace;
        }
    }
    // Progress in chunks of 64 rows; the callback's answers do not count here.
    for (int done = 0; done < block->lines; done += kStreamProgressRows) {
        const int rows = std::min(kStreamProgressRows, block->lines - done);
        ScanDataBlock chunk = *block;
        chunk.width = block->width;
        chunk.lines = rows;
        chunk.length = int64_t(rows) * rowBytes;
        chunk.linesDone = block->linesDone + done;
        chunk.data = block->data + int64_t(done) * rowBytes;
        forwardPhase(ScanPhase_progress, &chunk, long(chunk.length));
    }
    return 0;
}

int ScanedDataManager::finishPageFile(const char *pageFile, ScanDataBlock *block, int side) {
    ScanJob &job = *block->job;
    if (job.deferred == 0)
        return 0;
    if (pageFile == nullptr) {
        smLog("ScanedDataManager handleScanedImageFile error: invalid file name");
        return -1;
    }
    const size_t nameLen = std::strlen(pageFile);
    if (nameLen <= 3) {
        smLog("ScanedDataManager handleScanedImageFile error: invalid file name: %s", pageFile);
        return -1;
    }
    std::string decoded(pageFile);
    if (decoded.size() >= 4)
        decoded.replace(decoded.size() - 4, 4, ".raw");
    imageFormat_jpeg_decode_file(pageFile, decoded.c_str());
    FILE *raw = std::fopen(decoded.c_str(), "rb");
    if (raw == nullptr) {
        smLog("ScanedDataManager handleScanedImageFile error: can not open raw file");
        return -1;
    }
    job.pageDataType = job.bytesPerPixel == 3 ? ScanData_RGB : ScanData_Gray;

    // The page never needs more memory than the decoded file holds.
    struct stat st {};
    const int64_t fileSize = fstat(fileno(raw), &st) == 0 ? int64_t(st.st_size) : 0;
    const int64_t want = std::max<int64_t>(0, std::min<int64_t>(job.pageLength, fileSize));
    std::vector<uint8_t> page;
    try {
        page.resize(size_t(want));
    } catch (const std::bad_alloc &) {
        std::fclose(raw);
        std::remove(decoded.c_str());
        return -1;
    }
    const size_t got = want > 0 ? std::fread(page.data(), 1, page.size(), raw) : 0;
    std::fclose(raw);
    std::remove(decoded.c_str());
    if (got == 0) {
        smLog("ScanedDataManager handleScanedImageFile error: can not read file");
        return 2002;
    }
    if (int64_t(got) < job.pageLength) {
        // A short page keeps its whole rows.
        job.pageLength = int64_t(got);
        job.pageHeight = job.pageBytesPerRow > 0 ? int32_t(int64_t(got) / job.pageBytesPerRow) : 0;
    }

    ScanDataBlock whole{};
    whole.job = &job;
    whole.dataType = job.pageDataType;
    whole.width = job.pageWidth;
    whole.bytesPerPixel = job.bytesPerPixel;
    whole.linesDone = 0;
    whole.side = side;
    whole.lines = job.pageHeight;
    whole.length = job.pageLength;
    whole.data = page.data();

    int r = cropBlock(&whole);
    if (r != 0)
        return r;

    if (scanedImages != nullptr) {
        ScanedImageStruct &img = scanedImages->image;
        img.width = job.pageWidth;
        img.height = job.pageHeight;
        img.bytesPerRow = job.pageBytesPerRow;
        img.length = job.pageLength;
        const int64_t written = AppendFile(img.filename, page.data(), job.pageLength);
        if (written != job.pageLength) {
            smLog("ScanedDataManager handleScanedImageFile error: can not write file %lld-%lld",
                  static_cast<long long>(job.pageLength), static_cast<long long>(written));
            return -1;
        }
    }

    // Progress in steps of 15 rows; a refusal or a cancel ends it.
    for (int done = 0; done < job.pageHeight; done += kDeferredProgressRows) {
        const int rows = std::min(kDeferredProgressRows, job.pageHeight - done);
        whole.linesDone = done;
        whole.lines = rows;
        whole.length = int64_t(rows) * job.pageBytesPerRow;
        whole.data = page.data() + int64_t(done) * job.pageBytesPerRow;
        r = forwardPhase(ScanPhase_progress, &whole, long(whole.length));
        if (r != 0)
            return r;
        if (cancelFlag)
            return ScanResult_Cancelled;
    }
    return 0;
}

int ScanedDataManager::handlePhase(int phase, ScanDataBlock *block, long value) {
    if (block == nullptr || block->job == nullptr)
        return phase == ScanPhase_job_end ? 1 : forwardPhase(phase, block, value);
    ScanJob &job = *block->job;
    switch (phase) {
    case ScanPhase_job_start:
        setPara(block);
        return forwardPhase(phase, block, value);

    case ScanPhase_page_start: {
        if (m_jobFolder.empty())
            return -1;
        const uint64_t need = job.totalBytes > 0 ? uint64_t(job.totalBytes) * 3 : 0;
        if (freeSpace(m_jobFolder) < need)
            return ScanResult_NoDiskSpace;
        const bool jpeg = block->dataType == ScanData_JPEG;
        CopyName(job.pageFile, sizeof job.pageFile, pagePath("image_scaned_", job.pageCount, jpeg ? "jpg" : "raw"));
        std::remove(job.pageFile);
        if (scanedImages != nullptr) {
            ScanedImageStruct &img = scanedImages->image;
            img = ScanedImageStruct{};
            CopyName(img.filename, sizeof img.filename, pagePath("image_cache_", job.pageCount, "raw"));
            std::remove(img.filename);
            img.page = job.pageCount;
            img.duplexSide = block->side;
            img.width = job.pixelsPerLine;
            img.height = 0;
            img.bytesPerRow = job.bytesPerLine;
            img.length = 0;
            img.depth = job.bytesPerPixel;
            img.dataType = 0;
            img.resolution = job.setting.resolution;
            img.colorType = job.setting.colorType;
        }
        job.scanedWidth = block->width;
        job.scanedHeight = 0;
        job.scanedBytesPerRow = job.bytesPerPixel * block->width;
        job.scanedLength = 0;
        job.pageWidth = job.pageHeight = job.pageBytesPerRow = 0;
        job.pageLength = 0;
        job.trans_dataType = job.pageDataType = block->dataType;
        job.deferred = jpeg ? 1 : 0;
        smLog("ScanedDataManager page %d start", job.pageCount + 1);
        smLog("ScanedDataManager scaned width %d", job.scanedWidth);
        smLog("ScanedDataManager trans_dataType %d ", job.trans_dataType);
        smLog("ScanedDataManager :scaned_source-%d", job.scaned_source);
        smLog("ScanedDataManager :pixel_window.left-%d", job.pixel_window.left);
        smLog("ScanedDataManager :pixel_window.right-%d", job.pixel_window.right);
        smLog("ScanedDataManager :pixel_window.top-%d", job.pixel_window.top);
        smLog("ScanedDataManager :pixel_window.bottom-%d", job.pixel_window.bottom);
        const int result = forwardPhase(phase, block, value);
        onPageStart();
        return result;
    }

    case ScanPhase_page_scanning: {
        const int result = forwardPhase(phase, block, value);
        if (value <= 0)
            return result;
        if (block->data == nullptr || value > block->length)
            return -1;
        job.side = block->side;
        FILE *f = std::fopen(job.pageFile, "ab+");
        if (f == nullptr) {
            smLog("ScanedDataManager ScanPhase_page_scanning error: can not open file");
            return -1;
        }
        const size_t written = std::fwrite(block->data, 1, size_t(value), f);
        const bool closed = std::fclose(f) == 0;
        if (written < size_t(value) || !closed) {
            smLog("ScanedDataManager ScanPhase_page_scanning error: write file %ld--%zu", value, written);
            return ScanResult_NoDiskSpace;
        }
        job.scanedHeight = block->linesDone + block->lines;
        job.scanedLength += block->length;
        if (job.deferred)
            return 0;
        return onPageData(block);
    }

    case ScanPhase_page_end: {
        job.pageWidth = job.scanedWidth;
        job.pageBytesPerRow = job.scanedBytesPerRow;
        if (job.trans_dataType == ScanData_JPEG) {
            job.pageHeight = job.lines;
            job.pageLength = int64_t(job.scanedBytesPerRow) * job.lines;
        } else {
            job.pageHeight = job.scanedHeight;
            job.pageLength = job.scanedLength;
        }
        smLog("ScanedDataManager page %d end", job.pageCount + 1);
        smLog("ScanedDataManager scaned height %d", job.pageHeight);
        onPageEnd();
        finishPageFile(job.pageFile, block, job.side != 0);
        if (scanedImages != nullptr) {
            if (job.scaned_source == 2 || job.scaned_source == 3)
                (job.side != 0 ? scanedImages->images_back : scanedImages->images_front)
                    .push_back(scanedImages->image);
            scanedImages->images.push_back(scanedImages->image);
        }
        const int result = forwardPhase(phase, block, value);
        job.pageCount += 1;
        std::remove(job.pageFile);
        return result;
    }

    case ScanPhase_end:
        if (scanedImages != nullptr)
            mergeDuplexPages(*scanedImages);
        return forwardPhase(phase, block, value);

    case ScanPhase_job_end:
        forwardPhase(phase, block, value);
        return 1;

    default:
        return forwardPhase(phase, block, value);
    }
}

int mergeDuplexPages(ScanedImages &pages) {
    const size_t b = pages.images_back.size();
    if (b == 0)
        return 0;
    std::vector<ScanedImageStruct> merged;
    const size_t f = pages.images_front.size();
    for (size_t i = 0; i < f; ++i) {
        merged.push_back(pages.images_front[i]);
        if (i < b)
            merged.push_back(pages.images_back[i]);
    }
    for (size_t j = f; j < b; ++j)
        merged.push_back(pages.images_back[j]);
    pages.images = std::move(merged);
    pages.images_front.clear();
    pages.images_back.clear();
    return 0;
}

int clearScanedImages(ScanedImages &pages) {
    std::vector<std::string> folders;
    for (const auto &img : pages.images) {
        if (img.filename[0] == '\0')
            continue;
        std::remove(img.filename);
        const std::string folder = std::filesystem::path(img.filename).parent_path().string();
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    }
    for (const auto &folder : folders)
        RemoveJobFolder(folder);
    pages.images.clear();
    pages.images_front.clear();
    pages.images_back.clear();
    pages.image = ScanedImageStruct{};
    return 0;
}

int clearScanedImages(ScanedImages *pages) { return pages ? clearScanedImages(*pages) : 0; }

} // namespace scannermanager
