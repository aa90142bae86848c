#include "installer/Manager/QMPrinterDataSource.h"

#include <algorithm>
#include <atomic>

#include "QMCOM/Code/Public/QMCUSBPrinter.h"
#include "appkit/QMCommand.h"
#include "installer/Manager/QMApp.h"
#include "installer/Manager/QMCommonUtils.h"
#include "installer/Manager/QMLog.h"
#include "platform/dispatch/dispatch.h"

namespace installer {

namespace {

// Results of 0xFF81 by which the printer says it cannot take a Wi-Fi configuration now.
constexpr uint16_t kNotNow[] = {0xFFFB, 0xFFFD, 0xFFFE};

uint16_t bigEndian(const std::vector<uint8_t> &bytes, std::size_t at)
{
    return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

} // namespace

QMPrinterDataSource &QMPrinterDataSource::sharedManager()
{
    static QMPrinterDataSource instance;
    return instance;
}

void QMPrinterDataSource::qm_startSearchPrinters(uint64_t kinds, DiscoveryCompletion complete)
{
    QMPrinterManager::sharedManager().qm_startDiscoveryPrinter(
        kinds, [complete = std::move(complete)](uint64_t kind, const QMPrinterList &list) {
            sharedManager().qm_filterPrinters(kind, list, [complete, kind, list] {
                if (complete)
                    complete(kind, list);
            });
        });
}

void QMPrinterDataSource::qm_stopSearchPrinter(uint64_t kinds)
{
    QMPrinterManager::sharedManager().qm_stopDiscoveryPrinter(kinds);
}

void QMPrinterDataSource::qm_filterPrinters(uint64_t kind, const QMPrinterList &list, const std::function<void()> &callBack)
{
    const QMPrinterList supported = qm_filterBySupport(list);
    if (kind & kChannelNet)
        qm_filterNetPrinters(supported, callBack);
    if (kind & kChannelUSB)
        qm_filterUSBPrinters(supported, callBack);
}

QMPrinterList QMPrinterDataSource::qm_filterBySupport(const QMPrinterList &list) const
{
    const auto products = QMApp::shared().list_product();
    QMPrinterList supported;
    for (const auto &printer : list) {
        if (!printer)
            continue;
        const std::string type = printer->printerType();
        if (!type.empty()
            && std::any_of(products.begin(), products.end(), [&type](const auto &m) { return m.device_name == type; }))
            supported.push_back(printer);
    }
    qmLog().info("qm_filterBySupport {} of {}", supported.size(), list.size());
    return supported;
}

void QMPrinterDataSource::qm_filterNetPrinters(const QMPrinterList &list, const std::function<void()> &callBack)
{
    std::function<uint64_t()> source;
    {
        std::lock_guard lock(mutex_);
        source = localIPType_;
    }
    const uint64_t ipType = source ? source() : QMCommonUtils::qm_getLocalSupportedIPType();
    QMPrinterList wireless, wire;
    if (ipType == kLocalIPNone && !list.empty()) {
        qmLog().error("QMLocalSupportedIPTypeUnknow Error!");
    } else {
        for (const auto &printer : list)
            (printer->isWIFIPrinter() ? wireless : wire).push_back(printer);
    }
    QMPrinterList all = wireless;
    all.insert(all.end(), wire.begin(), wire.end());
    {
        std::lock_guard lock(mutex_);
        wireless_ = std::move(wireless);
        wire_ = std::move(wire);
        net_ = std::move(all);
    }
    if (callBack)
        callBack();
}

void QMPrinterDataSource::qm_filterUSBPrinters(const QMPrinterList &list, const std::function<void()> &callBack)
{
    // Reports may overlap (a printer's probe takes up to 20 s): only the
    // newest round writes its answers; an older one that ends later writes
    // nothing, though its completion still comes.
    uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        usb_ = list;
        generation = ++usbRound_;
    }
    // What the answers share: the capable printers so far and how many are still out.
    struct Round
    {
        std::mutex mutex;
        QMPrinterList capable;
        std::size_t waiting = 0;
    };
    auto round = std::make_shared<Round>();
    round->waiting = list.size();
    auto finish = [this, callBack, generation, list](QMPrinterList capable) {
        platform::dispatch::globalQueue().async([this, callBack, generation, list, capable = std::move(capable)] {
            {
                std::lock_guard lock(mutex_);
                if (generation == usbRound_) {
                    enableConfigWIFI_ = capable;
                    answeredUSB_ = list;
                } else {
                    qmLog().info("qm_filterUSBPrinters: round {} ended after round {} began; its answers are dropped",
                        generation, usbRound_);
                }
            }
            if (callBack)
                callBack();
        });
    };
    if (list.empty())
        return finish({});
    for (const auto &printer : list) {
        platform::dispatch::globalQueue().async([this, printer, round, finish, generation] {
            qm_fetchWIFIEnableConfig(printer, [this, printer, round, finish, generation](bool capable) {
                {
                    // A printer's flag is the newest round's answer: a late
                    // answer of an older round must not flip what the newer
                    // round found (the cache reads the flag back).
                    std::lock_guard lock(mutex_);
                    if (generation == usbRound_)
                        printer->setEnableWIFIConfig(capable);
                }
                std::optional<QMPrinterList> all;
                {
                    std::lock_guard lock(round->mutex);
                    if (capable)
                        round->capable.push_back(printer);
                    if (--round->waiting == 0)
                        all = round->capable;
                }
                if (all)
                    finish(std::move(*all));
            });
        });
    }
}

void QMPrinterDataSource::qm_fetchWIFIEnableConfig(
    const std::shared_ptr<QMPrinter> &printer, std::function<void(bool)> complete)
{
    switch (printer->type_supportWIFI()) {
    case 1:
        return complete(true);
    case 2:
        return complete(false);
    default:
        break;
    }
    // Only answers of a round that ended are kept: a printer of a round still
    // under way is asked again.
    QMPrinterList answered, capable;
    CapabilityProbe probe;
    {
        std::lock_guard lock(mutex_);
        answered = answeredUSB_;
        capable = enableConfigWIFI_;
        probe = probe_;
    }
    if (qm_existPrinter(printer, answered))
        return complete(qm_fetchWIFICapability(printer, capable));
    auto usb = printer->m_USB();
    if (probe)
        return probe(printer->URI(), usb ? usb->locationID() : 0, std::move(complete));
    checkWifiCapability(printer->URI(), usb ? usb->locationID() : 0, std::move(complete));
}

bool QMPrinterDataSource::capableFromHead(const std::vector<uint8_t> &head, uint32_t *dataSize)
{
    if (dataSize)
        *dataSize = 0;
    if (head.size() < 8)
        return false;
    if (bigEndian(head, 2) != qm::kACLWiFiCapability) {
        // Not an answer to this question: nothing in it says the printer can.
        qmLog().error("cmd not matched!!!");
        return false;
    }
    if (dataSize)
        *dataSize = bigEndian(head, 6);
    const uint16_t result = bigEndian(head, 4);
    return std::find(std::begin(kNotNow), std::end(kNotNow), result) == std::end(kNotNow);
}

void QMPrinterDataSource::checkWifiCapability(const std::string &uri, uint32_t, std::function<void(bool)> complete)
{
    const qm::Bytes request = qm::QMCommand::PJLWithCMD(qm::kACLWiFiCapability);
    auto printer = qmc::QMCUSBPrinter::initWithURI(uri);
    uint32_t timeout;
    {
        std::lock_guard lock(mutex_);
        timeout = probeTimeoutMs_;
    }
    // The head decides; a failure before any head answers NO. Exactly one answer.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto answer = [answered, complete = std::move(complete), uri](bool capable) {
        if (!answered->exchange(true)) {
            qmLog().info("checkWifiCapability {} -> {}", uri, capable);
            complete(capable);
        }
    };
    printer->IOKit_sendACLWithData(
        request, qmc::kACLHeadSize, timeout,
        [answer](const qmc::Bytes &head, uint32_t *dataSize, char *) { answer(capableFromHead(head, dataSize)); },
        [answer](const qmc::Bytes &, const std::optional<qmc::QMCError> &error) {
            if (error)
                qmLog().info("checkWifiCapability: {}", error->description());
            answer(false);
        });
}

