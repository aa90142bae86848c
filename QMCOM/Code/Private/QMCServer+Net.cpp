// The network search: Bonjour callbacks on the session's event thread, SLP
// rounds on the global queue, the merged list reported from either.
#include "QMCOM/Code/Private/QMCServer+Net.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "QMCOM/Code/Public/NSString+QMC.h"
#include "QMCOM/Code/Public/QMCServer.h"
#include "QMCOM/QMCLog/QMCLog.h"
#include "platform/dispatch/dispatch.h"

namespace qmc {

namespace {

using platform::dnssd::BrowseEvent;
using platform::dnssd::ResolveEvent;
using platform::dnssd::ServiceInfo;

// Text of a fixed-size field of a library record, never read past its end.
std::string recordText(const char *field, size_t size) { return std::string(field, strnlen(field, size)); }

bool isLinkLocalText(const std::string &ip)
{
    std::string lower = ip.substr(0, 6);
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "fe80::";
}

std::string jsonList(const std::vector<std::string> &list) { return describeText(nlohmann::ordered_json(list)); }

// The TXT value of "UUID", else "uuid", as text; empty when neither is there.
std::string txtUUID(const ServiceInfo &service)
{
    for (const char *key : {"UUID", "uuid"})
        for (const auto &[k, v] : service.txt)
            if (k == key)
                return v;
    return {};
}

QMCBonjourService bonjourService(const ServiceInfo &s)
{
    return {s.name, s.type, s.domain, s.hostTarget, std::vector<uint8_t>(s.txtRecord.begin(), s.txtRecord.end())};
}

// The Bonjour printer at this address, made when there is none (the log
// line, when given, says so), filled from the service.
std::shared_ptr<QMCNetPrinter> updatePrinter(const std::string &ip, const ServiceInfo &service, const char *madeLine)
{
    QMCCommon &common = QMCCommon::shared();
    auto printer = common.bonjourDic.get(ip).value_or(nullptr);
    if (!printer) {
        printer = std::make_shared<QMCNetPrinter>();
        common.bonjourDic.set(ip, printer);
        if (*madeLine)
            QMCLogInfo(fmt::runtime(madeLine), ip);
    }
    printer->_updateService(bonjourService(service), ip);
    return printer;
}

} // namespace

const std::vector<std::string> &QMCNetSearch::serviceTypes()
{
    static const std::vector<std::string> types = {"_printer._tcp", "_ipp._tcp", "_ipps._tcp", "_pdl-datastream._tcp"};
    return types;
}

QMCNetSearch::QMCNetSearch(QMCNetSearchOptions options)
    : options_(std::move(options))
{
    if (!options_.localAddresses)
        options_.localAddresses = &QMCNetSearch::getLocalIPAddrs;
}

QMCNetSearch::~QMCNetSearch() { stop(); }

void QMCNetSearch::start(bool onlyBonjour)
{
    const uint64_t generation = ++generation_;

    // Bonjour: one browser per service type on the session's thread.
    std::shared_ptr<platform::dnssd::Session> session;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        session = session_;
    }
    if (!session || !session->running()) {
        std::string error;
        session = options_.openSession ? options_.openSession(error) : nullptr;
        if (!session)
            QMCLogWarn("【Bonjour】Avahi 服务不可用（{}），只进行 SLP 搜索。", error);
        std::lock_guard<std::mutex> lock(mutex_);
        session_ = session;
    }
    if (session) {
        QMCLogInfo("【Bonjour】搜索准备");
        QMCLogInfo("【Bonjour】不支持 peer-to-peer 搜索");
        std::vector<Browse> browsers;
        for (const auto &type : serviceTypes()) {
            const std::string key = fmt::format("NSNetServiceBrowser<{}>", ++keys_);
            std::weak_ptr<QMCNetSearch> weak = weak_from_this();
            auto op = session->browse(type, "", [weak, generation, key](const BrowseEvent &e) {
                if (auto self = weak.lock())
                    self->onBrowse(generation, key, e);
            });
            if (op)
                browsers.push_back({key, std::move(op)});
            else
                QMCLogWarn("【Bonjour】{} 搜索启动失败", type);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (current(generation)) {
                for (auto &b : browsers)
                    browsers_.push_back(std::move(b));
                browsers.clear();
            }
        }
        QMCLogInfo("【Bonjour】搜索开始 😘😘😘");
    }

