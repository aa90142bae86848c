// Store of received bytes: a fixed ring of blocks (byte streams) or one block per
// message (datagrams, discovery answers).
#pragma once

#include "base/CLock.h"
#include "log/CLogHandle.h"
#include "qmcom.h"

#include <cstdint>
#include <vector>

enum QMPoolType_enum : uint32_t {
    PoolNone = 0,
    PoolFixed = 1,
    PoolDynamic = 2,
};

struct Buffer_Block_st {
    uint32_t size;  // capacity of the block
    char* data;     // QMCOM_Alloc block
    uint32_t fill;  // bytes written
    uint32_t read;  // bytes already read
};

class CBufferPool : public CLogHandle {
public:
    using Filter = bool (*)(const char* newData, const char* storedData, void* arg);
    static constexpr uint32_t kDefaultCapacity = 0x400000;

    CBufferPool() = default;
    CBufferPool(void* owner, CLogger* logger) : CLogHandle(owner, logger) {}
    virtual ~CBufferPool() { Destroy(); }
    CBufferPool(const CBufferPool&) = delete;
    CBufferPool& operator=(const CBufferPool&) = delete;

    QMCOMError Create(uint32_t type, uint32_t size);
    QMCOMError Write(uint32_t size, const char* data, Filter filter = nullptr, void* filterArg = nullptr);
    // Blocks handed out are QMCOM_Alloc blocks that the receiver frees.
    QMCOMError Read(uint32_t& size, char*& data);
    QMCOMError ReadAll(uint32_t& size, char*& data);
    uint32_t GetStorageSize();
    uint32_t GetRemainSize();
    void Clear();
    void Destroy();

    QMPoolType_enum Type() const { return m_type; }
    uint32_t Capacity() const { return m_capacity; }

private:
    uint32_t storedLocked() const;
    uint32_t writableLocked(size_t& start) const;
    size_t next(size_t i) const { return (i + 1) % m_blocks.size(); }

    QMPoolType_enum m_type = PoolNone;
    uint32_t m_capacity = 0;
    CLock m_lock;
    std::vector<Buffer_Block_st> m_blocks;
    size_t m_readIdx = 0;   // fixed pool: block holding the oldest unread byte
    size_t m_writeIdx = 0;  // fixed pool: block the last write ended in
};