namespace {

// The cached record of the same printer: same serial number, or for printers
// without one the same USB location. A printer that has neither finds none,
// so two such printers never share an answer.
QMPrinterList::const_iterator cachedRecord(const QMPrinter &printer, const QMPrinterList &cache)
{
    const std::string key = printer.identityKey();
    if (key.empty())
        return cache.end();
    return std::find_if(cache.begin(), cache.end(), [&key](const auto &p) { return p && p->identityKey() == key; });
}

} // namespace

bool QMPrinterDataSource::qm_existPrinter(const std::shared_ptr<QMPrinter> &printer, const QMPrinterList &cache)
{
    return cachedRecord(*printer, cache) != cache.end();
}

bool QMPrinterDataSource::qm_fetchWIFICapability(const std::shared_ptr<QMPrinter> &printer, const QMPrinterList &cache)
{
    auto it = cachedRecord(*printer, cache);
    return it != cache.end() && (*it)->enableWIFIConfig();
}

QMPrinterList QMPrinterDataSource::get(const QMPrinterList &list) const
{
    std::lock_guard lock(mutex_);
    return list;
}

void QMPrinterDataSource::set(QMPrinterList &field, QMPrinterList list)
{
    std::lock_guard lock(mutex_);
    field = std::move(list);
}

QMPrinterList QMPrinterDataSource::list_net() const { return get(net_); }
QMPrinterList QMPrinterDataSource::list_wireless() const { return get(wireless_); }
QMPrinterList QMPrinterDataSource::list_wire() const { return get(wire_); }
QMPrinterList QMPrinterDataSource::list_USB() const { return get(usb_); }
QMPrinterList QMPrinterDataSource::list_enableConfigWIFI() const { return get(enableConfigWIFI_); }
void QMPrinterDataSource::setList_net(QMPrinterList list) { set(net_, std::move(list)); }
void QMPrinterDataSource::setList_wireless(QMPrinterList list) { set(wireless_, std::move(list)); }
void QMPrinterDataSource::setList_wire(QMPrinterList list) { set(wire_, std::move(list)); }
void QMPrinterDataSource::setList_USB(QMPrinterList list) { set(usb_, std::move(list)); }
void QMPrinterDataSource::setList_enableConfigWIFI(QMPrinterList list)
{
    std::lock_guard lock(mutex_);
    answeredUSB_ = list;
    enableConfigWIFI_ = std::move(list);
}

void QMPrinterDataSource::setCapabilityProbe(CapabilityProbe probe)
{
    std::lock_guard lock(mutex_);
    probe_ = std::move(probe);
}

void QMPrinterDataSource::setLocalIPTypeSource(std::function<uint64_t()> source)
{
    std::lock_guard lock(mutex_);
    localIPType_ = std::move(source);
}

void QMPrinterDataSource::setProbeTimeout(uint32_t milliseconds)
{
    std::lock_guard lock(mutex_);
    probeTimeoutMs_ = milliseconds;
}

} // namespace installer
