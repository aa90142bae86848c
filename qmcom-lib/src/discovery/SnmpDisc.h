// SNMP member of the discovery family: a GET of the description and serial
// objects, broadcast (IPv4) or sent to the link-local SNMP group (IPv6) from every
// usable adapter with each community of the fallback credentials; every agent that
// answers becomes a record.
#pragma once

#include "discovery/IONetDiscInterface.h"

#include <string>
#include <vector>

namespace disc {

// SNMPv1 (version 0) or v2c (version 1) GetRequest with NULL values. Empty on bad OIDs.
std::vector<unsigned char> BuildSnmpGet(int version, const std::string& community, int32_t requestId,
                                        const std::vector<std::string>& oids);

struct SnmpVarBind {
    std::string oid;
    unsigned char type = 0;
    std::string value;  // raw bytes of the value
};

// A GetResponse to requestId; false for anything else or a malformed message.
bool ParseSnmpResponse(const unsigned char* msg, size_t size, int32_t requestId, std::vector<SnmpVarBind>& out);

}  // namespace disc

class SnmpDiscImpl : public IONetDiscInterface {
public:
    explicit SnmpDiscImpl(CLogger* logger);
    ~SnmpDiscImpl() override { StopIfRunning(); }
    uint32_t GetSocketCast() override { return 0; }
    uint16_t GetSendPort() override { return 0; }
    const char* GetSendAddress(uint32_t) override { return nullptr; }
    QMCOMError BuildPacket(CFTrace*, const char*, uint16_t, uint32_t&, char*&) override { return QM_NotSupported; }
    bool ParsePacket(CFTrace*, uint16_t, int, const unsigned char*, _NET_Device_st&) override { return false; }

    // Fills the record from one response; false when the agent gave no model.
    static void FillFromResponse(const std::vector<disc::SnmpVarBind>& binds, _NET_Device_st& dev);

protected:
    void RunSearch(Search& s) override;
    uint64_t SyncWaitMs(uint32_t timeout) const override;
};
