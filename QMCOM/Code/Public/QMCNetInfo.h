// Value records that a network printer carries: its Bonjour facts, its SLP
// attributes and its SNMP credentials.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QMCOM/Code/Public/QMCProperty.h"

namespace qmc {

// JSON text of a description; bytes that are not UTF-8 (device strings)
// are replaced rather than refused.
inline std::string describeText(const nlohmann::ordered_json &j)
{
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Bonjour facts of one network printer.
class QMCMDNS
{
    QMC_PROPERTY(std::string, name, setName) // service instance name
    QMC_PROPERTY(std::string, type, setType) // "_ipp._tcp." ...
    QMC_PROPERTY(std::string, domain, setDomain)
    QMC_PROPERTY(std::string, hostName, setHostName) // as announced, ".local." included
    QMC_PROPERTY(std::vector<uint8_t>, TXTRecordData, setTXTRecordData)
public:
    nlohmann::ordered_json describe() const;
    std::string description() const { return describeText(describe()); }

private:
    mutable std::mutex mutex_;
};

// A resolved Bonjour service as the network search hands it over.
struct QMCBonjourService
{
    std::string name; // service instance name
    std::string type; // "_ipp._tcp."
    std::string domain; // "local."
    std::string hostName; // "PRN-1.local."
    std::vector<uint8_t> TXTRecordData; // the raw TXT record
};

// SLP facts of one network printer.
class QMCSLP
{
    QMC_PROPERTY(std::string, attr, setAttr) // "(key=value),(key=value)" as received
public:
    nlohmann::ordered_json describe() const;
    std::string description() const { return describeText(describe()); }

private:
    mutable std::mutex mutex_;
};

// SNMP credentials of one printer. Communities and pass phrases are secrets:
// descriptions show them as "***".
class QMCSNMP
{
    QMC_PROPERTY(uint64_t, version, setVersion) // bit set: 1 v1, 2 v2c, 4 v3
    QMC_PROPERTY(std::string, v1Community, setV1Community)
    QMC_PROPERTY(std::string, v2cCommunity, setV2cCommunity)
    QMC_PROPERTY(std::string, userName, setUserName)
    QMC_PROPERTY(std::string, authKey, setAuthKey)
    QMC_PROPERTY(uint64_t, authProtocol, setAuthProtocol) // 1 SHA-1, 2 SHA-256, 3 SHA-512, else MD5
    QMC_PROPERTY(std::string, privKey, setPrivKey)
    QMC_PROPERTY(uint64_t, privProtocol, setPrivProtocol) // 1 AES-128, 2 AES-256, else DES
public:
    nlohmann::ordered_json describe() const;
    std::string description() const { return describeText(describe()); }

private:
    mutable std::mutex mutex_;
};

} // namespace qmc
