// The OFD and XPS writers: the parts of each package with their names and
// identifiers, what unzip and xpstopng make of them, failures that leave
// nothing behind; TIFF and PNG files read back by libtiff-tools and pngcheck.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <cstdarg>
#include <cstdlib>
#include <regex>

#include "TestFiles.h"
#include "summo/writers/ImageEncoders.h"
#include "summo/writers/PackageWriters.h"

using namespace summo;
using namespace summo::test;

namespace {

std::vector<ImageFormat_struct> JpegPages(const TempDir &dir, const std::vector<int> &values, int w, int h, int dpi,
                                          int fileW = 0, int fileH = 0) {
    std::vector<ImageFormat_struct> out;
    for (size_t i = 0; i < values.size(); ++i) {
        const std::string path = dir / ("src" + std::to_string(i) + ".jpg");
        WriteSolidJpeg(path, fileW ? fileW : w, fileH ? fileH : h, 24, values[i], dpi);
        out.push_back({path, 0, w, h, dpi});
    }
    return out;
}

// The archive's names.
std::vector<std::string> ZipNames(const std::string &zip) {
    std::vector<std::string> names;
    std::istringstream s(RunProgram({"zipinfo", "-1", zip}).out);
    for (std::string line; std::getline(s, line);)
        if (!line.empty() && line.back() != '/')
            names.push_back(line);
    std::sort(names.begin(), names.end());
    return names;
}

std::string Unzipped(const std::string &zip, const std::string &name) { return RunProgram({"unzip", "-p", zip, name}).out; }

// Private temporary folders of the writers left in the user's temporary folder.
size_t LeftoverFolders(const std::string &tmp, const std::string &prefix) {
    size_t n = 0;
    for (const auto &name : ListFolder(tmp))
        n += name.rfind(prefix, 0) == 0;
    return n;
}

class WritersTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("TMPDIR", tmp.path().c_str(), 1); }
    void TearDown() override { unsetenv("TMPDIR"); }
    TempDir tmp;
};

} // namespace

TEST_F(WritersTest, OfdPackageOfTwoPages) {
    TempDir dir;
    const std::string out = dir / "scan.ofd";
    ASSERT_EQ(writeOfd(out, JpegPages(dir, {50, 150}, 2480, 3508, 300, 62, 88)), 0);
    EXPECT_EQ(ZipNames(out), (std::vector<std::string>{"Doc_0/Document.xml", "Doc_0/DocumentRes.xml",
                                                        "Doc_0/Pages/Page_0/Content.xml",
                                                        "Doc_0/Pages/Page_1/Content.xml", "Doc_0/PublicRes.xml",
                                                        "Doc_0/Res/2.jpg", "Doc_0/Res/6.jpg", "OFD.xml"}));
    const std::string doc = Unzipped(out, "Doc_0/Document.xml");
    EXPECT_NE(doc.find("<ofd:MaxUnitID>10</ofd:MaxUnitID>"), std::string::npos);
    EXPECT_NE(doc.find("<ofd:PhysicalBox>0 0 210 297</ofd:PhysicalBox>"), std::string::npos);
    EXPECT_NE(doc.find("<ofd:Page ID=\"3\" BaseLoc=\"Pages/Page_0/Content.xml\"/>\n"
                       "    <ofd:Page ID=\"7\" BaseLoc=\"Pages/Page_1/Content.xml\"/>"),
              std::string::npos);
    const std::string page = Unzipped(out, "Doc_0/Pages/Page_0/Content.xml");
    EXPECT_NE(page.find("<ofd:BleedBox>0 0 209 297</ofd:BleedBox>"), std::string::npos);
    EXPECT_NE(page.find("<ofd:Layer ID=\"5\" Type=\"Body\"><ofd:ImageObject ID=\"4\" CTM=\"209 0 0 297 0 0\" "
                        "Boundary=\"0 0 209 297\" ResourceID=\"2\"/></ofd:Layer>"),
              std::string::npos)
        << page;
    EXPECT_NE(Unzipped(out, "Doc_0/Pages/Page_1/Content.xml").find("ImageObject ID=\"8\""), std::string::npos);
    const std::string res = Unzipped(out, "Doc_0/DocumentRes.xml");
    EXPECT_NE(res.find("<ofd:MultiMedia ID=\"6\" Type=\"Image\" Format=\"JPG\">\n"
                       "      <ofd:MediaFile>6.jpg</ofd:MediaFile>"),
              std::string::npos);
    EXPECT_NE(Unzipped(out, "Doc_0/PublicRes.xml").find("FontName=\"宋体\""), std::string::npos);
    EXPECT_NE(Unzipped(out, "OFD.xml").find("<ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot>"), std::string::npos);
    EXPECT_EQ(Unzipped(out, "Doc_0/Res/6.jpg"), ReadFile(dir / "src1.jpg"));
    // Every part is well-formed XML.
    for (const auto &name : ZipNames(out))
        if (name.size() > 4 && name.substr(name.size() - 4) == ".xml") {
            WriteFile(dir / "part.xml", Unzipped(out, name));
            EXPECT_EQ(RunProgram({"python3", "-c", "import sys,xml.dom.minidom;xml.dom.minidom.parse(sys.argv[1])",
                           dir / "part.xml"})
                          .status,
                      0)
                << name;
        }
    EXPECT_EQ(LeftoverFolders(tmp.path(), "ofd"), 0u);
}

