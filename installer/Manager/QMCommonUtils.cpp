// Names, descriptions and URIs of print queues, model matching and the
// Wi-Fi password rules.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "appkit/QMWiFiFieldRules.h"
#include "installer/Manager/QMApp.h"
#include "installer/Manager/QMCommonUtils.h"
#include "installer/Manager/QMLog.h"
#include "installer/Manager/QMText.h"
#include "platform/settings/settings.h"

namespace installer {

namespace {

// Wi-Fi security modes with their own password rules.
enum : uint64_t {
    kAuthOther = 0,
    kAuthOpen = 1,
    kAuthWEP = 2,
    kAuthOWE = 13,
};

// The printers' wired-interface blocks as six upper-case hexadecimal digits.
std::vector<std::string> wiredPrefixes()
{
    const std::string setting
        = platform::Settings::instance().getString("PrinterWiredMACPrefixes", "02:4B:4C,02:4B:57");
    std::vector<std::string> prefixes;
    std::string current;
    for (char c : setting + ",") {
        if (c == ',') {
            if (current.size() == 6)
                prefixes.push_back(current);
            current.clear();
        } else if (std::isxdigit(static_cast<unsigned char>(c))) {
            current += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    return prefixes;
}

} // namespace

// ---- Wi-Fi fields ----

std::string QMCommonUtils::qm_subString(std::string_view text, std::size_t count)
{
    return std::string(utf8Prefix(text, count));
}

std::size_t QMCommonUtils::qm_maxLengthBy(uint64_t)
{
    return 64;
}

bool QMCommonUtils::qm_isVailePassword(std::string_view text) { return qm::isVailePassword(text); }

bool QMCommonUtils::qm_isLegalPwd(std::string_view password, uint64_t authMode)
{
    const std::size_t length = utf8Length(password);
    const std::size_t most = qm_maxLengthBy(authMode);
    bool legal;
    switch (authMode) {
    case kAuthOpen:
    case kAuthOWE:
        legal = length == 0;
        break;
    case kAuthWEP:
        legal = length >= 1 && length <= most;
        break;
    case kAuthOther:
        legal = length <= most;
        break;
    default:
        legal = length >= 8 && length <= most;
    }
    qmLog().info("qm_isLegalPwd length:{} authMode:{} -> {}", length, authMode, legal);
    return legal;
}

// ---- Printer records ----

std::string QMCommonUtils::qm_nameByPrinter(const QMPrinter &printer)
{
    auto net = printer.m_net();
    if (!net)
        return "";
    if (auto mdns = net->mDNSInfo(); mdns && !mdns->name().empty())
        return mdns->name();
    const std::string device = net->deviceName();
    if (device.empty())
        return "";
    std::string address = !net->IP().empty() ? net->IP() : net->hostName();
    return address.empty() ? device : device + " (" + address + ")";
}

std::string QMCommonUtils::qm_descriptionByPrinter(const QMPrinter &printer)
{
    std::string desc;
    switch (printer.type_install()) {
    case kInstallWiFi:
    case kInstallWired:
        desc = printer.printerName();
        break;
    case kInstallUSB:
        if (auto usb = printer.m_USB())
            desc = usb->manufacturer() + " " + usb->product() + " " + usb->serialNumber();
        break;
    case kInstallByAddress:
        desc = printer.printerName() + " (" + printer.hostName() + ")";
        break;
    default:
        break;
    }
    qmLog().info("qm_descriptionByPrinter type:{} -> {}", printer.type_install(), desc);
    return desc;
}

std::string QMCommonUtils::qm_destinationByPrinter(const QMPrinter &printer)
{
    std::string dest;
    switch (printer.type_install()) {
    case kInstallWiFi:
    case kInstallWired:
        if (printer.m_net())
            dest = blanksToUnderscores(printer.printerName());
        break;
    case kInstallUSB:
    case kInstallByAddress:
        dest = blanksToUnderscores(qm_descriptionByPrinter(printer));
        break;
    default:
        break;
    }
    qmLog().info("qm_destinationByPrinter type:{} -> {}", printer.type_install(), dest);
    return dest;
}

namespace {

// The host part of a URI for a typed address: an IPv6 literal goes in
// brackets (its colons would otherwise read as a port), with the zone's "%"
// written "%25" and any other byte outside the unreserved set encoded.
std::string uriHost(const std::string &host)
{
    const auto percent = host.find('%');
    const std::string address = host.substr(0, percent);
    in6_addr parsed {};
    if (address.find(':') == std::string::npos || ::inet_pton(AF_INET6, address.c_str(), &parsed) != 1)
        return host;
    std::string out = "[" + address;
    if (percent != std::string::npos) {
        out += "%25";
        for (unsigned char c : host.substr(percent + 1)) {
            if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
                out += static_cast<char>(c);
            } else {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%%%02X", c);
                out += hex;
            }
        }
    }
    return out + "]";
}

} // namespace

std::string QMCommonUtils::qm_URIByPrinter(const QMPrinter &printer)
{
    switch (printer.type_install()) {
    case kInstallWiFi:
    case kInstallUSB:
    case kInstallWired:
        return printer.URI();
    case kInstallByAddress:
        return "socket://" + uriHost(printer.hostName());
    default:
        return "";
    }
}

std::string QMCommonUtils::qm_filterPrinterType(const std::string &text)
{
    if (text.empty())
        return text;
    auto last = text.find_last_of(' ');
    return last == std::string::npos ? text : text.substr(last + 1);
}

bool QMCommonUtils::qm_isWiredMACAddr(const std::string &mac)
{
    if (mac.empty())
        return false;
    std::string upper = mac;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    for (const std::string &p : wiredPrefixes()) {
        const std::string colons = p.substr(0, 2) + ":" + p.substr(2, 2) + ":" + p.substr(4, 2);
        if (upper.rfind(colons, 0) == 0 || upper.rfind(p, 0) == 0)
            return true;
    }
    return false;
}

qm::QMCFGModel QMCommonUtils::qm_modelByPrinterType(const std::string &printerType)
{
    qm::QMCFGModel found;
    if (printerType.empty())
        return found;
    for (const auto &model : QMApp::shared().list_product())
        if (model.device_name == printerType)
            found = model;
    return found;
}

bool QMCommonUtils::qm_isNotContain(const QMPrinter *printer, const QMPrinterList &list)
{
    if (!printer)
        return true;
    const std::string sn = printer->SN();
    if (sn.empty())
        return true;
    return std::none_of(list.begin(), list.end(), [&sn](const auto &p) { return p && p->SN() == sn; });
}

// ---- Model matching ----

std::string QMCommonUtils::qm_extractPrinterType(const std::string &text)
{
    // [a-z]+-?\d+[a-z]* on the ASCII letters, case ignored: model names are
    // written with or without a hyphen ("KP-3100DN", "kvt3190"). The first
    // start that gives a match wins, and the match is as long as it goes.
    auto alpha = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
    auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    for (std::size_t start = 0; start < text.size(); ++start) {
        if (!alpha(text[start]))
            continue;
        std::size_t i = start;
        while (i < text.size() && alpha(text[i]))
            ++i;
        if (i + 1 < text.size() && text[i] == '-' && digit(text[i + 1]))
            ++i;
        if (i == text.size() || !digit(text[i]))
            continue;
        while (i < text.size() && digit(text[i]))
            ++i;
        while (i < text.size() && alpha(text[i]))
            ++i;
        return text.substr(start, i - start);
    }
    return "";
}

bool QMCommonUtils::qm_compareSeries(const std::string &a, const std::string &b)
{
    if (a.empty() || b.empty())
        return false;
    // Two texts without any model in them are not the same model.
    const std::string typeA = qm_extractPrinterType(a);
    return !typeA.empty() && typeA == qm_extractPrinterType(b);
}

std::optional<std::string> QMCommonUtils::qm_MDLFromPPDLineData(const std::string &line)
{
    if (line.empty())
        return std::string();
    std::map<std::string, std::string> fields;
    std::size_t start = 0;
    while (start <= line.size()) {
        auto end = line.find(';', start);
        std::string piece = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? line.size() + 1 : end + 1;
        auto first = piece.find(':');
        if (first == std::string::npos) {
            fields[piece] = piece;
            continue;
        }
        auto last = piece.find_last_of(':');
        fields[piece.substr(0, first)] = piece.substr(last + 1);
    }
    auto it = fields.find("MDL");
    if (it == fields.end())
        return std::nullopt;
    return it->second;
}

} // namespace installer
