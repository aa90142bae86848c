// The two package writers: OFD (GB/T 33190-2016) and XPS (the XML Paper
// format, 1.0). Both take pages that are JPEG files, build the
// package as a folder tree in a private temporary folder of their own,
// zip the tree into the output path and remove the folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "summo/writers/PackageFolder.h"

namespace summo {

// One page of an image list.
struct ImageFormat_struct {
    std::string path; // the page's image file
    int32_t format = 0; // 2 a BMP file, 0 a JPEG file
    int32_t width = 0, height = 0, resolution = 0;
};

// OFD writer state: one document at a time per object.
class OfdWriter {
public:
    // 0, or non-zero with nothing left behind.
    int ofdBegin();
    int ofdAddPage(const ImageFormat_struct &page);
    // Zips the package into outputPath (made absolute first); 0 or -1.
    int ofdFinish(const std::string &outputPath);

    const std::string &folder() const { return m_pkg.path(); }

private:
    PackageFolder m_pkg;
    int m_nextId = 2;
    std::string m_mediaList, m_pageList;
    int m_pageIndex = 0;
};

class XpsWriter {
public:
    int xpsBegin();
    int xpsAddPage(const ImageFormat_struct &page);
    int xpsFinish(const std::string &outputPath);

    const std::string &folder() const { return m_pkg.path(); }

private:
    PackageFolder m_pkg;
    std::string m_pageList;
    int m_pageCounter = 0;
};

// Begin, every page, finish; the first failure ends the document. 0 when
// the archive was written.
int writeOfd(const std::string &outputPath, const std::vector<ImageFormat_struct> &pages);
int writeXps(const std::string &outputPath, const std::vector<ImageFormat_struct> &pages);

} // namespace summo