TEST_F(WritersTest, XpsPackageRendersItsPages) {
    TempDir dir;
    const std::string out = dir / "scan.xps";
    ASSERT_EQ(writeXps(out, JpegPages(dir, {40, 120, 230}, 120, 90, 75)), 0);
    EXPECT_EQ(ZipNames(out),
              (std::vector<std::string>{"Documents/1/FixedDocument.fdoc", "Documents/1/Pages/1.fpage",
                                        "Documents/1/Pages/2.fpage", "Documents/1/Pages/3.fpage",
                                        "Documents/1/Pages/_rels/1.fpage.rels", "Documents/1/Pages/_rels/2.fpage.rels",
                                        "Documents/1/Pages/_rels/3.fpage.rels",
                                        "Documents/1/Resources/Images/1.JPG", "Documents/1/Resources/Images/2.JPG",
                                        "Documents/1/Resources/Images/3.JPG", "FixedDocumentSequence.fdseq",
                                        "[Content_Types].xml", "_rels/.rels",
                                        "_rels/FixedDocumentSequence.fdseq.rels"}));
    EXPECT_NE(Unzipped(out, "Documents/1/FixedDocument.fdoc")
                  .find("<PageContent Source=\"/Documents/1/Pages/1.fpage\"/>\n"
                        "<PageContent Source=\"/Documents/1/Pages/2.fpage\"/>\n"
                        "<PageContent Source=\"/Documents/1/Pages/3.fpage\"/>\n"),
              std::string::npos);
    const std::string page = Unzipped(out, "Documents/1/Pages/2.fpage");
    EXPECT_NE(page.find("<FixedPage Width=\"153.60\" Height=\"115.20\""), std::string::npos) << page;
    EXPECT_NE(page.find("ImageSource=\"/Documents/1/Resources/Images/2.jpg\""), std::string::npos);

    // xpstopng draws every page with its image.
    ASSERT_EQ(RunProgram({"xpstopng", "-r", "20", out, dir / "page"}).status, 0);
    const auto pngs = ListFolder(dir.path());
    std::vector<std::string> rendered;
    for (const auto &n : pngs)
        if (n.rfind("page", 0) == 0)
            rendered.push_back(n);
    ASSERT_EQ(rendered.size(), 3u);
    const int values[] = {40, 120, 230};
    for (size_t i = 0; i < rendered.size(); ++i) {
        const auto px = PngMiddlePixel(dir / rendered[i]);
        ASSERT_EQ(px.size(), 3u) << rendered[i];
        EXPECT_NEAR(px[0], values[i], 8) << rendered[i];
    }
    EXPECT_EQ(LeftoverFolders(tmp.path(), "xps"), 0u);
}

TEST_F(WritersTest, PackageWithAMissingPageWritesNothing) {
    TempDir dir;
    auto pages = JpegPages(dir, {1, 2}, 80, 80, 75);
    pages[1].path = dir / "gone.jpg";
    EXPECT_NE(writeOfd(dir / "a.ofd", pages), 0);
    EXPECT_NE(writeXps(dir / "a.xps", pages), 0);
    EXPECT_FALSE(Exists(dir / "a.ofd"));
    EXPECT_FALSE(Exists(dir / "a.xps"));
    EXPECT_EQ(LeftoverFolders(tmp.path(), "ofd") + LeftoverFolders(tmp.path(), "xps"), 0u);
}

