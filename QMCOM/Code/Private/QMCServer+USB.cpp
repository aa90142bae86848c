// The USB search: one listener thread per search takes the devices attached
// at its start as one batch, then every arrival and removal that the USB
// back end reports, in order.
#include "QMCOM/Code/Private/QMCServer+USB.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <condition_variable>
#include <deque>
#include <thread>

#include "QMCOM/Code/Public/NSString+QMC.h"
#include "QMCOM/Code/Public/QMCServer.h"
#include "QMCOM/QMCLog/QMCLog.h"
#include "platform/dispatch/dispatch.h"
#include "platform/usb/string_descriptor.h"

namespace qmc {

namespace {

using platform::usb::DeviceInfo;
using platform::usb::HotplugEvent;

constexpr uint16_t kAppleVendorId = 0x05AC;
constexpr uint16_t kEnglishUS = 0x0409;

bool delegateWantsUSBList()
{
    auto delegate = QMCServer::shared().delegate();
    return delegate && delegate->refreshUSBPrinterList;
}

// Hands a list to the delegate with the log lines of the server's forwarding.
void refreshUSBPrinterList(const std::vector<std::shared_ptr<QMCUSBPrinter>> &list)
{
    for (const auto &printer : list)
        QMCLogDebug("【QMC_USB】🚩回调 ==> {}", printer->description());
    if (list.empty()) {
        QMCLogWarn("【QMC_USB】🚩回调空（Delegate --> refreshUSBPrinterList:）😴 🈳");
    } else {
        QMCLogInfo("【QMC_USB】🚩回调完成（Delegate --> refreshUSBPrinterList:）✌️ {} 个", list.size());
    }
    QMCServer::shared().deliverUSBPrinterList(list);
}

// One string descriptor in US English: GET_DESCRIPTOR(STRING) on the
// default pipe into a 512-byte buffer.
std::optional<std::string> requestDescriptor(platform::usb::Device &device, uint8_t index)
{
    if (index == 0) {
        QMCLogWarn("【QMC_USB】request_descriptor 异常, index 为 0");
        return std::nullopt;
    }
    uint8_t buffer[512] = {};
    size_t done = 0;
    const auto e = device.control(0x80, 6, static_cast<uint16_t>(0x0300 + index), kEnglishUS, buffer, sizeof buffer,
        &done, 1000);
    if (e != platform::usb::Error::Success) {
        QMCLogWarn("【QMC_USB】DeviceRequestTO 异常!");
        return std::nullopt;
    }
    std::string text;
    if (done < 2 || buffer[0] < 2
        || platform::usb::decodeStringDescriptor({buffer, done}, text) != platform::usb::Error::Success) {
        QMCLogWarn("【QMC_USB】DeviceRequestTO 返回的数据异常!");
        return std::nullopt;
    }
    return text;
}

std::optional<std::string> optionalText(const std::string &text)
{
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

// One attachment of a device: a device plugged again gets a new address.
bool sameAttachment(const DeviceInfo &a, const DeviceInfo &b)
{
    return a.bus == b.bus && a.ports == b.ports && a.address == b.address && a.vendorId == b.vendorId
        && a.productId == b.productId;
}

} // namespace

class QMCUSBSearch::Listener : public std::enable_shared_from_this<Listener>
{
public:
    Listener(std::weak_ptr<QMCUSBSearch> search, std::string tag, VIDPIDFilter filter,
        std::function<platform::usb::Error(std::unique_ptr<platform::usb::Context> &)> openContext)
        : search_(std::move(search))
        , tag_(std::move(tag))
        , filter_(std::move(filter))
        , openContext_(std::move(openContext))
    {
    }

    void start()
    {
        thread_ = std::thread([self = shared_from_this()] { self->run(); });
    }

