#include "summo/writers/PdfWriter.h"

#include <sys/random.h>

#include <cstdarg>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "platform/settings/settings.h"
#include "scannermanager/ScanLog.h"

namespace summo {

namespace {

std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    char small[512];
    va_list copy;
    va_copy(copy, ap);
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    std::string out;
    if (n < 0) {
        va_end(ap);
        return out;
    }
    if (size_t(n) < sizeof small) {
        out.assign(small, size_t(n));
    } else {
        out.resize(size_t(n) + 1);
        std::vsnprintf(out.data(), out.size(), format, ap);
        out.resize(size_t(n));
    }
    va_end(ap);
    return out;
}

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

// Appends one complete part to the output: opened for appending, written in
// one piece, closed. -1 for an output that cannot be opened or a short write.
// Appends the parts in order with one open of the file.
int Append(PdfWriter &w, std::initializer_list<std::string_view> parts) {
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(w.outputPath.c_str(), "ab"));
    if (!f)
        return -1;
    size_t total = 0;
    bool ok = true;
    for (std::string_view part : parts) {
        ok = ok && std::fwrite(part.data(), 1, part.size(), f.get()) == part.size();
        total += part.size();
    }
    const int closed = std::fclose(f.release());
    if (!ok || closed != 0)
        return -1;
    w.fileOffset += int64_t(total);
    return 0;
}

int Append(PdfWriter &w, const std::string &bytes) { return Append(w, {std::string_view(bytes)}); }

// Records object n as starting at `offset` bytes into the file.
void SetOffset(PdfWriter &w, int n, int64_t offset) {
    if (w.offsets.size() <= size_t(n))
        w.offsets.resize(size_t(n) + 1, Format("%010d 00000 n\r\n", 0));
    w.offsets[size_t(n)] = Format("%010lld 00000 %c\r\n", static_cast<long long>(offset), 'n');
}

void Encrypt(const PdfWriter &w, int object, uint8_t *data, size_t length) {
    uint8_t key[16];
    const size_t n = pdfObjectKey(w.security.fileKey.data(), w.security.fileKey.size(), object, 0, key);
    rc4(key, n, data, length);
}

bool ReadWhole(const std::string &path, std::string &out) {
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
    if (!f || std::fseek(f.get(), 0, SEEK_END) != 0)
        return false;
    const long size = std::ftell(f.get());
    if (size < 0 || std::fseek(f.get(), 0, SEEK_SET) != 0)
        return false;
    out.resize(size_t(size));
    return std::fread(out.data(), 1, out.size(), f.get()) == out.size();
}

// 32 hexadecimal digits from the kernel's random source; empty when it fails.
std::string RandomPassword() {
    uint8_t bytes[16];
    if (getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes))
        return {};
    std::string out;
    for (uint8_t b : bytes)
        out += Format("%02x", b);
    return out;
}

} // namespace

PdfOptions pdfOptionsFromSettings() {
    PdfOptions o;
    auto &s = platform::Settings::instance();
    o.settingsProblem = s.loadProblem();
    o.ownerPassword = s.getSecret("pdfOwnerPassword", o.ownerPassword).reveal();
    o.producer = s.getString("productCompany", o.producer);
    return o;
}

int pdfBegin(PdfWriter &w, const char *password, int passwordLength) {
    if (w.mode == PdfMode_Password && (password == nullptr || passwordLength <= 0))
        return -1;
    w.nextObject = 2;
    w.pageCounter = 0;
    w.kids.clear();
    w.encrypted = false;
    w.fileOffset = 0;
    w.offsets.assign(1, Format("%010d 65535 f\r\n", 0));

    const std::string header = w.mode == PdfMode_PdfA ? std::string("%PDF-1.4\r\n%\xE2\xEC\x8F\xA2\r\n\r\n", 19)
                                                      : std::string("%PDF-1.3\r\n%\xFF\xFF\xFF\xFF\xFF\r\n", 18);
    if (Append(w, header) != 0)
        return -1;

    if (w.mode == PdfMode_Password) {
        // Never the public default in place of an owner password the
        // settings would have held.
        std::string owner = w.options.ownerPassword;
        if (!w.options.settingsProblem.empty()) {
            owner = RandomPassword();
            if (owner.empty())
                return -1;
            scannermanager::smLog("%s: the owner password of %s is one of its own", w.options.settingsProblem.c_str(),
                                  w.outputPath.c_str());
        }
        w.security = makePdfSecurity(std::string_view(password, size_t(passwordLength)), owner);
        const std::string part = Format("\r\n%d 0 obj\r\n<</Length 128/Filter/Standard/O(", 2) +
                                 pdfEscapeString(w.security.O.data(), w.security.O.size()) + ")/P -1340/R 3/U(" +
                                 pdfEscapeString(w.security.U.data(), w.security.U.size()) +
                                 ")/V 2>>\r\nendobj\r\n";
        const int64_t at = w.fileOffset + 2;
        if (Append(w, part) != 0)
            return -1;
        SetOffset(w, 2, at);
        w.encrypted = true;
        w.nextObject = 3;
    }
    return 0;
}

