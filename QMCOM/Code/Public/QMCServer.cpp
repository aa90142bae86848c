#include "QMCOM/Code/Public/QMCServer.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "QMCOM/Code/Private/QMCCommon.h"
#include "QMCOM/Code/Public/NSString+QMC.h"
#include "QMCOM/QMCLog/QMCExceptionHandler.h"
#include "QMCOM/QMCLog/QMCLog.h"
#include "QMCOM/QMCLog/QMCLogFileManager.h"
#include "QMCOM/QMCLog/QMCLogFormatter.h"
#include "platform/dispatch/dispatch.h"
#include "platform/json/bounded_json.h"
#include "platform/log/log.h"

namespace fs = std::filesystem;

namespace qmc {

namespace {

constexpr const char *kFrameworkLogName = "QMCOM_framework.log";
// product.cfg is a few kilobytes; anything past this is not a configuration.
constexpr uintmax_t kMaxConfigSize = 64u * 1024 * 1024;

// The folder of the framework's log for the path an application gave.
std::string frameworkLogFolder(const std::string &path)
{
    std::error_code ec;
    const fs::path p(path);
    if (fs::is_directory(p, ec))
        return p.string();
    auto parentOf = [](const fs::path &q) {
        fs::path parent = q.parent_path();
        return parent.empty() ? std::string(".") : parent.string();
    };
    if (fs::exists(p, ec))
        return parentOf(p);
    if (p.has_extension())
        return parentOf(p);
    fs::create_directories(p, ec); // failure: the file logger simply writes nothing
    return p.string();
}

struct FileRead
{
    std::optional<std::string> text;
    std::string error;
};

FileRead readConfigFile(const std::string &path)
{
    std::error_code ec;
    uintmax_t size = fs::file_size(path, ec);
    if (ec)
        return {std::nullopt, ec.message()};
    if (size > kMaxConfigSize)
        return {std::nullopt, "file too large"};
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {std::nullopt, std::strerror(errno)};
    std::string text(static_cast<size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(size));
    text.resize(static_cast<size_t>(in.gcount()));
    if (in.bad())
        return {std::nullopt, "read error"};
    return {std::move(text), {}};
}

bool isRegularFile(const std::string &path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The framework's name in large letters, framed.
const char *const kBanner[] = {
    "+------------------------------------------------------+",
    "|                                                      |",
    "|     ___    __  __    ____    ___    __  __           |",
    "|    / _ \\  |  \\/  |  / ___|  / _ \\  |  \\/  |          |",
    "|   | | | | | |\\/| | | |     | | | | | |\\/| |          |",
    "|   | |_| | | |  | | | |___  | |_| | | |  | |          |",
    "|    \\__\\_\\ |_|  |_|  \\____|  \\___/  |_|  |_|          |",
    "|                                                      |",
    "|              communication framework                 |",
    "|                                                      |",
    "+------------------------------------------------------+",
};

platform::dispatch::Queue delegateQueue()
{
    static const platform::dispatch::Queue queue = platform::dispatch::makeSerialQueue("com.qmcom.server.delegate");
    return queue;
}

} // namespace

QMCServer::QMCServer() = default;

QMCServer &QMCServer::shared()
{
    // Made once, never destroyed (callbacks may still run at exit). Both
    // logs start off; the version is read after that.
    static QMCServer *instance = [] {
        auto *server = new QMCServer();
        server->setLogLevel(0);
        std::string version = QMCCommon::shared().library()->getVersion();
        std::lock_guard<std::mutex> lock(server->mutex_);
        server->version_ = std::move(version);
        return server;
    }();
    return *instance;
}

QMCServer &QMCServer::sharedWithDelegate(std::shared_ptr<QMCServerDelegate> delegate, uint64_t logLevel,
    const std::string &logFilePath, const std::string &cfgPath, const std::string &modulePath)
{
    QMCServer &server = shared();
    server.setDelegate(std::move(delegate));
    server.setLogLevel(logLevel);
    server.setLogFilePath(logFilePath);
    server.setCfgPath(cfgPath);
    server.setModulePath(modulePath);

    // Only for the log: say whether the configuration file is valid JSON.
    if (_isSafe(cfgPath) && isRegularFile(cfgPath) && ::access(cfgPath.c_str(), R_OK) == 0) {
        FileRead read = readConfigFile(cfgPath);
        if (!read.text) {
            QMCLogError("cfg 文件读取失败！path: {} error: {}", cfgPath, read.error);
        } else {
            nlohmann::ordered_json parsed;
            if (!platform::json::parseBounded(*read.text, parsed))
                QMCLogError("cfg 文件，JSON解析失败！path: {} error: {}", cfgPath, "invalid JSON text");
            else
                QMCLogInfo("cfg: {}", describeText(parsed));
        }
    } else {
        QMCLogWarn("cfg 文件未配置，影响部分功能。");
    }
    return server;
}

std::string QMCServer::version()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!version_.empty())
            return version_;
    }
    std::string version = QMCCommon::shared().library()->getVersion();
    std::lock_guard<std::mutex> lock(mutex_);
    version_ = version;
    return version;
}

