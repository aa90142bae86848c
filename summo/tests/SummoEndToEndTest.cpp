// Summo end to end: the program on the simulated USB bus with a home folder
// holding the preferences; a button packet from the simulated scanner makes
// it scan and save, and the documents are opened with real readers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "SummoProcess.h"
#include "platform/lockfile/testing/planted_locks.h"
#include "platform/paths/paths.h"

using namespace summo::test;

namespace {

// Device codes of the button packet.
enum FileType { Tiff = 0, Jpeg = 1, Pdf = 2, Ofd = 3, Bmp = 4, Png = 5, TiffMerged = 6, Xps = 7, PdfA = 8,
                PdfPassword = 9 };
enum Colour { BlackWhite = 0, Gray = 1, Rgb = 2 };
enum Source { Flatbed = 1, Feeder = 2 };

std::string PagesConfig(const std::vector<int> &fills, int colour) {
    std::string pages;
    for (int fill : fills) {
        if (!pages.empty())
            pages += ",";
        pages += "{\"lines\": 120, \"pixels\": 96, \"datatype\": " + std::to_string(colour == Rgb ? 0 : 2) +
                 ", \"fill\": " + std::to_string(fill) + ", \"block_lines\": 60}";
    }
    return "[" + pages + "]";
}

std::string Config(const std::vector<int> &fills, int colour, const std::vector<std::string> &buttons) {
    std::string b;
    for (const auto &p : buttons)
        b += (b.empty() ? "\"" : ", \"") + p + "\"";
    return "{\"pages\": " + PagesConfig(fills, colour) + ", \"button\": [" + b + "], \"button_delay\": 0.2}";
}

std::vector<std::string> WithExtension(const std::string &folder, const std::string &ext) {
    std::vector<std::string> out;
    for (const auto &n : ListFolder(folder))
        if (n.size() > ext.size() && n.compare(n.size() - ext.size(), ext.size(), ext) == 0)
            out.push_back(folder + "/" + n);
    return out;
}

int Count(const std::string &text, const std::string &pattern) {
    const std::regex re(pattern);
    return int(std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

struct Row {
    const char *name;
    int fileType, merge, colour, source;
    std::vector<int> fills;
    const char *ext;
    int files; // documents expected
};

void PrintTo(const Row &r, std::ostream *os) { *os << r.name; }

void CheckDocuments(const Row &r, const std::vector<std::string> &files) {
    const size_t pages = r.fills.size();
    for (const auto &f : files) {
        SCOPED_TRACE(f);
        EXPECT_TRUE(std::regex_search(f, std::regex("/img-\\d{12}-\\d{3}\\." + std::string(r.ext) + "$")));
        switch (r.fileType) {
        case Pdf:
        case PdfA:
        case PdfPassword: {
            EXPECT_EQ(RunProgram({"qpdf", "--check", f}).status, 0);
            const auto colours = PdfPageColours(f);
            ASSERT_EQ(colours.size(), r.files == 1 ? pages : 1);
            if (r.files == 1)
                for (size_t i = 0; i < pages; ++i)
                    EXPECT_NEAR(colours[i][0], r.fills[i], 8) << "page " << i;
            const auto info = RunProgram({"pdfinfo", f}).out;
            EXPECT_NE(info.find(r.fileType == PdfA ? "PDF version:     1.4" : "PDF version:     1.3"),
                      std::string::npos);
            break;
        }
        case TiffMerged:
        case Tiff: {
            const auto info = RunProgram({"tiffinfo", f}).out;
            EXPECT_EQ(Count(info, "TIFF Directory at"), r.merge ? int(pages) : 1) << info;
            break;
        }
        case Jpeg:
            EXPECT_EQ(RunProgram({"djpeg", "-outfile", "/dev/null", f}).status, 0);
            break;
        case Png: {
            const auto check = RunProgram({"pngcheck", f});
            EXPECT_EQ(check.status, 0) << check.out;
            if (r.colour == BlackWhite)
                EXPECT_NE(check.out.find("1-bit grayscale"), std::string::npos) << check.out;
            break;
        }
        case Bmp: {
            const std::string bmp = ReadFile(f);
            ASSERT_GT(bmp.size(), 54u);
            EXPECT_EQ(bmp.substr(0, 2), "BM");
            EXPECT_EQ(uint8_t(bmp[28]), r.colour == Rgb ? 24 : r.colour == Gray ? 8 : 1);
            break;
        }
        case Xps: {
            TempDir out;
            ASSERT_EQ(RunProgram({"xpstopng", "-r", "10", f, out / "p"}).status, 0);
            EXPECT_EQ(ListFolder(out.path()).size(), pages);
            break;
        }
        case Ofd: {
            const auto names = RunProgram({"zipinfo", "-1", f}).out;
            EXPECT_NE(names.find("OFD.xml"), std::string::npos) << names;
            EXPECT_EQ(Count(names, "Doc_0/Pages/Page_\\d+/Content.xml"), int(pages)) << names;
            EXPECT_EQ(Count(names, "Doc_0/Res/\\d+\\.jpg"), int(pages)) << names;
            break;
        }
        default:
            break;
        }
    }
}

class SummoScan : public ::testing::TestWithParam<Row> {};

} // namespace

// For each (file type, merge, colour, source, pages) a button press gives
// the expected documents; the device's removal ends the program.
TEST_P(SummoScan, ButtonPressWritesTheDocuments) {
    const Row &r = GetParam();
    SummoRun run;
    ASSERT_TRUE(run.busRunning());
    ASSERT_TRUE(run.plug(Config(r.fills, r.colour, {ButtonPacket(0, r.colour, 4, r.fileType, r.source, r.merge)})));
    run.writePrefs({run.dest()});
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.waitForLog("summo return:")) << run.log();
    EXPECT_NE(run.log().find("summo return:0"), std::string::npos) << run.log();
    const auto files = WithExtension(run.dest(), std::string(".") + r.ext);
    EXPECT_EQ(int(files.size()), r.files) << run.log();
    EXPECT_EQ(ListFolder(run.dest()).size(), files.size()) << "no other file, no staging folder";
    CheckDocuments(r, files);
    // The page files and the writers' folders are gone. (The engine's in-use
    // marker may be there again: a second after the scan the listener opens
    // the scanner anew to wait for the next press.)
    auto left = ListFolder(run.root() + "/usertmp");
    std::erase_if(left, [](const std::string &name) { return name.ends_with("_inUse"); });
    EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);

