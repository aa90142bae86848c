// The filter's fixed paths and its settings (platform/settings): the default
// status OID and the SNMP credentials of the network query.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/settings/settings.h"

namespace qmc {
class QMCSNMP;
}

namespace commandtoqm {

// Fixed paths, written as installed; resolved under KELMAR_ROOT.
inline constexpr const char *kProductCfgPath = "/Library/Printers/Kelmar/Agents/ProductModules/product.cfg";
inline constexpr const char *kModuleFolder = "/Library/Printers/Kelmar/Agents/ProductModules";
inline constexpr const char *kLogFilePath = "/Library/Caches/commandtoqm.log";

struct FilterPaths
{
    std::string productCfg, moduleFolder, logFile;
};
// The three paths under the root (platform::resolve).
FilterPaths resolvedFilterPaths();

// Setting keys. The secrets have no built-in value.
inline constexpr const char *kDynamicStatusOIDKey = "DynamicStatusOID";
inline constexpr const char *kDefaultDynamicStatusOID = "1.3.6.1.4.1.99999.10.4.2";
inline constexpr const char *kV2cCommunityKey = "CommandFilterSnmp.v2cCommunity";
inline constexpr const char *kV3AuthPassphraseKey = "CommandFilterSnmp.v3AuthPassphrase";
inline constexpr const char *kV3PrivPassphraseKey = "CommandFilterSnmp.v3PrivPassphrase";

// The OID of the dynamic status for entries that name none.
std::string defaultDynamicStatusOID(const platform::Settings &settings);

// The credentials of the network query: v1 "public", the v2c community,
// v3 user "Snmpv3_user" with MD5/DES pass phrases. A version whose secret
// is not set is left out of the version bits, and `warnings` gets a line
// naming the setting (never a value).
std::shared_ptr<qmc::QMCSNMP> filterSnmpSettings(const platform::Settings &settings,
    std::vector<std::string> &warnings);

} // namespace commandtoqm
