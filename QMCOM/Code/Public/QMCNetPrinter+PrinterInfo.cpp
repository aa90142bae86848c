// Printer information over SNMP: resolve the host, find the interface of an
// IPv6 link-local printer, obtain the SNMP credentials (cache, the printer's
// ACL port, or the library's raw query), then one status GET through the
// library.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>

#include "QMCOM/Code/Private/NSData+Private.h"
#include "QMCOM/Code/Private/QMCCommon.h"
#include "QMCOM/Code/Private/QMCSNMPCredentials.h"
#include "QMCOM/Code/Private/TCPNetworkingClient.h"
#include "QMCOM/Code/Public/NSString+QMC.h"
#include "QMCOM/Code/Public/QMCPrinter.h"
#include "QMCOM/QMCLog/QMCLog.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dnssd/host_lookup.h"
#include "qmcom.h"

namespace qmc {

namespace {

constexpr uint32_t kCredentialsTimeoutMs = 10000;
constexpr uint32_t kStatusTimeoutMs = 6000;
constexpr uint32_t kRouteTestTimeoutMs = 20000;
constexpr uint32_t kHostTestTimeoutMs = 2000;
constexpr std::chrono::milliseconds kHostLookupLimit {kHostTestTimeoutMs};
constexpr uint16_t kRawPort = 9100;

const char *infoTypeName(uint64_t infoType)
{
    switch (infoType) {
    case 0:
        return "Unknow";
    case 1:
        return "Static";
    case 2:
        return "Dynamic";
    default:
        return "(null)";
    }
}

void report(const QMCInfoCallback &callback, uint32_t code)
{
    if (callback)
        callback({}, QMCInfoFormatNone, QMCCommon::errorFromQMCOMError(code));
}

std::string adapterName(const _NET_Adapter_st &adapter)
{
    return {adapter.Name, strnlen(adapter.Name, sizeof adapter.Name)};
}

std::string describeDic(const std::map<std::string, std::string> &dic)
{
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const auto &[k, v] : dic)
        j[k] = v;
    return describeText(j);
}

std::string describeList(const std::vector<std::string> &list) { return describeText(nlohmann::ordered_json(list)); }

// False (and code 16 reported) for a text that is no address.
bool checkedAddress(const std::string &ip, const QMCInfoCallback &callback)
{
    if (_isSafe(ip) && _isIPAddress(ip))
        return true;
    QMCLogError("【SNMP Get Info】IP异常:{}", ip);
    report(callback, QM_InvalidIPAddress);
    return false;
}

// Removes the first key whose value is a non-empty text equal to `value`.
void deleteDic(SafeDictionary<std::string, std::string> &dic, const std::string &value)
{
    if (value.empty())
        return;
    for (const auto &[key, v] : dic.snapshot())
        if (v == value) {
            dic.remove(key);
            return;
        }
}

// The address handed to the library and the TCP client: an IPv6 address
// without zone gets "%" and the interface that reaches it, which a link
// test on `port` finds the first time. nullopt with the code on failure.
std::optional<std::string> wireAddress(const std::string &ip, uint16_t port, uint32_t &code)
{
    if (_isIPv4(ip) || ip.find('%') != std::string::npos)
        return ip;
    QMCCommon &common = QMCCommon::shared();
    if (auto name = common.routeInterfaceNameDic.get(ip); name && !name->empty())
        return ip + "%" + *name;

    QMCLogInfo("【SNMP Get Info】通过TCP协议检测本机哪个网卡可成功连接到打印机, IP:{} port:{}", ip, port);
    _NET_Adapter_st adapter {};
    code = common.library()->tcpTestLinkConnectable(ip, port, kRouteTestTimeoutMs, adapter);
    if (code != 0) {
        common.routeInterfaceNameDic.clear();
        deleteDic(common.hostNameToIPDic, ip);
        QMCLogWarn("【SNMP Get Info】没有网卡可以连接到打印机！请参考C中间件日志。");
        return std::nullopt;
    }
    const std::string name = adapterName(adapter);
    QMCLogInfo("【SNMP Get Info】网卡名:{} IP:{} 可以连接到打印机！✌🏻", name, ip);
    // The link test reached the printer but named no interface: the
    // address goes as it is, and the next request tests again.
    if (name.empty())
        return ip;
    common.routeInterfaceNameDic.set(ip, name);
    return ip + "%" + name;
}

// The credentials from the printer's ACL port; empty ones when it does not
// answer or its answer is refused.
SNMPCredentials credentialsOverTCP(const std::string &wire, uint16_t port)
{
    auto key = kRC4Key();
    if (!key) {
        QMCLogError("【SNMP Get Info】AuthDataKey: the setting AuthDataKey is not set (256 letters and digits)");
        return {};
    }
    QMCError error;
    auto reply
        = TCPNetworkingClient::sendRequestWithHost(wire, port, credentialsRequest(), kCredentialsTimeoutMs, &error);
    if (!reply) {
        QMCLogWarn("【SNMP Get Info】TCPNetworkingClient {}", error.description());
        return {};
    }
    QMCLogInfo("【SNMP Get Info】TCPNetworkingClient 返回数据size：{}", reply->size());
    std::string why;
    auto credentials = parseCredentialsReply(*reply, key->reveal(), why);
    _wipe(*reply);
    if (!credentials) {
        QMCLogError("【SNMP Get Info】authData 应答被拒绝: {}", why);
        return {};
    }
    return std::move(*credentials);
}

} // namespace