    // Ends the thread; returns once it has ended.
    void end()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ending_ = true;
        }
        changed_.notify_all();
        if (!thread_.joinable())
            return;
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }

private:
    void run()
    {
        std::unique_ptr<platform::usb::Context> context;
        if (openContext_(context) != platform::usb::Error::Success || !context) {
            QMCLogError("【QMC_USB】notificationPort 创建失败！");
            whileRunning([](QMCUSBSearch &search) { search.enumerationEnded(); });
            return;
        }
        std::weak_ptr<Listener> weak = weak_from_this();
        const int id = context->addHotplugCallback(
            [weak](HotplugEvent event, const DeviceInfo &info) {
                if (auto self = weak.lock())
                    self->queue(event, info);
            },
            false);
        if (id == 0) {
            QMCLogError("【QMC_USB】注册插入通知失败！通知类型: kIOMatchedNotification");
            whileRunning([](QMCUSBSearch &search) { search.enumerationEnded(); });
            return;
        }

        // What is attached now is one batch; later events are one each. A
        // device plugged while the notifications were being set up is listed
        // and also arrives: its arrival is no second printer.
        std::vector<DeviceInfo> attached;
        context->devices(attached);
        std::vector<DeviceInfo> taken = attached;
        devicesAttached(*context, attached);
        for (;;) {
            std::pair<HotplugEvent, DeviceInfo> event;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return ending_ || !events_.empty(); });
                if (ending_)
                    break;
                event = std::move(events_.front());
                events_.pop_front();
            }
            const DeviceInfo &info = event.second;
            auto known = std::find_if(
                taken.begin(), taken.end(), [&](const DeviceInfo &d) { return sameAttachment(d, info); });
            if (event.first == HotplugEvent::Arrived) {
                if (known != taken.end()) {
                    QMCLogDebug("【QMC_USB】该设备启动时已列出（locationID:0x{:08x}），忽略重复的插入通知。", info.locationId);
                    continue;
                }
                taken.push_back(info);
                whileRunning([](QMCUSBSearch &search) { search.enumerating_ = true; });
                devicesAttached(*context, {info});
            } else {
                if (known != taken.end())
                    taken.erase(known);
                devicesDetached({info});
            }
        }
        context->removeHotplugCallback(id);
    }

    void queue(HotplugEvent event, const DeviceInfo &info)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.emplace_back(event, info);
        }
        changed_.notify_all();
    }

    // Whether this listener's search still runs; when it does, `then` runs
    // with it while it cannot be stopped.
    template <class F> bool whileRunning(F then)
    {
        auto search = search_.lock();
        if (!search)
            return false;
        std::lock_guard<std::mutex> lock(search->mutex_);
        if (search->tag_ != tag_)
            return false;
        then(*search);
        return true;
    }

    void devicesAttached(platform::usb::Context &context, const std::vector<DeviceInfo> &devices)
    {
        QMCCommon &common = QMCCommon::shared();
        for (const DeviceInfo &info : devices) {
            if (!whileRunning([](QMCUSBSearch &) {}))
                return;
            if (info.vendorId == kAppleVendorId) {
                QMCLogWarn("【QMC_USB】过滤 Apple 总线（产品ID:0x{:04x} 厂商ID:0x{:04x}）。", info.productId, info.vendorId);
                continue;
            }
            if (!accepts(filter_, info.vendorId, info.productId)) {
                QMCLogDebug("【QMC_USB】产品ID:0x{:04x} 厂商ID:0x{:04x} 不是我们要监听的设备！", info.productId,
                    info.vendorId);
                continue;
            }
            auto printer = makePrinter(context, info);
            whileRunning([&](QMCUSBSearch &) {
                common.usbList.add(printer);
                QMCLogDebug("【QMC_USB】--------------------------------");
                QMCLogDebug("【QMC_USB】发现 ==> {}", printer->description());
                QMCLogDebug("【QMC_USB】--------------------------------");
            });
        }
        // The list, then the end of this enumeration, in one step: an
        // empty-list check that fell due meanwhile sees what was found.
        whileRunning([&](QMCUSBSearch &search) {
            const auto list = common.usbList.snapshot();
            if (!list.empty() && delegateWantsUSBList())
                refreshUSBPrinterList(list);
            search.enumerationEnded();
        });
    }

    std::shared_ptr<QMCUSBPrinter> makePrinter(platform::usb::Context &context, const DeviceInfo &info)
    {
        auto printer = QMCUSBPrinter::initWithVID(info.vendorId, info.productId, info.locationId);
        // The strings in US English, straight from the device; where it cannot
        // be opened (no permission), what the listing read.
        std::optional<std::string> manufacturer, serial, product;
        std::unique_ptr<platform::usb::Device> device;
        if (context.open(info, device) == platform::usb::Error::Success && device) {
            manufacturer = requestDescriptor(*device, info.iManufacturer);
            serial = requestDescriptor(*device, info.iSerialNumber);
            product = requestDescriptor(*device, info.iProduct);
        } else {
            QMCLogWarn("【QMC_USB】IOUSBDeviceInterface 获取失败！locationID:0x{:08x}", info.locationId);
            manufacturer = optionalText(info.manufacturer);
            serial = optionalText(info.serialNumber);
            product = optionalText(info.product);
        }
        printer->setManufacturer(manufacturer.value_or(""));
        printer->setSerialNumber(serial.value_or(""));
        printer->setProduct(product.value_or(""));
        printer->setPrinterType(qmc_extractPrinterType(product.value_or("")));
        printer->setSN(serial.value_or(""));
        printer->setURI(QMCUSBPrinter::_URIFromManufacturer(manufacturer, product, serial).value_or(""));
        printer->setUUID(QMCUSBPrinter::_UUIDFromSN(serial.value_or("")).value_or(""));
        return printer;
    }

    void devicesDetached(const std::vector<DeviceInfo> &devices)
    {
        QMCCommon &common = QMCCommon::shared();
        for (const DeviceInfo &info : devices) {
            const uint32_t location = info.locationId;
            bool running = whileRunning([&](QMCUSBSearch &) {
                QMCLogWarn("【QMC_USB】有USB设备断开, locationID:0x{:08x}", location);
                if (location == 0 || common.usbList.count() == 0)
                    return;
                // The first printer at that location goes.
                std::shared_ptr<QMCUSBPrinter> gone;
                common.usbList.removeIf([&](const std::shared_ptr<QMCUSBPrinter> &p) {
                    if (gone || p->locationID() != location)
                        return false;
                    gone = p;
                    return true;
                });
                if (gone)
                    QMCLogDebug("【QMC_USB】有 USB 🖨 断开 ===> {}", gone->description());
                if (!delegateWantsUSBList())
                    return;
                refreshUSBPrinterList(common.usbList.snapshot());
            });
            if (!running)
                return;
        }
    }

    std::weak_ptr<QMCUSBSearch> search_;
    const std::string tag_;
    const VIDPIDFilter filter_;
    std::function<platform::usb::Error(std::unique_ptr<platform::usb::Context> &)> openContext_;

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<HotplugEvent, DeviceInfo>> events_;
    bool ending_ = false;
};

