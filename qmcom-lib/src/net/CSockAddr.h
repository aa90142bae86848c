// An IPv4 or IPv6 address with port, in text and system form together.
#pragma once

#include "net/QMSockAddr.h"

class CSockAddr {
public:
    CSockAddr() { Clear(); }

    // Text to address: IPv6 when the text holds ':', else IPv4. False (record cleared)
    // for anything that is not an address literal, host names included.
    bool SetAddress(const char* text);
    bool SetAddress(const in_addr& a);
    bool SetAddress(const in6_addr& a);
    bool SetSockAddr(const QM_SockAddr_st* source);
    bool StringToAddress();
    bool AddressToString();
    // Sets the port field and the system address's port.
    void SetPort(uint16_t port);
    void SetScopeId(uint32_t scope);
    bool operator==(const char* text) const;

    void Clear();
    const QM_SockAddr_st& Record() const { return m_rec; }
    QM_SockAddr_st& Record() { return m_rec; }
    const char* Text() const { return m_rec.text; }
    uint16_t Port() const { return m_rec.port; }
    int Family() const { return m_rec.length ? m_rec.addr.sa.sa_family : AF_UNSPEC; }
    const sockaddr* SysAddr() const { return &m_rec.addr.sa; }
    socklen_t SysLength() const { return m_rec.length; }

private:
    QM_SockAddr_st m_rec;
};
