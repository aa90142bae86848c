#include "net/CSockAddr.h"

#include "util/QMFunc.h"

#include <arpa/inet.h>
#include <cstring>

void CSockAddr::Clear() { memset(&m_rec, 0, sizeof m_rec); }

bool CSockAddr::StringToAddress()
{
    bool ok = false;
    if (m_rec.length == sizeof(sockaddr_in6)) {
        m_rec.addr.v6.sin6_family = AF_INET6;
        ok = inet_pton(AF_INET6, m_rec.text, &m_rec.addr.v6.sin6_addr) == 1;
    } else if (m_rec.length == sizeof(sockaddr_in)) {
        m_rec.addr.v4.sin_family = AF_INET;
        ok = inet_pton(AF_INET, m_rec.text, &m_rec.addr.v4.sin_addr) == 1;
    }
    if (!ok) Clear();
    return ok;
}

bool CSockAddr::AddressToString()
{
    char text[INET6_ADDRSTRLEN] = {};
    const char* r = nullptr;
    if (m_rec.length == sizeof(sockaddr_in6))
        r = inet_ntop(AF_INET6, &m_rec.addr.v6.sin6_addr, text, sizeof text);
    else if (m_rec.length == sizeof(sockaddr_in))
        r = inet_ntop(AF_INET, &m_rec.addr.v4.sin_addr, text, sizeof text);
    if (!r) {
        Clear();
        return false;
    }
    QMFunc::StrNcpy(m_rec.text, 65, text);
    return true;
}

void CSockAddr::SetPort(uint16_t port)
{
    m_rec.port = port;
    if (m_rec.length == sizeof(sockaddr_in6))
        m_rec.addr.v6.sin6_port = htons(port);
    else if (m_rec.length == sizeof(sockaddr_in))
        m_rec.addr.v4.sin_port = htons(port);
}

void CSockAddr::SetScopeId(uint32_t scope)
{
    if (m_rec.length == sizeof(sockaddr_in6)) m_rec.addr.v6.sin6_scope_id = scope;
}

bool CSockAddr::SetAddress(const char* text)
{
    uint16_t port = m_rec.port;
    Clear();
    if (!text || !*text) return false;
    QMFunc::StrNcpy(m_rec.text, 65, text);
    m_rec.port = port;
    m_rec.length = strchr(m_rec.text, ':') ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (!StringToAddress() || !AddressToString()) return false;
    SetPort(port);
    return true;
}

bool CSockAddr::SetAddress(const in_addr& a)
{
    uint16_t port = m_rec.port;
    Clear();
    m_rec.length = sizeof(sockaddr_in);
    m_rec.addr.v4.sin_family = AF_INET;
    m_rec.addr.v4.sin_addr = a;
    if (!AddressToString()) return false;
    SetPort(port);
    return true;
}

bool CSockAddr::SetAddress(const in6_addr& a)
{
    uint16_t port = m_rec.port;
    Clear();
    m_rec.length = sizeof(sockaddr_in6);
    m_rec.addr.v6.sin6_family = AF_INET6;
    m_rec.addr.v6.sin6_addr = a;
    if (!AddressToString()) return false;
    SetPort(port);
    return true;
}

bool CSockAddr::SetSockAddr(const QM_SockAddr_st* source)
{
    Clear();
    if (!source) return false;
    uint16_t port = source->port;
    int family = source->addr.sa.sa_family;
    if (port == 0) {
        if (family == AF_INET6) port = ntohs(source->addr.v6.sin6_port);
        else if (family == AF_INET) port = ntohs(source->addr.v4.sin_port);
    }
    if (family == AF_INET6) {
        m_rec.length = sizeof(sockaddr_in6);
        m_rec.addr.v6 = source->addr.v6;
    } else if (family == AF_INET) {
        m_rec.length = sizeof(sockaddr_in);
        m_rec.addr.v4 = source->addr.v4;
    } else {
        m_rec.port = port;
        return false;
    }
    if (!AddressToString()) return false;
    SetPort(port);
    return true;
}

bool CSockAddr::operator==(const char* text) const
{
    CSockAddr other;
    if (!other.SetAddress(text)) return false;
    return QMFunc::StrCmp(other.m_rec.text, m_rec.text, true);
}
