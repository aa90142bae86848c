#include "summo/writers/PackageWriters.h"

#include "scannermanager/ImageFileHelpers.h"

namespace summo {

using scannermanager::copyFile;
using scannermanager::makeDirectory;
using scannermanager::replaceAll;
using scannermanager::writeTextFile;

namespace {

constexpr const char *kOfdXml = R"(<?xml version="1.0" encoding="utf-8"?>
<ofd:OFD xmlns:ofd="http://www.ofdspec.org/2016" Version="1.1" DocType="OFD">
  <ofd:DocBody>
    <ofd:DocInfo/>
    <ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot>
  </ofd:DocBody>
</ofd:OFD>
)";

constexpr const char *kDocumentXml = R"(<?xml version="1.0" encoding="utf-8"?>
<ofd:Document xmlns:ofd="http://www.ofdspec.org/2016">
  <ofd:CommonData>
    <ofd:MaxUnitID>MaxUnitIDXX</ofd:MaxUnitID>
    <ofd:PageArea>
      <ofd:PhysicalBox>0 0 WidthXX HeightXX</ofd:PhysicalBox>
    </ofd:PageArea>
    <ofd:PublicRes>PublicRes.xml</ofd:PublicRes>
    <ofd:DocumentRes>DocumentRes.xml</ofd:DocumentRes>
  </ofd:CommonData>
  <ofd:Pages>
PageXX  </ofd:Pages>
</ofd:Document>
)";

constexpr const char *kResourceFile = R"(<?xml version="1.0" encoding="UTF-8"?>
<ofd:Res xmlns:ofd="http://www.ofdspec.org/2016" BaseLoc="Res">
ResXX</ofd:Res>
)";

constexpr const char *kFontBlock = "  <ofd:Fonts>\n"
                                   "    <ofd:Font ID=\"1\" FontName=\"\xE5\xAE\x8B\xE4\xBD\x93\"/>\n"
                                   "  </ofd:Fonts>\n";

constexpr const char *kMediaBlock = "  <ofd:MultiMedias>\nMultiMediasXX  </ofd:MultiMedias>\n";

constexpr const char *kMediaEntry = "    <ofd:MultiMedia ID=\"IDXX\" Type=\"Image\" Format=\"FormatXX\">\n"
                                    "      <ofd:MediaFile>MediaFileXX</ofd:MediaFile>\n"
                                    "    </ofd:MultiMedia>\n";

constexpr const char *kPageEntry = "    <ofd:Page ID=\"IDXX\" BaseLoc=\"Pages/Page_PageXX/Content.xml\"/>\n";

constexpr const char *kPageContent = R"(<?xml version="1.0" encoding="UTF-8"?>
<ofd:Page xmlns:ofd="http://www.ofdspec.org/2016">
  <ofd:Area>
    <ofd:BleedBox>0 0 WidthXX HeightXX</ofd:BleedBox>
    <ofd:PhysicalBox>0 0 WidthXX HeightXX</ofd:PhysicalBox>
    <ofd:ApplicationBox>0 0 WidthXX HeightXX</ofd:ApplicationBox>
    <ofd:ContentBox>0 0 WidthXX HeightXX</ofd:ContentBox>
  </ofd:Area>
  <ofd:Content>
    ContentXX
  </ofd:Content>
</ofd:Page>
)";

constexpr const char *kLayer = "<ofd:Layer ID=\"IDXX\" Type=\"Body\">BodyXX</ofd:Layer>";

constexpr const char *kImageObject = "<ofd:ImageObject ID=\"IDXX\" CTM=\"WidthXX 0 0 HeightXX 0 0\" "
                                     "Boundary=\"0 0 WidthXX HeightXX\" ResourceID=\"ResourceIDXX\"/>";

std::string Str(long v) { return std::to_string(v); }

// Millimetres, truncated toward zero.
long Mm(int pixels, int resolution) { return resolution > 0 ? long(pixels * 25.4 / resolution) : 0; }

} // namespace

