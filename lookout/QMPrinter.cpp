#include "lookout/QMPrinter.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "QMCOM/Code/Public/NSString+QMC.h"
#include "appkit/AtomicFile.h"
#include "appkit/QMProductConfig.h"
#include "appkit/QMUtility.h"
#include "appkit/StringsTable.h"
#include "lookout/UriHost.h"
#include "platform/json/bounded_json.h"

namespace lookout {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxCfgSize = 16u << 20;

std::optional<std::string> readFile(const fs::path &path) { return qm::readWholeFile(path, kMaxCfgSize); }

std::string textOf(const Json &object, const char *key)
{
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The printer_info entries of a product.cfg text; nullopt with the reason logged.
std::optional<Json> printerInfo(const std::string &cfgPath, bool monitorWording)
{
    auto text = readFile(cfgPath);
    if (!text) {
        if (monitorWording)
            spdlog::warn("cfg路径错误:{}, cfgData:{}", cfgPath, "(null)");
        else
            spdlog::error("QMPrinter 初始化失败。server.cfgPath:{}", cfgPath);
        return std::nullopt;
    }
    Json cfg;
    if (!platform::json::parseBounded(*text, cfg) || !cfg.is_object()) {
        if (monitorWording) {
            spdlog::warn("cfg转 Dic 失败:{}", "not a JSON object");
            spdlog::warn("{}", cfg.is_discarded() ? std::string("(null)") : cfg.dump());
        } else {
            spdlog::error("QMPrinter 初始化失败。cfgData 转 NSDictionary:{}", cfgPath);
        }
        return std::nullopt;
    }
    auto info = cfg.find("printer_info");
    if (info == cfg.end() || !info->is_array() || info->empty()) {
        if (monitorWording)
            spdlog::warn("cfg中没有 printer_info 字段！");
        else
            spdlog::error("cfg 文件缺失机型信息：{}", cfgPath);
        return std::nullopt;
    }
    return *info;
}

std::string upper(std::string text)
{
    for (auto &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

std::string QMPrinter::printerTypeFromModel(const std::string &makeAndModel)
{
    return qmc::qmc_deletePrefixes(makeAndModel, {"Kelmar "}, {" Series"});
}

bool QMPrinter::isSupportedWithPrinterType(const std::string &makeAndModel, const QMApp &app)
{
    if (!qm::isSafe(makeAndModel)) {
        spdlog::warn("不支持的机型：{}", makeAndModel);
        return false;
    }
    const std::string model = printerTypeFromModel(makeAndModel);
    auto entries = printerInfo(app.cfgPath(), true);
    if (!entries)
        return false;
    for (const auto &entry : *entries)
        if (entry.is_object() && textOf(entry, "device_name") == model
            && textOf(entry, "series_name") == app.seriesToken())
            return true;
    return false;
}

std::string QMPrinter::getStringsPathFromDir(const std::string &folder, const std::string &language)
{
    const fs::path lproj = fs::path(folder) / (language + ".lproj");
    std::error_code ec;
    for (const char *name : {"KelmarLocalizable.strings", "LK.strings"})
        if (fs::exists(lproj / name, ec))
            return lproj / name;
    if (fs::is_directory(lproj, ec))
        for (auto it = fs::recursive_directory_iterator(lproj, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->path().string().ends_with(".strings"))
                return it->path();
    return lproj / "LK.strings";
}

QMPrinter::QMPrinter(PrinterContext context)
    : context_(std::move(context))
{
}

QMPrinter::~QMPrinter() { spdlog::warn("打印机对象被销毁！"); }

std::shared_ptr<QMPrinter> QMPrinter::initWithPrinterInfo(const QueueRecord &record, PrinterContext context)
{
    std::shared_ptr<QMPrinter> p(new QMPrinter(std::move(context)));
    const QMApp &app = *p->context_.app;
    p->printerType_ = printerTypeFromModel(record.makeAndModel);
    p->printerName_ = record.info;
    p->URI_ = record.deviceURI;
    p->PPDName_ = record.name;
    if (!qm::isSafe(p->printerType_) || !qm::isSafe(p->printerName_) || !qm::isSafe(p->URI_)
        || !qm::isSafe(p->PPDName_)) {
        spdlog::error("QMPrinter 初始化失败。_printerType:{}", p->printerType_);
        spdlog::error("QMPrinter 初始化失败。_printerName:{}", p->printerName_);
        spdlog::error("QMPrinter 初始化失败。_URI:{}", p->URI_);
        spdlog::error("QMPrinter 初始化失败。_PPDName:{}", p->PPDName_);
        return nullptr;
    }
    auto entries = printerInfo(app.cfgPath(), false);
    if (!entries)
        return nullptr;

    std::optional<qm::QMCFGModel> entry;
    for (const auto &e : *entries) {
        if (!e.is_object())
            continue;
        auto model = qm::QMCFGModel::fromJson(e);
        if (qm::isSafe(model.device_name) && qm::isSafe(model.ResourcesDir) && qm::isSafe(model.series_name)
            && model.device_name == p->printerType_) {
            entry = std::move(model);
            break;
        }
    }
    p->dynamicOID_ = p->context_.defaultDynamicOID;
    if (entry) {
        const fs::path series = fs::path(app.modelDir()) / entry->series_name;
        const std::string resourcesDir = entry->ResourcesDir;
        const fs::path resources = series / resourcesDir;

        p->lkDynamicVersion_ = entry->LK_dynamic_version;
        spdlog::info("状态监视器信息结构的版本: {}", p->lkDynamicVersion_);

        p->gifDri_ = resources / "Gif";
        std::error_code ec;
        p->printerIconPath_ = resources / (entry->device_name + ".png");
        if (!fs::exists(p->printerIconPath_, ec))
            p->printerIconPath_ = resources / (resourcesDir + ".png");

        std::string strings = getStringsPathFromDir(series / "Strings", app.appLanguage());
        if (!fs::exists(strings, ec))
            strings = getStringsPathFromDir(series / "Strings", "zh-Hans");
        for (const std::string &path : {strings, std::string(series / "GifData.strings")})
            if (auto table = qm::readStringsFile(path))
                for (auto &[k, v] : *table)
                    p->errorCodeDic_[k] = v;

        p->cyan_ = p->magenta_ = p->yellow_ = p->black_ = -1;
        const std::string colours = upper(entry->color_type);
        if (colours.find('C') != std::string::npos)
            p->cyan_ = 0;
        if (colours.find('M') != std::string::npos)
            p->magenta_ = 0;
        if (colours.find('Y') != std::string::npos)
            p->yellow_ = 0;
        if (colours.find('K') != std::string::npos)
            p->black_ = 0;

        if (entry->usb_request_parameters) {
            p->parameters_ = *entry->usb_request_parameters;
            spdlog::info("self.parameters->bmRequestType : 0x{:02X}", p->parameters_.bmRequestType);
            spdlog::info("self.parameters->bRequest : 0x{:02X}", p->parameters_.bRequest);
            spdlog::info("self.parameters->wValue : 0x{:04X}", p->parameters_.wValue);
            spdlog::info("self.parameters->wIndex : 0x{:04X}", p->parameters_.wIndex);
            spdlog::info("self.parameters->wLength : 0x{:04X}", p->parameters_.wLength);
        }

        p->dynamicOID_ = entry->dynamicStatusOid(p->dynamicOID_);
        spdlog::info("dynamic_oid : {}", p->dynamicOID_);

        p->context_.app->updateIgnore_statusArray();

        Json special;
        auto text = readFile(series / "Other/special_status.cfg");
        if (!text || !platform::json::parseBounded(*text, special))
            special = Json();
        p->context_.app->setSpecialStatus(std::move(special));

        p->buyButtonTitle_
            = qm::isSafe(entry->PurchaseButtonTitle) ? entry->PurchaseButtonTitle : p->localized("购买耗材");
    }
    if (p->errorCodeDic_.empty() || !qm::isSafe(p->printerName_)) {
        spdlog::error("状态监视器的资源加载出错！！很严重！！");
        spdlog::error("self.printerName：{}，errorCodeDic：{} entries", p->printerName_, p->errorCodeDic_.size());
        return nullptr;
    }
    return p;
}

std::string QMPrinter::localized(const std::string &key) const
{
    return context_.localized ? context_.localized(key) : key;
}

void QMPrinter::setHostName(std::string hostName)
{
    std::lock_guard lock(mutex_);
    hostName_ = std::move(hostName);
}

std::string QMPrinter::description() const { return "<QMPrinter " + PPDName_ + " " + printerType_ + " " + URI_ + ">"; }

QMPrinter::Snapshot QMPrinter::snapshot() const
{
    std::lock_guard lock(mutex_);
    return {num_, hibernateNum_, failedNum_, readyNum_, cStatusID_, cStatusArg_, cyan_, magenta_, yellow_, black_,
        queue_ != nullptr};
}

void QMPrinter::start()
{
    std::lock_guard lock(mutex_);
    if (queue_ || num_ != 0)
        return;
    spdlog::info("调起状态监视！------- 开始！{}", description());
    cStatusID_ = "Init";
    cStatusArg_.reset();
    num_ = kBudget;
    failedNum_ = readyNum_ = 0;
    queue_ = context_.runtime->makeSerialQueue(URI_);
    if (!queue_) {
        spdlog::error("dispatch_queue_create 失败！URI:{}", URI_);
        num_ = 0;
        return;
    }
    queue_->async([self = shared_from_this()] { self->refreshPrinterStatus(); });
}

std::string QMPrinter::requestHost() const
{
    std::lock_guard lock(mutex_);
    if (qm::isSafe(hostName_))
        return hostName_;
    if (URI_.starts_with("dnssd://"))
        return dnssdHost(URI_);
    return uriHost(URI_);
}

void QMPrinter::refreshPrinterStatus()
{
    Millis start;
    {
        std::lock_guard lock(mutex_);
        if (num_ < 1) {
            spdlog::error("事件循环结束");
            cancelTimerLocked();
            return;
        }
        spdlog::info("#-*-#：打印机型号：{}，modelName:{}，URI:{}", printerType_, printerName_, URI_);
        start = context_.runtime->now();
    }
    auto self = shared_from_this();
    const bool usb = URI_.starts_with("usb://");
    // Replies arrive on the framework's threads; each is handled on this
    // printer's queue, one after another.
    auto callback
        = [self, start, usb](const qmc::Bytes &bytes, uint64_t format, const std::optional<qmc::QMCError> &error) {
              std::optional<qmc::Bytes> data;
              if (!error) {
                  data = bytes;
                  if (format == qmc::QMCInfoFormatRAW) {
                      if (usb)
                          spdlog::debug("打印机返回原始数据：{}", hexadecimaString(bytes));
                      data = self->context_.requests->decode(bytes, self->printerType_);
                  }
              }
              std::shared_ptr<PollQueue> queue;
              {
                  std::lock_guard lock(self->mutex_);
                  queue = self->queue_;
              }
              // A reply that comes after polling ended is dropped: the printer's
              // window is closed for good.
              if (queue)
                  queue->async(
                      [self, data, format, start, error] { self->handleCallbackWithData(data, format, start, error); });
          };
    if (usb) {
        context_.requests->usbStatus(URI_, std::move(callback));
    } else {
        const std::string host = requestHost();
        spdlog::info("#-*-#：打印机最终调用SNMP的 IP 或 主机名: {}  <<------", host);
        context_.requests->networkStatus(host, kAuthDataPort, dynamicOID_, printerType_, std::move(callback));
    }
}

void QMPrinter::handleCallbackWithData(
    const std::optional<qmc::Bytes> &data, uint64_t, Millis start, const std::optional<qmc::QMCError> &error)
{
    std::lock_guard lock(mutex_);
    if (!queue_)
        return;
    {
        const Millis elapsed = context_.runtime->now() - start;
        const Millis left = elapsed >= Millis(kPeriodMs) ? Millis(0) : Millis(kPeriodMs) - elapsed;
        queue_->after(left, [self = shared_from_this()] {
            bool go;
            {
                std::lock_guard lock(self->mutex_);
                go = self->num_ >= 1;
            }
            if (go)
                self->refreshPrinterStatus();
        });
    }
    if (error) {
        spdlog::error("SNMP获取打印机动态信息错误，URI:{}, Error:{}", URI_, error->description());
        if (error->domain == "InvalidSnmpVersion") {
            cancelTimerLocked();
            return;
        }
        ++failedNum_;
        const bool tolerated = error->domain == "ConnectServerFailed" && failedNum_ < 3;
        if (!tolerated && failedNum_ >= 2) {
            showDisconnectedLocked();
            num_ -= 2;
            updateTimerLocked();
        }
        return;
    }
    num_ = kBudget;
    failedNum_ = 0;
    handleJSONDataLocked(data, false);
}

void QMPrinter::updateTimerLocked()
{
    if (num_ < 1)
        cancelTimerLocked();
}

void QMPrinter::cancelTimer()
{
    std::lock_guard lock(mutex_);
    cancelTimerLocked();
}

void QMPrinter::cancelTimerLocked()
{
    // Once ended, ending again (the rules end polling and then look at the
    // budget) must not close a window another printer may show by now.
    if (num_ == 0 && !queue_)
        return;
    num_ = failedNum_ = readyNum_ = 0;
    queue_.reset();
    removeStatusIDAndCloseViewLocked();
    if (context_.removePrinter)
        context_.removePrinter(PPDName_, this);
}

void QMPrinter::cleanUpCache()
{
    std::lock_guard lock(mutex_);
    cStatusID_.reset();
    cStatusArg_.reset();
}

void QMPrinter::removeStatusIDAndCloseViewLocked()
{
    cStatusID_.reset();
    cStatusArg_.reset();
    if (context_.view)
        context_.view->async_closeView();
}

} // namespace lookout
