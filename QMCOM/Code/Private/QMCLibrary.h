// The framework's one door to libqmcom. Framework code calls the library
// only through this interface, so tests can script its answers; the real
// implementation forwards to the C functions.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Records of libqmcom's C interface (qmcom.h).
struct _NET_Adapter_st;
struct _SNMP_Session_st;

namespace qmc {

class QMCLibrary
{
public:
    virtual ~QMCLibrary() = default;

    // QMCOM_GetVersion.
    virtual std::string getVersion() = 0;
    // QMCOM_GetErrorStr: the code's name, or null for a code without one.
    virtual const char *getErrorStr(uint32_t code) = 0;
    // TL_SetLogFile: 1 done, 0 failed.
    virtual uint32_t setLogFile(const char *path, long levelMask, int truncate) = 0;
    // TL_LoadProductCfgFile: the library's result code.
    virtual uint32_t loadProductCfgFile(const char *productCfg, const char *modulePath) = 0;

    // TCP. Blocks the library hands out are copied and freed at once.
    // TL_TCP_Connect: a connection, or null with the code in `error`.
    virtual void *tcpConnect(const std::string &ip, uint16_t port, uint32_t timeout, uint32_t &error) = 0;
    // TL_TCP_Disconnect.
    virtual uint32_t tcpDisconnect(void *connection) = 0;
    // TL_TCP_Sync_Send of the bytes.
    virtual uint32_t tcpSyncSend(void *connection, uint32_t timeout, const std::vector<uint8_t> &data) = 0;
    // TL_TCP_Sync_Recv of exactly `size` bytes into `received`.
    virtual uint32_t tcpSyncRecv(void *connection, uint32_t timeout, uint32_t size, std::vector<uint8_t> &received) = 0;
    // TL_TCP_TestLinkConnectable: on 0 the adapter that reached the peer.
    virtual uint32_t tcpTestLinkConnectable(
        const std::string &ip, uint16_t port, uint32_t timeout, _NET_Adapter_st &adapter)
        = 0;

    // SNMP.
    // TL_SNMP_GetStatusInfo, or TL_SNMP_GetStatusInfo_With_OID when an OID is
    // given; on 0 the reply (raw bytes or the module's JSON text) in `info`.
    virtual uint32_t snmpGetStatusInfo(
        _SNMP_Session_st &session, const std::optional<std::string> &oid, std::vector<uint8_t> &info)
        = 0;
    // TL_SNMP_QueryAuthData_Pro: sends `command`, and on 0 fills `answer`
    // (whose size is the number of bytes asked for) with the reply.
    virtual uint32_t snmpQueryAuthDataPro(const std::string &ip, uint16_t port, uint32_t timeout,
        const std::vector<uint8_t> &command, std::vector<uint8_t> &answer)
        = 0;
};

// The implementation calling libqmcom.
std::shared_ptr<QMCLibrary> makeRealQMCLibrary();

} // namespace qmc
