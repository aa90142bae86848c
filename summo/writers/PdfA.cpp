// The parts that only a PDF/A document carries: its XMP metadata packet and
// the sRGB profile of its output intent.
#include "summo/writers/PdfWriter.h"

#include <zlib.h>

#include <cstdio>
#include <mutex>

namespace summo {

// resources/icc/sRGB.icc, embedded at build time (SrgbProfileData.cpp).
extern const unsigned char kSrgbProfile[];
extern const unsigned long kSrgbProfileSize;

namespace {

// The document identifiers of every PDF/A file we write (the same in each).
constexpr const char *kInstanceId = "uuid:5b0e8f7a-3c2d-4f61-9a8e-2d7c1b4e6f90";
constexpr const char *kDocumentId = "uuid:c41d9e26-8b7f-4a35-b0e2-7f6a5d3c1e84";

std::string Date(const std::tm &t) {
    // The offset of local time from UTC, so that the stamp names the moment
    // it was written in every time zone.
    const long offset = t.tm_gmtoff;
    const int minutes = int(((offset < 0 ? -offset : offset) / 60) % (24 * 60));
    char b[64];
    std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return b;
}

} // namespace

std::string pdfXmpPacket(std::time_t when, const std::string &producer) {
    std::tm t{};
    localtime_r(&when, &t);
    const std::string date = Date(t);
    std::string x;
    x += "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>";
    x += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">";
    x += "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">";
    x += "<rdf:Description rdf:about=\"\" xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\">";
    x += std::string("<xmpMM:InstanceID>") + kInstanceId + "</xmpMM:InstanceID>";
    x += std::string("<xmpMM:DocumentID>") + kDocumentId + "</xmpMM:DocumentID>";
    x += "</rdf:Description>";
    x += "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">";
    x += "<pdfaid:part>1</pdfaid:part><pdfaid:conformance>A</pdfaid:conformance>";
    x += "</rdf:Description>";
    x += "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">";
    x += "<xmp:CreateDate>" + date + "</xmp:CreateDate>" + std::string(37, ' ');
    x += "<xmp:ModifyDate>" + date + "</xmp:ModifyDate>" + std::string(35, ' ');
    x += "<xmp:MetadataDate>" + date + "</xmp:MetadataDate>";
    x += "</rdf:Description>";
    x += "<rdf:Description rdf:about=\"\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">";
    std::string name;
    for (char c : producer) {
        switch (c) {
        case '&': name += "&amp;"; break;
        case '<': name += "&lt;"; break;
        case '>': name += "&gt;"; break;
        default: name += c;
        }
    }
    x += "<pdf:Producer>" + name + "</pdf:Producer>";
    x += "</rdf:Description>";
    x += "</rdf:RDF></x:xmpmeta>";
    x += "<?xpacket end=\"r\"?>";
    return x;
}

std::string pdfSrgbProfile() {
    return std::string(reinterpret_cast<const char *>(kSrgbProfile), kSrgbProfileSize);
}

const std::string &pdfSrgbProfileCompressed() {
    static std::once_flag once;
    static std::string packed;
    std::call_once(once, [] {
        uLongf n = compressBound(kSrgbProfileSize);
        packed.resize(n);
        if (compress2(reinterpret_cast<Bytef *>(packed.data()), &n, kSrgbProfile, kSrgbProfileSize, 9) == Z_OK)
            packed.resize(n);
        else
            packed.clear();
    });
    return packed;
}

} // namespace summo