    if (!onlyBonjour) {
        QMCLogInfo("【SLP】搜索准备，SLP超时: {}毫秒，定时器:{}秒循环", options_.slpTimeout,
            std::chrono::duration_cast<std::chrono::seconds>(options_.slpInterval).count());
        if (options_.runTimer)
            startTimer();
    }
}

void QMCNetSearch::startTimer()
{
    // The timer only hands the round to the global queue, skipping a firing
    // while its last round still runs: stopping never waits for a search.
    auto busy = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<QMCNetSearch> weak = weak_from_this();
    auto timer = std::make_shared<platform::dispatch::Timer>(
        platform::dispatch::globalQueue(), options_.slpInterval,
        [weak, busy] {
            if (busy->exchange(true))
                return;
            platform::dispatch::globalQueue().async([weak, busy] {
                if (auto self = weak.lock())
                    self->slpTick();
                *busy = false;
            });
        },
        std::chrono::milliseconds(0));
    QMCCommon::shared().setSlpTimer(timer);
    QMCLogInfo("【SLP】搜索开始，定时器启动！");
}

void QMCNetSearch::stop()
{
    std::vector<Browse> browsers;
    std::vector<Service> services;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++generation_;
        browsers.swap(browsers_);
        services.swap(services_);
    }
    {
        std::lock_guard<std::mutex> lock(refreshMutex_);
        reportedFacts_.clear();
    }
    // Ending the operations waits out a callback that is running; no lock of
    // ours is held meanwhile.
    browsers.clear();
    services.clear();
}

void QMCNetSearch::onBrowse(uint64_t generation, const std::string &browserKey, const BrowseEvent &e)
{
    if (!current(generation))
        return;
    switch (e.kind) {
    case BrowseEvent::Found:
        onFound(generation, browserKey, e);
        break;
    case BrowseEvent::Removed:
        onRemoved(generation, browserKey, e);
        break;
    case BrowseEvent::Failed:
        QMCLogWarn("【Bonjour】{} 搜索失败", e.type);
        break;
    case BrowseEvent::AllForNow:
        break;
    }
}

void QMCNetSearch::onFound(uint64_t generation, const std::string &browserKey, const BrowseEvent &e)
{
    const double seconds = std::chrono::duration<double>(options_.resolveTimeout).count();
    QMCLogInfo("【Bonjour】{} 搜索到设备，下一步进行服务解析, 超时{:.2f}秒。", e.type, seconds);

    Service service {fmt::format("NSNetService<{}><{}>", ++keys_, e.type), browserKey, e.name, e.type, e.domain, {}};
    std::shared_ptr<platform::dnssd::Session> session;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        session = session_;
    }
    if (session) {
        std::weak_ptr<QMCNetSearch> weak = weak_from_this();
        const std::string key = service.key;
        service.op = session->resolve(
            e.name, e.type, e.domain, options_.resolveTimeout, [weak, generation, key](const ResolveEvent &r) {
                auto self = weak.lock();
                if (!self || !self->current(generation))
                    return;
                if (r.kind == ResolveEvent::Resolved)
                    self->onResolved(key, r.service);
                else
                    self->onTXTUpdated(key, r.service);
            });
    }

    // browserDic: browser key -> service key -> addresses, made on first sight.
    QMCCommon &common = QMCCommon::shared();
    auto services = common.browserDic.get(browserKey).value_or(std::map<std::string, std::vector<std::string>> {});
    services.try_emplace(service.key);
    common.browserDic.set(browserKey, std::move(services));

    std::lock_guard<std::mutex> lock(mutex_);
    if (current(generation))
        services_.push_back(std::move(service));
}

