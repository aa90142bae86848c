// Filling network printer records from what the searches find: a discovery
// record of the library (SLP) or a resolved Bonjour service.
#include <algorithm>
#include <cstring>

#include "QMCOM/Code/Private/QMCNetPrinter+Private.h"
#include "QMCOM/Code/Private/QMCProgramRunner.h"
#include "QMCOM/Code/Public/NSString+QMC.h"
#include "QMCOM/Code/Public/QMCPrinter.h"
#include "QMCOM/Code/Public/ip_to_mac.h"
#include "QMCOM/QMCLog/QMCLog.h"
#include "qmcom.h"

namespace qmc {

namespace {

char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Text of a fixed-size field of a library record, never read past its end.
std::string fieldText(const char *field, size_t size)
{
    return qmc_stringFromCString(std::string(field, strnlen(field, size)).c_str()).value_or(std::string());
}

// Splits at every occurrence of the separator.
std::vector<std::string> split(const std::string &text, const std::string &separator)
{
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        size_t at = text.find(separator, from);
        if (at == std::string::npos) {
            parts.push_back(text.substr(from));
            return parts;
        }
        parts.push_back(text.substr(from, at - from));
        from = at + separator.size();
    }
}

std::string dnssdURI(const QMCMDNS &mdns, const std::string &uuid)
{
    std::string uri = "dnssd://" + mdns.name() + "." + mdns.type() + mdns.domain();
    if (_isSafe(uuid))
        uri += "/?uuid=" + uuid;
    return uri;
}

std::optional<std::string> txtText(const std::map<std::string, std::vector<uint8_t>> &txt, const char *key)
{
    auto it = txt.find(key);
    if (it == txt.end() || it->second.empty())
        return std::nullopt;
    std::string text(it->second.begin(), it->second.end());
    if (!isValidUTF8(text))
        return std::nullopt;
    return text;
}

} // namespace

std::optional<std::string> qmc_normalisedURI(const std::string &uri)
{
    std::optional<std::string> text = uri;
    while (text && _isSafe(*text)) {
        auto decoded = _URLDecode(*text);
        if (decoded == text)
            break;
        text = std::move(decoded);
    }
    if (!text)
        return std::nullopt;
    std::string encoded = _URLEncode(*text);
    // Brackets are outside the query set, but an address literal needs them.
    const std::string socketV6 = "socket://%5B";
    if (encoded.compare(0, socketV6.size(), socketV6) == 0) {
        size_t close = encoded.find("%5D", socketV6.size());
        if (close != std::string::npos) {
            encoded.replace(close, 3, "]");
            encoded.replace(9, 3, "[");
        }
    }
    return encoded;
}

std::optional<std::map<std::string, std::vector<uint8_t>>> qmc_parseTXTRecord(const std::vector<uint8_t> &data)
{
    std::map<std::string, std::vector<uint8_t>> pairs;
    size_t at = 0;
    while (at < data.size()) {
        const size_t length = data[at++];
        if (length > data.size() - at)
            return std::nullopt;
        const auto begin = data.begin() + static_cast<std::ptrdiff_t>(at);
        const auto end = begin + static_cast<std::ptrdiff_t>(length);
        at += length;
        if (length == 0)
            continue;
        auto equals = std::find(begin, end, static_cast<uint8_t>('='));
        std::string key(begin, equals);
        if (key.empty())
            continue;
        std::vector<uint8_t> value;
        if (equals != end)
            value.assign(equals + 1, end);
        pairs.emplace(std::move(key), std::move(value)); // the first wins
    }
    return pairs;
}

std::vector<std::pair<std::string, std::string>> qmc_parseSLPAttributes(const std::string &attr)
{
    std::vector<std::string> items = split(attr, "),(");
    if (!items.front().empty() && items.front().front() == '(')
        items.front().erase(0, 1);
    if (!items.back().empty() && items.back().back() == ')')
        items.back().pop_back();
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto &item : items) {
        std::vector<std::string> parts = split(item, "=");
        if (parts.size() == 2)
            pairs.emplace_back(parts[0], parts[1]);
    }
    return pairs;
}

std::optional<std::string> QMCNetPrinter::_handleMAC(const std::string &text)
{
    if (!_isSafe(text))
        return std::nullopt;
    if (text.size() == 17) {
        std::string mac;
        for (char c : text)
            mac.push_back(c == '-' ? ':' : asciiUpper(c));
        return mac;
    }
    if (text.size() == 12) {
        std::string mac;
        for (size_t i = 0; i < text.size(); ++i) {
            if (i > 0 && i % 2 == 0)
                mac.push_back(':');
            mac.push_back(asciiUpper(text[i]));
        }
        return mac;
    }
    return text;
}

std::string QMCNetPrinter::_handleHostNameRemoveLocal(const std::string &hostName)
{
    if (!_isSafe(hostName))
        return hostName;
    for (size_t i = 0; i + 6 <= hostName.size(); ++i) {
        if (hostName[i] == '.' && (hostName[i + 1] | 0x20) == 'l' && (hostName[i + 2] | 0x20) == 'o'
            && (hostName[i + 3] | 0x20) == 'c' && (hostName[i + 4] | 0x20) == 'a' && (hostName[i + 5] | 0x20) == 'l')
            return hostName.substr(0, i);
    }
    return hostName;
}

std::string QMCNetPrinter::_handleHostNameAppendingLocal(const std::string &hostName)
{
    const std::string localDot = ".local.";
    if (hostName.size() >= localDot.size()
        && hostName.compare(hostName.size() - localDot.size(), localDot.size(), localDot) == 0)
        return hostName.substr(0, hostName.size() - 1);
    if (hostName.find('.') == std::string::npos)
        return hostName + ".local";
    return hostName;
}

