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

std::shared_ptr<QMCLibrary> makeRealQMCLibrary() { return std::make_shared<RealQMCLibrary>(); }

} // namespace qmc
