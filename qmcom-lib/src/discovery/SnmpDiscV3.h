// The SNMPv3 entries of SNMP discovery go through net-snmp: its engine-id probe and
// USM, on a transport of ours that may broadcast and leaves by one adapter only.
#pragma once

#include "acl/QMSecretKeys.h"
#include "discovery/SnmpDisc.h"
#include "util/QMFunc.h"

#include <string>
#include <vector>

class CFTrace;

namespace disc {

struct SnmpAnswer {
    std::string ip;
    std::vector<SnmpVarBind> binds;
};

// One authPriv GET (MD5/DES, as for any fallback entry) of oids to the adapter's
// broadcast (IPv4) or link-local SNMP group (IPv6); the agent that answered, if any.
bool SnmpV3Get(CFTrace& trace, IPAddrFamily family, const QM_AdapterInfo_st& adapter,
               const QMSecretKeys::FallbackCredential& credential, uint32_t timeout,
               const std::vector<std::string>& oids, SnmpAnswer& answer);

}  // namespace disc