int pdfAddPage(PdfWriter &w, const PdfPage &page) {
    std::string image;
    if (!ReadWhole(page.path, image) || page.resolution <= 0)
        return -1;
    const int n = w.nextObject, i = w.pageCounter;

    // The image object: head, the JPEG bytes, then its tail and the page's
    // other four objects in one write.
    const int64_t imageAt = w.fileOffset;
    std::string head = Format("%d 0 obj\r\n<</Type/XObject/Subtype/Image/Filter/DCTDecode/BitsPerComponent 8"
                              "/ColorSpace/%s/Width %d/Height %d/Length %d>>\r\nstream\r\n",
                              n, page.bitsPerPixel == 24 ? "DeviceRGB" : "DeviceGray", page.width, page.height,
                              int(image.size()));
    if (w.encrypted)
        Encrypt(w, n, reinterpret_cast<uint8_t *>(image.data()), image.size());
    // Written straight from its own buffer: a page's JPEG is never copied.
    if (Append(w, {head, image}) != 0)
        return -1;
    image.clear();
    image.shrink_to_fit();

    std::string rest = "\r\nendstream\r\nendobj\r\n";
    const int64_t base = w.fileOffset;
    int64_t offsets[4];

    offsets[0] = base + int64_t(rest.size());
    rest += Format("%d 0 obj\r\n<</Type/Page/Parent 1 0 R/MediaBox[0 0 %d %d]/Contents %d 0 R/Resources %d 0 R>>"
                   "\r\nendobj\r\n",
                   n + 1, int(int64_t(page.width) * 72 / page.resolution),
                   int(int64_t(page.height) * 72 / page.resolution), n + 2, n + 4);

    std::string content = Format("q\r\n %.2f 0 0 %.2f 0 0 cm \r\n/I%d Do\r\nQ\r\n", page.width * 72.0 / page.resolution,
                                 page.height * 72.0 / page.resolution, i);
    if (w.encrypted)
        Encrypt(w, n + 2, reinterpret_cast<uint8_t *>(content.data()), content.size());
    offsets[1] = base + int64_t(rest.size());
    rest += Format("%d 0 obj\r\n<</Length %d 0 R>>\r\nstream\r\n", n + 2, n + 3) + content +
            "\r\nendstream\r\nendobj\r\n";

    offsets[2] = base + int64_t(rest.size());
    rest += Format("%d 0 obj\r\n%d\r\nendobj\r\n", n + 3, int(content.size()));

    offsets[3] = base + int64_t(rest.size());
    rest += Format("%d 0 obj\r\n<</ProcSet[/PDF/%s]/XObject<</I%d %d 0 R>>>>\r\nendobj\r\n", n + 4, "ImageB", i, n);

    if (Append(w, rest) != 0)
        return -1;
    SetOffset(w, n, imageAt);
    for (int k = 0; k < 4; ++k)
        SetOffset(w, n + 1 + k, offsets[k]);
    w.kids += Format("%d 0 R ", n + 1);
    w.nextObject = n + 5;
    w.pageCounter = i + 1;
    if (w.mode == PdfMode_PdfA)
        w.lastPageObject = n + 1;
    return 0;
}

