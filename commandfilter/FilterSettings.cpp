#include "commandfilter/FilterSettings.h"

#include "QMCOM/Code/Public/NSString+QMC.h"
#include "QMCOM/Code/Public/QMCNetInfo.h"
#include "platform/paths/paths.h"

namespace commandtoqm {

FilterPaths resolvedFilterPaths()
{
    return {platform::resolve(kProductCfgPath), platform::resolve(kModuleFolder), platform::resolve(kLogFilePath)};
}

std::string defaultDynamicStatusOID(const platform::Settings &settings)
{
    std::string oid = settings.getString(kDynamicStatusOIDKey, kDefaultDynamicStatusOID);
    return qmc::_isSafe(oid) ? oid : std::string(kDefaultDynamicStatusOID);
}

std::shared_ptr<qmc::QMCSNMP> filterSnmpSettings(const platform::Settings &settings,
    std::vector<std::string> &warnings)
{
    auto snmp = std::make_shared<qmc::QMCSNMP>();
    uint64_t version = 1;
    snmp->setV1Community("public");

    auto community = settings.getSecret(kV2cCommunityKey);
    if (community && !community->empty()) {
        version |= 2;
        snmp->setV2cCommunity(community->reveal());
    } else {
        warnings.push_back(std::string("WARNING: SNMPv2c not used: the setting ") + kV2cCommunityKey + " is not set");
    }

    auto auth = settings.getSecret(kV3AuthPassphraseKey);
    auto priv = settings.getSecret(kV3PrivPassphraseKey);
    if (auth && !auth->empty() && priv && !priv->empty()) {
        version |= 4;
        snmp->setUserName("Snmpv3_user");
        snmp->setAuthKey(auth->reveal());
        snmp->setPrivKey(priv->reveal());
        snmp->setAuthProtocol(0); // MD5
        snmp->setPrivProtocol(0); // DES
    } else {
        warnings.push_back(std::string("WARNING: SNMPv3 not used: the settings ") + kV3AuthPassphraseKey + " and "
            + kV3PrivPassphraseKey + " are not both set");
    }
    snmp->setVersion(version);
    return snmp;
}

} // namespace commandtoqm
