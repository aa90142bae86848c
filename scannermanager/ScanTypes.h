// Result codes, scan phases and the records that travel with every phase
// from the scan device to the page assembly and on to the application.
#pragma once

#include <cstdint>

#include "scannermanager/ScanSetting.h"

namespace scannermanager {

// Results of the scan device, the scanner manager and the applications:
// 0 success, -1 bad argument or unusable device, or one of these.
enum ScanResult : int {
    ScanResult_Cancelled = 501,
    ScanResult_CommonError = 502,
    ScanResult_Timeout = 503,
    ScanResult_CoverOpen = 504,
    ScanResult_FeederEmpty = 505,
    ScanResult_PaperJam = 506,
    ScanResult_Busy = 507,
    ScanResult_ConnectionError = 508,
    ScanResult_CommandError = 509,
    ScanResult_DeviceError = 510,
    ScanResult_FlatbedCoverOpen = 511,
    ScanResult_FeederNotSupported = 512,
    ScanResult_NotReady = 513,
    ScanResult_NoDiskSpace = 514,
    ScanResult_NoDestination = 515,
    ScanResult_PaperInFeeder = 517,
    ScanResult_ScanDisabled = 519,
    ScanResult_MissPick = 520,
};

enum ScanPhase : int {
    ScanPhase_job_start = 1,
    ScanPhase_read_start = 2,
    ScanPhase_page_start = 3,
    ScanPhase_page_scanning = 4,
    ScanPhase_page_end = 5,
    ScanPhase_end = 6,
    ScanPhase_success = 7,
    ScanPhase_job_end = 9,
    ScanPhase_cancelled = 10,
    ScanPhase_manual_duplex_wait = 11,
    ScanPhase_manual_duplex_resume = 12,
    ScanPhase_progress = 13,
    ScanPhase_device_param = 15,
};

enum ScanDataType : int { ScanData_RGB = 0, ScanData_Gray = 6, ScanData_JPEG = 15 };

struct PixelWindow {
    int32_t top, left, bottom, right;
};

// The job record of one scan: owned by the scan device, zeroed by every
// setParam, kept page by page by the page assembly.
struct ScanJob {
    ScanSetting setting; // the scan's settings with the clamped window
    char pageFile[256];  // data file of the current page
    int32_t pageCount;   // pages finished so far
    int32_t scaned_source; // source in effect (automatic becomes 0 or 1 per page)
    int32_t rotation;
    PixelWindow pixel_window;
    int32_t side;          // side given by the page's last data block
    int32_t pageDataType;  // 0 RGB, 6 one byte a pixel, 15 JPEG (0 or 6 once decoded)
    int32_t bytesPerPixel; // 3 for colour, else 1
    int32_t pageWidth, pageHeight, pageBytesPerRow;
    int64_t pageLength;
    int32_t pixelsPerLine, lines, bytesPerLine; // geometry the device delivers
    int64_t totalBytes;
    int32_t scanedWidth, scanedHeight, scanedBytesPerRow; // delivered so far
    int64_t scanedLength;
    int32_t windowWidth, windowHeight, windowBytesPerLine;
    int64_t windowTotalBytes;
    int32_t trans_dataType; // data type of the page as received
    int32_t deferred;       // 1: the page is processed whole at page end
    int32_t area;
    int32_t fillwhite;
    int32_t fillTop, fillLeft, fillBottom, fillRight;
    int32_t manualDuplex;
    // Device scan parameters handed to the application with phase 15.
    int32_t PDFPasswordFlag;
    char PDFPassword[36];
    int32_t pdfPasswordLen;
    int32_t DocSplit;
};

// The status record of every phase. The first eight fields are cleared
// between pages; `job` always points at the scan device's job.
struct ScanDataBlock {
    int32_t dataType;      // ScanDataType
    int32_t side;          // 0 front, 1 back
    int32_t linesDone;     // lines of this page delivered before this block
    int32_t bytesPerPixel; // 3 or 1
    int32_t width;         // pixels a line
    int32_t lines;         // lines in this block
    int64_t length;        // bytes in this block (at page start: bytes a line)
    uint8_t *data;
    ScanJob *job;
};

// The decoded scan-button event: the device's own codes.
struct ScanInterruptPara {
    int32_t resolution;
    int32_t colorType;
    int32_t paperType;
    int32_t fileType;
    int32_t source;
    int32_t isMergeScan;
};

// Called on the scanning thread with every phase. A non-zero return from
// phase 3 or 4 ends the scan with that value.
using ScanPhaseCallback = int (*)(void *context, int phase, ScanDataBlock *block, long value);
// Called with each button event.
using ScanEventCallback = void (*)(void *context, ScanInterruptPara *para);

// Clears every field of a block but its job pointer.
inline void clearBlockFields(ScanDataBlock &b) {
    ScanJob *job = b.job;
    b = ScanDataBlock{};
    b.job = job;
}

} // namespace scannermanager