void QMCNetSearch::onResolved(const std::string &serviceKey, const ServiceInfo &service)
{
    QMCCommon &common = QMCCommon::shared();
    QMCLogInfo("【Bonjour】有新设备返回 👇👇👇🖨👇👇👇");

    std::vector<std::string> addresses;
    for (const auto &a : service.addresses) {
        const std::string text = a.hostText();
        QMCLogVerbose("【Bonjour】原始信息 ==> {} ==> IP: {}", a.text, text);
        if (!text.empty())
            addresses.push_back(text);
    }
    for (const auto &[key, value] : service.txt)
        if (!value.empty())
            QMCLogVerbose("【Bonjour】TXT {} -> {}", key, value);

    if (!addresses.empty()) {
        for (const auto &ip : addresses) {
            if (!_isSafe(ip) || !_isIPAddress(ip) || ip == "0.0.0.0" || ip == "127.0.0.1" || ip == "::"
                || ip == "::1") {
                QMCLogWarn("【Bonjour】过滤打印机IP:{}", ip);
                continue;
            }
            if (!_isIPv4(ip) && !isLinkLocalText(ip)) {
                QMCLogWarn("【Bonjour】目前 IPv6 仅支持本地链路的地址。IP:{}", ip);
                continue;
            }
            auto printer = updatePrinter(ip, service, "");
            QMCLogVerbose("【Bonjour】返回 🖨 ==> 详细信息：{}", printer->description());

            recordAddress(serviceKey, ip);
        }
        if (common.isOnlyBonjour)
            refreshNetPrinterListForce(true);
        return;
    }

    // Resolved without addresses: the printer is gone from the network.
    if (common.bonjourDic.count() == 0) {
        QMCLogWarn("【Bonjour】这个👆👆👆设备没有返回IP，并且缓存的设备列表本身为空，所以忽略此次回调。");
        return;
    }
    common.slpUUIDs.clear();
    const std::string uuid = txtUUID(service);
    for (const auto &[ip, printer] : common.bonjourDic.snapshot()) {
        // Without a UUID only the printers this very service made match.
        bool match;
        if (!uuid.empty()) {
            match = printer->UUID() == uuid;
        } else {
            auto mdns = printer->mDNSInfo();
            match = mdns && mdns->name() == service.name && mdns->type() == service.type
                && mdns->domain() == service.domain;
        }
        if (!match)
            continue;
        QMCLogInfo("【Bonjour】移除打印机 ===> {}", printer->description());
        common.bonjourDic.remove(ip);
        common.slpDic.remove(ip);
    }
    common.isFirstSLP = true;
    refreshNetPrinterListForce(true);
}

void QMCNetSearch::recordAddress(const std::string &serviceKey, const std::string &ip)
{
    // The address goes to the first browser that knows this service.
    QMCCommon &common = QMCCommon::shared();
    for (auto [browserKey, services] : common.browserDic.snapshot()) {
        auto found = services.find(serviceKey);
        if (found == services.end())
            continue;
        if (std::find(found->second.begin(), found->second.end(), ip) == found->second.end()) {
            found->second.push_back(ip);
            common.browserDic.set(browserKey, std::move(services));
        }
        return;
    }
}

void QMCNetSearch::onTXTUpdated(const std::string &serviceKey, const ServiceInfo &service)
{
    QMCCommon &common = QMCCommon::shared();
    QMCLogInfo("【Bonjour】有设备刷新了？？？");
    common.isFirstSLP = true;
    for (const auto &a : service.addresses) {
        const std::string ip = a.hostText();
        if (!_isSafe(ip) || !_isIPAddress(ip) || !(_isIPv4(ip) || isLinkLocalText(ip))) {
            QMCLogWarn("【Bonjour】目前 IPv6 仅支持本地链路的地址。IP:{}", ip);
            continue;
        }
        updatePrinter(ip, service, "【Bonjour】设备刷新，{}");
        // Known to the browser, so that the service's removal takes it too.
        recordAddress(serviceKey, ip);
    }
    refreshNetPrinterListForce(true);
}

