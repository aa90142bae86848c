// Tests that need a real peer (network namespaces, snmpd, cupsd,
// avahi-daemon, a simulator) or a privilege (root, a writable /proc/sys).
// Where it cannot be had, the test skips with the reason; under CI
// (CI=true), where every peer must be there, it fails instead, so a missing
// package or privilege never passes silently.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace kelmar::testenv {

inline bool UnderCi()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0' && std::strcmp(ci, "0") != 0 && std::strcmp(ci, "false") != 0;
}

}  // namespace kelmar::testenv

// KELMAR_REQUIRE_PEER(condition, reason): in a test body, SetUp or
// SetUpTestSuite; `reason` may chain with <<.
#define KELMAR_REQUIRE_PEER(condition, reason)                         \
    do {                                                               \
        if (!(condition)) {                                            \
            if (::kelmar::testenv::UnderCi())                          \
                GTEST_FAIL() << "a required peer is missing: " << reason; \
            else                                                       \
                GTEST_SKIP() << reason;                                \
        }                                                              \
    } while (0)

// KELMAR_QREQUIRE_PEER(condition, reason): the same in a QtTest slot (the
// test includes <QtTest>); `reason` is a C string.
#define KELMAR_QREQUIRE_PEER(condition, reason)                                                    \
    do {                                                                                            \
        if (!(condition)) {                                                                         \
            if (::kelmar::testenv::UnderCi())                                                       \
                QFAIL((QByteArray("a required peer is missing: ") + QByteArray(reason)).constData()); \
            else                                                                                    \
                QSKIP(reason);                                                                      \
        }                                                                                           \
    } while (0)
