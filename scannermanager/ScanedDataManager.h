// Page assembly: turns the scan phases of the scan device into finished
// pages. Every page's data goes into a page file, the processed rows into a
// cache file; both live in a private folder of the job (mode 0700, made
// fresh for each job). Each finished page is listed as a ScanedImageStruct
// and every phase is passed on to the application's callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "scannermanager/ScanTypes.h"

namespace scannermanager {

// One finished page.
struct ScanedImageStruct {
    char filename[128]; // the page's cache file; empty in a zeroed record
    int32_t page;       // page number within the job, from 0
    int32_t duplexSide; // side of the page's first data block
    int32_t width;      // pixels a row
    int32_t height;     // rows in the cache file
    int32_t bytesPerRow;
    int64_t length;     // bytes in the cache file
    int32_t depth;      // bytes a pixel: 1 or 3
    int32_t dataType;
    int32_t resolution;
    int32_t colorType;  // 0 black and white (1 bit), 1 gray, 2 colour
    void *data;         // free for the consumer
};

// The page list of one scan, owned by the caller.
struct ScanedImages {
    ScanedImageStruct image; // the page being assembled
    std::vector<ScanedImageStruct> images;       // every finished page
    std::vector<ScanedImageStruct> images_front; // duplex fronts, scan order
    std::vector<ScanedImageStruct> images_back;  // duplex backs, scan order
};

class ScanedDataManager {
public:
    ScanedDataManager();
    virtual ~ScanedDataManager();
    ScanedDataManager(const ScanedDataManager &) = delete;
    ScanedDataManager &operator=(const ScanedDataManager &) = delete;

    // Entry for every phase; the result goes back to the scan device's read
    // loop (non-zero at page start or for a data block ends the scan).
    virtual int onScanPhase(int phase, ScanDataBlock *block, long value);
    // Makes the job's private folder: 0, or -1 when it cannot be made.
    virtual int beginScan(ScanDataBlock *block);
    // Ends the job: everything in its folder but the listed finished pages
    // is removed (an unfinished page's files too), and the folder itself
    // when no listed page is in it.
    virtual int endScan(bool ok);
    virtual int setCancel(int flag);
    virtual int onPageStart();
    virtual int onPageEnd();
    virtual int doImgEffectBlock(ScanDataBlock *block);
    virtual int cropBlock(ScanDataBlock *block);
    virtual int finishPageFile(const char *pageFile, ScanDataBlock *block, int side);
    virtual int onPageData(ScanDataBlock *block);
    virtual int setPara(ScanDataBlock *block);
    virtual int handlePhase(int phase, ScanDataBlock *block, long value);

    int forwardPhase(int phase, ScanDataBlock *block, long value);

    // Installed by ScannerManager::scan before each scan.
    ScanPhaseCallback phaseCallback = nullptr;
    void *phaseContext = nullptr;
    ScanedImages *scanedImages = nullptr;

    // The folder of the current (or last) job; empty before the first.
    const std::string &jobFolder() const { return m_jobFolder; }
    // Free bytes of the volume that receives the pages; tests replace it.
    std::function<uint64_t(const std::string &folder)> freeSpace;

protected:
    std::atomic<int> cancelFlag{0};

private:
    std::string pagePath(const char *stem, int page, const char *ext) const;
    std::string m_jobFolder;
};

// Puts front and back pages of a duplex job into reading order: front i,
// back i, then what is left on either side. Does nothing without backs. 0.
int mergeDuplexPages(ScanedImages &pages);
// Deletes the cache file of every listed page and the job folders they are
// in, then empties the lists and zeroes the working record. 0.
int clearScanedImages(ScanedImages &pages);
int clearScanedImages(ScanedImages *pages);

// Free bytes of the volume holding `folder`, or of the user's temporary
// folder where the job folders are made; 0 when it cannot be read.
uint64_t getFileSystemFreeSize(const std::string &folder);
uint64_t getFileSystemFreeSize();

} // namespace scannermanager
