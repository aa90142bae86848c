// The framework's one door to libqmcom. Framework code calls the library
// only through this interface, so tests can script its answers; the real
// implementation forwards to the C functions.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qmcom.h"

namespace qmc {

// A discovery record copied out of the library. Its attribute list (SLP) or
// TXT record (mDNS) is held in `block`, not in a library block.
struct QMCDiscoveredDevice
{
    ProtocolType protocol = ProtocolType_SLP;
    _NET_Device_st device {};
    std::string block;

    // The record with its attribute list (or TXT record) pointer aimed at
    // `block`; good while this object lives unchanged.
    _NET_Device_st view() const;
};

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

    // USB top layer. Blocks the library hands out are copied into `out` and
    // given back to the library (QMCOM_Free) before these return.
    // TL_USB_Open: the handle or null, the code in *error.
    virtual void *usbOpen(const _USB_Device_Name_st *deviceName, uint32_t *error) = 0;
    // TL_USB_Close.
    virtual uint32_t usbClose(void *handle) = 0;
    // TL_USB_Sync_Send of `data`.
    virtual uint32_t usbSyncSend(void *handle, uint32_t timeout, const std::vector<uint8_t> &data) = 0;
    // TL_USB_Sync_Recv of `size` bytes (0: whatever arrives).
    virtual uint32_t usbSyncRecv(void *handle, uint32_t timeout, uint32_t size, std::vector<uint8_t> &out) = 0;
    // TL_USB_GetStatusInfo.
    virtual uint32_t usbGetStatusInfo(const _USB_Device_Name_st *deviceName, StatusType status, int32_t checkSize,
        StatusParseFormat format, uint32_t timeout, std::vector<uint8_t> &out)
        = 0;
    // TL_USB_Filter_GetStatusInfo_Request_Command.
    virtual uint32_t usbFilterGetStatusInfoRequestCommand(
        const _USB_Device_Name_st *deviceName, _Data_Packet_st *input, std::vector<uint8_t> &out)
        = 0;

    // Discovery.
    // TL_NETDISC_Search: blocks until its time-out; on 0 the records found,
    // copied out of the library's list, which is freed with their blocks.
    virtual uint32_t netdiscSearch(ProtocolType protocol, IPAddrFamily family, uint32_t timeout,
        std::vector<QMCDiscoveredDevice> &devices)
        = 0;

    // Wi-Fi. The records are copies; the library's lists are freed before these return.
    // TL_WIFI_GetDeviceList: on 0 the interface records.
    virtual uint32_t wifiGetDeviceList(std::vector<_WNIC_Device_st> &devices) = 0;
    // TL_WIFI_GetHotspotList: on 0 the network records of the interface.
    virtual uint32_t wifiGetHotspotList(const char *deviceName, std::vector<_WIFI_Hotspot_st> &hotspots) = 0;
};

// The implementation calling libqmcom.
std::shared_ptr<QMCLibrary> makeRealQMCLibrary();

} // namespace qmc
