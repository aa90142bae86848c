// Summo saving onto a volume with no free byte: for every document format a
// press ends with the failure reported and nothing under the document's
// name (no cut file, no empty reservation, no staging folder), and Summo
// waits for the next press, which fails the same way.
#include <gtest/gtest.h>

#include "SummoProcess.h"
#include "testenv/full_volume.h"
#include "testenv/peer.h"

using namespace summo::test;

namespace {

// Device codes of the button packet.
enum FileType { Tiff = 0, Jpeg = 1, Pdf = 2, Ofd = 3, Bmp = 4, Png = 5, TiffMerged = 6, Xps = 7 };
enum Colour { Gray = 1, Rgb = 2 };
enum Source { Flatbed = 1, Feeder = 2 };

struct Row {
    const char *name;
    int fileType, merge, colour, source, pages;
};

void PrintTo(const Row &r, std::ostream *os) { *os << r.name; }

std::string Config(const Row &r) {
    std::string pages;
    for (int i = 0; i < r.pages; ++i)
        pages += std::string(i ? "," : "") + "{\"lines\": 120, \"pixels\": 96, \"datatype\": " +
                 (r.colour == Rgb ? "0" : "2") + ", \"fill\": " + std::to_string(60 + 40 * i) +
                 ", \"block_lines\": 60}";
    const std::string press = ButtonPacket(0, r.colour, 4, r.fileType, r.source, r.merge);
    return "{\"pages\": [" + pages + "], \"button\": [\"" + press + "\", \"" + press + "\"], \"button_delay\": 0.2}";
}

int Count(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class SummoFullVolume : public ::testing::TestWithParam<Row> {
protected:
    static void SetUpTestSuite() { kelmar::testenv::enterPrivateMountNamespace(nullptr); }
};

} // namespace

TEST_P(SummoFullVolume, FailedDocumentLeavesNothingAndSummoListensAgain) {
    const Row &r = GetParam();
    std::string why;
    KELMAR_REQUIRE_PEER(kelmar::testenv::enterPrivateMountNamespace(&why), why);
    SummoRun run;
    ASSERT_TRUE(run.busRunning());
    kelmar::testenv::FullVolume full(run.root() + "/Full");
    ASSERT_TRUE(full.ok()) << full.error();
    ASSERT_TRUE(run.plug(Config(r)));
    run.writePrefs({full.path()});
    ASSERT_TRUE(run.start());

    // Both presses are scanned; each document fails and is reported.
    ASSERT_TRUE(run.waitForLog("summo return:", 2)) << run.log();
    const std::string log = run.log();
    EXPECT_EQ(Count(log, "summo return:0"), 2) << "the scans themselves succeed\n" << log;
    EXPECT_GE(Count(log, "could not save " + full.path() + "/img-"), 2) << log;
    EXPECT_EQ(Count(log, "saved " + full.path()), 0) << log;
    EXPECT_TRUE(run.waitForLog("message for -2: SAVE_FAILED_MSG", 2)) << run.log();
    EXPECT_TRUE(full.names().empty()) << ::testing::PrintToString(full.names());

    ASSERT_TRUE(run.unplug());
    EXPECT_EQ(run.waitForExit(), 0) << run.log();
}

INSTANTIATE_TEST_SUITE_P(
    EveryFormat, SummoFullVolume,
    ::testing::Values(Row{"Jpeg", Jpeg, 0, Rgb, Flatbed, 1}, Row{"Png", Png, 0, Gray, Flatbed, 1},
                      Row{"TiffMerged", TiffMerged, 1, Rgb, Feeder, 2}, Row{"Bmp", Bmp, 0, Rgb, Flatbed, 1},
                      Row{"PdfMerged", Pdf, 1, Rgb, Feeder, 2}, Row{"OfdMerged", Ofd, 1, Rgb, Feeder, 2},
                      Row{"XpsMerged", Xps, 1, Gray, Feeder, 2}),
    [](const ::testing::TestParamInfo<Row> &info) { return std::string(info.param.name); });
