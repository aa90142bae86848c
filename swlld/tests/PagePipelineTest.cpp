// The page pipeline without a device: what the reader is told in which
// order, the sticky job status, and the bounded waits.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "PagePipeline.h"
#include "ScanLLD.h"

using namespace swlld;

namespace {

// A page header with its bytes per line.
std::vector<uint8_t> Info(uint32_t lineBytes) {
    std::vector<uint8_t> info(128, 0);
    info[20] = uint8_t(lineBytes);
    info[21] = uint8_t(lineBytes >> 8);
    return info;
}

void Publish(PagePipeline &p, uint8_t fill, uint64_t bytes, uint32_t lineBytes) {
    int slot = -1;
    uint8_t *mem = p.Acquire(bytes, &slot);
    ASSERT_NE(mem, nullptr);
    std::memset(mem, fill, bytes);
    p.Publish(slot, Info(lineBytes).data(), bytes);
}

struct Step {
    int ret;
    uint32_t count;
};

std::vector<Step> ReadAll(PagePipeline &p, uint32_t size) {
    std::vector<Step> out;
    std::vector<uint8_t> buf(size);
    for (int i = 0; i < 20; ++i) {
        uint32_t count = 0;
        int ret = p.Read(buf.data(), size, &count, 20);
        out.push_back({ret, count});
        if (ret != 0 && ret != ERROR_IMAGE_INFO && ret != ERROR_PAGE_END)
            break;
    }
    return out;
}

bool operator==(const Step &a, const Step &b) { return a.ret == b.ret && a.count == b.count; }

} // namespace

TEST(EnginePagePipeline, StatusIsStickyFirstErrorWins) {
    JobStatus s;
    EXPECT_EQ(s.Store(0), 0);
    EXPECT_EQ(s.Get(), 0);
    s.Store(15);
    s.Store(16);
    EXPECT_EQ(s.Get(), 15);
    s.Clear();
    EXPECT_EQ(s.Get(), 0);
}

// Pages come out header first, then data in whole lines, the last piece
// with the page end; after the writer's end the job end. An error takes
// the place of the job end after the finished pages; a cancel ends the
// reads at once.
TEST(EnginePagePipeline, WhatTheReaderIsTold) {
    struct Row {
        const char *what;
        int status; // stored after the pages
        std::vector<Step> expect;
    } rows[] = {
        {"normal end", 0,
         {{243, 128}, {0, 200}, {241, 100}, {243, 128}, {0, 200}, {241, 100}, {242, 0}}},
        {"device error after two pages", 15,
         {{243, 128}, {0, 200}, {241, 100}, {243, 128}, {0, 200}, {241, 100}, {15, 0}}},
        {"cancel", ERROR_Abortscanjob, {{16, 0}}},
    };
    for (const Row &row : rows) {
        JobStatus status;
        PagePipeline p(status);
        p.StartJob();
        Publish(p, 1, 300, 100);
        Publish(p, 2, 300, 100);
        status.Store(row.status);
        p.EndJob();
        // A 250-byte buffer holds two whole lines of the first page.
        std::vector<Step> got = ReadAll(p, 250);
        EXPECT_TRUE(got == row.expect) << row.what;
    }
}

TEST(EnginePagePipeline, WaitsAreBoundedAndWakeOnAnError) {
    JobStatus status;
    PagePipeline p(status);
    p.StartJob();
    uint8_t buf[256];
    uint32_t count = 0;
    // Nothing came: "no data yet" once the wait is over.
    EXPECT_EQ(p.Read(buf, sizeof buf, &count, 30), ERROR_NoDataYet);
    // A header does not fit a buffer under 128 bytes.
    Publish(p, 1, 100, 100);
    EXPECT_EQ(p.Read(buf, 100, &count, 30), ERROR_NoEnoughMemory);
    EXPECT_EQ(p.Read(buf, sizeof buf, &count, 30), ERROR_IMAGE_INFO);
    EXPECT_EQ(p.Read(buf, sizeof buf, &count, 30), ERROR_PAGE_END);
    // A reader waiting a long time is woken by the error (and the end).
    status.SetListener([&p] { p.Wake(); });
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        status.Store(ScanDrv_STATUS_UNCONNECT);
        p.EndJob();
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(p.Read(buf, sizeof buf, &count, 20000), ScanDrv_STATUS_UNCONNECT);
    writer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

// A writer with both slots full waits for the reader, and a cancel ends
// that wait.
TEST(EnginePagePipeline, FullSlotsWaitForTheReaderOrACancel) {
    JobStatus status;
    PagePipeline p(status);
    p.StartJob();
    Publish(p, 1, 64, 64);
    Publish(p, 2, 64, 64);
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        status.Store(ERROR_Abortscanjob);
        p.Wake();
    });
    int slot = -1;
    EXPECT_EQ(p.Acquire(64, &slot), nullptr);
    canceller.join();
}