uint64_t QMCServer::logLevel() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return logLevel_;
}

void QMCServer::setLogLevel(uint64_t level)
{
    std::string path;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        logLevel_ = level;
        path = logFilePath_;
    }
    setLogFilePath(path, level);
}

std::string QMCServer::logFilePath() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return logFilePath_;
}

void QMCServer::setLogFilePath(const std::string &path)
{
    uint64_t level;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        logFilePath_ = path;
        level = logLevel_;
    }
    setLogFilePath(path, level);
}

std::string QMCServer::frameworkLogFile() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return frameworkLogFile_;
}

void QMCServer::setLogFilePath(const std::string &pathArgument, uint64_t /*level*/)
{
    // The set-up always works on the stored values; the argument only
    // chooses the folder of the framework's own file.
    std::string storedPath;
    uint64_t storedLevel;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        storedPath = logFilePath_;
        storedLevel = logLevel_;
    }
    auto library = QMCCommon::shared().library();

    if (!_isSafe(storedPath) || storedLevel == 0) {
        library->setLogFile("", 0, 1);
        log::removeAllLoggers();
        std::lock_guard<std::mutex> lock(mutex_);
        frameworkLogFile_.clear();
        return;
    }

    library->setLogFile(storedPath.c_str(), static_cast<long>(storedLevel), 1);

    log::removeAllLoggers();
    const platform::log::Level level = log::levelFromMask(storedLevel);
    try {
        log::addLogger(platform::log::makeOsSink("QMCOM"), level);
    } catch (const std::exception &) {
        // No system log here: the file logger still works.
    }

    QMCLogFileManager manager(frameworkLogFolder(pathArgument), kFrameworkLogName);
    const std::string logFile = manager.logFilePath();
    try {
        auto sink = manager.makeSink();
        auto formatter = std::make_shared<QMCLogFormatter>();
        platform::log::setFormatter(
            *sink, [formatter](const platform::log::Record &r) { return formatter->formatRecord(r); });
        log::addLogger(std::move(sink), level);
    } catch (const std::exception &) {
        // A folder that cannot be made: the framework logs to the OS only.
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        frameworkLogFile_ = logFile;
    }

    const std::string ver = version();
    QMCExceptionHandler::uncaughtExceptionHandler(logFile, ver);

    for (const char *line : kBanner)
        QMCLogInfo("{}", line);
    QMCLogInfo("| Version: {:<43} |", ver);
    QMCLogInfo("{}", kBanner[0]);
    QMCLogInfo("日志路径: {}", logFile);
    QMCLogInfo("C中间件日志路径: {}", pathArgument);

    switch (storedLevel) {
    case 1:
        QMCLogInfo("设置日志级别: ERROR");
        break;
    case 3:
        QMCLogInfo("设置日志级别: WARNING");
        break;
    case 7:
        QMCLogInfo("设置日志级别: INFO");
        break;
    case 15:
        QMCLogInfo("设置日志级别: DEBUG");
        break;
    case 255:
        QMCLogInfo("设置日志级别: ALL");
        break;
    default:
        break;
    }
}

std::string QMCServer::cfgPath() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return cfgPath_;
}

void QMCServer::setCfgPath(const std::string &cfgPath) { setCfgPath(cfgPath, modulePath()); }

std::string QMCServer::modulePath() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return modulePath_;
}

void QMCServer::setModulePath(const std::string &modulePath) { setCfgPath(cfgPath(), modulePath); }

void QMCServer::setCfgPath(const std::string &cfgPath, const std::string &modulePath)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cfgPath_ = cfgPath;
        modulePath_ = modulePath;
    }
    if (_isSafe(cfgPath) && _isSafe(modulePath))
        loadConfiguration();
}

void QMCServer::loadConfiguration()
{
    const std::string cfg = cfgPath();
    const std::string module = modulePath();

    // A path names the file; any other text is taken as the JSON itself.
    std::optional<std::string> text;
    if (isRegularFile(cfg)) {
        FileRead read = readConfigFile(cfg);
        if (!read.text)
            QMCLogError("cfg 文件读取失败！path: {} error: {}", cfg, read.error);
        text = std::move(read.text);
    } else {
        text = cfg;
    }

    // Only an object is a configuration; anything else counts as unparsed.
    std::shared_ptr<const nlohmann::ordered_json> parsed;
    if (text) {
        nlohmann::ordered_json json;
        if (platform::json::parseBounded(*text, json) && json.is_object())
            parsed = std::make_shared<const nlohmann::ordered_json>(std::move(json));
    }
    QMCCommon &common = QMCCommon::shared();
    common.setCfgDic(parsed);
    common.setModulePath(module);

    const std::string serialised = parsed ? describeText(*parsed) : std::string();
    common.library()->loadProductCfgFile(parsed ? serialised.c_str() : nullptr, module.c_str());

    QMCLogInfo("'.cfg' 设置成功！");
    QMCLogInfo("'模块' 设置成功！");
}

