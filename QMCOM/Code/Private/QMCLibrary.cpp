#include "QMCOM/Code/Private/QMCLibrary.h"

#include <cstring>
#include <string.h>

#include "qmcom.h"

namespace qmc {

namespace {

class RealQMCLibrary final : public QMCLibrary
{
public:
    std::string getVersion() override
    {
        const char *version = QMCOM_GetVersion();
        return version ? version : "";
    }
    const char *getErrorStr(uint32_t code) override { return QMCOM_GetErrorStr(code); }
    uint32_t setLogFile(const char *path, long levelMask, int truncate) override
    {
        return TL_SetLogFile(path, levelMask, truncate);
    }
    uint32_t loadProductCfgFile(const char *productCfg, const char *modulePath) override
    {
        return TL_LoadProductCfgFile(productCfg, modulePath);
    }
    uint32_t wifiGetDeviceList(std::vector<_WNIC_Device_st> &devices) override
    {
        uint32_t count = 0;
        _WNIC_Device_st *list = nullptr;
        const uint32_t rc = TL_WIFI_GetDeviceList(&count, &list);
        if (rc == 0 && list)
            devices.assign(list, list + count);
        QMCOM_Free(list);
        return rc;
    }
    uint32_t wifiGetHotspotList(const char *deviceName, std::vector<_WIFI_Hotspot_st> &hotspots) override
    {
        uint32_t count = 0;
        _WIFI_Hotspot_st *list = nullptr;
        const uint32_t rc = TL_WIFI_GetHotspotList(deviceName, &count, &list);
        if (rc == 0 && list)
            hotspots.assign(list, list + count);
        QMCOM_Free(list);
        return rc;
    }

    void *usbOpen(const _USB_Device_Name_st *deviceName, uint32_t *error) override
    {
        QMCOMError code = QM_Success;
        TL_HANDLE handle = TL_USB_Open(deviceName, &code);
        if (error)
            *error = code;
        return handle;
    }
    uint32_t usbClose(void *handle) override { return TL_USB_Close(handle); }
    uint32_t usbSyncSend(void *handle, uint32_t timeout, const std::vector<uint8_t> &data) override
    {
        // The library copies what it sends; the packet only lends the bytes.
        std::vector<char> copy(data.begin(), data.end());
        _QM_Packet_st packet {static_cast<uint32_t>(copy.size()), copy.data()};
        return TL_USB_Sync_Send(handle, timeout, &packet);
    }
    uint32_t usbSyncRecv(void *handle, uint32_t timeout, uint32_t size, std::vector<uint8_t> &out) override
    {
        _QM_Packet_st packet {size, nullptr};
        uint32_t code = TL_USB_Sync_Recv(handle, timeout, &packet);
        takeBlock(packet, out);
        return code;
    }
    uint32_t usbGetStatusInfo(const _USB_Device_Name_st *deviceName, StatusType status, int32_t checkSize,
        StatusParseFormat format, uint32_t timeout, std::vector<uint8_t> &out) override
    {
        _QM_Packet_st packet {0, nullptr};
        uint32_t code = TL_USB_GetStatusInfo(deviceName, status, checkSize, format, timeout, &packet);
        takeBlock(packet, out);
        return code;
    }
    uint32_t usbFilterGetStatusInfoRequestCommand(
        const _USB_Device_Name_st *deviceName, _Data_Packet_st *input, std::vector<uint8_t> &out) override
    {
        _QM_Packet_st packet {0, nullptr};
        uint32_t code = TL_USB_Filter_GetStatusInfo_Request_Command(deviceName, input, &packet);
        takeBlock(packet, out);
        return code;
    }