QMCUSBSearch::QMCUSBSearch(QMCUSBSearchOptions options)
    : options_(std::move(options))
{
}

QMCUSBSearch::~QMCUSBSearch() { stop(); }

std::optional<std::string> QMCUSBSearch::tag() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return tag_;
}

void QMCUSBSearch::start(const VIDPIDFilter &filter)
{
    stop();
    QMCLogInfo("【QMC_USB】注册搜索USB设备监听服务! VID_PIDs:{}", describeText(nlohmann::ordered_json(filter)));
    const std::string tag = QMCCommon::randomUUID();
    auto listener = std::make_shared<Listener>(weak_from_this(), tag, filter, options_.openContext);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tag_ = tag;
        listener_ = listener;
        enumerating_ = true; // the devices attached now, until the listener has handled them
        emptyReportDue_ = false;
    }

    // One empty list after a while when this search found nothing.
    std::weak_ptr<QMCUSBSearch> weak = weak_from_this();
    auto check = [weak, tag] {
        auto self = weak.lock();
        if (!self)
            return;
        std::lock_guard<std::mutex> lock(self->mutex_);
        if (self->tag_ == tag)
            self->emptyReportFallsDue();
    };
    if (options_.scheduleEmptyReport)
        options_.scheduleEmptyReport(options_.emptyReportDelay, std::move(check));
    else
        platform::dispatch::after(options_.emptyReportDelay, platform::dispatch::globalQueue(), std::move(check));
    listener->start();
}

