// Parameters of the M scanner and the base scanner: the job's source code,
// the scan window in hundredths of an inch with its limits, the caller's
// record corrected in place, and values refused before they reach a
// division or a buffer size.
#include <gtest/gtest.h>

#include <functional>

#include "CTScanner_M.h"

namespace swlld {
namespace {

IScanner *Make(bool base) { return base ? NewScannerBase(7, {}) : NewScannerM(10, {}); }

// A colour feeder job of a letter page at 300 dpi.
LLDScanParam LetterFeederJob() {
    LLDScanParam p{};
    p.scanSrc = 1;
    p.colorMode = 4;
    p.resX = p.resY = 300;
    p.Width = 2400;
    p.Height = 3300;
    return p;
}

TEST(MScannerParam, SourceCodesAndWindows) {
    struct Row {
        const char *what;
        bool base;
        uint8_t src;
        uint16_t resX, resY;
        int32_t startX, startY, width, height;
        uint32_t source;
        int32_t top, left, bottom, right;
    } rows[] = {
        {"flatbed, 15 inches down", false, 0, 100, 100, 0, 0, 800, 1500, 256, 0, 0, 1169, 800},
        {"feeder, 15 inches down", false, 1, 100, 100, 0, 0, 800, 1500, 512, 0, 0, 1500, 800},
        {"feeder, wider than the feeder", false, 1, 100, 100, 0, 0, 900, 400, 512, 0, 0, 400, 850},
        {"flatbed from 850 to 853: the left edge moves back", false, 0, 100, 100, 850, 0, 3, 500, 256, 0, 840, 500, 853},
        {"window from the horizontal resolution alone", false, 0, 1200, 600, 1200, 2400, 1200, 1200, 256, 200, 100, 300, 200},
        {"two-sided feeder", false, 2, 100, 100, 0, 0, 800, 1100, 1024, 0, 0, 1100, 800},
        {"manual duplex", false, 3, 100, 100, 0, 0, 800, 1100, 768, 0, 0, 1100, 800},
        {"automatic source, flatbed limits", false, 4, 100, 100, 0, 0, 800, 1500, 0, 0, 0, 1169, 800},
        {"base: flatbed, 15 inches down", true, 0, 100, 100, 0, 0, 800, 1500, 256, 0, 0, 1169, 800},
        {"base: two-sided feeder, 15 inches down", true, 2, 100, 100, 0, 0, 800, 1500, 1536, 0, 0, 1500, 800},
        {"base: automatic source, feeder limits", true, 4, 100, 100, 0, 0, 800, 1500, 0, 0, 0, 1500, 800},
        {"base: source 3 keeps the code it had", true, 3, 100, 100, 0, 0, 800, 1500, 0, 0, 0, 1169, 800},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        std::unique_ptr<IScanner> s(Make(row.base));
        LLDScanParam p{};
        p.scanSrc = row.src;
        p.colorMode = 4;
        p.resX = row.resX;
        p.resY = row.resY;
        p.startX = row.startX;
        p.startY = row.startY;
        p.Width = row.width;
        p.Height = row.height;
        ASSERT_EQ(s->SetScanParameter(&p), 0);
        const MSettings &m = static_cast<CTScanner_M *>(s.get())->Settings();
        EXPECT_EQ(m.source, row.source);
        EXPECT_EQ(m.resolution, row.resX);
        EXPECT_EQ(m.window[0], row.top);
        EXPECT_EQ(m.window[1], row.left);
        EXPECT_EQ(m.window[2], row.bottom);
        EXPECT_EQ(m.window[3], row.right);
    }
}

// Values that would reach a division or a buffer size are refused, by both
// classes and both overloads.
TEST(MScannerParam, RefusedValues) {
    struct Row {
        const char *what;
        std::function<void(LLDScanParam &)> change;
    } rows[] = {
        {"resolution 0", [](LLDScanParam &p) { p.resX = 0; }},
        {"empty window", [](LLDScanParam &p) { p.Width = 0; }},
        {"negative height", [](LLDScanParam &p) { p.Height = -5; }},
        {"window larger than any page", [](LLDScanParam &p) { p.Height = 2000000; }},
    };
    for (bool base : {false, true})
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(row.what) + (base ? " (base)" : ""));
            std::unique_ptr<IScanner> s(Make(base));
            LLDScanParam p = LetterFeederJob();
            row.change(p);
            EXPECT_EQ(s->SetScanParameter(&p), ERROR_ParameterInvalid);
            EXPECT_EQ(s->SetScanParameter(p.resX, p.resY, 4, 0, 0, p.Width, p.Height, 0, 1), ERROR_ParameterInvalid);
        }
}

// The caller's record is corrected in place before it is stored.
TEST(MScannerParam, CallerRecordCorrections) {
    struct Row {
        const char *what;
        std::function<void(LLDScanParam &)> change;
        std::function<void(const LLDScanParam &)> check;
    } rows[] = {
        {"raw data type asked", [](LLDScanParam &p) { p.ScanDataType = 1; },
         [](const LLDScanParam &p) { EXPECT_EQ(p.ScanDataType, 0); }},
        {"edge erase above 5000",
         [](LLDScanParam &p) { p.EdgeEraseLeft = 6000, p.EdgeEraseBottom = 5001, p.EdgeEraseTop = 4000; },
         [](const LLDScanParam &p) {
             EXPECT_EQ(p.EdgeEraseLeft, 5000);
             EXPECT_EQ(p.EdgeEraseBottom, 5000);
             EXPECT_EQ(p.EdgeEraseTop, 4000);
         }},
        {"identity-card scan from the feeder", [](LLDScanParam &p) { p.AutoSize = 2, p.AutoDeskew = 1; },
         [](const LLDScanParam &p) {
             EXPECT_EQ(p.AutoSize, 0);
             EXPECT_EQ(p.AutoDeskew, 1);
         }},
        {"identity-card scan from the flatbed",
         [](LLDScanParam &p) { p.scanSrc = 0, p.AutoSize = 2, p.AutoDeskew = 1, p.Width = 801; },
         [](const LLDScanParam &p) {
             EXPECT_EQ(p.AutoSize, 2);
             EXPECT_EQ(p.AutoDeskew, 0);
             EXPECT_EQ(p.Width, 804);
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        std::unique_ptr<IScanner> s(Make(false));
        LLDScanParam p = LetterFeederJob();
        row.change(p);
        ASSERT_EQ(s->SetScanParameter(&p), 0);
        row.check(p);
        LLDScanParam stored{};
        ASSERT_EQ(s->GetScanParameter(&stored), 0);
        row.check(stored);
        EXPECT_EQ(stored.OutputBits, 24);
    }
}

} // namespace
} // namespace swlld
