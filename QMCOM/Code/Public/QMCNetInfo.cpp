#include "QMCOM/Code/Public/QMCNetInfo.h"

#include "QMCOM/Code/Private/NSData+Private.h"

namespace qmc {

namespace {
// A secret shows whether it is set, never its value.
std::string redacted(const std::string &secret) { return secret.empty() ? std::string() : std::string("***"); }
} // namespace

nlohmann::ordered_json QMCMDNS::describe() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return {{"name", name_}, {"type", type_}, {"domain", domain_}, {"hostName", hostName_},
        {"TXTRecordData", _hexadecimaString(TXTRecordData_)}};
}

nlohmann::ordered_json QMCSLP::describe() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return {{"attr", attr_}};
}

nlohmann::ordered_json QMCSNMP::describe() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return {{"version", version_}, {"v1Community", redacted(v1Community_)}, {"v2cCommunity", redacted(v2cCommunity_)},
        {"userName", userName_}, {"authKey", redacted(authKey_)}, {"authProtocol", authProtocol_},
        {"privKey", redacted(privKey_)}, {"privProtocol", privProtocol_}};
}

} // namespace qmc
