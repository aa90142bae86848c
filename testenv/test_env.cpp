// Linked into every test program: tells the test where the source and build
// trees are, unless the caller's environment already says so, and ends the
// program with ctest's skip code when a test was skipped and none failed
// (GoogleTest alone exits 0, and ctest would count the skip as a pass).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kSkipExitCode = 77;  // KELMAR_SKIP_CODE in cmake/Kelmar.cmake

class SkipExitCode : public ::testing::EmptyTestEventListener {
    void OnTestProgramEnd(const ::testing::UnitTest& unit) override
    {
        if (unit.skipped_test_count() > 0 && unit.Passed() && unit.successful_test_count() == 0) {
            std::fflush(stdout);
            std::exit(kSkipExitCode);
        }
    }
};

struct TestEnvironment {
    TestEnvironment()
    {
        setenv("KELMAR_SOURCE_DIR", KELMAR_TEST_SOURCE_DIR, 0);
        setenv("KELMAR_BUILD_DIR", KELMAR_TEST_BUILD_DIR, 0);
        ::testing::UnitTest::GetInstance()->listeners().Append(new SkipExitCode);
    }
} testEnvironment;

}  // namespace
