// Open net-snmp sessions kept per peer and credentials, so that a GET to a printer
// asked a moment ago needs no new socket and (SNMPv3) no engine probe. A session is
// used by one request at a time; sessions idle for kIdleMs are closed and their
// keys wiped, and so are the pass phrase keys of NetSnmpEnv.
#pragma once

#include "io/Reactor.h"
#include "qmcom.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class SnmpSessionCache : private Reactor::Watcher {
public:
    static constexpr uint64_t kIdleMs = 30000;
    static constexpr size_t kMaxSessions = 64;

    static SnmpSessionCache& Instance();
    // What makes sessions interchangeable: peer, version and every credential field.
    static std::string Key(const char* peer, const _SNMP_Auth_Data_st& auth);

    // An idle session for key (now the caller's), or null.
    void* Take(const std::string& key);
    // A session that answered, back for the next request.
    void Give(const std::string& key, void* session);
    // Makes sure an expiry pass comes (after a pass phrase key was cached).
    void KeepAlive();
    // Closes every idle session (tests, and a process that wants its keys gone).
    void Clear();

private:
    SnmpSessionCache();
    void OnReady(uint32_t) override {}
    void OnWake() override;
    void CloseLocked(size_t index);
    void ArmLocked(uint64_t nowMs);

    struct Entry {
        std::string key;
        void* session;
        uint64_t lastUseMs;
    };
    std::mutex m_lock;
    std::vector<Entry> m_idle;
    bool m_wakeSet = false;
};