int OfdWriter::ofdBegin() {
    m_nextId = 2;
    m_mediaList.clear();
    m_pageList.clear();
    m_pageIndex = 0;
    if (m_pkg.open("ofd") != 0)
        return -1;
    const std::string &f = m_pkg.path();
    if (int r = writeTextFile((f + "/OFD.xml").c_str(), kOfdXml); r != 0) {
        m_pkg.drop();
        return r;
    }
    makeDirectory((f + "/Doc_0").c_str());
    makeDirectory((f + "/Doc_0/Res").c_str());
    if (int r = makeDirectory((f + "/Doc_0/Pages").c_str()); r != 0) {
        m_pkg.drop();
        return r;
    }
    std::string res = kResourceFile;
    replaceAll(res, "ResXX", kFontBlock);
    if (int r = writeTextFile((f + "/Doc_0/PublicRes.xml").c_str(), res); r != 0) {
        m_pkg.drop();
        return r;
    }
    return 0;
}

int OfdWriter::ofdAddPage(const ImageFormat_struct &page) {
    if (m_pkg.empty())
        return -1;
    const std::string &f = m_pkg.path();
    const int resource = m_nextId++;
    const std::string file = Str(resource) + ".jpg";
    std::string media = kMediaEntry;
    replaceAll(media, "IDXX", Str(resource));
    replaceAll(media, "FormatXX", "JPG");
    replaceAll(media, "MediaFileXX", file);
    m_mediaList += media;
    if (int r = copyFile(page.path.c_str(), (f + "/Doc_0/Res/" + file).c_str()); r != 0) {
        m_pkg.drop();
        return r;
    }

    const int pageId = m_nextId++;
    std::string entry = kPageEntry;
    replaceAll(entry, "IDXX", Str(pageId));
    replaceAll(entry, "PageXX", Str(m_pageIndex));
    m_pageList += entry;
    const std::string pageFolder = f + "/Doc_0/Pages/Page_" + Str(m_pageIndex);
    if (int r = makeDirectory(pageFolder.c_str()); r != 0) {
        m_pkg.drop();
        return r;
    }

    const long w = Mm(page.width, page.resolution), h = Mm(page.height, page.resolution);
    const int imageId = m_nextId++;
    std::string image = kImageObject;
    replaceAll(image, "ResourceIDXX", Str(resource));
    replaceAll(image, "IDXX", Str(imageId));
    replaceAll(image, "WidthXX", Str(w));
    replaceAll(image, "HeightXX", Str(h));
    const int layerId = m_nextId++;
    std::string layer = kLayer;
    replaceAll(layer, "IDXX", Str(layerId));
    replaceAll(layer, "BodyXX", image);

    std::string content = kPageContent;
    replaceAll(content, "WidthXX", Str(w));
    replaceAll(content, "HeightXX", Str(h));
    replaceAll(content, "ContentXX", layer);
    const int r = writeTextFile((pageFolder + "/Content.xml").c_str(), content);
    ++m_pageIndex;
    if (r != 0) {
        m_pkg.drop();
        return r;
    }
    return 0;
}

int OfdWriter::ofdFinish(const std::string &outputPath) {
    if (m_pkg.empty())
        return -1;
    const std::string &f = m_pkg.path();
    std::string res = kResourceFile;
    std::string block = kMediaBlock;
    replaceAll(block, "MultiMediasXX", m_mediaList);
    replaceAll(res, "ResXX", block);
    if (int r = writeTextFile((f + "/Doc_0/DocumentRes.xml").c_str(), res); r != 0) {
        m_pkg.drop();
        return r;
    }
    std::string doc = kDocumentXml;
    replaceAll(doc, "MaxUnitIDXX", Str(m_nextId));
    replaceAll(doc, "WidthXX", "210");
    replaceAll(doc, "HeightXX", "297");
    replaceAll(doc, "PageXX", m_pageList);
    if (int r = writeTextFile((f + "/Doc_0/Document.xml").c_str(), doc); r != 0) {
        m_pkg.drop();
        return r;
    }
    return m_pkg.zipInto(outputPath);
}

} // namespace summo
