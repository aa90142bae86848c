#include "uninstaller/Manager/QMUninstallManager.h"

#include <algorithm>
#include <cctype>

#include <sstream>

#include "appkit/QMExceptionHandler.h"
#include "appkit/QMLockProbe.h"
#include "appkit/QMUtility.h"
#include "platform/paths/paths.h"
#include "platform/system/process.h"
#include "uninstaller/Removal/SuiteQueues.h"
#include "uninstaller/Removal/SuiteRemoval.h"

namespace uninstaller {

namespace removal = uninstaller::removal;

namespace {

constexpr const char *kInstalledConfig = "/Library/Printers/Kelmar/Agents/ProductModules/product.cfg";
constexpr const char *kLpadmin = "/usr/sbin/lpadmin";

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string textOf(const qm::Json &entry, const char *key)
{
    auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool endsWith(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

QMUninstallManager &QMUninstallManager::shared()
{
    static QMUninstallManager instance;
    return instance;
}

QMUninstallManager::QMUninstallManager()
    : configPath_(platform::resolve(kInstalledConfig))
    , privilege_(platform::privilege::systemPrivilege())
{
}

std::string QMUninstallManager::seriesName() const
{
    std::lock_guard lock(mutex_);
    const auto dot = bundleIdentifier_.rfind('.');
    return dot == std::string::npos ? bundleIdentifier_ : bundleIdentifier_.substr(dot + 1);
}

void QMUninstallManager::setBundleIdentifier(std::string identifier)
{
    std::lock_guard lock(mutex_);
    bundleIdentifier_ = std::move(identifier);
}

void QMUninstallManager::setConfigPath(std::string path)
{
    std::lock_guard lock(mutex_);
    configPath_ = std::move(path);
    dicCfg_.reset();
}

void QMUninstallManager::setResourcePath(std::string path)
{
    std::lock_guard lock(mutex_);
    resourcePath_ = std::move(path);
}

std::string QMUninstallManager::resourcePath() const
{
    std::lock_guard lock(mutex_);
    return resourcePath_;
}

std::string QMUninstallManager::uninstallScriptPath() const
{
    return resourcePath() + "/Projects/" + seriesName() + "/uninstall.sh";
}

void QMUninstallManager::setPrivilege(std::shared_ptr<platform::privilege::Privilege> privilege)
{
    std::lock_guard lock(mutex_);
    privilege_ = std::move(privilege);
}

qm::Json QMUninstallManager::dic_cfg()
{
    std::lock_guard lock(mutex_);
    if (!dicCfg_) {
        dicCfg_ = qm::Json::object();
        if (auto text = qm::QMProductConfig::readFile(configPath_)) {
            if (auto parsed = qm::QMProductConfig::parseJSON(*text, configPath_))
                dicCfg_ = *parsed;
        }
    }
    return *dicCfg_;
}

std::vector<qm::Json> QMUninstallManager::fetchSupportedDeviceSeries()
{
    const qm::Json cfg = dic_cfg();
    const std::string series = seriesName();
    std::vector<qm::Json> list;
    auto info = cfg.find("printer_info");
    if (info == cfg.end() || !info->is_array())
        return list;
    for (const auto &entry : *info) {
        if (entry.is_object() && textOf(entry, "series_name") == series) {
            list.push_back(entry);
            qm::appLog()->info("CFG文件内支持的机型 --> series_name : {}", series);
        }
    }
    return list;
}

std::string QMUninstallManager::deleteString(
    const std::string &text, const std::vector<std::string> &prefixes, const std::vector<std::string> &suffixes)
{
    std::string out = text;
    for (const auto &p : prefixes) {
        const auto at = lower(out).find(lower(p));
        if (at != std::string::npos) {
            out.erase(0, at + p.size());
            break;
        }
    }
    for (const auto &s : suffixes) {
        const auto at = lower(out).find(lower(s));
        if (at != std::string::npos) {
            out.erase(at);
            break;
        }
    }
    return out;
}

bool QMUninstallManager::isVaildPrinter(const std::string &makeAndModel)
{
    if (!qm::isSafe(makeAndModel))
        return false;
    for (const auto &entry : fetchSupportedDeviceSeries()) {
        const std::string cut = deleteString(makeAndModel, {"Kelmar "}, {" series"});
        const std::string device = textOf(entry, "device_name");
        if (qm::isSafe(cut) && qm::isSafe(device) && device == cut)
            return true;
        qm::appLog()->info("deiceName:{} != sourceDeviceName:{}", device, cut);
    }
    return false;
}

platform::cups::Result<std::vector<QMPrinter>> QMUninstallManager::configUninstallPrinters()
{
    using R = platform::cups::Result<std::vector<QMPrinter>>;
    auto queues = platform::cups::queueList();
    if (!queues) {
        qm::appLog()->error("CUPS queue list failed: {}", queues.error.message);
        return R::failure(queues.error);
    }
    std::vector<QMPrinter> list;
    auto log = qm::appLog();
    for (const auto &q : *queues) {
        const std::string model = q.at("printer-make-and-model");
        if (endsWith(model, "AirPrint"))
            continue;
        QMPrinter row {q.at("printer-info"), model, q.at("printer-name")};
        bool valid = isVaildPrinter(model);
        if (valid) {
            // The same model may also have a driverless queue (IPP
            // Everywhere, cups-filters): only the suite's driver is ours.
            auto ppd = platform::cups::queuePpd(row.ppdName);
            if (!ppd) {
                log->error("PPD of {} unknown: {}", row.ppdName, ppd.error.message);
                return R::failure(ppd.error);
            }
            valid = removal::usesSuiteDriver(*ppd);
            if (!valid)
                log->info("{} does not use the suite's driver", row.ppdName);
        }
        log->info(valid ? "**----------------- 发现的打印机 ---------------------**"
                        : "**----------------- 被过滤掉的 -----------------------**");
        log->info("printerType:{}", row.printerType);
        log->info("hostName:{}", row.hostName);
        log->info("ppdName:{}", row.ppdName);
        log->info("**--------------------------------------------------**");
        if (valid)
            list.push_back(std::move(row));
    }
    return {std::move(list), {}};
}

bool QMUninstallManager::isScaning()
{
    const qm::Json cfg = dic_cfg();
    auto info = cfg.find("printer_info");
    if (info == cfg.end() || !info->is_array())
        return false;
    for (const auto &entry : *info) {
        if (!entry.is_object())
            continue;
        const std::string path = textOf(entry, "scaner_locker");
        if (!qm::isSafe(path))
            continue;
        // The configuration names fixed paths; they live under the suite's root.
        std::string lockPath;
        try {
            lockPath = platform::resolve(path);
        } catch (const platform::PathError &) {
            continue;
        }
        if (qm::isLockHeld(lockPath)) {
            qm::appLog()->info("scanner lock held: {}", path);
            return true;
        }
    }
    return false;
}

platform::cups::Result<bool> QMUninstallManager::isPrinterWorking(const std::string &queue)
{
    auto log = qm::appLog();
    log->info("name={}", queue);
    auto count = platform::cups::activeJobCount(queue);
    if (!count) {
        log->error("jobs of {} unknown: {}", queue, count.error.message);
        return platform::cups::Result<bool>::failure(count.error);
    }
    if (*count > 0)
        log->info("Printer:{} is Working!", queue);
    log->info("JobsCount👉🏻{}", *count);
    return {*count > 0, {}};
}

BusyResult QMUninstallManager::availableUninstallOne(const QMPrinter &printer)
{
    auto working = isPrinterWorking(printer.ppdName);
    if (!working)
        return {Busy::unknown, printer.ppdName, working.error.message};
    if (*working)
        return {Busy::printing, printer.ppdName, {}};
    if (isScaning())
        return {Busy::scanning, {}, {}};
    return {};
}

BusyResult QMUninstallManager::availableUninstallAll(const std::vector<QMPrinter> &list)
{
    BusyResult result;
    for (const auto &p : list) {
        auto working = isPrinterWorking(p.ppdName);
        if (!working) {
            result = {Busy::unknown, p.ppdName, working.error.message};
            break;
        }
        if (*working) {
            result = {Busy::printing, p.ppdName, {}};
            break;
        }
    }
    if (result.busy == Busy::none && isScaning())
        result.busy = Busy::scanning;
    qm::appLog()->info(result.busy == Busy::none ? "✅" : "❌");
    return result;
}

bool QMUninstallManager::qm_deletePrinter(const std::string &queue, std::string *error)
{
    qm::appLog()->info("cmd👉🏻{} -x {}", kLpadmin, queue);
    platform::system::RunOptions options;
    options.limit = std::chrono::seconds(60);
    options.maxOutput = 1u << 16;
    options.newSession = true;
    auto run = platform::system::runProgram({kLpadmin, "-x", queue}, options);
    if (run.succeeded())
        return true;
    const std::string why = run.err.empty() ? platform::system::describe(run) : run.err;
    qm::appLog()->error("lpadmin -x {} failed: {}", queue, why);
    if (error)
        *error = why;
    return false;
}

RemovalResult QMUninstallManager::removeAll(const std::vector<QMPrinter> &list)
{
    auto log = qm::appLog();
    RemovalResult result;
    std::shared_ptr<platform::privilege::Privilege> privilege;
    {
        std::lock_guard lock(mutex_);
        privilege = privilege_;
    }
    // Run as root: only a script nobody else could have changed.
    const std::string script = uninstallScriptPath();
    std::string reason;
    if (!platform::privilege::trustedForAdministrator(script, reason)) {
        log->error("uninstall script refused: {}", reason);
        result.outcome = RemovalResult::Outcome::scriptFailed;
        result.message = reason;
        return result;
    }
    // One administrator prompt for everything: the queues ride along as
    // arguments, one word each.
    std::vector<std::string> argv {"/bin/sh", script, resourcePath()};
    for (const auto &p : list)
        argv.push_back(p.ppdName);
    auto run = privilege->runAsAdministrator(argv);
    log->info("uninstall script: {}", run.ok ? "完成" : run.message);
    std::istringstream lines(run.output);
    const std::string warningMark = removal::kWarningMark;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(warningMark, 0) == 0) {
            log->warn("uninstall: {}", line);
            result.warnings.push_back(line.substr(warningMark.size()));
            continue;
        }
        log->info("uninstall: {}", line);
        if (line.rfind(removal::kQueueLeftMark, 0) != 0)
            continue;
        const std::string rest = line.substr(std::string(removal::kQueueLeftMark).size());
        const auto tab = rest.find('\t');
        const std::string queue = rest.substr(0, tab);
        const std::string why = tab == std::string::npos ? std::string() : rest.substr(tab + 1);
        result.queuesLeft.push_back(queue);
        auto shown = std::find_if(list.begin(), list.end(), [&](const QMPrinter &p) { return p.ppdName == queue; });
        if (!result.message.empty())
            result.message += "\n";
        result.message += (shown != list.end() ? shown->printerType : queue) + ": " + why;
    }
    if (run.ok)
        return result;
    if (run.errorNumber == platform::privilege::kUserCancelled) {
        log->info("User Cancelled!");
        result.outcome = RemovalResult::Outcome::cancelled;
    } else if (run.errorNumber == removal::kQueuesLeft && !result.queuesLeft.empty()) {
        result.outcome = RemovalResult::Outcome::queuesLeft;
    } else if (run.errorNumber == removal::kPackagesBusy) {
        result.outcome = RemovalResult::Outcome::packagesBusy;
        result.message = run.message;
    } else {
        result.outcome = RemovalResult::Outcome::scriptFailed;
        result.queuesLeft.clear();
        result.message = run.message.empty() ? "error " + std::to_string(run.errorNumber) : run.message;
    }
    return result;
}

} // namespace uninstaller
