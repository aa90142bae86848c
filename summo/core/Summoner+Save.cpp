// Saving the pages of a button scan: one file per page, or one document
// for a merge scan, by save-format code. Every document is written in a
// staging folder beside its name and moved onto the name when complete.
#include "summo/core/Summoner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string_view>

#include "scannermanager/ImageFileHelpers.h"
#include "summo/core/DocumentFiles.h"
#include "summo/core/SummoLog.h"
#include "summo/writers/ImageEncoders.h"

namespace summo {

using namespace scannermanager;

namespace {

enum SaveFormat { Jpeg = 0, Tiff = 1, Bmp = 2, Png = 3, Pdf = 4, Ofd = 5, Xps = 6, PdfA = 7, PdfPassword = 8, Pdf9 = 9 };

// Pages larger than this are refused (an A3 page at 600 dpi in colour is
// about 210 MB).
constexpr int64_t kMaxPageBytes = int64_t(1) << 30;

int BitsPerPixel(int colorType) { return colorType == 0 ? 1 : colorType == 1 ? 8 : 24; }

// Takes "<stem>-NNN.<ext>" with the first free index from `from` on: the
// name is created empty and exclusively, so no other scan or program can
// get it too. Empty when none can be had.
std::string ReserveIndexedName(const std::string &stem, const char *ext, int from) {
    for (int index = std::max(from, 1); index < 100000; ++index) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "-%03d.%s", index, ext);
        const std::string path = stem + suffix;
        if (reserveFile(path))
            return path;
        struct stat st{};
        if (lstat(path.c_str(), &st) != 0)
            return {}; // not there, yet not creatable: the folder refuses
    }
    return {};
}

// The stem and index of a name ReserveIndexedName gave.
bool SplitIndexedName(const std::string &path, std::string &stem, int &index) {
    const size_t dash = path.rfind('-');
    const size_t dot = path.rfind('.');
    if (dash == std::string::npos || dot == std::string::npos || dot <= dash + 1 || path.find('/', dash) != std::string::npos)
        return false;
    index = 0;
    for (size_t i = dash + 1; i < dot; ++i) {
        if (path[i] < '0' || path[i] > '9' || index > 100000)
            return false;
        index = index * 10 + (path[i] - '0');
    }
    stem = path.substr(0, dash);
    return true;
}

} // namespace

const char *extensionForFormat(int format) {
    switch (format) {
    case Tiff: return "tiff";
    case Bmp: return "bmp";
    case Png: return "png";
    case Pdf: case PdfA: case PdfPassword: case Pdf9: return "pdf";
    case Ofd: return "ofd";
    case Xps: return "xps";
    default: return "jpg";
    }
}

std::string Summoner::getSavePath(const std::string &folder, int format) {
    const char *ext = extensionForFormat(format);
    char date[16];
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    std::strftime(date, sizeof date, "%y%m%d%H%M%S", &t);
    return ReserveIndexedName(folder + "/img-" + date, ext, 1);
}

std::string Summoner::temporaryPath(const ScanedImageStruct &page, const char *extension) const {
    // Only the page file's own ending goes: a folder name may hold ".raw" too.
    std::string name = page.filename;
    constexpr std::string_view kRaw = ".raw";
    if (name.size() >= kRaw.size() && name.compare(name.size() - kRaw.size(), kRaw.size(), kRaw) == 0)
        name.resize(name.size() - kRaw.size());
    return name + extension;
}

bool Summoner::readPage(const ScanedImageStruct &page, std::vector<uint8_t> &data, ImageBuffer &image) const {
    if (page.length <= 0 || page.length > kMaxPageBytes)
        return false;
    std::ifstream f(page.filename, std::ios::binary);
    if (!f)
        return false;
    data.resize(size_t(page.length));
    f.read(reinterpret_cast<char *>(data.data()), std::streamsize(data.size()));
    if (f.gcount() != std::streamsize(data.size()))
        return false;
    image = ImageBuffer{data.data(), page.width, page.height, page.bytesPerRow, page.length, page.resolution,
                        BitsPerPixel(page.colorType)};
    return imageFitsBuffer(image);
}

int Summoner::saveBMP(const std::string &path, const ScanedImageStruct *page) {
    std::vector<uint8_t> data;
    ImageBuffer image{};
    if (page == nullptr || !readPage(*page, data, image))
        return -1;
    return writeBmpFile(path.c_str(), &image, 0);
}

int Summoner::saveScanedImage() {
    if (m_scanInterruptPara.isMergeScan)
        return 0;
    summoLog("scaned a image:%s", m_scanedImages.image.filename);
    const std::string path = getSavePath(m_destPath, m_scanInterruptPara.fileType);
    if (path.empty()) {
        documentFailed(m_destPath + "/img-*", false);
        return 0;
    }
    if (saveImage(path, {m_scanedImages.image}, m_scanInterruptPara.fileType) == 0 && m_openImage)
        onMain([this, path] { m_ui.openPath(path); }, false);
    return 0;
}

int Summoner::saveScanedImages_Merge(bool open) {
    if (!m_scanInterruptPara.isMergeScan || m_scanedImages.images.empty())
        return -1;
    summoLog("scaned %ld images", long(m_scanedImages.images.size()));
    if (m_mSavePath.empty()) {
        documentFailed(m_destPath + "/img-*", false);
        return 0;
    }
    const std::string path = m_mSavePath;
    if (saveImage(path, m_scanedImages.images, m_scanInterruptPara.fileType) == 0 && open && m_openImage &&
        access(path.c_str(), F_OK) == 0)
        onMain([this, path] { m_ui.openPath(path); }, false);
    return 0;
}