    ASSERT_TRUE(run.unplug());
    EXPECT_EQ(run.waitForExit(), 0) << run.log();
    EXPECT_NE(run.log().find("the served scanner was removed"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, SummoScan,
    ::testing::Values(Row{"PdfMergedColour", Pdf, 1, Rgb, Feeder, {40, 130, 220}, "pdf", 1},
                      Row{"PdfPerPage", Pdf, 0, Gray, Feeder, {60, 180}, "pdf", 2},
                      Row{"TiffMergedGray", TiffMerged, 1, Gray, Feeder, {50, 200}, "tiff", 1},
                      Row{"TiffPerPage", Tiff, 0, Rgb, Feeder, {50, 200}, "tiff", 2},
                      Row{"JpegPerPage", Jpeg, 0, Rgb, Feeder, {90, 160}, "jpg", 2},
                      Row{"PngBlackWhite", Png, 0, BlackWhite, Flatbed, {230}, "png", 1},
                      Row{"BmpGray", Bmp, 0, Gray, Flatbed, {100}, "bmp", 1},
                      Row{"XpsMerged", Xps, 1, Rgb, Feeder, {70, 170}, "xps", 1},
                      Row{"OfdMerged", Ofd, 1, Rgb, Feeder, {70, 170}, "ofd", 1},
                      Row{"PdfA", PdfA, 1, Rgb, Flatbed, {120}, "pdf", 1},
                      Row{"PasswordPdfWithoutPassword", PdfPassword, 1, Rgb, Flatbed, {150}, "pdf", 1}),
    [](const ::testing::TestParamInfo<Row> &info) { return std::string(info.param.name); });

// Two presses in the same second get indexes 001 and 002 (or two seconds).
TEST(SummoRunTest, SecondScanNeverOverwritesTheFirst) {
    SummoRun run;
    const std::string press = ButtonPacket(0, Rgb, 4, Pdf, Flatbed, 1);
    ASSERT_TRUE(run.plug(Config({100}, Rgb, {press, press})));
    run.writePrefs({run.dest()});
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.waitForLog("summo return:", 2)) << run.log();
    const auto files = WithExtension(run.dest(), ".pdf");
    EXPECT_EQ(files.size(), 2u) << run.log();
    for (const auto &f : files)
        EXPECT_EQ(RunProgram({"qpdf", "--check", f}).status, 0);
    run.unplug();
    EXPECT_EQ(run.waitForExit(), 0);
}

// Locks held by another process: the scan ends with 507 and the
// "UNCONNECT" message; nothing is written.
TEST(SummoRunTest, BusyLockGivesTheUnconnectMessage) {
    SummoRun run;
    ASSERT_TRUE(run.plug(Config({100}, Rgb, {ButtonPacket(0, Rgb, 4, Pdf, Flatbed, 1)})));
    run.writePrefs({run.dest()});
    const std::string lock = platform::resolveIn(run.root(), "/tmp/kvt3190.locker");
    const int fd = open(lock.c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.waitForLog("summo return:")) << run.log();
    close(fd);
    EXPECT_NE(run.log().find("summo return:507"), std::string::npos) << run.log();
    // The scan thread returns first; the message follows on the main queue.
    EXPECT_TRUE(run.waitForLog("message for 507: UNCONNECT")) << run.log();
    EXPECT_TRUE(run.waitForLog("alert: The scanner cannot be reached or is busy.")) << run.log();
    EXPECT_TRUE(ListFolder(run.dest()).empty()) << "the reserved name is given back";
    run.unplug();
    EXPECT_EQ(run.waitForExit(), 0);
}

// No preferences file: the press saves into the desktop folder that
// xdg-user-dirs names in the user's language; ~/Desktop is never made.
TEST(SummoRunTest, WithoutPreferencesScansGoToTheDesktopFolder) {
    SummoRun run;
    ASSERT_TRUE(run.plug(Config({100}, Rgb, {ButtonPacket(0, Rgb, 4, Jpeg, Flatbed, 0)})));
    run.writePrefs({.destPath = "", .openImageFolder = false, .writeFile = false});
    const std::string desktop = run.home() + "/桌面";
    ASSERT_EQ(mkdir((run.home() + "/.config").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(desktop.c_str(), 0700), 0);
    WriteFile(run.home() + "/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n");
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.waitForLog("summo return:0")) << run.log();
    EXPECT_NE(run.log().find("DestPath:" + desktop), std::string::npos) << run.log();
    const auto files = WithExtension(desktop, ".jpg");
    ASSERT_EQ(files.size(), 1u) << run.log();
    EXPECT_EQ(RunProgram({"djpeg", "-outfile", "/dev/null", files[0]}).status, 0);
    EXPECT_FALSE(Exists(run.home() + "/Desktop"));
    run.unplug();
    EXPECT_EQ(run.waitForExit(), 0);
}

// Files and folders that another user made first (mode 000) under the lock
// names in the shared /tmp stop nobody: summo serves the scanner and a press
// saves its document.
TEST(SummoRunTest, PlantedLockNamesBlockNothing) {
    SummoRun run;
    ASSERT_TRUE(run.plug(Config({100}, Rgb, {ButtonPacket(0, Rgb, 4, Jpeg, Flatbed, 0)})));
    run.writePrefs({run.dest()});
    uint32_t location = 0;
    std::sscanf(SummoRun::locationHex().c_str(), "%x", &location);
    ASSERT_FALSE(platform::testing::plantScannerLockNames(run.root() + "/tmp", location).empty());
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.waitForLog("summo return:")) << run.log();
    EXPECT_NE(run.log().find("summo return:0"), std::string::npos) << run.log();
    EXPECT_EQ(WithExtension(run.dest(), ".jpg").size(), 1u) << run.log();
    run.unplug();
    EXPECT_EQ(run.waitForExit(), 0);
}

