#include "summo/writers/PackageWriters.h"

#include <cstdio>

#include "scannermanager/ImageFileHelpers.h"

namespace summo {

using scannermanager::copyFile;
using scannermanager::makeDirectory;
using scannermanager::replaceAll;
using scannermanager::writeTextFile;

namespace {

constexpr const char *kContentTypes = R"(<?xml version="1.0" encoding="UTF-8"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
<Default Extension="fdseq" ContentType="application/vnd.ms-package.xps-fixeddocumentsequence+xml"/>
<Default Extension="fdoc" ContentType="application/vnd.ms-package.xps-fixeddocument+xml"/>
<Default Extension="fpage" ContentType="application/vnd.ms-package.xps-fixedpage+xml"/>
<Default Extension="JPG" ContentType="image/jpeg"/>
</Types>
)";

constexpr const char *kSequence = R"(<?xml version="1.0" encoding="UTF-8"?>
<FixedDocumentSequence xmlns="http://schemas.microsoft.com/xps/2005/06">
<DocumentReference Source="/Documents/1/FixedDocument.fdoc"/>
</FixedDocumentSequence>
)";

constexpr const char *kPackageRels = R"(<?xml version="1.0" encoding="UTF-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Target="/FixedDocumentSequence.fdseq" Id="R0" Type="http://schemas.microsoft.com/xps/2005/06/fixedrepresentation"/>
</Relationships>
)";

constexpr const char *kSequenceRels = R"(<?xml version="1.0" encoding="UTF-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
</Relationships>
)";

constexpr const char *kPageListEntry = "<PageContent Source=\"/Documents/1/Pages/PageXXXX.fpage\"/>\n";

constexpr const char *kDocument = R"(<?xml version="1.0" encoding="UTF-8"?>
<FixedDocument xmlns="http://schemas.microsoft.com/xps/2005/06">
PageIDXXXX</FixedDocument>
)";

constexpr const char *kPage =
    R"(<FixedPage Width="WidthXXXX" Height="HeightXXXX" xmlns="http://schemas.microsoft.com/xps/2005/06" xml:lang="und">
<Path Data="M 0,0 L WidthXXXX,0 WidthXXXX,HeightXXXX 0,HeightXXXX z">
<Path.Fill>
<ImageBrush ImageSource="/Documents/1/Resources/Images/ResourceIDXXXX" Viewbox="0,0,WidthXXXX,HeightXXXX" TileMode="None" ViewboxUnits="Absolute" ViewportUnits="Absolute" Viewport="0,0,WidthXXXX,HeightXXXX"/>
</Path.Fill>
</Path>
</FixedPage>
)";

constexpr const char *kPageRels = R"(<?xml version="1.0" encoding="UTF-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Target="/Documents/1/Resources/Images/ResourceIDXXXX" Id="R0" Type="http://schemas.microsoft.com/xps/2005/06/required-resource"/>
</Relationships>
)";

// XPS units (1/96 inch) with two decimals.
std::string Units(int pixels, int resolution) {
    char b[32];
    std::snprintf(b, sizeof b, "%0.2f", resolution > 0 ? pixels * 96.0 / resolution : 0.0);
    return b;
}

} // namespace

int XpsWriter::xpsBegin() {
    m_pageList.clear();
    m_pageCounter = 0;
    if (m_pkg.open("xps") != 0)
        return -1;
    const std::string &f = m_pkg.path();
    int r = writeTextFile((f + "/[Content_Types].xml").c_str(), kContentTypes);
    if (r == 0)
        r = writeTextFile((f + "/FixedDocumentSequence.fdseq").c_str(), kSequence);
    if (r == 0)
        r = makeDirectory((f + "/_rels").c_str());
    if (r == 0)
        r = writeTextFile((f + "/_rels/.rels").c_str(), kPackageRels);
    if (r == 0)
        r = writeTextFile((f + "/_rels/FixedDocumentSequence.fdseq.rels").c_str(), kSequenceRels);
    if (r == 0)
        r = makeDirectory((f + "/Documents/1/Resources/Images").c_str());
    if (r == 0)
        r = makeDirectory((f + "/Documents/1/Pages/_rels").c_str());
    if (r != 0)
        m_pkg.drop();
    return r;
}

int XpsWriter::xpsAddPage(const ImageFormat_struct &page) {
    if (m_pkg.empty())
        return -1;
    const std::string &f = m_pkg.path();
    const std::string n = std::to_string(m_pageCounter + 1);
    std::string entry = kPageListEntry;
    replaceAll(entry, "PageXXXX", n);
    m_pageList += entry;

    int r = copyFile(page.path.c_str(), (f + "/Documents/1/Resources/Images/" + n + ".JPG").c_str());
    if (r == 0) {
        const std::string w = Units(page.width, page.resolution), h = Units(page.height, page.resolution);
        std::string text = kPage;
        replaceAll(text, "ResourceIDXXXX", n + ".jpg");
        replaceAll(text, "WidthXXXX", w);
        replaceAll(text, "HeightXXXX", h);
        r = writeTextFile((f + "/Documents/1/Pages/" + n + ".fpage").c_str(), text);
    }
    if (r == 0) {
        std::string rels = kPageRels;
        replaceAll(rels, "ResourceIDXXXX", n + ".jpg");
        r = writeTextFile((f + "/Documents/1/Pages/_rels/" + n + ".fpage.rels").c_str(), rels);
    }
    if (r != 0) {
        m_pkg.drop();
        return r;
    }
    ++m_pageCounter;
    return 0;
}

int XpsWriter::xpsFinish(const std::string &outputPath) {
    if (m_pkg.empty())
        return -1;
    std::string doc = kDocument;
    replaceAll(doc, "PageIDXXXX", m_pageList);
    if (int r = writeTextFile((m_pkg.path() + "/Documents/1/FixedDocument.fdoc").c_str(), doc); r != 0) {
        m_pkg.drop();
        return r;
    }
    return m_pkg.zipInto(outputPath);
}

} // namespace summo
