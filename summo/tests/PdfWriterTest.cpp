// The PDF writer: the byte layout of its objects, cross-reference table and
// trailer, the security handler's values, PDF/A parts, and what qpdf,
// pdfimages, pdftoppm and pdfinfo make of the files.
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <regex>

#include "TestFiles.h"
#include "platform/settings/settings.h"
#include "summo/writers/PdfSecurity.h"
#include "summo/writers/PdfWriter.h"

using namespace summo;
using namespace summo::test;

namespace {

std::string Hex(const uint8_t *p, size_t n) {
    static const char *d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// Pages of solid values: colour for bits 24, gray for 8 and 1.
std::vector<PdfPage> Pages(const TempDir &dir, const std::vector<int> &values, int bits = 24, int w = 80,
                           int h = 100, int dpi = 75) {
    std::vector<PdfPage> pages;
    for (size_t i = 0; i < values.size(); ++i) {
        const std::string path = dir / ("page" + std::to_string(bits) + "-" + std::to_string(i) + ".jpg");
        WriteSolidJpeg(path, w, h, bits == 24 ? 24 : 8, values[i], dpi);
        pages.push_back({path, w, h, dpi, bits});
    }
    return pages;
}

PdfOptions Options() {
    PdfOptions o;
    o.ownerPassword = "Vorlik";
    o.producer = "Kelmar";
    return o;
}

// Offsets of "N 0 obj" for every object in the file.
std::map<int, size_t> ObjectOffsets(const std::string &pdf) {
    std::map<int, size_t> out;
    static const std::regex re("(?:^|\r\n)(\\d+) 0 obj\r\n");
    for (auto it = std::sregex_iterator(pdf.begin(), pdf.end(), re); it != std::sregex_iterator(); ++it) {
        const auto &m = *it;
        out[std::stoi(m[1])] = size_t(m.position(1));
    }
    return out;
}

} // namespace

TEST(PdfSecurityTest, DigestAndCipherVectors) {
    const auto d = md5("abc", 3);
    EXPECT_EQ(Hex(d.data(), d.size()), "900150983cd24fb0d6963f7d28e17f72");
    std::string text = "Plaintext";
    rc4(reinterpret_cast<const uint8_t *>("Key"), 3, reinterpret_cast<uint8_t *>(text.data()), text.size());
    EXPECT_EQ(Hex(reinterpret_cast<const uint8_t *>(text.data()), text.size()), "bbf316e8d940af0ad3");
}

TEST(PdfSecurityTest, EscapesStringBytes) {
    const struct {
        std::string in, out;
    } rows[] = {
        {"abc", "abc"},
        {std::string("\x08\x09", 2), std::string("\\\x08\\\x09", 4)},
        {"()\\", "\\(\\)\\\\"},
        {"\xFF", "\\\xFF"},
        {"\r", "\\r"},
        {std::string("\0\n", 2), std::string("\0\n", 2)},
    };
    for (const auto &r : rows)
        EXPECT_EQ(pdfEscapeString(reinterpret_cast<const uint8_t *>(r.in.data()), r.in.size()), r.out);
}

TEST(PdfSecurityTest, PasswordsBeyond32BytesAreCut) {
    const std::string p32(32, 'k');
    EXPECT_EQ(makePdfSecurity(p32 + "extra", "Vorlik").U, makePdfSecurity(p32, "Vorlik").U);
    EXPECT_NE(makePdfSecurity(p32, "Vorlik").U, makePdfSecurity(p32.substr(1), "Vorlik").U);
    // The second half of U is the padding string.
    const auto s = makePdfSecurity("secret", "Vorlik");
    EXPECT_TRUE(std::equal(s.U.begin() + 16, s.U.end(), kPdfPasswordPad));
    uint8_t key[16];
    EXPECT_EQ(pdfObjectKey(s.fileKey.data(), 16, 3, 0, key), 16u);
}

// One page in each mode: object numbers, sizes and the trailer.
TEST(PdfWriterTest, LayoutOfOnePageByMode) {
    const struct {
        int mode;
        const char *header;
        int catalog;
        const char *trailer;
    } rows[] = {
        {PdfMode_Plain, "%PDF-1.3\r\n%\xFF\xFF\xFF\xFF\xFF\r\n", 7, "trailer\r\n<</Root 7 0 R /Size 8>>\r\n"},
        {PdfMode_Password, "%PDF-1.3\r\n%\xFF\xFF\xFF\xFF\xFF\r\n", 8,
         "trailer\r\n<</Root 8 0 R /Size 9 /Encrypt 2 0 R>>\r\n"},
        {PdfMode_PdfA, "%PDF-1.4\r\n%\xE2\xEC\x8F\xA2\r\n\r\n", 13,
         "trailer\r\n<</Root 13 0 R\r\n/Size 14\r\n/ID [<658F0A13695FFE88D0DE6BB136AF9FFB>        "
         "<658F0A13695FFE88D0DE6BB136AF9FFB>]\r\n>>\r\n"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.mode);
        TempDir dir;
        const std::string out = dir / "doc.pdf";
        ASSERT_EQ(writePdf(out, Pages(dir, {100}), r.mode, "pw", 2, Options()), 0);
        const std::string pdf = ReadFile(out);
        EXPECT_EQ(pdf.rfind(r.header, 0), 0u);
        const int first = r.mode == PdfMode_Password ? 3 : 2;
        EXPECT_NE(pdf.find(std::to_string(first + 1) + " 0 obj\r\n<</Type/Page/Parent 1 0 R/MediaBox[0 0 76 96]"
                           "/Contents " + std::to_string(first + 2) + " 0 R/Resources " +
                           std::to_string(first + 4) + " 0 R>>\r\nendobj\r\n"),
                  std::string::npos);
        EXPECT_NE(pdf.find("xref\r\n0 " + std::to_string(r.catalog + 1) + "\r\n"), std::string::npos);
        EXPECT_NE(pdf.find(r.trailer), std::string::npos);
        EXPECT_NE(pdf.find("1 0 obj\r\n<</Type /Pages /Kids [" + std::to_string(first + 1) +
                           " 0 R] /Count 1>>\r\nendobj\r\n"),
                  std::string::npos);

        // Every entry is 20 bytes and points at its object; startxref at "xref".
        const size_t xref = pdf.find("xref\r\n");
        const size_t start = pdf.rfind("startxref\r\n");
        ASSERT_NE(start, std::string::npos);
        EXPECT_EQ(std::stoul(pdf.substr(start + 11)), xref);
        EXPECT_EQ(pdf.substr(xref + 6 + std::to_string(r.catalog + 1).size() + 4, 20), "0000000000 65535 f\r\n");
        const auto offsets = ObjectOffsets(pdf);
        ASSERT_EQ(int(offsets.size()), r.catalog);
        const size_t entries = pdf.find("\r\n", xref + 6) + 2;
        for (const auto &[object, at] : offsets) {
            char want[24];
            std::snprintf(want, sizeof want, "%010zu 00000 n\r\n", at);
            EXPECT_EQ(pdf.substr(entries + size_t(object) * 20, 20), want) << "object " << object;
        }
        EXPECT_EQ(pdf.substr(pdf.size() - 7), "%%EOF\r\n");
        // qpdf warns that an encrypted file has no /ID but reads it.
        EXPECT_EQ(RunProgram({"qpdf", "--password=pw", "--check", out}).status, r.mode == PdfMode_Password ? 3 : 0);
    }
}

TEST(PdfWriterTest, PageSizesInPoints) {
    const struct {
        int w, h, dpi;
        const char *box, *content;
    } rows[] = {
        {2480, 3508, 300, "/MediaBox[0 0 595 841]", "q\r\n 595.20 0 0 841.92 0 0 cm \r\n/I0 Do\r\nQ\r\n"},
        {1275, 1650, 150, "/MediaBox[0 0 612 792]", "q\r\n 612.00 0 0 792.00 0 0 cm \r\n/I0 Do\r\nQ\r\n"},
    };
    for (const auto &r : rows) {
        TempDir dir;
        // The writer reads only the JPEG's bytes; the page's size comes from the record.
        WriteSolidJpeg(dir / "p.jpg", 8, 8, 24, 10, r.dpi);
        ASSERT_EQ(writePdf(dir / "d.pdf", {{dir / "p.jpg", r.w, r.h, r.dpi, 24}}, 0, nullptr, 0, Options()), 0);
        const std::string pdf = ReadFile(dir / "d.pdf");
        EXPECT_NE(pdf.find(r.box), std::string::npos) << r.box;
        EXPECT_NE(pdf.find(r.content), std::string::npos) << r.content;
    }
}

TEST(PdfWriterTest, PagesInOrderWithTheirColourSpaces) {
    TempDir dir;
    auto pages = Pages(dir, {40, 200}, 24);
    const auto gray = Pages(dir, {90}, 8);
    pages.push_back(gray[0]);
    const std::string out = dir / "three.pdf";
    ASSERT_EQ(writePdf(out, pages, PdfMode_Plain, nullptr, 0, Options()), 0);
    const std::string pdf = ReadFile(out);
    EXPECT_NE(pdf.find("/Kids [3 0 R 8 0 R 13 0 R] /Count 3"), std::string::npos);
    EXPECT_NE(pdf.find("/ColorSpace/DeviceRGB"), std::string::npos);
    EXPECT_NE(pdf.find("/ColorSpace/DeviceGray/Width 80"), std::string::npos);
    EXPECT_NE(pdf.find("/ProcSet[/PDF/ImageB]/XObject<</I2 12 0 R>>"), std::string::npos);
    // The JPEG bytes are embedded unchanged.
    EXPECT_NE(pdf.find(ReadFile(pages[1].path)), std::string::npos);

    EXPECT_EQ(RunProgram({"qpdf", "--check", out}).status, 0);
    const auto images = RunProgram({"pdfimages", "-list", out}).out;
    EXPECT_TRUE(std::regex_search(images, std::regex("\\n +1 +0 image +80 +100 +rgb"))) << images;
    EXPECT_TRUE(std::regex_search(images, std::regex("\\n +3 +2 image +80 +100 +gray"))) << images;
    const auto colours = PdfPageColours(out);
    ASSERT_EQ(colours.size(), 3u);
    EXPECT_NEAR(colours[0][0], 40, 6);
    EXPECT_NEAR(colours[1][0], 200, 6);
    EXPECT_NEAR(colours[2][0], 90, 6);
}

// Readers open the password file with the user and the owner password and
// refuse it without; no trailer identifier is needed (qpdf and poppler).
TEST(PdfWriterTest, PasswordDocumentOpensWithEitherPassword) {
    const std::string passwords[] = {"1234", "(a)\\b\rc", std::string(40, 'x')};
    for (const auto &pw : passwords) {
        SCOPED_TRACE(pw);
        TempDir dir;
        const std::string out = dir / "secret.pdf";
        ASSERT_EQ(writePdf(out, Pages(dir, {30, 220}), PdfMode_Password, pw.data(), int(pw.size()), Options()), 0);
        const std::string pdf = ReadFile(out);
        EXPECT_EQ(pdf.find("/ID"), std::string::npos);
        EXPECT_NE(pdf.find("/P -1340/R 3/U("), std::string::npos);
        const std::string used = pw.substr(0, 32);
        // qpdf reads it with a warning about the missing /ID (status 3);
        // the decrypted copy is clean. A wrong password is an error (2).
        const auto check = RunProgram({"qpdf", "--password=" + used, "--check", out});
        EXPECT_EQ(check.status, 3) << check.out;
        EXPECT_NE(check.out.find("invalid /ID in trailer dictionary"), std::string::npos) << check.out;
        EXPECT_EQ(RunProgram({"qpdf", "--password=Vorlik", "--decrypt", out, dir / "plain.pdf"}).status, 3);
        EXPECT_EQ(RunProgram({"qpdf", "--check", dir / "plain.pdf"}).status, 0);
        EXPECT_EQ(RunProgram({"qpdf", "--password=wrong", "--check", out}).status, 2);
        EXPECT_NE(RunProgram({"pdfinfo", out}).status, 0);
        const auto colours = PdfPageColours(out, used);
        ASSERT_EQ(colours.size(), 2u);
        EXPECT_NEAR(colours[0][0], 30, 6);
        EXPECT_NEAR(colours[1][0], 220, 6);
        // The image data in the file is not the JPEG.
        EXPECT_EQ(pdf.find("JFIF"), std::string::npos);
    }
}

TEST(PdfWriterTest, PdfAPartsAndMetadata) {
    setenv("TZ", "UTC", 1);
    tzset();
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 5;
    t.tm_hour = 9;
    t.tm_min = 3;
    t.tm_sec = 7;
    PdfOptions o = Options();
    o.time = timegm(&t);
    TempDir dir;
    const std::string out = dir / "archive.pdf";
    ASSERT_EQ(writePdf(out, Pages(dir, {60, 160}), PdfMode_PdfA, nullptr, 0, o), 0);
    const std::string pdf = ReadFile(out);
    EXPECT_NE(pdf.find("<xmp:CreateDate>2024-01-05T09:03:07+00:00</xmp:CreateDate>" + std::string(37, ' ') +
                       "<xmp:ModifyDate>"),
              std::string::npos);
    EXPECT_NE(pdf.find("<pdfaid:part>1</pdfaid:part><pdfaid:conformance>A</pdfaid:conformance>"), std::string::npos);
    EXPECT_NE(pdf.find("<pdf:Producer>Kelmar</pdf:Producer>"), std::string::npos);
    EXPECT_NE(pdf.find("/OutputCondition(sRGB)            /OutputConditionIdentifier(Custom)"
                       "/RegistryName(http://www.color.org)/S/GTS_PDFA1/Type/OutputIntent>>"),
              std::string::npos);
    EXPECT_NE(pdf.find("<</Pg 8 0 R/S/Figure/Type/StructElem>>"), std::string::npos);
    EXPECT_NE(pdf.find("18 0 obj\r\n<</MarkInfo<</Marked true>>/Metadata 12 0 R/OutputIntents 13 0 R/Pages 1 0 R"
                       "/StructTreeRoot 16 0 R/Type/Catalog>>"),
              std::string::npos);
    EXPECT_EQ(RunProgram({"qpdf", "--check", out}).status, 0);
    const auto info = RunProgram({"pdfinfo", out}).out;
    EXPECT_NE(info.find("PDF version:     1.4"), std::string::npos) << info;
    EXPECT_NE(info.find("Tagged:          yes"), std::string::npos) << info;
    EXPECT_NE(RunProgram({"pdfinfo", "-meta", out}).out.find("<pdfaid:part>1</pdfaid:part>"), std::string::npos);

    // The profile inflates to the shipped sRGB profile.
    const auto shown = RunProgram({"qpdf", "--show-object=15", "--filtered-stream-data", out}).out;
    EXPECT_EQ(shown, pdfSrgbProfile());
    EXPECT_EQ(pdfSrgbProfile().substr(36, 4), "acsp");

    // In another time zone the stamp names its offset.
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    EXPECT_NE(pdfXmpPacket(o.time, "Kelmar").find("2024-01-05T17:03:07+08:00"), std::string::npos);
    unsetenv("TZ");
    tzset();
}

TEST(PdfWriterTest, Failures) {
    TempDir dir;
    // No password in password mode: nothing written.
    EXPECT_EQ(writePdf(dir / "a.pdf", Pages(dir, {1}), PdfMode_Password, nullptr, 0, Options()), -1);
    EXPECT_FALSE(Exists(dir / "a.pdf"));
    // A missing page stops the document after the pages before it.
    auto pages = Pages(dir, {1, 2});
    pages[1].path = dir / "missing.jpg";
    EXPECT_EQ(writePdf(dir / "b.pdf", pages, PdfMode_Plain, nullptr, 0, Options()), -1);
    const std::string partial = ReadFile(dir / "b.pdf");
    EXPECT_NE(partial.find("6 0 obj"), std::string::npos);
    EXPECT_EQ(partial.find("xref"), std::string::npos);
    // An output that cannot be opened.
    EXPECT_EQ(writePdf(dir / "no/such/folder.pdf", Pages(dir, {1}), PdfMode_Plain, nullptr, 0, Options()), -1);
}

// The owner password of password documents comes from the settings; a
// settings file that cannot be used gives each document an owner password
// of its own, never the public default the administrator's file replaced.
TEST(PdfWriterTest, OwnerPasswordFromTheSettings) {
    TempDir dir;
    WriteFile(dir / "own.json", R"({"pdfOwnerPassword": "Admin-Owner-1"})");
    WriteFile(dir / "cut.json", R"({"pdfOwnerPassword": "Admin-Owner-1")");
    struct Case {
        const char *what, *file;
        std::vector<std::string> owners, notOwners;
    } cases[] = {
        {"administrator's password", "own.json", {"Admin-Owner-1"}, {"Vorlik"}},
        {"no settings file", "missing.json", {"Vorlik"}, {"Admin-Owner-1"}},
        {"settings that cannot be parsed", "cut.json", {}, {"Vorlik", "Admin-Owner-1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        setenv("KELMAR_SETTINGS", (dir / c.file).c_str(), 1);
        platform::Settings::resetInstance();
        const std::string out = dir / "secret.pdf";
        ASSERT_EQ(writePdf(out, Pages(dir, {90}), PdfMode_Password, "1234", 4), 0);
        // qpdf's status 3 is its warning about the missing /ID: the password opened it.
        const auto user = RunProgram({"qpdf", "--password=1234", "--show-encryption", out});
        EXPECT_EQ(user.status, 3);
        EXPECT_NE(user.out.find("Supplied password is user password"), std::string::npos) << user.out;
        for (const auto &owner : c.owners) {
            const auto r = RunProgram({"qpdf", "--password=" + owner, "--show-encryption", out});
            EXPECT_NE(r.out.find("Supplied password is owner password"), std::string::npos) << owner << r.out;
        }
        for (const auto &other : c.notOwners)
            EXPECT_EQ(RunProgram({"qpdf", "--password=" + other, "--check", out}).status, 2) << other;
        unlink(out.c_str());
    }
    unsetenv("KELMAR_SETTINGS");
    platform::Settings::resetInstance();
}

// Live heap bytes while a page is added: a page's JPEG is held once (as
// read), never copied into the text around it.
namespace {
std::atomic<bool> g_track{false};
std::atomic<int64_t> g_live{0}, g_peak{0};
} // namespace

void *operator new(size_t n) {
    void *p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr)
        throw std::bad_alloc();
    if (g_track) {
        const int64_t live = g_live += int64_t(malloc_usable_size(p));
        int64_t peak = g_peak;
        while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
        }
    }
    return p;
}
void operator delete(void *p) noexcept {
    if (p != nullptr && g_track)
        g_live -= int64_t(malloc_usable_size(p));
    std::free(p);
}
void operator delete(void *p, size_t) noexcept { operator delete(p); }

TEST(PdfWriterMemory, PageJpegIsNotCopied) {
    TempDir dir;
    const std::string jpeg = dir / "big.jpg";
    constexpr size_t kSize = 8 << 20;
    WriteFile(jpeg, std::string(kSize, '\x5a'));
    PdfWriter w;
    w.outputPath = dir / "out.pdf";
    w.options = Options();
    ASSERT_EQ(pdfBegin(w, nullptr, 0), 0);
    g_live = 0;
    g_peak = 0;
    g_track = true;
    const int r = pdfAddPage(w, {jpeg, 100, 100, 300, 24});
    g_track = false;
    ASSERT_EQ(r, 0);
    EXPECT_LT(g_peak.load(), int64_t(kSize) * 3 / 2) << "peak live bytes while adding the page";
    EXPECT_GE(g_peak.load(), int64_t(kSize)) << "the JPEG was read whole";
}