TEST_F(WritersTest, RelativeOutputPathIsTakenFromTheCurrentFolder) {
    TempDir dir;
    const auto pages = JpegPages(dir, {1}, 80, 80, 75);
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    const int r = writeXps("relative.xps", pages);
    EXPECT_EQ(chdir(here), 0);
    EXPECT_EQ(r, 0);
    EXPECT_FALSE(ZipNames(dir / "relative.xps").empty());
}

TEST(ImageEncodersTest, TiffPagesAndPngDepths) {
    TempDir dir;
    const struct {
        int bits;
        const char *tiff, *png;
    } rows[] = {
        {1, "Bits/Sample: 1", "1-bit grayscale"},
        {8, "Bits/Sample: 8", "8-bit grayscale"},
        {24, "Samples/Pixel: 3", "24-bit RGB"},
    };
    TiffDocument tiff;
    ASSERT_EQ(tiff.open(dir / "all.tiff"), 0);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.bits);
        // Rows wider than the pixels (as black-and-white cache rows are).
        const int w = 37, h = 21, rowBytes = r.bits == 24 ? w * 3 : w;
        std::vector<uint8_t> px(size_t(rowBytes) * h, 0xFF);
        ImageBuffer im{px.data(), w, h, rowBytes, int64_t(px.size()), 150, r.bits};
        ASSERT_EQ(tiff.addPage(im), 0);
        const std::string png = dir / ("p" + std::to_string(r.bits) + ".png");
        ASSERT_EQ(writePngFile(png, im), 0);
        const auto check = RunProgram({"pngcheck", "-v", png});
        EXPECT_EQ(check.status, 0) << check.out;
        EXPECT_NE(check.out.find(r.png), std::string::npos) << check.out;
        EXPECT_NE(check.out.find("5906x5906 pixels/meter"), std::string::npos) << check.out;
        // A buffer too short for its rows is refused.
        im.length = int64_t(im.bytesPerRow) * (h - 1);
        EXPECT_EQ(writePngFile(dir / "short.png", im), -1);
        EXPECT_EQ(tiff.addPage(im), -1);
    }
    EXPECT_EQ(tiff.close(), -1); // a refused page fails the document
    TiffDocument good;
    ASSERT_EQ(good.open(dir / "good.tiff"), 0);
    for (const auto &r : rows) {
        std::vector<uint8_t> px(size_t(r.bits == 24 ? 30 : 10) * 5, 0x80);
        ImageBuffer im{px.data(), 10, 5, r.bits == 24 ? 30 : 10, int64_t(px.size()), 300, r.bits};
        ASSERT_EQ(good.addPage(im), 0);
    }
    ASSERT_EQ(good.close(), 0);
    const auto info = RunProgram({"tiffinfo", dir / "good.tiff"}).out;
    const std::regex directory("TIFF Directory at");
    EXPECT_EQ(std::distance(std::sregex_iterator(info.begin(), info.end(), directory), std::sregex_iterator()), 3);
    for (const auto &r : rows)
        EXPECT_NE(info.find(r.tiff), std::string::npos) << r.tiff;
    EXPECT_NE(info.find("Resolution: 300, 300 pixels/inch"), std::string::npos) << info;
}

// A TIFF document keeps libtiff quiet for itself only: the process-wide
// handlers of other libtiff users in the program stay as they were.
namespace {
int g_globalErrors = 0;
void CountError(const char *, const char *, va_list) { ++g_globalErrors; }
} // namespace

TEST(ImageEncodersTest, TiffLeavesTheProcessHandlersAlone) {
    TempDir dir;
    const TIFFErrorHandler before = TIFFSetErrorHandler(CountError);
    const TIFFErrorHandler warningsBefore = TIFFSetWarningHandler(CountError);
    {
        TiffDocument missing; // its folder does not exist: libtiff reports it, quietly
        EXPECT_EQ(missing.open(dir / "no/such/folder.tiff"), -1);
        TiffDocument good;
        EXPECT_EQ(good.open(dir / "good.tiff"), 0);
    }
    EXPECT_EQ(g_globalErrors, 0);
    EXPECT_EQ(TIFFSetErrorHandler(before), CountError);
    EXPECT_EQ(TIFFSetWarningHandler(warningsBefore), CountError);
}