void QMCNetSearch::onRemoved(uint64_t generation, const std::string &browserKey, const BrowseEvent &e)
{
    QMCCommon &common = QMCCommon::shared();
    QMCLogWarn("【Bonjour】系统返回异常，将移除服务: {}", e.type);
    common.slpUUIDs.clear();
    QMCLogWarn("【SLP & Bonjour】忽略本次 SLP 搜索的结果（可能，\"网线/Wi-Fi开关\"移除前 SLP 已经搜索到数据了，但是已经不需要了）");

    // The removed service is no longer followed.
    std::unique_ptr<platform::dnssd::Operation> ended;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = services_.begin(); it != services_.end(); ++it) {
            if (it->browserKey == browserKey && it->name == e.name && it->type == e.type && it->domain == e.domain) {
                ended = std::move(it->op);
                services_.erase(it);
                break;
            }
        }
    }
    ended.reset();

    auto entry = common.browserDic.get(browserKey);
    if (!entry) {
        QMCLogWarn("【Bonjour】{} browserDic 获取失败。", browserKey);
        return;
    }
    // Everything this browser ever saw goes, not only the removed service.
    bool removed = false;
    for (const auto &[serviceKey, addresses] : *entry) {
        for (const auto &ip : addresses) {
            auto printer = common.bonjourDic.get(ip);
            if (!printer)
                continue;
            QMCLogWarn("【Bonjour】设备移除 ===> {}", (*printer)->description());
            common.bonjourDic.remove(ip);
            common.slpDic.remove(ip);
            removed = true;
        }
    }
    if (!removed)
        return;
    if (common.bonjourDic.count() > 0) {
        common.isFirstSLP = true;
        refreshNetPrinterListForce(true);
        return;
    }
    if (current(generation))
        restart(common.isOnlyBonjour);
}

void QMCNetSearch::restart(bool onlyBonjour)
{
    QMCServer &server = QMCServer::shared();
    server.removeNetSearchService();
    const uint64_t stopped = generation_;
    std::weak_ptr<QMCNetSearch> weak = weak_from_this();
    platform::dispatch::after(options_.restartDelay, platform::dispatch::globalQueue(), [weak, stopped, onlyBonjour] {
        auto self = weak.lock();
        if (!self || self->generation_ != stopped)
            return;
        // The same kind of search the application asked for.
        if (onlyBonjour)
            QMCServer::shared().registerNetSearchServiceOnlyBonjour();
        else
            QMCServer::shared().registerNetSearchService();
    });
}

void QMCNetSearch::slpTick()
{
    QMCCommon &common = QMCCommon::shared();
    const uint64_t generation = generation_;

    // A change of the machine's addresses restarts the whole search.
    const std::vector<std::string> now = options_.localAddresses();
    const std::vector<std::string> before = common.localIPs();
    if (before.size() >= 2 && before != now) {
        QMCLogWarn("【SLP】系统之前的IP：{}", jsonList(before));
        QMCLogWarn("【SLP】电脑当前的IP：{}", jsonList(now));
        QMCLogWarn("【SLP】本地 IP 有变动，立即重启服务!");
        if (current(generation))
            restart(false);
        common.setLocalIPs(now);
        return;
    }
    common.setLocalIPs(now);

    const std::string id = QMCCommon::randomUUID();
    common.slpUUIDs.add(id);
    std::vector<QMCDiscoveredDevice> devices;
    const uint32_t code = common.library()->netdiscSearch(ProtocolType_SLP, IPAddrFamily_IPv4, options_.slpTimeout, devices);
    QMCLogDebug("【SLP】TL_NETDISC_Search 搜索结束，QMCOMError：{}, count:{}",
        qmc_stringFromCString(common.library()->getErrorStr(code)).value_or("(null)"), devices.size());

    // A round voided meanwhile (a new search, a removal) writes nothing: what
    // a newer round found stays.
    if (common.slpUUIDs.removeIf([&](const std::string &u) { return u == id; }) == 0) {
        QMCLogWarn("【SLP】当次返回无效，可能是重新一次的'开始搜索'导致。");
        common.isFirstSLP = true;
        return;
    }
    common.slpDic.clear();
    if (code == 0) {
        for (const auto &device : devices) {
            const _NET_Device_st record = device.view();
            auto printer = std::make_shared<QMCNetPrinter>();
            printer->_updateDevice(record, ProtocolType_SLP);
            common.slpDic.set(recordText(record.IP, sizeof record.IP), printer);
            QMCLogVerbose("【SLP】返回 🖨 ==> 详细信息：{}", printer->description());
        }
    }
    if (common.isOnlyBonjour) {
        refreshNetPrinterListForce(true);
    } else {
        refreshNetPrinterListForce(common.isFirstSLP);
        common.isFirstSLP = false;
    }
}

