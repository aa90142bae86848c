#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <thread>

#include "QMCOM/QMCLog/QMCExceptionHandler.h"
#include "TempDir.h"

using namespace qmc;
using qmc::test::readFile;
using qmc::test::TempDir;

namespace {

[[noreturn]] void crashWith(int signal, const std::string &report)
{
    QMCExceptionHandler::uncaughtExceptionHandler(report, "1.2.3");
    raise(signal);
    std::_Exit(0); // not reached: the signal ends the process
}

// An exception that leaves a thread's function reaches std::terminate.
void throwUncaught(const std::string &report)
{
    QMCExceptionHandler::uncaughtExceptionHandler(report, "1.2.3");
    std::thread([] { throw std::runtime_error("disk on fire"); }).join();
}

TEST(QMCCrashReportDeathTest, FatalSignalsAreReportedThenEndTheProcess)
{
    const struct
    {
        int signal;
        const char *name;
    } cases[] = {
        {SIGSEGV, "SIGSEGV (segmentation violation)"},
        {SIGBUS, "SIGBUS (bus error)"},
        {SIGFPE, "SIGFPE (floating point exception)"},
        {SIGABRT, "SIGABRT (abort())"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        const std::string report = dir / "QMCOM_framework.log";
        EXPECT_EXIT(crashWith(c.signal, report), ::testing::KilledBySignal(c.signal), "");
        const std::string text = readFile(report);
        EXPECT_NE(text.find(std::string("Reason: Signal ") + c.name + " was raised! 👈👈👈"), std::string::npos) << text;
        EXPECT_NE(text.find("[ Uncaught Exception ]"), std::string::npos);
        EXPECT_NE(text.find("Name: UncaughtExceptionHandlerSignalExceptionName"), std::string::npos);
        EXPECT_NE(text.find("Version: 1.2.3"), std::string::npos);
        EXPECT_NE(text.find("[ Fe Symbols Start ]\n"), std::string::npos);
        EXPECT_NE(text.find("[ Fe Symbols End ]"), std::string::npos);
        EXPECT_NE(text.find("❌ <Function: SignalHandler>"), std::string::npos);
    }
}

TEST(QMCCrashReportDeathTest, UncaughtExceptionIsReportedThenAborts)
{
    TempDir dir;
    const std::string report = dir / "QMCOM_framework.log";
    EXPECT_EXIT(throwUncaught(report), ::testing::KilledBySignal(SIGABRT), "disk on fire");
    const std::string text = readFile(report);
    EXPECT_NE(text.find("Name: std::runtime_error, \n\nReason: disk on fire 👈👈👈"), std::string::npos) << text;
    // One report only: the abort that follows is not reported again.
    EXPECT_EQ(text.find("[ Uncaught Exception ]"), text.rfind("[ Uncaught Exception ]"));
}

} // namespace
