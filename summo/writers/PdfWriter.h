// The PDF writer: pages that are JPEG files become one PDF, each page one
// image drawn over the whole page, the JPEG data embedded unchanged
// (DCTDecode). The file is built front to back, each part appended once it
// is complete, so only one page's image is in memory at a time.
//
// Modes: 0 plain (PDF 1.3); 1 PDF/A-1 (PDF 1.4, XMP metadata, sRGB output
// intent, structure tree, fixed identifier); 2 password (PDF 1.3, standard
// security handler revision 3, RC4 128-bit; image and content streams
// encrypted).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "summo/writers/PdfSecurity.h"

namespace summo {

struct PdfPage {
    std::string path; // the page's JPEG file
    int32_t width = 0, height = 0, resolution = 0;
    int32_t bitsPerPixel = 24; // 24 colour; 1 or 8 for a gray JPEG
};

enum PdfMode : int { PdfMode_Plain = 0, PdfMode_PdfA = 1, PdfMode_Password = 2 };

// What the writer takes from the product's settings.
struct PdfOptions {
    std::string ownerPassword = "Vorlik"; // setting "pdfOwnerPassword"
    // Why the settings could not be read; when set, the administrator's owner
    // password is unknown and each password document gets a random one of
    // its own instead of the public default.
    std::string settingsProblem;
    std::string producer = "Kelmar";      // setting "productCompany"
    // The time written into the PDF/A metadata; 0: now.
    std::time_t time = 0;
};
// The options from the process settings.
PdfOptions pdfOptionsFromSettings();

struct PdfWriter {
    int mode = 0;
    std::string outputPath;
    int pageCount = 0;
    int nextObject = 2;
    int64_t fileOffset = 0;
    int pageCounter = 0;
    std::string kids;
    std::vector<std::string> offsets; // 20-byte cross-reference entries by object number
    bool encrypted = false;
    PdfSecurity security;
    int lastPageObject = 0;
    PdfOptions options;
};

// 0, or -1 with the first failing step (what was appended stays).
int writePdf(const std::string &outputPath, const std::vector<PdfPage> &pages, int mode, const char *password,
             int passwordLength, const PdfOptions &options = pdfOptionsFromSettings());

int pdfBegin(PdfWriter &writer, const char *password, int passwordLength);
int pdfAddPage(PdfWriter &writer, const PdfPage &page);
int pdfFinish(PdfWriter &writer);

// The XMP packet of a PDF/A document written at `when` (local time).
std::string pdfXmpPacket(std::time_t when, const std::string &producer);
// The sRGB profile, zlib-compressed as it is stored in the file.
const std::string &pdfSrgbProfileCompressed();
// The profile itself.
std::string pdfSrgbProfile();

} // namespace summo