std::shared_ptr<QMCServerDelegate> QMCServer::delegate() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return delegate_.lock();
}

void QMCServer::setDelegate(std::shared_ptr<QMCServerDelegate> delegate)
{
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = delegate;
}

void QMCServer::registerNetSearchService() { startNetSearch(false); }

void QMCServer::registerNetSearchServiceOnlyBonjour() { startNetSearch(true); }

void QMCServer::startNetSearch(bool onlyBonjour)
{
    removeNetSearchService();
    QMCCommon &common = QMCCommon::shared();
    common.isOnlyBonjour = onlyBonjour;
    common.isFirstSLP = true;
    QMCLogInfo("【QMC_Net】注册网络搜索服务");
    if (auto service = common.netSearchService())
        service->start(onlyBonjour);
    else
        QMCLogWarn("【QMC_NET】网络搜索服务不可用");
}

void QMCServer::removeNetSearchService()
{
    QMCLogInfo("【QMC_Net】移除网络搜索服务！开始！");
    QMCCommon &common = QMCCommon::shared();
    common.isFirstSLP = true;
    common.isOnlyBonjour = false;
    common.setLocalIPs({});
    if (auto timer = common.slpTimer())
        timer->cancel();
    common.setSlpTimer(nullptr);
    // Browsers and pending resolutions belong to the search itself.
    if (auto service = common.netSearchService())
        service->stop();
    // browserDic stays: the next search finds its services again under it.
    common.slpUUIDs.clear();
    common.slpDic.clear();
    common.bonjourDic.clear();
    common.deviceList.clear();
    QMCLogInfo("【QMC_Net】移除网络搜索服务! 成功！！！");
}

std::map<std::string, std::vector<std::string>> QMCServer::builtInVIDPIDs()
{
    return {{"0x2e2b", {}}, {"0x2e07", {}}, {"0xfe30", {}}, {"0x1f01", {}}};
}

void QMCServer::registerUSBSearchServiceFromCfg()
{
    if (cfgPath().empty())
        QMCLogWarn("【QMC_USB】.cfg 文件路径为空！将使用默认设置，如有疑问请联系开发者。");

    // usb_printer.vid_pids: vendor text -> array of product texts. Entries of
    // another shape are skipped rather than widened to "any product".
    VIDPIDFilter filter;
    if (auto cfg = QMCCommon::shared().cfgDic()) {
        auto usb = cfg->find("usb_printer");
        if (usb != cfg->end() && usb->is_object()) {
            auto vidPids = usb->find("vid_pids");
            if (vidPids != usb->end() && vidPids->is_object()) {
                for (const auto &[vid, pids] : vidPids->items()) {
                    if (!pids.is_array())
                        continue;
                    std::vector<std::string> products;
                    for (const auto &pid : pids)
                        if (pid.is_string())
                            products.push_back(pid.get<std::string>());
                    filter[vid] = std::move(products);
                }
            }
        }
    }
    registerUSBSearchServiceWithVID_PIDs(filter.empty() ? builtInVIDPIDs() : filter);
}

void QMCServer::registerUSBSearchServiceWithVIDs(const std::vector<std::string> &vids)
{
    VIDPIDFilter filter;
    for (const auto &vid : vids)
        filter[vid] = {};
    registerUSBSearchServiceWithVID_PIDs(filter.empty() ? builtInVIDPIDs() : filter);
}

void QMCServer::registerUSBSearchServiceWithVID_PIDs(const std::map<std::string, std::vector<std::string>> &vidPids)
{
    QMCCommon &common = QMCCommon::shared();
    common.setVID_PIDs(vidPids);
    if (auto service = common.usbSearchService())
        service->start(vidPids);
    else
        QMCLogWarn("【QMC_USB】USB 搜索服务不可用");
}

void QMCServer::removeUSBSearchService()
{
    if (auto service = QMCCommon::shared().usbSearchService())
        service->stop();
    QMCCommon::shared().usbList.clear();
}

void QMCServer::deliverNetPrinterList(std::vector<std::shared_ptr<QMCNetPrinter>> list)
{
    // The delegate is loaded anew for every list; it may be gone by now.
    delegateQueue().async([this, list = std::move(list)]() mutable {
        auto target = delegate();
        if (target && target->refreshNetPrinterList)
            target->refreshNetPrinterList(std::move(list));
    });
}

void QMCServer::deliverUSBPrinterList(std::vector<std::shared_ptr<QMCUSBPrinter>> list)
{
    delegateQueue().async([this, list = std::move(list)]() mutable {
        auto target = delegate();
        if (target && target->refreshUSBPrinterList)
            target->refreshUSBPrinterList(std::move(list));
    });
}

} // namespace qmc
