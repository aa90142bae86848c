// A scan: the scanner manager runs it on a thread of its own while this
// (the host's) thread keeps the host informed and hands each finished page
// over as bands, as a raw image file or as a document.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "Bundle.h"
#include "OrvaneScanner_new.h"
#include "platform/imagecapture/UTTypes.h"
#include "platform/paths/paths.h"
#include "scannermanager/ImageFileHelpers.h"
#include "scannermanager/ScanLog.h"

namespace foxglove {

using namespace scannermanager;

namespace {

constexpr uint64_t kMaxPageBytes = 1ull << 30;

struct FileCloser {
    void operator()(FILE *f) const {
        if (f)
            std::fclose(f);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

double Number(const Dict &v) { return v.is_number() ? v.get<double>() : 0.0; }

// A request's number as a field of the page records: cut to 0..UINT32_MAX.
uint32_t Field(double v) { return std::isfinite(v) && v > 0 ? uint32_t(std::min(v, double(UINT32_MAX))) : 0u; }

// Creates `path` only when nothing is there yet (no link followed).
bool CreateNew(const std::string &path, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

std::string ExpandTilde(const std::string &path) {
    if (path.empty() || path[0] != '~')
        return path;
    const char *home = std::getenv("HOME");
    return std::string(home ? home : "") + path.substr(1);
}

} // namespace

std::string messageForResult(int result) {
    switch (result) {
    case ScanResult_CoverOpen:
        return bundle::localizedString("ADF_COVER_OPEN_MSG");
    case ScanResult_FeederEmpty:
        return "kICAErrStrDFEmptyErr";
    case ScanResult_PaperJam:
        return "kICAErrStrDFPaperErr";
    case ScanResult_Busy:
        return "kICAErrStrScannerBusyErr";
    case ScanResult_NoDiskSpace:
        return bundle::localizedString("NON_ENGOUTH_SPACE_MSG");
    case ScanResult_ScanDisabled:
        return bundle::localizedString("SCAN_BE_DISABLE_MSG");
    case ScanResult_MissPick:
        return bundle::localizedString("MISS PICK");
    default:
        return "kICAErrStrScannerComErr";
    }
}

Dict OrvaneScanner_new::notification(const char *type) const {
    return Dict{{ica::kICANotificationICAObjectKey, m_icaObject}, {ica::kICANotificationTypeKey, type}};
}

void OrvaneScanner_new::showIcaMsg(const std::string &text) {
    Dict n = notification(ica::kICANotificationTypeDeviceStatusError);
    n[ica::kICANotificationSubTypeKey] = text;
    ica::ICDSendNotification(n);
}

std::string OrvaneScanner_new::folder() {
    if (m_folder.empty()) {
        try {
            m_folder = platform::makePrivateDir("foxglove");
        } catch (const platform::PathError &) {
            m_folder.clear();
        }
    }
    return m_folder;
}

int OrvaneScanner_new::icaScanPhaseCallback(void *context, int phase, ScanDataBlock *, long) {
    auto *self = static_cast<OrvaneScanner_new *>(context);
    if (phase == ScanPhase_page_end && self) {
        // The page list is the scanner manager's; the host's thread reads
        // copies taken here, never the list being appended to.
        std::lock_guard<std::mutex> lock(self->m_pagesMutex);
        if (!self->m_scanedImages.images.empty())
            self->m_finishedPages.push_back(self->m_scanedImages.images.back());
        ++self->m_pageCounter;
    }
    return 0;
}

void OrvaneScanner_new::scanWithThread() {
    clearScanedImages(m_scanedImages);
    m_scannerManager->cancel(0);
    const int result = m_scannerManager->scan(&m_scanSetting, &icaScanPhaseCallback, this, &m_scanedImages);
    m_scanResult = result;
    m_scanning = 0;
}

ica::ICAError OrvaneScanner_new::startScanningWithParams(ica::ICD_ScannerParamPB *) {
    // A scan that runs, or whose pages are still being handed over, is left alone.
    if (m_scanning || m_delivering || !m_scannerManager)
        return m_scannerManager ? ica::kICANoErr : ica::ICAError(ica::kICAParamErr);
    const std::shared_ptr<OrvaneScanner_new> keep = shared_from_this(); // a close meanwhile must not end us
    if (m_scanThread.joinable())
        m_scanThread.join();
    {
        std::lock_guard<std::mutex> lock(m_pagesMutex);
        m_finishedPages.clear();
    }
    m_pageCounter = 0;
    m_scanning = 1;
    m_scanResult = 0;
    m_delivering = true;
    m_scanThread = std::thread(&OrvaneScanner_new::scanWithThread, this);

    struct Delivering {
        bool &flag;
        ~Delivering() { flag = false; }
    } delivering{m_delivering};

    const bool wholeJob = m_scanSetting.source == 3;
    bool cancelled = false;
    // A host that no longer takes notifications is gone: its scan is cancelled.
    auto clientCancelled = [&](const Dict &n) {
        int32_t reply = 0;
        if (ica::ICDSendNotificationAndWaitForReply(n, &reply) != ica::kICANoErr || reply == ica::kICAUserCanceledErr) {
            m_scannerManager->cancel(1);
            cancelled = true;
        }
        return cancelled;
    };

    uint32_t i = 0;
    if (!(m_scanning == 0 && m_pageCounter == 0)) {
        for (;;) {
            if (wholeJob) {
                // The pages of this source are in their final order only at the end.
                while (m_scanning && !clientCancelled(notification(ica::kICANotificationTypeScanProgressStatus)))
                    ica::ICDRunLoopRunOnce(0.1);
            } else if (i == uint32_t(m_pageCounter)) {
                while (m_scanning) {
                    Dict n = notification(ica::kICANotificationTypeScanProgressStatus);
                    ica::ICDAddImageInfoToNotificationDictionary(n, 0, 0, 0, 0, 0, 0, nullptr);
                    if (clientCancelled(n))
                        break;
                    ica::ICDRunLoopRunOnce(0.1);
                    if (uint32_t(m_pageCounter) != i)
                        break;
                }
            }
            if (cancelled || m_scanResult != 0)
                break;
            ScanedImageStruct page{};
            {
                std::lock_guard<std::mutex> lock(m_pagesMutex);
                if (wholeJob) {
                    if (m_scanning || i >= m_scanedImages.images.size())
                        break;
                    page = m_scanedImages.images[i];
                } else {
                    if (i >= m_finishedPages.size())
                        break;
                    page = m_finishedPages[i];
                }
            }
            const ica::ICAError r = deliverPage(page, cancelled);
            if (r == ica::kICAFileWriteErr) {
                // Nothing more can be handed over: the scan ends, not unseen.
                m_scannerManager->cancel(1);
                while (m_scanning)
                    ica::ICDRunLoopRunOnce(0.1);
                return r;
            }
            if (r != ica::kICANoErr)
                return r;
            if (cancelled) {
                m_scannerManager->cancel(1);
                break;
            }
            ++i;
            if (!(m_scanning || uint32_t(m_pageCounter) > i))
                break;
        }
    }
    return endScan(cancelled);
}

ica::ICAError OrvaneScanner_new::endScan(bool cancelled) {
    ica::ICDSendNotification(notification(ica::kICANotificationTypeScannerScanDone));
    ica::ICDRunLoopRunOnce(1.0);
    const int result = m_scanResult;
    if (result == 0 && !cancelled)
        return ica::kICANoErr;
    if (result == ScanResult_Cancelled) {
        if (cancelled) {
            smLog("ica canceled scan");
        } else {
            smLog("device canceled scan");
            showIcaMsg(bundle::localizedString("Summo Canceled"));
        }
    } else if (result != 0) {
        showIcaMsg(messageForResult(result));
    }
    return ica::ICDSendNotification(notification(ica::kICANotificationTypeTransactionCanceled));
}

int OrvaneScanner_new::saveBMP(const std::string &path, const ScanedImageStruct *page, int rotation) const {
    if (!page)
        return -1;
    const int bits = page->colorType == 0 ? 1 : page->colorType == 1 ? 8 : 24;
    const uint64_t width = uint64_t(std::max(0, page->width)), height = uint64_t(std::max(0, page->height));
    if (page->length <= 0 || uint64_t(page->length) > kMaxPageBytes || page->bytesPerRow <= 0)
        return -1;
    File f(std::fopen(std::string(page->filename, strnlen(page->filename, sizeof page->filename)).c_str(), "rb"));
    if (!f)
        return -1;
    // Room for the turned page too: a quarter turn of packed bits can need more.
    const uint64_t turned = bits == 1 ? ((height + 7) / 8) * width : height * width * uint64_t(bits / 8);
    std::vector<uint8_t> pixels(std::max<uint64_t>(uint64_t(page->length), turned));
    if (std::fread(pixels.data(), 1, size_t(page->length), f.get()) != size_t(page->length))
        return -1;
    ImageBuffer image{pixels.data(), page->width, page->height, page->bytesPerRow, int64_t(pixels.size()),
                      page->resolution, bits};
    if (rotation != 0)
        rotateImage(&image, rotation);
    return writeBmpFile(path.c_str(), &image, 0);
}

bool OrvaneScanner_new::setOutputFilePath() {
    m_documentFilePath.clear();
    m_rawImageFileCachePath.clear();
    const std::string extension = platform::safeFileName(m_documentExtension);
    const bool given = !m_documentFolderPath.empty();
    const std::string dir = given ? ExpandTilde(m_documentFolderPath) : folder();
    if (dir.empty())
        return false;
    char stem[16];
    std::snprintf(stem, sizeof stem, "%08x_scan", m_icaObject);
    // A name from the client is one path component, never a way elsewhere.
    const std::string name = given ? platform::safeFileName(m_documentName) : std::string(stem);
    for (int n = 0; n < 10000 && m_documentFilePath.empty(); ++n) {
        const std::string path =
            dir + "/" + name + (n == 0 ? "" : " " + std::to_string(n)) + "." + extension;
        if (CreateNew(path, given ? 0666 : 0600))
            m_documentFilePath = path;
        else if (errno != EEXIST)
            break;
    }
    if (m_documentFilePath.empty())
        return false;
    if (!isDocumentUTI_ICA_RAW()) {
        const std::string base = folder();
        if (base.empty())
            return false;
        std::string templ = base + "/icaRawImageXXXXXX.ica";
        int fd = ::mkstemps(templ.data(), 4);
        if (fd < 0)
            return false;
        ::close(fd);
        m_rawImageFileCachePath = templ;
    }
    return true;
}

void OrvaneScanner_new::discardPageFiles() {
    // Both names were made by setOutputFilePath for this page alone.
    for (std::string *path : {&m_documentFilePath, &m_rawImageFileCachePath}) {
        if (!path->empty())
            ::unlink(path->c_str());
        path->clear();
    }
}

ica::ICAError OrvaneScanner_new::deliverPage(const ScanedImageStruct &page, bool &cancelled) {
    const int orientation =
        m_withoutData ? (page.duplexSide == 1 ? m_oddPageOrientation : m_evenPageOrientation) : 1;
    const int rotation = rotationForOrientation(orientation);
    const std::string dir = folder();
    const std::string bmpPath = dir.empty() ? std::string() : dir + "/icatest.bmp";
    Image image;
    if (bmpPath.empty() || saveBMP(bmpPath, &page, rotation) != 0 || !readBmp(bmpPath, image))
        return ica::kICAInvalidPropertyErr;

    // The page is drawn at the size the client asked for; without one, at its own.
    auto asked = [&](const char *key, uint32_t fallback) {
        auto it = m_scanImageSettings.find(key);
        const double v = it != m_scanImageSettings.end() ? Number(*it) : 0;
        return (v >= 1 && v <= 131072) ? uint32_t(v) : fallback;
    };
    uint32_t W = asked("scanImageWidth", 0), H = asked("scanImageHeight", 0);
    if (W == 0 || H == 0) {
        W = rotation == 90 || rotation == 270 ? image.height : image.width;
        H = rotation == 90 || rotation == 270 ? image.width : image.height;
    }
    if (rotation == 90 || rotation == 270)
        std::swap(W, H);

    const uint32_t pixelType = Field(Number(getValueForKey("ICAP_PIXELTYPE")));
    const uint32_t bitDepth = Field(Number(getValueForKey("ICAP_BITDEPTH")));
    const PageLayout layout = layoutPage(pixelType, bitDepth, W, H, m_maxProgressBandSize);
    const PixelFormat &pf = layout.format;
    if (pf.ok)
        ica::ICDCreateColorSpace(pf.bitsAsked, pf.samples, m_icaObject, m_colorSyncMode,
                                 dir + "/vs-" + std::to_string(::getpid()));
    if (!layout.ok) {
        smLog("no drawing format for pixel type %u, bit depth %u, %ux%u", pixelType, bitDepth, W, H);
        return ica::kICAInvalidPropertyErr;
    }

    // The page's files in the without-data mode: the first failed write
    // (its errno) ends the page; a failed or cancelled page leaves none.
    int writeError = 0;
    auto written = [&writeError](bool ok) {
        if (!ok && writeError == 0)
            writeError = errno != 0 ? errno : EIO;
        return ok;
    };
    File raw;
    if (m_withoutData) {
        if (!setOutputFilePath()) {
            discardPageFiles();
            return ica::kICAInvalidPropertyErr;
        }
        raw.reset(std::fopen((isDocumentUTI_ICA_RAW() ? m_documentFilePath : m_rawImageFileCachePath).c_str(), "wb"));
        if (!raw) {
            discardPageFiles();
            return ica::kICAInvalidPropertyErr;
        }
        auto orientationKey = m_scannedImageMetadata.find("Orientation");
        RawHeaderFields h{W,
                          H,
                          uint32_t(layout.hostBytesPerRow),
                          pf.components(),
                          bitDepth == 1 ? 1u : pf.bitsPerComponent,
                          layout.hostBitsPerPixel,
                          uint32_t(pf.model),
                          orientationKey != m_scannedImageMetadata.end() && orientationKey->is_number()
                              ? Field(orientationKey->get<double>())
                              : 1u,
                          Field(Number(getValueForKey("ICAP_XRESOLUTION"))),
                          m_colorSyncMode};
        const auto header = rawHeader(h);
        errno = 0;
        written(std::fwrite(header.data(), 1, header.size(), raw.get()) == header.size());
    }

    const ica::ICDAddBandInfoFunction addBandInfo = m_withScanData ? ica::ICDLookupAddBandInfoFunction() : nullptr;
    std::vector<uint8_t> band(size_t(uint64_t(layout.rowsPerBand) * layout.drawBytesPerRow));
    for (const Band &b : planBands(H, layout.rowsPerBand)) {
        if (writeError != 0)
            break;
        drawRows(image, layout, b.startRow, b.rows, band.data());
        convertBand(layout, band.data(), b.rows);
        const uint32_t size = uint32_t(uint64_t(b.rows) * layout.hostBytesPerRow);
        Dict n = notification(ica::kICANotificationTypeScanProgressStatus);
        const uint32_t bpr = uint32_t(layout.hostBytesPerRow);
        if (m_withOverviewData) {
            ica::ICDAddImageInfoToNotificationDictionary(n, W, H, bpr, b.startRow, b.rows, size, band.data());
        } else if (m_withScanData) {
            if (addBandInfo)
                addBandInfo(n, W, H, layout.hostBitsPerPixel, bitDepth == 1 ? 1 : pf.bitsPerComponent,
                            pf.components(), 0, layout.pixelKind, bpr, b.startRow, b.rows, size, band.data());
        } else if (m_withoutData) {
            ica::ICDAddImageInfoToNotificationDictionary(n, W, H, bpr, b.startRow, b.rows, size, nullptr);
            errno = 0;
            if (!written(std::fwrite(band.data(), 1, size, raw.get()) == size))
                break;
        }
        int32_t reply = 0;
        if (ica::ICDSendNotificationAndWaitForReply(n, &reply) != ica::kICANoErr ||
            reply == ica::kICAUserCanceledErr) {
            cancelled = true; // by the client, or the host is gone
            break;
        }
    }
    if (raw) {
        errno = 0;
        written(std::fclose(raw.release()) == 0);
    }

    if (m_withoutData && !isDocumentUTI_ICA_RAW() && !cancelled && writeError == 0) {
        errno = 0;
        if (m_documentUTI == ica::kUTTypeBMP) {
            written(copyFile(bmpPath.c_str(), m_documentFilePath.c_str()) == 0);
        } else {
            // The document is made from the raw cache file, row after row.
            File in(std::fopen(m_rawImageFileCachePath.c_str(), "rb"));
            DocumentPage doc{W, H, layout.hostBitsPerPixel, layout.hostBytesPerRow,
                             Field(Number(getValueForKey("ICAP_XRESOLUTION")))};
            if (!written(in && std::fseek(in.get(), long(kRawHeaderSize), SEEK_SET) == 0)) {
                smLog("    ERROR - CGImageCreate failed");
            } else if (!canWriteDocument(m_documentUTI)) {
                errno = ENOTSUP;
                written(false);
                smLog("    ERROR - CGImageDestinationCreateWithURL failed");
            } else if (!written(writeDocument(m_documentFilePath, m_documentUTI, doc, [&](uint8_t *row) {
                           return std::fread(row, 1, doc.bytesPerRow, in.get()) == doc.bytesPerRow;
                       }))) {
                smLog("    ERROR - CGImageDestinationCreateWithURL failed");
            }
        }
    }
    if (writeError != 0)
        smLog("could not write %s: %s", m_documentFilePath.c_str(), std::strerror(writeError));
    const bool documentMade = m_withoutData && !cancelled && writeError == 0;
    if (m_withoutData) {
        if (!documentMade)
            discardPageFiles();
        else if (!m_rawImageFileCachePath.empty())
            ::unlink(m_rawImageFileCachePath.c_str());
        m_rawImageFileCachePath.clear();
    }

    // Page-done names only a document that was made whole.
    Dict done = notification(ica::kICANotificationTypeScannerPageDone);
    if (documentMade)
        done[ica::kICANotificationScannerDocumentNameKey] = m_documentFilePath;
    ica::ICDSendNotification(done);
    band.clear();
    band.shrink_to_fit();
    ica::ICDRunLoopRunOnce(1.0);

    if (writeError != 0)
        return ica::kICAFileWriteErr;
    if (documentMade && m_documentFolderPath.empty()) {
        auto scanned = ScannedImage::create(m_documentFilePath, this, W, H);
        if (scanned) {
            ica::ScannerObjectInfo parent{};
            parent.icaObject = m_icaObject;
            parent.privateData = this;
            ica::ICAObject handle = 0;
            if (ica::ICDScannerNewObjectInfoCreated(&parent, uint32_t(m_scannedImages.size()), &handle) ==
                ica::kICANoErr) {
                scanned->setIcaObject(handle);
                m_scannedImages.push_back(std::move(scanned));
                Dict added{{ica::kICANotificationICAObjectKey, handle},
                           {ica::kICANotificationTypeKey, ica::kICANotificationTypeObjectAdded}};
                ica::ICDSendNotification(added);
            }
        }
    }
    return ica::kICANoErr;
}

ica::ICAError OrvaneScanner_new::updateObjectInfo(ica::ScannerObjectInfo *info, uint32_t index) const {
    if (!info || index >= m_scannedImages.size())
        return ica::kICAParamErr;
    std::memcpy(info, &m_scannedImages[index]->objectInfo(), sizeof *info);
    return ica::kICANoErr;
}

ica::ICAError OrvaneScanner_new::readFileData(const ica::ScannerObjectInfo *info, uint8_t *buffer, uint32_t offset,
                                              uint32_t *length) const {
    if (!info || !buffer || !length)
        return ica::kICAParamErr;
    for (const auto &image : m_scannedImages) {
        if (image->icaObject() != info->icaObject)
            continue;
        int fd = ::open(image->filePath().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return ica::kICAParamErr;
        // All of the asked range in one read; anything less is an error.
        const ssize_t got = ::pread(fd, buffer, *length, off_t(offset));
        ::close(fd);
        return got == ssize_t(*length) ? ica::kICANoErr : ica::ICAError(ica::kICAParamErr);
    }
    return ica::kICAParamErr;
}

ica::ICAError OrvaneScanner_new::removeObject(const ica::ScannerObjectInfo *info) {
    if (!info)
        return ica::kICAParamErr;
    for (auto it = m_scannedImages.begin(); it != m_scannedImages.end(); ++it) {
        if ((*it)->icaObject() != info->icaObject)
            continue;
        ::unlink((*it)->filePath().c_str());
        m_scannedImages.erase(it);
        return ica::kICANoErr;
    }
    return ica::kICAParamErr;
}

bool OrvaneScanner_new::newInvertedRect(const Dict &area, std::vector<uint8_t> &out, uint32_t &width,
                                        uint32_t &height) const {
    if (Number(getValueForVendorFeature("VF_Invert")) != 1 || m_sampleImageFilePath.empty())
        return false;
    Image sample;
    if (!readTiff(m_sampleImageFilePath, sample))
        return false;
    auto areaValue = [&](const char *key) {
        auto it = area.find(key);
        if (it == area.end())
            return 0.0;
        return it->is_object() ? Number(it->value("value", Dict())) : Number(*it);
    };
    const double sx = Number(getValueForKey("ICAP_PHYSICALWIDTH")) / Number(getValueForKey("ICAP_XNATIVERESOLUTION")) *
                      areaValue("ICAP_XRESOLUTION") / sample.width;
    const double sy = Number(getValueForKey("ICAP_PHYSICALHEIGHT")) /
                      Number(getValueForKey("ICAP_YNATIVERESOLUTION")) * areaValue("ICAP_YRESOLUTION") / sample.height;
    const double w = std::trunc(areaValue("width")), h = std::trunc(areaValue("height"));
    if (!std::isfinite(sx) || !std::isfinite(sy) || sx <= 0 || sy <= 0 || w < 1 || h < 1 || w > 8192 || h > 8192)
        return false;
    const double cx = std::trunc(areaValue("offsetX")) / sx, cy = std::trunc(areaValue("offsetY")) / sy;
    const double cw = w / sx, ch = h / sy;
    // The crop must lie on the sample image.
    if (cx < 0 || cy < 0 || cw <= 0 || ch <= 0 || cx + cw > sample.width + 1e-9 || cy + ch > sample.height + 1e-9)
        return false;
    width = uint32_t(w), height = uint32_t(h);
    if (uint64_t(width) * height * 3 > kMaxBandBytes) {
        const double f = std::sqrt(double(kMaxBandBytes) / (3.0 * width * height));
        width = std::max(1u, uint32_t(width * f));
        height = std::max(1u, uint32_t(height * f));
    }
    out.assign(size_t(width) * height * 3, 0);
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t syi = std::min<uint32_t>(sample.height - 1, uint32_t(cy + (y + 0.5) * ch / height));
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t sxi = std::min<uint32_t>(sample.width - 1, uint32_t(cx + (x + 0.5) * cw / width));
            const uint8_t *p = &sample.pixels[(size_t(syi) * sample.width + sxi) * 3];
            uint8_t *o = &out[(size_t(y) * width + x) * 3];
            o[0] = uint8_t(255 - p[0]), o[1] = uint8_t(255 - p[1]), o[2] = uint8_t(255 - p[2]);
        }
    }
    return true;
}

} // namespace foxglove
