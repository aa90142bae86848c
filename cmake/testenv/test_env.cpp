// Linked into every test program: tells the test where the source and build
// trees are, unless the caller's environment already says so.
#include <cstdlib>

namespace {
struct TestEnvironment {
    TestEnvironment()
    {
        setenv("KELMAR_SOURCE_DIR", KELMAR_TEST_SOURCE_DIR, 0);
        setenv("KELMAR_BUILD_DIR", KELMAR_TEST_BUILD_DIR, 0);
    }
} testEnvironment;
}
