#include "pool/CBufferPool.h"

#include "log/CFTrace.h"

#include <algorithm>
#include <cstring>

QMCOMError CBufferPool::Create(uint32_t type, uint32_t size)
{
    CFTrace trace(m_owner, m_logger, "CBufferPool", "Create");
    if (type != PoolFixed && type != PoolDynamic) {
        trace.error(nullptr, "PoolType: %d", static_cast<int>(type));
        return QM_InvalidPoolType;
    }
    Destroy();
    CAutoLock guard(m_lock);
    m_capacity = size ? size : kDefaultCapacity;
    m_type = static_cast<QMPoolType_enum>(type);
    m_readIdx = m_writeIdx = 0;
    if (m_type == PoolFixed) {
        uint32_t covered = 0;
        while (covered < m_capacity) {
            uint32_t n = std::min(m_capacity - covered, kDefaultCapacity);
            char* bytes = static_cast<char*>(QMCOM_Alloc(static_cast<int>(n)));
            if (!bytes) {
                trace.error("QMCOM_Alloc", "Size: %d", static_cast<int>(n));
                for (auto& b : m_blocks) QMCOM_Free(b.data);
                m_blocks.clear();
                m_type = PoolNone;
                m_capacity = 0;
                return QM_OutOfMemory;
            }
            m_blocks.push_back({n, bytes, 0, 0});
            covered += n;
        }
    }
    return QM_Success;
}

uint32_t CBufferPool::storedLocked() const
{
    uint32_t total = 0;
    for (const auto& b : m_blocks) total += b.fill - b.read;
    return total;
}

// Room after the fill mark of the block where a write starts, plus the empty blocks
// that follow it in ring order up to the first one still holding unread bytes.
uint32_t CBufferPool::writableLocked(size_t& start) const
{
    start = 0;
    if (m_blocks.empty()) return 0;
    size_t i = m_writeIdx;
    if (storedLocked() == 0) i = 0;
    if (m_blocks[i].fill == m_blocks[i].size) {
        i = next(i);
        if (m_blocks[i].fill != 0) return 0;
    }
    start = i;
    uint32_t room = m_blocks[i].size - m_blocks[i].fill;
    for (size_t j = next(i); j != i && m_blocks[j].fill == 0; j = next(j)) room += m_blocks[j].size;
    return room;
}

QMCOMError CBufferPool::Write(uint32_t size, const char* data, Filter filter, void* filterArg)
{
    CFTrace trace(m_owner, m_logger, "CBufferPool", "Write");
    if (size == 0) {
        trace.error(nullptr, "Size: 0");
        return QM_InvalidDataSize;
    }
    if (size > m_capacity) {
        trace.error(nullptr, "Size(%lu) > PoolSize(%u)", static_cast<unsigned long>(size), m_capacity);
        return QM_SizeTooLong;
    }
    if (!data) {
        trace.error(nullptr, "pData: NULL");
        return QM_NullPointer;
    }
    CAutoLock guard(m_lock);
    if (m_type == PoolDynamic) {
        uint32_t room = m_capacity - storedLocked();
        if (size > room) {
            trace.error(nullptr, "Size(%u) > RemainSize(%u)", size, room);
            return QM_NotEnoughBuffer;
        }
        if (filter)
            for (const auto& b : m_blocks)
                if (filter(data, b.data, filterArg)) return QM_Success;
        char* bytes = static_cast<char*>(QMCOM_Alloc(static_cast<int>(size)));
        if (!bytes) {
            trace.error("QMCOM_Alloc", "Size: %u", size);
            return QM_OutOfMemory;
        }
        memcpy(bytes, data, size);
        m_blocks.push_back({size, bytes, size, 0});
        return QM_Success;
    }

    size_t i = 0;
    uint32_t room = writableLocked(i);
    if (size > room) {
        trace.error(nullptr, "Size(%u) > RemainSize(%u)", size, room);
        return QM_NotEnoughBuffer;
    }
    if (storedLocked() == 0) m_readIdx = i;
    uint32_t done = 0;
    while (done < size) {
        Buffer_Block_st& b = m_blocks[i];
        uint32_t n = std::min(size - done, b.size - b.fill);
        memcpy(b.data + b.fill, data + done, n);
        b.fill += n;
        done += n;
        m_writeIdx = i;
        if (done < size) i = next(i);
    }
    return QM_Success;
}