// A destination that is not a folder: the 515 message, no scan, nothing
// written; a relative one is taken from the program's folder.
TEST(SummoRunTest, DestinationThatIsNotAFolder) {
    SummoRun run;
    ASSERT_TRUE(run.plug(Config({100}, Rgb, {ButtonPacket(0, Rgb, 4, Pdf, Flatbed, 1)})));
    const std::string file = run.dest() + "/a-file";
    WriteFile(file, "x");
    run.writePrefs({file});
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.waitForLog("message for 515: The destination path specified was not found.")) << run.log();
    EXPECT_EQ(run.log().find("received a push event"), run.log().rfind("received a push event"));
    EXPECT_EQ(run.log().find("ScanL"), std::string::npos) << "nothing scanned";
    EXPECT_EQ(ListFolder(run.dest()), std::vector<std::string>{"a-file"});
    run.unplug();
    EXPECT_EQ(run.waitForExit(), 0);
}

// A device that is not there ends the program.
TEST(SummoRunTest, StartUpFailureEndsTheProgram) {
    SummoRun absent;
    absent.writePrefs({absent.dest()});
    ASSERT_TRUE(absent.start({"3190", "34fa", "1a"}));
    EXPECT_EQ(absent.waitForExit(), 1) << absent.log();
    EXPECT_NE(absent.log().find("openUSBDevce failed err  "), std::string::npos) << absent.log();
}