std::optional<QMCError> QMCNetPrinter::errorFromQMCOMError(uint32_t code)
{
    return QMCCommon::errorFromQMCOMError(code);
}

void QMCNetPrinter::getPrinterInfoWithHostNameOrIP(
    const std::string &hostNameOrIP, uint64_t infoType, QMCInfoCallback callback)
{
    getPrinterInfoWithHostNameOrIP(hostNameOrIP, kNetACLPort, std::nullopt, "", infoType, "", std::move(callback));
}

namespace {

// Hands a host's result on; remembers the address that worked and forgets
// one that was not an address.
QMCInfoCallback rememberingAddress(const std::string &host, const std::string &ip, QMCInfoCallback callback)
{
    return [host, ip, callback = std::move(callback)](
               const Bytes &data, uint64_t format, const std::optional<QMCError> &error) {
        QMCCommon &common = QMCCommon::shared();
        const int64_t code = error ? error->code : 0;
        if (code == 0) {
            auto cached = common.hostNameToIPDic.get(host);
            if (!cached || cached->empty())
                common.hostNameToIPDic.set(host, ip);
        }
        if (code == QM_InvalidIPAddress) {
            QMCLogError("【SNMP Get Info】请求地址失败，或连接服务失败，code:{}", error->description());
            common.hostNameToIPDic.remove(host);
        }
        if (callback)
            callback(data, format, error);
    };
}

// The worker part of both host forms: an address goes straight on, a host
// name is resolved first. `request` runs the matching address form.
void resolveThen(const std::string &host, const QMCInfoCallback &callback,
    const std::function<void(const std::string &ip, QMCInfoCallback callback)> &request)
{
    if (_isIPAddress(host)) {
        request(host, callback);
        return;
    }
    auto ip = QMCNetPrinter::handleHostName(host);
    if (!ip || !_isIPAddress(*ip)) {
        QMCLogError("【SNMP Get Info】hostNameOrIP: {} ==> {} 主机名获取IP失败！", host, ip.value_or("(null)"));
        report(callback, QM_InvalidHostName);
        return;
    }
    request(*ip, rememberingAddress(host, *ip, callback));
}

} // namespace

void QMCNetPrinter::getPrinterInfoWithHostNameOrIP(const std::string &hostNameOrIP, uint16_t authDataPort,
    const std::optional<std::vector<uint8_t>> &cmdData, const std::string &OID, uint64_t infoType,
    const std::string &printerType, QMCInfoCallback callback)
{
    QMCLogInfo("【SNMP Get Info】SNMP协议获取打印机信息");
    if (!_isSafe(hostNameOrIP)) {
        QMCLogError("【SNMP Get Info】主机名或IP异常: {}", hostNameOrIP);
        report(callback, QM_EmptyString);
        return;
    }
    QMCLogInfo("【SNMP Get Info】hostNameOrIP:{} authDataPort:{} OID:{} infoType:{} printerType:{}", hostNameOrIP,
        authDataPort, OID, infoTypeName(infoType), printerType);
    platform::dispatch::globalQueue().async([=] {
        if (auto stand = QMCCommon::shared().requestService())
            return stand->netStatus(hostNameOrIP, authDataPort, cmdData, OID, infoType, printerType, callback);
        resolveThen(hostNameOrIP, callback, [&](const std::string &ip, QMCInfoCallback cb) {
            getPrinterInfoWithIP(ip, authDataPort, cmdData, OID, infoType, printerType, std::move(cb));
        });
    });
}

void QMCNetPrinter::getPrinterInfoWithHostNameOrIP(const std::string &hostNameOrIP,
    const std::shared_ptr<QMCSNMP> &snmpInfo, uint64_t infoType, QMCInfoCallback callback)
{
    getPrinterInfoWithHostNameOrIP(hostNameOrIP, snmpInfo, "", infoType, "", std::move(callback));
}