void QMCNetSearch::refreshNetPrinterListForce(bool force)
{
    QMCCommon &common = QMCCommon::shared();
    std::lock_guard<std::mutex> lock(refreshMutex_);
    if (force)
        QMCLogDebug("【QMC_Net】刷新准备，是否强制刷新: YES");
    const auto bonjour = common.bonjourDic.snapshot();
    const auto slp = common.slpDic.snapshot();
    auto merged = handleNewDeviceListFromBonjour(bonjour, slp);
    QMCLogDebug("【QMC_Net】bonjourDic: {} 个, slpDic: {} 个", bonjour.size(), slp.size());

    auto facts = factsOf(merged);
    bool update = force;
    if (!force) {
        update = isNeedUpdateWithNew(facts, reportedFacts_);
        QMCLogDebug("【QMC_Net】isNeedUpdateWithNew, update:{}", update ? "YES" : "NO");
    }
    if (update) {
        common.deviceList.set(merged);
        reportedFacts_ = std::move(facts);
    }
    updateDeviceList(common.deviceList.snapshot(), update);
}

void QMCNetSearch::updateDeviceList(const std::vector<std::shared_ptr<QMCNetPrinter>> &list, bool update)
{
    if (!update) {
        QMCLogDebug("【QMC_Net】列表无变化，不回调");
        return;
    }
    QMCServer &server = QMCServer::shared();
    auto delegate = server.delegate();
    if (!delegate || !delegate->refreshNetPrinterList)
        return;
    if (list.empty()) {
        QMCLogWarn("【QMC_Net】🚩回调空（Delegate --> refreshNetPrinterList:）😴 🈳");
        server.deliverNetPrinterList({});
        return;
    }
    for (const auto &printer : list)
        QMCLogDebug("【QMC_Net】🚩回调 ==> {}", printer->description());
    QMCLogInfo("【QMC_Net】🚩回调完成（Delegate --> refreshNetPrinterList:）✌️ {} 个", list.size());
    server.deliverNetPrinterList(list);
}

bool QMCNetSearch::enableInterface(const std::string &name)
{
    // Loopback, tunnels and the virtual interfaces of VMs and containers.
    static const char *const skipped[] = {"lo0", "utun", "awdl0", "bridge", "llw", "docker", "veth", "virbr"};
    for (const char *s : skipped)
        if (name.find(s) != std::string::npos)
            return false;
    return true;
}

std::vector<std::string> QMCNetSearch::getLocalIPAddrs()
{
    std::vector<std::string> addresses;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return addresses;
    for (ifaddrs *entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr)
            continue;
        const int family = entry->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6)
            continue;
        if ((entry->ifa_flags & IFF_LOOPBACK) != 0 || !enableInterface(entry->ifa_name))
            continue;
        char host[1025] = {};
        const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        if (getnameinfo(entry->ifa_addr, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) {
            QMCLogError("Get IP Error! -> {}", entry->ifa_name);
            continue;
        }
        addresses.emplace_back(host);
    }
    freeifaddrs(list);
    return addresses;
}

std::shared_ptr<QMCNetSearchService> makeNetSearchService() { return std::make_shared<QMCNetSearch>(); }

} // namespace qmc