int Summoner::saveImage(const std::string &path, const std::vector<ScanedImageStruct> &pages, int format) {
    if (pages.empty())
        return -1;
    if (format > 9 || format < 0) {
        unlink(path.c_str()); // the reservation
        return 0;
    }
    if (format == Pdf || format == PdfA || format == PdfPassword || format == Pdf9)
        return writePdfDocuments(path, pages, format);

    StagingFolder staging(m_destPath.empty() ? std::string(".") : m_destPath);
    const std::string staged = staging.file(path);
    if (!staging.ok() || writeDocument(staged, pages, format) != 0 || !publishFile(staged, path, true)) {
        documentFailed(path, true);
        return -1;
    }
    documentSaved(path);
    return 0;
}

// One document of a format other than PDF into `staged`.
int Summoner::writeDocument(const std::string &staged, const std::vector<ScanedImageStruct> &pages, int format) {
    std::vector<uint8_t> data;
    ImageBuffer image{};
    switch (format) {
    case Bmp:
        return saveBMP(staged, &pages.front()) == 0 ? 0 : -1;
    case Jpeg:
        if (!readPage(pages.front(), data, image))
            return -1;
        return imageFormat_jpeg_encode_file(staged.c_str(), &image, 90);
    case Png:
        if (!readPage(pages.front(), data, image))
            return -1;
        return writePngFile(staged, image);
    case Tiff: {
        TiffDocument tiff;
        if (tiff.open(staged) != 0)
            return -1;
        for (const auto &page : pages) {
            if (!readPage(page, data, image) || tiff.addPage(image) != 0)
                return -1;
        }
        return tiff.close();
    }
    case Ofd:
    case Xps: {
        // Each page as a JPEG beside its page file, then the package.
        std::vector<ImageFormat_struct> list;
        int result = 0;
        for (const auto &page : pages) {
            const std::string jpg = temporaryPath(page, ".jpg");
            list.push_back({jpg, 0, page.width, page.height, page.resolution});
            if (!readPage(page, data, image) || imageFormat_jpeg_encode_file(jpg.c_str(), &image, 90) != 0) {
                result = -1;
                break;
            }
        }
        data.clear();
        data.shrink_to_fit();
        if (result == 0)
            result = format == Ofd ? writeOfd(staged, list) : writeXps(staged, list);
        for (const auto &entry : list)
            unlink(entry.path.c_str());
        return result;
    }
    default:
        return -1;
    }
}

int Summoner::writePdfDocuments(const std::string &path, const std::vector<ScanedImageStruct> &pages, int format) {
    // Every page as a JPEG (quality 90) beside its page file.
    std::vector<PdfPage> records;
    auto removeJpegs = [&records] {
        for (const auto &r : records)
            unlink(r.path.c_str());
    };
    {
        std::vector<uint8_t> data;
        ImageBuffer image{};
        for (const auto &page : pages) {
            const std::string jpg = temporaryPath(page, ".jpg");
            records.push_back({jpg, page.width, page.height, page.resolution, BitsPerPixel(page.colorType)});
            if (!readPage(page, data, image) || imageFormat_jpeg_encode_file(jpg.c_str(), &image, 90) != 0) {
                removeJpegs();
                documentFailed(path, true);
                return -1;
            }
        }
    }

    int mode = PdfMode_Plain;
    const char *password = nullptr;
    int passwordLength = 0;
    if (format == PdfA) {
        mode = PdfMode_PdfA;
    } else if (format == PdfPassword && PDFPasswordFlag && pdfPasswordLen > 0) {
        mode = PdfMode_Password;
        password = PDFPassword;
        passwordLength = pdfPasswordLen;
    }

    StagingFolder staging(m_destPath.empty() ? std::string(".") : m_destPath);
    int result = staging.ok() ? 0 : -1;
    if (result == 0 && DocSplit <= 0) {
        const std::string staged = staging.file(path);
        if (writePdf(staged, records, mode, password, passwordLength) != 0 || !publishFile(staged, path, true))
            result = -1;
        else
            documentSaved(path);
    } else if (result == 0) {
        // Groups of DocSplit pages in scan order, each its own file. The
        // first group takes the reserved name; each further group reserves
        // the next free name after the previous one, the way every name is
        // taken, so a document already there is never replaced.
        std::string stem;
        int index = 0;
        const bool indexed = SplitIndexedName(path, stem, index);
        std::string target = path;
        for (size_t first = 0; first < records.size() && result == 0; first += size_t(DocSplit)) {
            if (first > 0) {
                target = indexed ? ReserveIndexedName(stem, "pdf", index + 1) : std::string();
                if (target.empty() || !SplitIndexedName(target, stem, index)) {
                    documentFailed(m_destPath + "/img-*", false);
                    result = -1;
                    break;
                }
            }
            const std::string staged = staging.file(target);
            const auto end = records.begin() + long(std::min(records.size(), first + size_t(DocSplit)));
            const std::vector<PdfPage> group(records.begin() + long(first), end);
            if (writePdf(staged, group, mode, password, passwordLength) != 0 ||
                !publishFile(staged, target, true)) {
                documentFailed(target, true);
                result = -1;
            } else {
                documentSaved(target);
            }
        }
        // A reservation that received no group is given back.
        struct stat st{};
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
            unlink(path.c_str());
        removeJpegs();
        return result;
    }
    removeJpegs();
    if (result != 0)
        documentFailed(path, true);
    return result;
}

void Summoner::documentSaved(const std::string &path) {
    summoLog("saved %s", path.c_str());
    m_saved.push_back(path);
}

void Summoner::documentFailed(const std::string &path, bool reserved) {
    summoLog("could not save %s", path.c_str());
    if (reserved) {
        struct stat st{};
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
            unlink(path.c_str());
    }
    ++m_saveFailures;
    m_saveFailed = true;
}

} // namespace summo