void QMCNetPrinter::getPrinterInfoWithHostNameOrIP(const std::string &hostNameOrIP,
    const std::shared_ptr<QMCSNMP> &snmpInfo, const std::string &OID, uint64_t infoType, const std::string &printerType,
    QMCInfoCallback callback)
{
    QMCLogInfo("【SNMP Get Info】SNMP协议获取打印机信息");
    if (!_isSafe(hostNameOrIP) || !snmpInfo) {
        QMCLogError("【SNMP Get Info】主机名或IP异常:{} snmpInfo:{}", hostNameOrIP,
            snmpInfo ? snmpInfo->description() : std::string("(null)"));
        report(callback, QM_EmptyString);
        return;
    }
    platform::dispatch::globalQueue().async([=] {
        resolveThen(hostNameOrIP, callback, [&](const std::string &ip, QMCInfoCallback cb) {
            getPrinterInfoWithIP(ip, snmpInfo, OID, infoType, printerType, std::move(cb));
        });
    });
}

void QMCNetPrinter::getPrinterInfoWithIP(const std::string &IP, uint16_t port,
    const std::optional<std::vector<uint8_t>> &CMDData, const std::string &OID, uint64_t infoType,
    const std::string &printerType, QMCInfoCallback callback)
{
    if (!checkedAddress(IP, callback))
        return;
    uint32_t code = 0;
    auto wire = wireAddress(IP, port, code);
    if (!wire) {
        report(callback, code);
        return;
    }

    QMCCommon &common = QMCCommon::shared();
    std::shared_ptr<QMCSNMP> snmp = common.authDataDic.get(IP).value_or(nullptr);
    if (!snmp) {
        QMCLogInfo("【SNMP Get Info】获取SNMP的authData信息, IP:{} port:{}", *wire, port);
        SNMPCredentials credentials;
        if (!CMDData) {
            credentials = credentialsOverTCP(*wire, port);
        } else {
            std::vector<uint8_t> answer(kLibraryCredentialsSize, 0);
            code = common.library()->snmpQueryAuthDataPro(*wire, port, kCredentialsTimeoutMs, *CMDData, answer);
            if (code != 0) {
                if (code == QM_ConnectServerFailed) {
                    QMCLogWarn("【SNMP Get Info】获取SNMP的authData信息, 连接服务器失败！");
                    common.routeInterfaceNameDic.clear();
                    deleteDic(common.hostNameToIPDic, IP);
                }
                QMCLogError("【SNMP Get Info】获取SNMP的authData信息失败！请参考C中间件日志。");
                report(callback, code);
                return;
            }
            std::string why;
            auto parsed = parseLibraryCredentials(answer, why);
            _wipe(answer);
            if (parsed)
                credentials = std::move(*parsed);
            else
                QMCLogError("【SNMP Get Info】authData 应答被拒绝: {}", why);
        }
        QMCLogInfo("【SNMP Get Info】获取SNMP的authData信息成功。具体信息不会在这里输出。");
        snmp = makeSNMPInfo(credentials);
        common.authDataDic.set(IP, snmp);
    }
    getPrinterInfoWithIP(IP, snmp, OID, infoType, printerType, std::move(callback));
}

void QMCNetPrinter::getPrinterInfoWithIP(const std::string &IP, const std::shared_ptr<QMCSNMP> &snmpInfo,
    const std::string &OID, uint64_t infoType, const std::string &printerType, QMCInfoCallback callback)
{
    if (!checkedAddress(IP, callback))
        return;
    if (!snmpInfo) {
        QMCLogError("【SNMP Get Info】snmpInfo 异常: (null)");
        report(callback, QM_InvalidIPAddress);
        return;
    }
    uint32_t code = 0;
    auto wire = wireAddress(IP, kRawPort, code);
    if (!wire) {
        report(callback, code);
        return;
    }

    _SNMP_Session_st session {};
    std::strncpy(session.ModelName, printerType.c_str(), sizeof session.ModelName - 1);
    std::strncpy(session.IP, wire->c_str(), sizeof session.IP - 1);
    fillAuthData(*snmpInfo, session.AuthData);
    session.Timeout = kStatusTimeoutMs;
    session.Status = infoType != 0 ? StatusType_QueryDynamic : StatusType_QueryStatic;
    session.Check = 0;
    const bool json = infoType != 0;
    session.Format = json ? StatusParseFormat_Json : StatusParseFormat_Raw;

    std::optional<std::string> oid;
    if (_isSafe(OID)) {
        oid = OID;
        QMCLogInfo("【SNMP Get Info】TL_SNMP_GetStatusInfo_With_OID ==> IP:{} 指定OID:{} 获取打印机信息", *wire, OID);
    } else {
        QMCLogInfo("【SNMP Get Info】TL_SNMP_GetStatusInfo ==> IP:{} 获取打印机信息", *wire);
    }
    std::vector<uint8_t> info;
    code = QMCCommon::shared().library()->snmpGetStatusInfo(session, oid, info);
    _wipe(&session, sizeof session);
    if (code != 0) {
        QMCLogError("【SNMP Get Info】获取打印机信息失败!请参考C中间件日志。");
        QMCCommon::shared().authDataDic.remove(IP);
        deleteDic(QMCCommon::shared().hostNameToIPDic, IP);
        report(callback, code);
        return;
    }
    if (info.empty()) {
        QMCLogError("【SNMP Get Info】返回数据失败！请参考C中间件日志。");
        report(callback, QM_OutOfMemory);
        return;
    }
    if (json) {
        auto parsed = nlohmann::ordered_json::parse(info.begin(), info.end(), nullptr, false);
        QMCLogInfo("【SNMP Get Info】返回 JSON 数据: {}",
            parsed.is_discarded() ? std::string("(null)") : describeText(parsed));
        if (callback)
            callback(info, QMCInfoFormatJSON, std::nullopt);
    } else {
        QMCLogInfo("【SNMP Get Info】返回 RAW 数据: {}", _hexadecimaString(info));
        if (callback)
            callback(info, QMCInfoFormatRAW, std::nullopt);
    }
}

