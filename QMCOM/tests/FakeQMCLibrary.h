// A scriptable stand-in for libqmcom: answers what the test sets and records
// every call the framework makes.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QMCOM/Code/Private/QMCLibrary.h"

namespace qmc::test {

class FakeQMCLibrary : public QMCLibrary
{
public:
    struct LogFileCall
    {
        std::string path;
        long mask;
        int truncate;
    };
    struct CfgCall
    {
        std::optional<std::string> cfg; // nullopt: a null text was passed
        std::string modulePath;
    };

    std::string version = "9.8.7.6";
    std::map<uint32_t, std::string> errorNames;
    uint32_t setLogFileResult = 1;
    uint32_t loadCfgResult = 0;

    std::string getVersion() override { return version; }
    const char *getErrorStr(uint32_t code) override
    {
        auto it = errorNames.find(code);
        return it == errorNames.end() ? nullptr : it->second.c_str();
    }
    uint32_t setLogFile(const char *path, long levelMask, int truncate) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        logFileCalls.push_back({path ? path : "<null>", levelMask, truncate});
        return setLogFileResult;
    }
    uint32_t loadProductCfgFile(const char *productCfg, const char *modulePath) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        cfgCalls.push_back(
            {productCfg ? std::optional<std::string>(productCfg) : std::nullopt, modulePath ? modulePath : "<null>"});
        return loadCfgResult;
    }

    // Network calls answer 37 (NotSupported) unless a test scripts them. The
    // records are those of qmcom.h; tests that script them include it.
    std::function<void *(const std::string &ip, uint16_t port, uint32_t timeout, uint32_t &error)> onTcpConnect;
    std::function<uint32_t(void *connection)> onTcpDisconnect;
    std::function<uint32_t(void *connection, uint32_t timeout, const std::vector<uint8_t> &data)> onTcpSyncSend;
    std::function<uint32_t(void *connection, uint32_t timeout, uint32_t size, std::vector<uint8_t> &received)>
        onTcpSyncRecv;
    std::function<uint32_t(const std::string &ip, uint16_t port, uint32_t timeout, _NET_Adapter_st &adapter)>
        onTestLinkConnectable;
    std::function<uint32_t(
        _SNMP_Session_st &session, const std::optional<std::string> &oid, std::vector<uint8_t> &info)>
        onGetStatusInfo;
    std::function<uint32_t(const std::string &ip, uint16_t port, uint32_t timeout, const std::vector<uint8_t> &command,
        std::vector<uint8_t> &answer)>
        onQueryAuthDataPro;

    void *tcpConnect(const std::string &ip, uint16_t port, uint32_t timeout, uint32_t &error) override
    {
        if (onTcpConnect)
            return onTcpConnect(ip, port, timeout, error);
        error = kNotSupported;
        return nullptr;
    }
    uint32_t tcpDisconnect(void *connection) override { return onTcpDisconnect ? onTcpDisconnect(connection) : 0; }
    uint32_t tcpSyncSend(void *connection, uint32_t timeout, const std::vector<uint8_t> &data) override
    {
        return onTcpSyncSend ? onTcpSyncSend(connection, timeout, data) : kNotSupported;
    }
    uint32_t tcpSyncRecv(void *connection, uint32_t timeout, uint32_t size, std::vector<uint8_t> &received) override
    {
        return onTcpSyncRecv ? onTcpSyncRecv(connection, timeout, size, received) : kNotSupported;
    }
    uint32_t tcpTestLinkConnectable(
        const std::string &ip, uint16_t port, uint32_t timeout, _NET_Adapter_st &adapter) override
    {
        return onTestLinkConnectable ? onTestLinkConnectable(ip, port, timeout, adapter) : kNotSupported;
    }
    uint32_t snmpGetStatusInfo(
        _SNMP_Session_st &session, const std::optional<std::string> &oid, std::vector<uint8_t> &info) override
    {
        return onGetStatusInfo ? onGetStatusInfo(session, oid, info) : kNotSupported;
    }
    uint32_t snmpQueryAuthDataPro(const std::string &ip, uint16_t port, uint32_t timeout,
        const std::vector<uint8_t> &command, std::vector<uint8_t> &answer) override
    {
        return onQueryAuthDataPro ? onQueryAuthDataPro(ip, port, timeout, command, answer) : kNotSupported;
    }

    std::vector<LogFileCall> takeLogFileCalls()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(logFileCalls, {});
    }
    std::vector<CfgCall> takeCfgCalls()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(cfgCalls, {});
    }

private:
    static constexpr uint32_t kNotSupported = 37;
    std::mutex mutex;
    std::vector<LogFileCall> logFileCalls;
    std::vector<CfgCall> cfgCalls;
};

} // namespace qmc::test