QMCOMError CBufferPool::Read(uint32_t& size, char*& data)
{
    CFTrace trace(m_owner, m_logger, "CBufferPool", "Read");
    CAutoLock guard(m_lock);
    uint32_t stored = storedLocked();
    if (stored == 0) {
        trace.error("GetStorageSize", "Size: 0");
        return QM_NoData;
    }
    if (m_type == PoolDynamic) {
        Buffer_Block_st b = m_blocks.front();
        m_blocks.erase(m_blocks.begin());
        size = b.size;
        data = b.data;
        return QM_Success;
    }
    uint32_t wanted = size ? size : stored;
    if (wanted > stored) {
        trace.error(nullptr, "Size(%u) > StorageSize(%u)", wanted, stored);
        return QM_SizeTooLong;
    }
    char* out = static_cast<char*>(QMCOM_Alloc(static_cast<int>(wanted)));
    if (!out) {
        trace.error("QMCOM_Alloc", "Size: %u", wanted);
        return QM_OutOfMemory;
    }
    uint32_t done = 0;
    while (done < wanted) {
        Buffer_Block_st& b = m_blocks[m_readIdx];
        uint32_t n = std::min(wanted - done, b.fill - b.read);
        memcpy(out + done, b.data + b.read, n);
        b.read += n;
        done += n;
        if (b.read == b.fill) {
            bool wasFull = b.fill == b.size;
            b.fill = b.read = 0;
            if (wasFull) m_readIdx = next(m_readIdx);
        }
    }
    if (storedLocked() == 0) m_readIdx = m_writeIdx = 0;
    size = wanted;
    data = out;
    return QM_Success;
}

QMCOMError CBufferPool::ReadAll(uint32_t& size, char*& data)
{
    CFTrace trace(m_owner, m_logger, "CBufferPool", "ReadAll");
    CAutoLock guard(m_lock);
    if (m_type != PoolDynamic) {
        size = 0;
        data = nullptr;
        return Read(size, data);
    }
    uint32_t stored = storedLocked();
    if (stored == 0) return QM_NoData;
    char* out = static_cast<char*>(QMCOM_Alloc(static_cast<int>(stored)));
    if (!out) {
        trace.error("QMCOM_Alloc", "Size: %u", stored);
        return QM_OutOfMemory;
    }
    uint32_t done = 0;
    for (auto& b : m_blocks) {
        memcpy(out + done, b.data, b.size);
        done += b.size;
        QMCOM_Free(b.data);
    }
    m_blocks.clear();
    size = stored;
    data = out;
    return QM_Success;
}

uint32_t CBufferPool::GetStorageSize()
{
    CAutoLock guard(m_lock);
    return storedLocked();
}

uint32_t CBufferPool::GetRemainSize()
{
    CAutoLock guard(m_lock);
    return m_capacity - storedLocked();
}

void CBufferPool::Clear()
{
    CAutoLock guard(m_lock);
    if (m_type == PoolDynamic) {
        for (auto& b : m_blocks) QMCOM_Free(b.data);
        m_blocks.clear();
    } else {
        for (auto& b : m_blocks) b.fill = b.read = 0;
    }
    m_readIdx = m_writeIdx = 0;
}

void CBufferPool::Destroy()
{
    CAutoLock guard(m_lock);
    for (auto& b : m_blocks) QMCOM_Free(b.data);
    m_blocks.clear();
    m_readIdx = m_writeIdx = 0;
}
