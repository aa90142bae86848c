#include "snmp/SnmpSessionCache.h"

#include "acl/QMSecretKeys.h"
#include "snmp/NetSnmpHandler.h"
#include "util/MonoClock.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

SnmpSessionCache& SnmpSessionCache::Instance()
{
    static SnmpSessionCache* cache = new SnmpSessionCache();  // lives until exit
    return *cache;
}

SnmpSessionCache::SnmpSessionCache() { Reactor::Instance().Attach(this); }

std::string SnmpSessionCache::Key(const char* peer, const _SNMP_Auth_Data_st& a)
{
    char numbers[48];
    std::string key;
    key.reserve(512);
    // A socket belongs to the network namespace it was made in: a thread in another
    // one must not reuse it.
    struct stat ns {};
    std::snprintf(numbers, sizeof numbers, "%llu ",
                  stat("/proc/thread-self/ns/net", &ns) == 0 ? static_cast<unsigned long long>(ns.st_ino) : 0ull);
    key.append(numbers);
    key.append(peer);
    auto field = [&key](const char* text, size_t size) {
        key.push_back('\n');
        key.append(text, strnlen(text, size));
    };
    std::snprintf(numbers, sizeof numbers, "%u %u %u", static_cast<unsigned>(a.version),
                  static_cast<unsigned>(a.authProtocol), static_cast<unsigned>(a.privProtocol));
    field(numbers, sizeof numbers);
    if (a.version == 4) {
        field(a.userName, sizeof a.userName);
        field(a.authKey, sizeof a.authKey);
        field(a.privKey, sizeof a.privKey);
    } else if (a.version == 2) {
        field(a.v2cCommunity, sizeof a.v2cCommunity);
    } else {
        field(a.v1Community, sizeof a.v1Community);
    }
    return key;
}

void* SnmpSessionCache::Take(const std::string& key)
{
    std::lock_guard<std::mutex> g(m_lock);
    for (size_t i = m_idle.size(); i-- > 0;) {
        if (m_idle[i].key != key) continue;
        void* session = m_idle[i].session;
        QMSecretKeys::Wipe(m_idle[i].key.data(), m_idle[i].key.size());
        m_idle.erase(m_idle.begin() + static_cast<long>(i));
        return session;
    }
    return nullptr;
}

void SnmpSessionCache::Give(const std::string& key, void* session)
{
    uint64_t now = qmclock::NowMs();
    std::lock_guard<std::mutex> g(m_lock);
    if (m_idle.size() >= kMaxSessions) CloseLocked(0);  // the one idle longest
    m_idle.push_back({key, session, now});
    ArmLocked(now);
}

void SnmpSessionCache::ArmLocked(uint64_t nowMs)
{
    if (m_wakeSet) return;
    m_wakeSet = true;
    Reactor::Instance().WakeAt(this, (nowMs + kIdleMs) * 1000u);
}

void SnmpSessionCache::KeepAlive()
{
    std::lock_guard<std::mutex> g(m_lock);
    ArmLocked(qmclock::NowMs());
}

void SnmpSessionCache::CloseLocked(size_t index)
{
    snmp_sess_close(m_idle[index].session);
    QMSecretKeys::Wipe(m_idle[index].key.data(), m_idle[index].key.size());
    m_idle.erase(m_idle.begin() + static_cast<long>(index));
}

void SnmpSessionCache::Clear()
{
    std::lock_guard<std::mutex> g(m_lock);
    while (!m_idle.empty()) CloseLocked(0);
}

void SnmpSessionCache::OnWake()
{
    uint64_t now = qmclock::NowMs();
    NetSnmpEnv::GetInstance().ExpireKeys(kIdleMs);
    std::lock_guard<std::mutex> g(m_lock);
    while (!m_idle.empty() && now - m_idle.front().lastUseMs >= kIdleMs) CloseLocked(0);
    m_wakeSet = false;
    if (!m_idle.empty()) {
        m_wakeSet = true;
        Reactor::Instance().WakeAt(this, (m_idle.front().lastUseMs + kIdleMs) * 1000u);
    } else if (NetSnmpEnv::GetInstance().HasKeys()) {
        ArmLocked(now);
    }
}