void QMCNetPrinter::_updateDevice(const _NET_Device_st &device, uint32_t protocol)
{
    const std::string ip = fieldText(device.IP, sizeof device.IP);
    const std::string model = fieldText(device.ModelName, sizeof device.ModelName);
    QMCLogDebug("【NET Device】protocol:{} IP:{} ModelName:{}", protocol, ip, model);

    if (!_isSafe(printerType())) {
        setPrinterType(qmc_extractPrinterType(model));
        setIP(ip);
        setDeviceName(model);
        setSN(fieldText(device.SerialNumber, sizeof device.SerialNumber));
        setIPAddrFamily(device.Family == IPAddrFamily_IPv4 ? 1 : device.Family == IPAddrFamily_IPv6 ? 2 : 0);
    }

    setHostName(_handleHostNameRemoveLocal(fieldText(device.DeviceName, sizeof device.DeviceName)));
    auto slp = std::make_shared<QMCSLP>();
    setSLPInfo(slp);
    setMAC(_handleMAC(fieldText(device.MAC, sizeof device.MAC)).value_or(std::string()));

    const uint32_t length = device.tail.slp.AttrLength;
    if (length != 0 && device.tail.slp.AttrList != nullptr) {
        std::string attr(device.tail.slp.AttrList, length);
        if (!isValidUTF8(attr))
            attr.clear();
        slp->setAttr(attr);
        for (const auto &[key, value] : qmc_parseSLPAttributes(attr)) {
            if (key == "printer-name") {
                if (!_isSafe(hostName()))
                    setHostName(_handleHostNameRemoveLocal(value));
            } else if (key == "ieee-1284-device-id") {
                setIEEE_1284_Device_ID(value);
            } else if (key == "x-mac-addr") {
                if (!_isSafe(MAC()))
                    setMAC(_handleMAC(value).value_or(std::string()));
            } else if (key == "x-ip-addr") {
                if (!_isSafe(IP()))
                    setIP(value);
            } else if (key == "snmp_ver") {
                setSnmp_ver(value);
            } else if (key == "sn") {
                if (!_isSafe(SN()))
                    setSN(value);
            }
        }
    }

    if (_isSafe(URI()))
        return;
    std::optional<std::string> uri;
    auto mdns = mDNSInfo();
    if (mdns && _isSafe(mdns->name()))
        uri = dnssdURI(*mdns, UUID());
    else if (IPAddrFamily() == 2)
        uri = "socket://[" + IP() + "]";
    else if (IPAddrFamily() == 1)
        uri = "socket://" + IP();
    if (uri)
        setURI(qmc_normalisedURI(*uri).value_or(std::string()));
}

void QMCNetPrinter::_updateService(const QMCBonjourService &service, const std::string &IP)
{
    auto mdns = std::make_shared<QMCMDNS>();
    mdns->setName(service.name);
    mdns->setType(service.type);
    mdns->setDomain(service.domain);
    mdns->setHostName(service.hostName);
    mdns->setTXTRecordData(service.TXTRecordData);
    setMDNSInfo(mdns);

    setIP(IP);
    setHostName(_handleHostNameRemoveLocal(service.hostName));
    setMAC(_MACFromIP(IP).value_or(std::string()));
    setIPAddrFamily(_isIPv4(IP) ? 1 : 2);

    auto txt = qmc_parseTXTRecord(service.TXTRecordData);
    if (!txt)
        return;
    if (auto product = txtText(*txt, "product")) {
        std::string name = *product;
        if (name.size() > 2) {
            if (name.front() == '(')
                name.erase(0, 1);
            if (!name.empty() && name.back() == ')')
                name.pop_back();
        }
        setDeviceName(name);
        setPrinterType(qmc_extractPrinterType(name));
    }
    if (auto sn = txtText(*txt, "sn"))
        setSN(*sn);
    else if (auto usbSN = txtText(*txt, "usb_SN"))
        setSN(*usbSN);
    if (auto uuid = txtText(*txt, "UUID"))
        setUUID(*uuid);
    else if (auto lower = txtText(*txt, "uuid"))
        setUUID(*lower);
    if (auto snmpVer = txtText(*txt, "snmp_ver"))
        setSnmp_ver(*snmpVer);

    setURI(qmc_normalisedURI(dnssdURI(*mdns, UUID())).value_or(std::string()));
}

} // namespace qmc

namespace qmc {

std::optional<std::string> QMCNetPrinter::_MACFromIP(const std::string &IP)
{
    if (!_isSafe(IP) || !_isIPAddress(IP)) {
        QMCLogError("_MACFromIP 参数异常:{}", IP);
        return std::nullopt;
    }
    char mac[18] = {};
    const int result = ip_to_mac(IP.c_str(), mac, sizeof mac);
    if (result != 0) {
        QMCLogWarn("_MACFromIP: {} --->> 获取 MAC 地址失败！错误信息: {}", IP, ip_to_mac_strerror(result));
        return std::nullopt;
    }
    const std::string text = mac;
    const std::string zeros = "00:00:00:00:00";
    if (text.size() >= zeros.size() && text.compare(text.size() - zeros.size(), zeros.size(), zeros) == 0) {
        QMCLogWarn("_MACFromIP: {} --->> 00:00:00:00:00 获取 MAC 地址失败！未知错误。", IP);
        return std::nullopt;
    }
    QMCLogInfo("IP 转 MAC 地址：{} --->>> {}", IP, text);
    return text;
}

std::string QMCNetPrinter::_qmc_runScript(const std::vector<std::string> &arguments)
{
    return runProgram(arguments, std::chrono::seconds(2));
}

} // namespace qmc