void QMCUSBSearch::emptyReportFallsDue()
{
    // Printers still being enumerated (their string descriptors can take a
    // second each) are no "nothing found": the check waits for the listener.
    if (enumerating_) {
        QMCLogInfo("【QMC_USB】USB 设备仍在枚举，空列表的判断等枚举结束后再做。");
        emptyReportDue_ = true;
        return;
    }
    reportEmptyWhenNothingFound();
}

void QMCUSBSearch::enumerationEnded()
{
    enumerating_ = false;
    if (!emptyReportDue_)
        return;
    emptyReportDue_ = false;
    reportEmptyWhenNothingFound();
}

void QMCUSBSearch::reportEmptyWhenNothingFound()
{
    if (QMCCommon::shared().usbList.count() != 0 || !delegateWantsUSBList())
        return;
    QMCLogWarn("【QMC_USB】开始USB设备监听服务2秒后，依旧没有USB打印机，也会返回一次。USB device count:0");
    QMCServer::shared().deliverUSBPrinterList({});
}

void QMCUSBSearch::stop()
{
    std::shared_ptr<Listener> listener;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!tag_)
            return;
        QMCLogInfo("【QMC_USB】移除搜索USB设备监听服务！开始！");
        tag_.reset();
        enumerating_ = false;
        emptyReportDue_ = false;
        QMCCommon::shared().usbList.clear();
        listener.swap(listener_);
    }
    if (listener)
        listener->end();
    QMCLogInfo("【QMC_USB】移除搜索USB设备监听服务！成功！！！");
}

uint16_t QMCUSBSearch::hexTextValue(const std::string &text)
{
    const std::string prefixed = text.rfind("0x", 0) == 0 ? text : "0x" + text;
    // As a scanner of hexadecimal numbers reads it: blanks, an optional
    // "0x"/"0X", then as many digits as there are (too many saturate).
    size_t at = 0;
    while (at < prefixed.size() && std::isspace(static_cast<unsigned char>(prefixed[at])))
        ++at;
    if (prefixed.size() - at >= 2 && prefixed[at] == '0' && (prefixed[at + 1] == 'x' || prefixed[at + 1] == 'X')
        && at + 2 < prefixed.size() && std::isxdigit(static_cast<unsigned char>(prefixed[at + 2])))
        at += 2;
    unsigned long long value = 0;
    bool digits = false, overflow = false;
    for (; at < prefixed.size() && std::isxdigit(static_cast<unsigned char>(prefixed[at])); ++at) {
        const char c = prefixed[at];
        const unsigned digit = std::isdigit(static_cast<unsigned char>(c))
            ? static_cast<unsigned>(c - '0')
            : static_cast<unsigned>(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
        if (value > (ULLONG_MAX >> 4))
            overflow = true;
        value = (value << 4) | digit;
        digits = true;
    }
    if (!digits)
        return 0;
    return static_cast<uint16_t>(overflow ? ULLONG_MAX : value);
}

bool QMCUSBSearch::accepts(const VIDPIDFilter &filter, uint16_t vendorId, uint16_t productId)
{
    if (filter.empty())
        return true;
    for (const auto &[vendorText, products] : filter) {
        const uint16_t vendor = hexTextValue(vendorText);
        if (vendor == 0 || vendorId == 0 || vendor != vendorId)
            continue;
        if (products.empty())
            return true;
        for (const auto &productText : products) {
            const uint16_t product = hexTextValue(productText);
            if (product != 0 && productId != 0 && product == productId)
                return true;
        }
        return false;
    }
    return false;
}

std::shared_ptr<QMCUSBSearchService> makeUSBSearchService() { return std::make_shared<QMCUSBSearch>(); }

} // namespace qmc