    void *tcpConnect(const std::string &ip, uint16_t port, uint32_t timeout, uint32_t &error) override
    {
        QMCOMError code = QM_Success;
        TL_HANDLE connection = TL_TCP_Connect(ip.c_str(), port, timeout, &code);
        error = code;
        return connection;
    }
    uint32_t tcpDisconnect(void *connection) override { return TL_TCP_Disconnect(connection); }
    uint32_t tcpSyncSend(void *connection, uint32_t timeout, const std::vector<uint8_t> &data) override
    {
        std::vector<uint8_t> copy(data);
        _QM_Packet_st packet {static_cast<uint32_t>(copy.size()), reinterpret_cast<char *>(copy.data())};
        return TL_TCP_Sync_Send(connection, timeout, &packet);
    }
    uint32_t tcpSyncRecv(void *connection, uint32_t timeout, uint32_t size, std::vector<uint8_t> &received) override
    {
        _QM_Packet_st packet {size, nullptr};
        uint32_t code = TL_TCP_Sync_Recv(connection, timeout, &packet);
        takeBlock(packet, received);
        return code;
    }
    uint32_t tcpTestLinkConnectable(
        const std::string &ip, uint16_t port, uint32_t timeout, _NET_Adapter_st &adapter) override
    {
        return TL_TCP_TestLinkConnectable(ip.c_str(), port, timeout, &adapter);
    }
    uint32_t snmpGetStatusInfo(
        _SNMP_Session_st &session, const std::optional<std::string> &oid, std::vector<uint8_t> &info) override
    {
        _QM_Packet_st packet {0, nullptr};
        uint32_t code = oid ? TL_SNMP_GetStatusInfo_With_OID(&session, oid->c_str(), &packet)
                            : TL_SNMP_GetStatusInfo(&session, &packet);
        takeBlock(packet, info);
        return code;
    }
    uint32_t snmpQueryAuthDataPro(const std::string &ip, uint16_t port, uint32_t timeout,
        const std::vector<uint8_t> &command, std::vector<uint8_t> &answer) override
    {
        std::vector<uint8_t> copy(command);
        _QM_Packet_st cmd {static_cast<uint32_t>(copy.size()), reinterpret_cast<char *>(copy.data())};
        const int size = static_cast<int>(answer.size());
        char *block = static_cast<char *>(QMCOM_Alloc(size));
        if (block == nullptr)
            return QM_OutOfMemory;
        _QM_Packet_st reply {static_cast<uint32_t>(size), block};
        uint32_t code = TL_SNMP_QueryAuthData_Pro(ip.c_str(), port, timeout, &cmd, &reply);
        if (code == QM_Success)
            std::memcpy(answer.data(), block, answer.size());
        explicit_bzero(block, static_cast<size_t>(size)); // credentials
        QMCOM_Free(block);
        return code;
    }

    uint32_t netdiscSearch(ProtocolType protocol, IPAddrFamily family, uint32_t timeout,
        std::vector<QMCDiscoveredDevice> &devices) override
    {
        devices.clear();
        uint32_t count = 0;
        _NET_Device_st *list = nullptr;
        const uint32_t code = TL_NETDISC_Search(protocol, family, timeout, &count, &list);
        if (list == nullptr)
            return code;
        // Each record's own block goes first, then the list.
        for (uint32_t i = 0; i < count; ++i) {
            QMCDiscoveredDevice copy;
            copy.protocol = protocol;
            std::memcpy(&copy.device, &list[i], sizeof copy.device);
            char *block = nullptr;
            uint32_t length = 0;
            if (protocol == ProtocolType_SLP) {
                block = list[i].tail.slp.AttrList;
                length = list[i].tail.slp.AttrLength;
            } else if (protocol == ProtocolType_mDNS) {
                block = list[i].tail.mdns.TXTRecord;
                length = list[i].tail.mdns.TXTLength;
            }
            if (block != nullptr) {
                copy.block.assign(block, length);
                QMCOM_Free(block);
            }
            devices.push_back(std::move(copy));
        }
        QMCOM_Free(list);
        return code;
    }

private:
    // Copies a block of the library into `out` and frees it.
    static void takeBlock(_QM_Packet_st &packet, std::vector<uint8_t> &out)
    {
        out.clear();
        if (packet.pData == nullptr)
            return;
        out.assign(packet.pData, packet.pData + packet.iSize);
        QMCOM_Free(packet.pData);
        packet.pData = nullptr;
    }
};

} // namespace

_NET_Device_st QMCDiscoveredDevice::view() const
{
    _NET_Device_st record = device;
    char *text = const_cast<char *>(block.data());
    const auto length = static_cast<uint32_t>(block.size());
    if (protocol == ProtocolType_SLP) {
        record.tail.slp.AttrList = text;
        record.tail.slp.AttrLength = length;
    } else if (protocol == ProtocolType_mDNS) {
        record.tail.mdns.TXTRecord = text;
        record.tail.mdns.TXTLength = length;
    }
    return record;
}

std::shared_ptr<QMCLibrary> makeRealQMCLibrary() { return std::make_shared<RealQMCLibrary>(); }

} // namespace qmc
