// Datagram discovery engine: one protocol, one address family. A search sends the
// protocol's query from every usable adapter once a second, parses each reply into
// a device record, merges records by address and hands back the complete ones.
#pragma once

#include "qmcom.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CFTrace;
class CLogger;
struct QM_AdapterInfo_st;

enum QMSocketCast_enum : uint32_t { SocketCast_None = 0, SocketCast_Broad = 1, SocketCast_Multi = 2 };

class IONetDiscInterface {
public:
    IONetDiscInterface(ProtocolType protocol, CLogger* logger);
    virtual ~IONetDiscInterface();
    IONetDiscInterface(const IONetDiscInterface&) = delete;
    IONetDiscInterface& operator=(const IONetDiscInterface&) = delete;

    virtual QMCOMError Init(IPAddrFamily family);
    virtual QMCOMError Deinit();
    virtual QMCOMError Sync_Search(uint32_t Timeout, uint32_t& count, _NET_Device_st*& list);
    virtual QMCOMError Async_Search(uint32_t Timeout, QM_NetDiscCallback pCallback, void* pUserdata);

    virtual uint32_t GetSocketCast() = 0;
    virtual uint16_t GetSendPort() = 0;
    virtual const char* GetSendAddress(uint32_t cast) = 0;
    virtual QMCOMError BuildPacket(CFTrace* trace, const char* target, uint16_t xid, uint32_t& size,
                                   char*& packet) = 0;
    virtual bool ParsePacket(CFTrace* trace, uint16_t xid, int size, const unsigned char* data,
                             _NET_Device_st& dev) = 0;
    virtual const char* SearchTarget() const { return ""; }

    // Adapters a search uses: up, not loopback, not point-to-point, with an address of
    // the family, and not a tunnel or container/virtual link of this machine.
    static bool UsableAdapter(const QM_AdapterInfo_st& adapter);
    static uint32_t GetUsableAdapters(IPAddrFamily family);

    // Merge of a new reply into a stored record of the same address (false: different printer).
    bool FilterPacket(_NET_Device_st& stored, _NET_Device_st& fresh) const;

    ProtocolType Protocol() const { return m_protocol; }
    IPAddrFamily Family() const { return m_family; }

    static constexpr uint32_t kStoreCapacity = 4u * 1024u * 1024u / sizeof(_NET_Device_st);  // 5924

    struct Search {
        uint32_t uid = 0;
        uint32_t timeout = 0;
        bool async = false;
        QM_NetDiscCallback callback = nullptr;
        void* userdata = nullptr;

        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        bool abandoned = false;  // the synchronous caller gave up waiting
        QMCOMError error = QM_Success;
        std::vector<_NET_Device_st> result;  // complete records; they own their blocks
    };

protected:
    // Derived destructors stop the searches while their overrides still exist.
    void StopIfRunning()
    {
        if (m_initLock.test()) Deinit();
    }
    void SearchThread();
    // Fills the search's error and result; runs on the search thread.
    virtual void RunSearch(Search& s);
    void Finish(Search& s, std::vector<_NET_Device_st>& store);
    // How long a synchronous caller waits for the search thread.
    virtual uint64_t SyncWaitMs(uint32_t timeout) const { return 2ull * timeout + 400; }
    bool Stopping();
    void Deliver(const std::shared_ptr<Search>& s);
    int WakeFd() const { return m_wake; }
    bool Post(const std::shared_ptr<Search>& s);
    void Store(std::vector<_NET_Device_st>& store, _NET_Device_st& dev);

    std::atomic<uint32_t> m_uid{0};
    std::atomic_flag m_initLock = ATOMIC_FLAG_INIT;
    CLogger* m_logger;
    ProtocolType m_protocol;
    IPAddrFamily m_family = IPAddrFamily_UNKNOWN;

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::shared_ptr<Search>> m_queue;
    bool m_running = false;  // a thread of the reactor's runs the queued searches
    bool m_stopping = false;
    int m_wake = -1;  // eventfd that ends a running search's wait
};

class MDNSDiscImpl : public IONetDiscInterface {
public:
    explicit MDNSDiscImpl(CLogger* logger);
    ~MDNSDiscImpl() override { StopIfRunning(); }
    uint32_t GetSocketCast() override { return SocketCast_Multi; }
    uint16_t GetSendPort() override { return 5353; }
    const char* GetSendAddress(uint32_t cast) override;
    QMCOMError BuildPacket(CFTrace* trace, const char* target, uint16_t xid, uint32_t& size, char*& packet) override;
    bool ParsePacket(CFTrace* trace, uint16_t xid, int size, const unsigned char* data, _NET_Device_st& dev) override;
};

class SLPDiscImpl : public IONetDiscInterface {
public:
    explicit SLPDiscImpl(CLogger* logger);
    ~SLPDiscImpl() override { StopIfRunning(); }
    uint32_t GetSocketCast() override;
    uint16_t GetSendPort() override { return 427; }
    const char* GetSendAddress(uint32_t cast) override;
    QMCOMError BuildPacket(CFTrace* trace, const char* target, uint16_t xid, uint32_t& size, char*& packet) override;
    bool ParsePacket(CFTrace* trace, uint16_t xid, int size, const unsigned char* data, _NET_Device_st& dev) override;
    const char* SearchTarget() const override { return "service:printer:raw-tcp"; }
};