int pdfFinish(PdfWriter &w) {
    int c = w.nextObject;
    std::string out;
    auto object = [&](int number, const std::string &text) {
        SetOffset(w, number, w.fileOffset + int64_t(out.size()));
        out += text;
    };

    int m = 0;
    if (w.mode == PdfMode_PdfA) {
        m = c;
        const std::string xmp = pdfXmpPacket(w.options.time != 0 ? w.options.time : std::time(nullptr),
                                             w.options.producer);
        object(m, Format("%d 0 obj\r\n<</Length %d/Type/Metadata/Subtype/XML>>\r\nstream\r\n", m, int(xmp.size())) +
                      xmp + "\r\nendstream\r\nendobj\r\n");
        object(m + 1, Format("%d 0 obj\r\n[%d 0 R]\r\nendobj\r\n", m + 1, m + 2));
        object(m + 2, Format("%d 0 obj\r\n<</DestOutputProfile %d 0 R/Info(sRGB IEC61966-2.1)/OutputCondition(sRGB)",
                             m + 2, m + 3) +
                          std::string(12, ' ') +
                          "/OutputConditionIdentifier(Custom)/RegistryName(http://www.color.org)"
                          "/S/GTS_PDFA1/Type/OutputIntent>>\r\nendobj\r\n");
        const std::string &icc = pdfSrgbProfileCompressed();
        object(m + 3, Format("%d 0 obj\r\n<</Filter/FlateDecode/Length %d/N 3/Range[0.0 1.0 0.0 1.0 0.0 1.0]>>\r\n"
                             "stream\r\n",
                             m + 3, int(icc.size())) +
                          icc + "\r\nendstream\r\nendobj\r\n");
        object(m + 4, Format("%d 0 obj\r\n<</K [%d 0 R]/Type/StructTreeRoot>>\r\nendobj\r\n", m + 4, m + 5));
        object(m + 5, Format("%d 0 obj\r\n<</Pg %d 0 R/S/Figure/Type/StructElem>>\r\nendobj\r\n", m + 5,
                             w.lastPageObject));
        c = m + 6;
    }

    if (w.mode == PdfMode_PdfA)
        object(c, Format("%d 0 obj\r\n<</MarkInfo<</Marked true>>/Metadata %d 0 R/OutputIntents %d 0 R/Pages 1 0 R"
                         "/StructTreeRoot %d 0 R/Type/Catalog>>\r\nendobj\r\n",
                         c, m, m + 1, m + 4));
    else
        object(c, Format("%d 0 obj\r\n<</Type/Catalog/Pages 1 0 R>>\r\nendobj\r\n", c));

    std::string kids = w.kids;
    if (kids.size() >= 2 && kids.back() == ' ')
        kids.pop_back();
    object(1, Format("1 0 obj\r\n<</Type /Pages /Kids [%s] /Count %d>>\r\nendobj\r\n", kids.c_str(), w.pageCount));

    const int64_t xref = w.fileOffset + int64_t(out.size());
    out += Format("xref\r\n0 %d\r\n", c + 1);
    w.offsets.resize(size_t(c) + 1, Format("%010d 00000 n\r\n", 0));
    for (int k = 0; k <= c; ++k)
        out += w.offsets[size_t(k)];

    if (w.mode == PdfMode_PdfA)
        out += Format("trailer\r\n<</Root %d 0 R\r\n/Size %d\r\n/ID [<658F0A13695FFE88D0DE6BB136AF9FFB>        "
                      "<658F0A13695FFE88D0DE6BB136AF9FFB>]\r\n>>\r\n",
                      c, c + 1);
    else if (w.mode == PdfMode_Password)
        out += Format("trailer\r\n<</Root %d 0 R /Size %d /Encrypt 2 0 R>>\r\n", c, c + 1);
    else
        out += Format("trailer\r\n<</Root %d 0 R /Size %d>>\r\n", c, c + 1);
    out += Format("startxref\r\n%lld\r\n%%%%EOF\r\n", static_cast<long long>(xref));
    return Append(w, out);
}

int writePdf(const std::string &outputPath, const std::vector<PdfPage> &pages, int mode, const char *password,
             int passwordLength, const PdfOptions &options) {
    PdfWriter w;
    w.mode = mode;
    w.outputPath = outputPath;
    w.pageCount = int(pages.size());
    w.options = options;
    if (int r = pdfBegin(w, password, passwordLength); r != 0)
        return r;
    for (const PdfPage &p : pages)
        if (int r = pdfAddPage(w, p); r != 0)
            return r;
    return pdfFinish(w);
}

} // namespace summo