// Waits (bounded) until the file holds `text`.
static bool WaitForText(const std::string &file, const std::string &text, int seconds = 60) {
    for (int i = 0; i < seconds * 20; ++i) {
        if (ReadFile(file).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Two users logged in, each with a summo for the scanner: the first serves
// it, the second waits (it does not quit); when the first user's session
// ends, the second user gets the scanner and its button without a re-plug,
// and the press saves into that user's desktop folder (~/桌面). The device
// sends its press from the second wait on its pipe on: the first listener
// never sees it.
TEST(SummoRunTest, SecondUserGetsTheScannerWhenTheFirstLeaves) {
    constexpr uid_t kSecondUser = 1000;
    SummoRun run(kSecondUser);
    ASSERT_TRUE(run.busRunning());
    ASSERT_TRUE(run.plug("{\"pages\": " + PagesConfig({90}, Rgb) + ", \"button\": [\"" +
                         ButtonPacket(0, Rgb, 4, Jpeg, Flatbed, 0) + "\"], \"button_delay\": 0.2, \"button_wait\": 2}"));
    run.writePrefs({run.dest()});
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.waitForLog("ScannerManager summo thread start")) << run.log();

    const std::string home = run.root() + "/home2", log = run.root() + "/second.log";
    const pid_t second = run.startAs(kSecondUser, home, log);
    ASSERT_GT(second, 0);
    const std::string desktop = home + "/桌面";
    for (const std::string &d : {home + "/.config", desktop}) {
        ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
        ASSERT_EQ(chown(d.c_str(), kSecondUser, kSecondUser), 0);
    }
    WriteFile(home + "/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n");
    ASSERT_TRUE(WaitForText(log, "the scanner is served by another listener: waiting until it ends")) << ReadFile(log);

    // The first user's session ends, and with it their summo.
    ASSERT_TRUE(run.signal(SIGTERM));
    EXPECT_EQ(run.waitForExit(), 0) << run.log();
    EXPECT_TRUE(WaitForText(log, "the scanner's listener lock is ours now: serving the scanner")) << ReadFile(log);
    ASSERT_TRUE(WaitForText(log, "summo return:0")) << ReadFile(log);
    const auto files = WithExtension(desktop, ".jpg");
    ASSERT_EQ(files.size(), 1u) << ReadFile(log);
    EXPECT_EQ(RunProgram({"djpeg", "-outfile", "/dev/null", files[0]}).status, 0);
    EXPECT_TRUE(ListFolder(run.dest()).empty());
    EXPECT_EQ(run.log().find("received a push event"), std::string::npos) << "the first listener got no press";

    run.unplug();
    int status = -1;
    for (int i = 0; i < 400 && waitpid(second, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (kill(second, 0) == 0) {
        kill(second, SIGKILL);
        waitpid(second, &status, 0);
        ADD_FAILURE() << "the second summo did not end with its scanner";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(log);
}

// SIGTERM (as Wicket ends an instance) in the middle of a merge scan: the
// scan is cancelled and its job ended; the pages finished are saved as on a
// removal, and nothing unfinished stays: no empty document, no staging
// folder, no page file.
TEST(SummoRunTest, EndRequestDuringAMergeScan) {
    SummoRun run;
    std::string pages;
    for (int fill : {60, 120, 180}) {
        if (!pages.empty())
            pages += ",";
        pages += "{\"lines\": 120, \"pixels\": 96, \"datatype\": 0, \"fill\": " + std::to_string(fill) +
                 ", \"block_lines\": 20}";
    }
    ASSERT_TRUE(run.plug("{\"pages\": [" + pages + "], \"block_delay\": 0.2, \"button\": [\"" +
                         ButtonPacket(0, Rgb, 4, Pdf, Feeder, 1) + "\"], \"button_delay\": 0.2}"));
    run.writePrefs({run.dest()});
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.waitForLog("ScanedDataManager page 2 start")) << run.log();
    ASSERT_TRUE(run.signal(SIGTERM));
    EXPECT_EQ(run.waitForExit(), 0) << run.log();
    const std::string log = run.log();
    EXPECT_NE(log.find("asked to end"), std::string::npos) << log;
    EXPECT_NE(log.find("ScanL scan scanner canceled!!"), std::string::npos) << log;
    // The pages finished (the engine hands whole pages over: one or two) are
    // the document; nothing else is in the folder.
    const auto files = WithExtension(run.dest(), ".pdf");
    EXPECT_EQ(ListFolder(run.dest()).size(), files.size()) << ::testing::PrintToString(ListFolder(run.dest()));
    for (const auto &f : files) {
        struct stat st {};
        ASSERT_EQ(stat(f.c_str(), &st), 0);
        EXPECT_GT(st.st_size, 0) << f;
        EXPECT_EQ(RunProgram({"qpdf", "--check", f}).status, 0) << f;
        const size_t n = PdfPageColours(f).size();
        EXPECT_TRUE(n == 1 || n == 2) << f << ": " << n << " pages";
    }
    EXPECT_EQ(files.size(), 1u);
    EXPECT_TRUE(ListFolder(run.root() + "/usertmp").empty())
        << ::testing::PrintToString(ListFolder(run.root() + "/usertmp"));
}
