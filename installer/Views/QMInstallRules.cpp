#include "installer/Views/QMInstallRules.h"

#include <filesystem>

#include "installer/Manager/QMCommonUtils.h"
#include "installer/Manager/QMLog.h"
#include "installer/Manager/QMText.h"

namespace installer::views {

namespace {

namespace fs = std::filesystem;

std::string trimmed(const std::string &text)
{
    const char *blank = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blank);
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

uint64_t familyOf(const QMPrinter &p) { return p.m_net() ? p.m_net()->IPAddrFamily() : 0; }

// Two records of one printer carry one serial number. A record without one
// (a Bonjour or SLP printer that gives no "sn") is nobody's twin: merging two
// such printers would hide one and give it the other's UUID.
bool sameSerialNumber(const QMPrinter &a, const QMPrinter &b) { return a.hasSerialNumber() && a.SN() == b.SN(); }

void logInput(const char *which, const QMPrinter &p)
{
    qmLog().info("Input {}->p.sn:{}, p.UUID:{}, p.IPType:{}(0.unknow 1.IPv4 2.IPv6), p.IP:{}", which, p.SN(), p.UUID(),
        familyOf(p), p.m_net() ? p.m_net()->IP() : "");
}

// `to` takes what it lacks of its twin: the UUID and the Bonjour facts.
void completeFrom(QMPrinter &to, const QMPrinter &from)
{
    if (to.UUID().empty())
        to.setUUID(from.UUID());
    if (to.m_net() && !to.m_net()->mDNSInfo() && from.m_net())
        to.m_net()->setMDNSInfo(from.m_net()->mDNSInfo());
}

Route install(const std::shared_ptr<QMPrinter> &printer, uint64_t type)
{
    Route r;
    r.kind = RouteKind::Install;
    r.printer = printer;
    r.installType = type;
    return r;
}

Route select(uint64_t method, bool wifiConfig, uint64_t enterType)
{
    Route r;
    r.kind = RouteKind::SelectPrinter;
    r.selectMethod = method;
    r.wifiConfig = wifiConfig;
    r.enterType = enterType;
    return r;
}

} // namespace

std::shared_ptr<QMPrinter> synthesize(
    const std::shared_ptr<QMPrinter> &a, const std::shared_ptr<QMPrinter> &b, uint64_t localIPType)
{
    const uint64_t preferred = localIPType == kLocalIPv6 ? 2 : 1;
    auto eligible
        = [preferred](const QMPrinter &p) { return familyOf(p) == preferred && !trimmed(p.m_net()->IP()).empty(); };
    logInput("A", *a);
    logInput("B", *b);
    std::shared_ptr<QMPrinter> choice;
    if (!a->UUID().empty() && eligible(*a)) {
        choice = a;
    } else if (!b->UUID().empty() && eligible(*b)) {
        choice = b;
    } else if (eligible(*a)) {
        completeFrom(*a, *b);
        choice = a;
    } else if (eligible(*b)) {
        completeFrom(*b, *a);
        choice = b;
    } else {
        choice = familyOf(*a) == preferred ? a : b;
    }
    qmLog().info("final choose:{}", choice == a ? "A" : "B");
    return choice;
}

QMPrinterList filterSrc(const QMPrinterList &list, uint64_t localIPType)
{
    if (list.size() < 2) {
        qmLog().info("less than 2 element!");
        return list;
    }
    QMPrinterList result;
    for (std::size_t i = 0; i < list.size(); ++i) {
        bool twin = false;
        for (std::size_t j = 0; j < list.size(); ++j) {
            if (j == i || !sameSerialNumber(*list[j], *list[i]))
                continue;
            twin = true;
            if (j > i)
                result.push_back(synthesize(list[i], list[j], localIPType));
        }
        if (!twin)
            result.push_back(list[i]);
    }
    return result;
}

Route routeWiFi(const QMPrinterList &wireless, const QMPrinterList &usbWiFi, bool macWiFiOn)
{
    const std::size_t w = wireless.size(), u = usbWiFi.size();
    qmLog().info("WIFI list count = {}, USB list count = {}", w, u);
    if (w + u >= 2) {
        if (w == 1 && u == 1 && sameSerialNumber(*wireless[0], *usbWiFi[0]))
            return install(wireless[0], kInstallWiFi);
        return select(w >= 2 && u == 0 ? kSelectWireless : kSelectUSB, u > 0, 1);
    }
    if (w == 1)
        return install(wireless[0], kInstallWiFi);
    if (u == 1) {
        Route r;
        r.kind = macWiFiOn ? RouteKind::WiFiList : RouteKind::ManualNetwork;
        r.printer = usbWiFi[0];
        return r;
    }
    return {};
}

Route routeUSB(const QMPrinterList &usb)
{
    if (usb.size() == 1)
        return install(usb[0], kInstallUSB);
    return select(kSelectUSB, false, kSelectUSB);
}

Route routeWired(const QMPrinterList &wire)
{
    if (wire.size() == 1)
        return install(wire[0], kInstallWired);
    return select(kSelectWired, false, kSelectWired);
}

Route routeMoreWays() { return select(kSelectByAddress, false, kSelectByAddress); }

std::string toolTipsFromList(const QMPrinterList &list, uint64_t type, const QMPrinterList &usbWiFi)
{
    static const char *kSeveral = "已搜索到多台打印机，点此选择您需要的打印机";
    if (list.size() >= 2)
        return kSeveral;
    if (list.empty()) {
        switch (type) {
        case kTipWired:
            return "1、请确认计算机已通过网线或Wi-Fi连接路由器\r\n2、请使用网线连接打印机至同一路由器";
        case kTipUSB:
            return "1、请使用USB线连接计算机和打印机";
        case kTipWireless:
            return usbWiFi.empty() ? "1、请确认计算机已通过网线或Wi-Fi连接路由器\r\n2、请使用USB线连接计算机和打印机，"
                                     "用于配置打印机Wi-Fi"
                                   : "通过USB给打印机配置Wi-Fi并安装";
        default:
            return "";
        }
    }
    const auto &printer = list.front();
    if (type == kTipWireless
        && (usbWiFi.size() >= 2 || (usbWiFi.size() == 1 && QMCommonUtils::qm_isNotContain(printer.get(), usbWiFi))))
        return kSeveral;
    printer->setType_install(type);
    return printer->pDesc();
}

std::optional<std::string> userGuidePath(const std::string &resources, const std::string &language)
{
    const auto projects = sortedEntries(fs::path(resources) / "Projects");
    if (projects.size() != 1) {
        qmLog().error("资源文件夹内：空 或 项目路径过多，无法准确判断项目，失败。请分项目打包运行在使用本功能。");
        return std::nullopt;
    }
    const fs::path guide = projects.front() / "Guide";
    fs::path path = guide / (language + ".lproj") / "User Guide.pdf";
    std::error_code ec;
    if (!fs::exists(path, ec) && language != "en")
        path = guide / "en.lproj" / "User Guide.pdf";
    return path.string();
}

CloseAction closeActionFor(uint64_t statusQuit, bool privilegedRunPending)
{
    if (privilegedRunPending)
        return CloseAction::Ask;
    switch (statusQuit) {
    case 2:
        return CloseAction::Ask;
    case 0:
        return CloseAction::Quit;
    default:
        return CloseAction::Ignore;
    }
}

FinishAction finishActionFor(bool offline, bool ticked, std::size_t installedCount)
{
    if (offline && ticked)
        return FinishAction::OpenAddPrinterThenQuit;
    if (!offline && ticked && installedCount == 1)
        return FinishAction::SetDefaultThenQuit;
    return FinishAction::Quit;
}

int agreementLineWidth(double measure) { return measure > 600 ? 600 : static_cast<int>(measure + 20); }

std::optional<LinkText> parseLinkMarkup(const std::string &text)
{
    if (text.empty())
        return std::nullopt;
    static const std::string open = "<a>", close = "</a>";
    auto stripMarks = [](std::string s) {
        for (const std::string *mark : {&open, &close})
            for (auto at = s.find(*mark); at != std::string::npos; at = s.find(*mark, at))
                s.erase(at, mark->size());
        return s;
    };
    LinkText out;
    std::size_t from = 0;
    while (from < text.size()) {
        auto end = text.find(close, from);
        const std::string piece = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
        from = end == std::string::npos ? text.size() : end + close.size();
        if (piece.empty())
            continue;
        const auto at = piece.find(open);
        if (at == std::string::npos) {
            // A piece without a link: plain text, and an empty entry in the list.
            out.linkTexts.emplace_back();
            out.plain += stripMarks(piece);
            continue;
        }
        const std::string before = stripMarks(piece.substr(0, at));
        const std::string link = stripMarks(piece.substr(at + open.size()));
        out.linkTexts.push_back(link);
        out.links.push_back({out.plain.size() + before.size(), link.size(), link});
        out.plain += before + link;
    }
    return out;
}

} // namespace installer::views
