// A GoogleTest fixture whose tests share one private cupsd (started once per
// test program, used by libcups and the CUPS programs of this process); each
// test starts without queues.
#pragma once

#include <gtest/gtest.h>

#include "testenv/peer.h"
#include "testenv/private_cupsd.h"

namespace kelmar::testenv {

class SharedCupsdTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        cupsd_ = new PrivateCupsd;
        cupsd_->useInThisProcess();
    }
    static void TearDownTestSuite()
    {
        delete cupsd_;
        cupsd_ = nullptr;
    }
    void SetUp() override
    {
        KELMAR_REQUIRE_PEER(cupsd_->running(), "a private cupsd could not be started");
        for (const auto &name : cupsd_->queueNames())
            cupsd_->client({"/usr/sbin/lpadmin", "-x", name});
    }

    static inline PrivateCupsd *cupsd_ = nullptr;
};

} // namespace kelmar::testenv
