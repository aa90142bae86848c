// The busy tests against real peers: a held job on a queue of a private
// cupsd, and a scanner lock file held by another process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestSupport.h"
#include "lanyard/Manager/QMBusy.h"
#include "testenv/peer.h"
#include "testenv/private_cupsd.h"

namespace lanyard {
namespace {

constexpr const char *kPPD = R"PPD(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "TEST.PPD"
*Manufacturer: "Kelmar"
*Product: "(KP-3100DW)"
*ModelName: "Kelmar KP-3100DW"
*ShortNickName: "Kelmar KP-3100DW"
*NickName: "Kelmar KP-3100DW"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*OpenUI *PageSize: PickOne
*DefaultPageSize: A4
*PageSize A4/A4: "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageSize
*DefaultImageableArea: A4
*ImageableArea A4/A4: "0 0 595 842"
*DefaultPaperDimension: A4
*PaperDimension A4/A4: "595 842"
)PPD";

// A private cupsd with the model's queue, asked by this process.
class BusyCups : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KELMAR_REQUIRE_PEER(cupsd.running(), "a private cupsd could not be started");
        ppd = cupsd.folder() + "/kp.ppd";
        std::ofstream(ppd) << kPPD;
        ASSERT_TRUE(cupsd.addQueue("Kelmar_KP_3100DW_USB", "file:/dev/null", ppd));
        cupsd.useInThisProcess();
    }
    kelmar::testenv::PrivateCupsd cupsd;
    std::string ppd;
};

TEST_F(BusyCups, HeldJobOnTheModelsQueue)
{
    ASSERT_TRUE(cupsd.addQueue("Other_Printer", "file:/dev/null", ppd));

    EXPECT_EQ(isWorkingWithPrintType("KP_3100DW", false), Busy::idle) << "idle queue";
    const std::string doc = cupsd.folder() + "/page.txt";
    std::ofstream(doc) << "hello\n";
    auto held = cupsd.client({"/usr/bin/lp", "-d", "Other_Printer", "-H", "hold", doc});
    ASSERT_EQ(held.status, 0) << held.err;
    EXPECT_EQ(isWorkingWithPrintType("KP_3100DW", false), Busy::idle) << "a job on another printer's queue";
    held = cupsd.client({"/usr/bin/lp", "-d", "Kelmar_KP_3100DW_USB", "-H", "hold", doc});
    ASSERT_EQ(held.status, 0) << held.err;
    EXPECT_EQ(isWorkingWithPrintType("KP_3100DW", false), Busy::busy) << "held job";
    EXPECT_EQ(isWorkingWithPrintType("Kelmar kp_3100dw series", false), Busy::busy)
        << "case ignored, brand and series cut";
    // Hyphens: removed on the manual page only.
    EXPECT_EQ(isWorkingWithPrintType("KP-3100-DW", false), Busy::idle);
    cupsd.client({"/usr/sbin/lpadmin", "-x", "Kelmar_KP_3100DW_USB"});
    cupsd.addQueue("KelmarKP3100DW", "file:/dev/null", ppd);
    cupsd.client({"/usr/bin/lp", "-d", "KelmarKP3100DW", "-H", "hold", doc});
    EXPECT_EQ(isWorkingWithPrintType("KP-3100DW", true), Busy::busy);
    EXPECT_EQ(isWorkingWithPrintType("KP-3100DW", false), Busy::idle);
}

// A print system that cannot be asked is never "idle": the printer is not
// configured while a job may be printing on it.
TEST_F(BusyCups, NoCupsServerIsAnErrorNotIdle)
{
    ASSERT_EQ(isWorkingWithPrintType("KP_3100DW", false), Busy::idle);
    cupsd.stop();
    EXPECT_EQ(isWorkingWithPrintType("KP_3100DW", false), Busy::printSystemError);
    EXPECT_EQ(isWorkingWithPrintType("Other", false), Busy::printSystemError) << "even for a model without a queue";
}

TEST(Busy, ScannerLockHeldByAnotherProcess)
{
    testing::PrivateRoot root;
    const std::string locker = "/tmp/kvt3190.locker";
    std::vector<qm::QMCFGModel> list(3);
    list[0].scaner_locker = "/tmp/missing.locker"; // does not exist: free
    list[1].scaner_locker = " ";
    list[2].scaner_locker = locker;
    const std::string path = platform::resolve(locker);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());

    EXPECT_TRUE(isScanAvaiable(list)) << "no lock file";
    {
        testing::LockHolder holder(path);
        ASSERT_TRUE(holder.holding());
        EXPECT_FALSE(isScanAvaiable(list)) << "held by another process";
    }
    EXPECT_TRUE(isScanAvaiable(list)) << "released";
    EXPECT_TRUE(isScanAvaiable({})) << "no lock files named";
}

} // namespace
} // namespace lanyard
