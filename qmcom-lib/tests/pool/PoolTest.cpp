// Buffer pool (fixed ring and per-message store).

#include "log/CLogger.h"
#include "pool/CBufferPool.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t MiB = 1u << 20;

// Bytes whose value depends on their position in the whole stream written.
std::vector<char> Stream(uint32_t from, uint32_t size)
{
    std::vector<char> v(size);
    for (uint32_t i = 0; i < size; ++i) v[i] = static_cast<char>((from + i) * 131u >> 3);
    return v;
}

QMCOMError WriteStream(CBufferPool& pool, uint32_t& cursor, uint32_t size)
{
    auto bytes = Stream(cursor, size);
    QMCOMError e = pool.Write(size, bytes.data());
    if (e == QM_Success) cursor += size;
    return e;
}

// Reads size bytes (0: all) and checks they continue the stream at cursor.
QMCOMError ReadStream(CBufferPool& pool, uint32_t& cursor, uint32_t size)
{
    uint32_t got = size;
    char* data = nullptr;
    QMCOMError e = pool.Read(got, data);
    if (e == QM_Success) {
        auto expected = Stream(cursor, got);
        EXPECT_EQ(memcmp(data, expected.data(), got), 0) << "at " << cursor;
        cursor += got;
        QMCOM_Free(data);
    }
    return e;
}

TEST(QmcomBufferPool, CreateByType)
{
    TempDir dir;
    CLogger* logger = QMCOM_LOG_Create(dir.path("log.txt").c_str(), 255, 1);
    int owner = 0;
    CBufferPool bad(&owner, logger);
    EXPECT_EQ(bad.Create(3, 0), QM_InvalidPoolType);
    EXPECT_EQ(bad.Create(0, 0), QM_InvalidPoolType);
    QMCOM_LOG_Close(logger);
    EXPECT_NE(ReadFile(dir.path("log.txt")).find("CBufferPool::Create(): PoolType: 3"), std::string::npos);

    CBufferPool dynamic;
    EXPECT_EQ(dynamic.Create(PoolDynamic, 0), QM_Success);
    EXPECT_EQ(dynamic.Capacity(), 4 * MiB);
    CBufferPool fixed;
    EXPECT_EQ(fixed.Create(PoolFixed, 10 * MiB), QM_Success);
    EXPECT_EQ(fixed.GetRemainSize(), 10 * MiB);
}

TEST(QmcomBufferPool, WriteChecks)
{
    CBufferPool pool;
    ASSERT_EQ(pool.Create(PoolFixed, 1024), QM_Success);
    char byte = 'x';
    EXPECT_EQ(pool.Write(0, &byte), QM_InvalidDataSize);
    EXPECT_EQ(pool.Write(1025, &byte), QM_SizeTooLong);
    EXPECT_EQ(pool.Write(1, nullptr), QM_NullPointer);
    uint32_t size = 0;
    char* data = nullptr;
    EXPECT_EQ(pool.Read(size, data), QM_NoData);
    EXPECT_EQ(data, nullptr);
}

// A block read only in part is not writable again until it is read to its end.
TEST(QmcomBufferPool, FixedRingWaitsForReaders)
{
    CBufferPool pool;
    ASSERT_EQ(pool.Create(PoolFixed, 4 * MiB), QM_Success);
    uint32_t w = 0, r = 0;
    EXPECT_EQ(WriteStream(pool, w, 4 * MiB), QM_Success);
    EXPECT_EQ(ReadStream(pool, r, 1 * MiB), QM_Success);
    EXPECT_EQ(WriteStream(pool, w, 1), QM_NotEnoughBuffer);
    EXPECT_EQ(ReadStream(pool, r, 3 * MiB), QM_Success);
    EXPECT_EQ(WriteStream(pool, w, 1), QM_Success);
    EXPECT_EQ(ReadStream(pool, r, 0), QM_Success);
    EXPECT_EQ(r, w);
}

TEST(QmcomBufferPool, FixedRingKeepsOrderAcrossBlocks)
{
    struct Step {
        bool write;
        uint32_t size;  // read 0: everything
        QMCOMError expected;
    };
    const Step steps[] = {
        {true, 5 * MiB, QM_Success},  {false, 4 * MiB, QM_Success}, {true, 3 * MiB, QM_Success},
        {false, 9 * MiB, QM_SizeTooLong}, {false, 0, QM_Success},   {false, 0, QM_NoData},
        {true, 10 * MiB, QM_Success}, {true, 1, QM_NotEnoughBuffer}, {false, 7, QM_Success},
        {false, 0, QM_Success},
    };
    CBufferPool pool;
    ASSERT_EQ(pool.Create(PoolFixed, 10 * MiB), QM_Success);
    uint32_t w = 0, r = 0;
    int n = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(n++);
        EXPECT_EQ(s.write ? WriteStream(pool, w, s.size) : ReadStream(pool, r, s.size), s.expected);
        EXPECT_EQ(pool.GetStorageSize(), w - r);
    }
    EXPECT_EQ(r, w);
}

TEST(QmcomBufferPool, DynamicKeepsMessagesWholeAndFiltersRepeats)
{
    CBufferPool pool;
    ASSERT_EQ(pool.Create(PoolDynamic, 64), QM_Success);
    auto sameText = [](const char* fresh, const char* stored, void*) { return strcmp(fresh, stored) == 0; };
    const char* messages[] = {"alpha", "beta", "alpha", "gamma"};
    for (const char* m : messages)
        EXPECT_EQ(pool.Write(static_cast<uint32_t>(strlen(m) + 1), m, sameText, nullptr), QM_Success);
    EXPECT_EQ(pool.GetStorageSize(), 6u + 5u + 6u);
    EXPECT_EQ(pool.Write(48, std::string(48, 'z').c_str()), QM_NotEnoughBuffer);

    for (const char* expected : {"alpha", "beta"}) {
        uint32_t size = 1;  // not used by a dynamic pool
        char* data = nullptr;
        ASSERT_EQ(pool.Read(size, data), QM_Success);
        EXPECT_EQ(size, strlen(expected) + 1);
        EXPECT_STREQ(data, expected);
        QMCOM_Free(data);
    }
    uint32_t size = 0;
    char* data = nullptr;
    ASSERT_EQ(pool.ReadAll(size, data), QM_Success);
    EXPECT_EQ(size, 6u);
    EXPECT_STREQ(data, "gamma");
    QMCOM_Free(data);
    EXPECT_EQ(pool.ReadAll(size, data), QM_NoData);
}

}  // namespace
