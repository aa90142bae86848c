// A scriptable stand-in for libqmcom: answers what the test sets and records
// every call the framework makes.
#pragma once

#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "QMCOM/Code/Private/QMCLibrary.h"
#include "qmcom.h"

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

    // USB top layer. Every call is recorded in usbCalls ("open", "send",
    // "recv", "close", "status", "filter").
    struct UsbCall
    {
        std::string op;
        uint32_t timeout = 0;
        uint32_t size = 0; // asked size of a receive
        std::vector<uint8_t> data; // bytes sent
        _USB_Device_Name_st deviceName {}; // open, status, filter
        _Data_Packet_st input {}; // filter
        StatusType status = StatusType_QueryStatic; // status
        int32_t checkSize = 0;
        StatusParseFormat format = StatusParseFormat_Raw;
    };
    // One scripted answer; `delayMs` is spent before answering.
    struct Answer
    {
        uint32_t code = 0;
        std::vector<uint8_t> data;
        unsigned delayMs = 0;
    };
    static UsbCall call(std::string op, uint32_t timeout = 0, uint32_t size = 0)
    {
        UsbCall made;
        made.op = std::move(op);
        made.timeout = timeout;
        made.size = size;
        return made;
    }

    // Spends a scripted delay: a sleep, unless a test moves a clock of its own.
    std::function<void(std::chrono::milliseconds)> spend = [](std::chrono::milliseconds ms) {
        std::this_thread::sleep_for(ms);
    };
    uint32_t usbOpenResult = 0;
    uint32_t usbSendResult = 0;
    unsigned usbSendDelayMs = 0;
    std::deque<Answer> usbRecvAnswers; // taken in order; none left: 23 after the time-out
    Answer usbStatusAnswer;

    void *usbOpen(const _USB_Device_Name_st *deviceName, uint32_t *error) override
    {
        UsbCall call = FakeQMCLibrary::call("open");
        std::memcpy(&call.deviceName, deviceName, sizeof call.deviceName);
        record(std::move(call));
        *error = usbOpenResult;
        return usbOpenResult == 0 ? &handle : nullptr;
    }
    uint32_t usbClose(void *h) override
    {
        record(call("close"));
        return h == &handle ? 0 : 7;
    }
    uint32_t usbSyncSend(void *, uint32_t timeout, const std::vector<uint8_t> &data) override
    {
        UsbCall call = FakeQMCLibrary::call("send", timeout);
        call.data = data;
        record(std::move(call));
        spend(std::chrono::milliseconds(usbSendDelayMs));
        return usbSendResult;
    }
    uint32_t usbSyncRecv(void *, uint32_t timeout, uint32_t size, std::vector<uint8_t> &out) override
    {
        record(call("recv", timeout, size));
        Answer answer;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (usbRecvAnswers.empty()) {
                answer = {23, {}, timeout};
            } else {
                answer = usbRecvAnswers.front();
                usbRecvAnswers.pop_front();
            }
        }
        spend(std::chrono::milliseconds(answer.delayMs));
        out = answer.data;
        return answer.code;
    }
    uint32_t usbGetStatusInfo(const _USB_Device_Name_st *deviceName, StatusType status, int32_t checkSize,
        StatusParseFormat format, uint32_t timeout, std::vector<uint8_t> &out) override
    {
        UsbCall call = FakeQMCLibrary::call("status", timeout);
        std::memcpy(&call.deviceName, deviceName, sizeof call.deviceName);
        call.status = status;
        call.checkSize = checkSize;
        call.format = format;
        record(std::move(call));
        out = usbStatusAnswer.data;
        return usbStatusAnswer.code;
    }
    uint32_t usbFilterGetStatusInfoRequestCommand(
        const _USB_Device_Name_st *deviceName, _Data_Packet_st *input, std::vector<uint8_t> &out) override
    {
        UsbCall call = FakeQMCLibrary::call("filter");
        std::memcpy(&call.deviceName, deviceName, sizeof call.deviceName);
        std::memcpy(&call.input, input, sizeof call.input);
        record(std::move(call));
        out = usbStatusAnswer.data;
        return usbStatusAnswer.code;
    }

    std::vector<UsbCall> takeUsbCalls()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(usbCalls, {});
    }

    // Discovery: 37 unless scripted.
    std::function<uint32_t(ProtocolType protocol, IPAddrFamily family, uint32_t timeout,
        std::vector<QMCDiscoveredDevice> &devices)>
        onNetdiscSearch;
    uint32_t netdiscSearch(ProtocolType protocol, IPAddrFamily family, uint32_t timeout,
        std::vector<QMCDiscoveredDevice> &devices) override
    {
        devices.clear();
        return onNetdiscSearch ? onNetdiscSearch(protocol, family, timeout, devices) : kNotSupported;
    }

    // Wi-Fi: the interface list, and per interface name its result and networks
    // (a name not listed answers 69).
    uint32_t wifiDeviceResult = 0;
    std::vector<_WNIC_Device_st> wifiDevices;
    std::map<std::string, std::pair<uint32_t, std::vector<_WIFI_Hotspot_st>>> wifiHotspots;
    std::vector<std::string> wifiHotspotCalls;

    uint32_t wifiGetDeviceList(std::vector<_WNIC_Device_st> &devices) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (wifiDeviceResult == 0)
            devices = wifiDevices;
        return wifiDeviceResult;
    }
    uint32_t wifiGetHotspotList(const char *deviceName, std::vector<_WIFI_Hotspot_st> &hotspots) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        const std::string name = deviceName ? deviceName : "<null>";
        wifiHotspotCalls.push_back(name);
        auto it = wifiHotspots.find(name);
        if (it == wifiHotspots.end())
            return 69;
        if (it->second.first == 0)
            hotspots = it->second.second;
        return it->second.first;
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
    void record(UsbCall call)
    {
        std::lock_guard<std::mutex> lock(mutex);
        usbCalls.push_back(std::move(call));
    }

    std::mutex mutex;
    std::vector<LogFileCall> logFileCalls;
    std::vector<CfgCall> cfgCalls;
    std::vector<UsbCall> usbCalls;
    int handle = 0;
};

} // namespace qmc::test