std::optional<std::string> QMCNetPrinter::handleHostName(const std::string &hostName)
{
    QMCCommon &common = QMCCommon::shared();
    std::string result;
    if (!_isIPv4(hostName)) {
        std::string cut = qmc_deletePrefixes(hostName, {".", "v1.", "/", "["}, {"/", "]"});
        std::replace(cut.begin(), cut.end(), '+', '%');
        if (_isIPv6(cut)) {
            QMCLogDebug("【SNMP Get Info】IPv6 提取成功：{} ===> {}", hostName, cut);
            result = cut;
        }
    }
    if (result.empty())
        result = common.hostNameToIPDic.get(hostName).value_or(std::string());
    if (result.empty()) {
        QMCLogWarn("【SNMP Get Info】hostNameToIPDic缓存中没有找到对应的IP，传入的hostName:{} 缓存的hostNameToIPDic:{}",
            hostName, describeDic(common.hostNameToIPDic.snapshot()));
        auto list = IPFromeHostName(hostName);
        if (!list || list->empty()) {
            QMCLogError("【SNMP Get Info】IPFromeHostName 失败！");
        } else {
            result = list->front();
            for (const auto &ip : *list)
                common.hostNameToIPDic.set(hostName, ip);
            if (list->size() > 1) {
                for (const auto &ip : *list) {
                    _NET_Adapter_st adapter {};
                    if (common.library()->tcpTestLinkConnectable(ip, kRawPort, kHostTestTimeoutMs, adapter) != 0) {
                        QMCLogWarn("【SNMP Get Info】TL_TCP_TestLinkConnectable {} 校验失败 或 不通！", ip);
                        continue;
                    }
                    result = ip;
                    const std::string name = adapterName(adapter);
                    if (_isIPv6(ip) && ip.find('%') == std::string::npos && !name.empty())
                        result += "%" + name;
                    common.hostNameToIPDic.set(hostName, result);
                    QMCLogInfo("【SNMP Get Info】TL_TCP_TestLinkConnectable {} 校验成功！😆", result);
                    break;
                }
            }
        }
    }
    if (result.empty())
        return std::nullopt;
    return result;
}

std::optional<std::vector<std::string>> QMCNetPrinter::IPFromeHostName(const std::string &hostName)
{
    if (!_isSafe(hostName)) {
        QMCLogError("【SNMP Get Info】{} ==> 主机名获取IP失败！", hostName);
        return std::nullopt;
    }
    const std::string name = _handleHostNameAppendingLocal(hostName);
    // Only a plain host name reaches the resolver.
    if (!_isHostName(name)) {
        QMCLogError("【SNMP Get Info】{} ==> 主机名获取IP失败！", hostName);
        return std::nullopt;
    }

    // The reachability test that follows has 2 s: a resolver that does not
    // answer is not waited for longer.
    const platform::dnssd::HostLookup lookup = platform::dnssd::lookupHost(name, AF_UNSPEC, kHostLookupLimit);
    if (!lookup.error.empty()) {
        QMCLogError("【SNMP Get Info】主机名获取IP错误，{}", lookup.error);
        return std::nullopt;
    }
    std::vector<std::string> ipv4, others;
    for (const auto &address : lookup.addresses)
        (address.family == AF_INET ? ipv4 : others).push_back(address.text);
    // Every IPv4 address goes to the front, so they end up before the others
    // in the reverse of the resolver's order.
    std::vector<std::string> addresses(ipv4.rbegin(), ipv4.rend());
    addresses.insert(addresses.end(), others.begin(), others.end());
    QMCLogInfo("【SNMP Get Info】{} ==> 主机名获取 IP 列表:{}", name, describeList(addresses));
    if (addresses.empty())
        return std::nullopt;
    return addresses;
}

} // namespace qmc
