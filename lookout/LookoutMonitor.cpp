#include "lookout/LookoutMonitor.h"

#include <spdlog/spdlog.h>

#include <filesystem>

#include "appkit/AtomicFile.h"
#include "appkit/QMUtility.h"
#include "lookout/TestMessage.h"
#include "platform/json/bounded_json.h"

namespace lookout {

UserDefaults::UserDefaults(std::string path)
    : path_(std::move(path))
{
}

std::optional<uint8_t> UserDefaults::pureMode() const
{
    auto text = qm::readWholeFile(path_, 1u << 20);
    Json doc;
    if (!text || !platform::json::parseBounded(*text, doc) || !doc.is_object())
        return std::nullopt;
    auto it = doc.find("PureMode");
    if (it == doc.end() || !it->is_number())
        return std::nullopt;
    return static_cast<uint8_t>(integerValue(*it));
}

bool UserDefaults::setPureMode(uint8_t level)
{
    Json doc = Json::object();
    if (auto text = qm::readWholeFile(path_, 1u << 20)) {
        Json old;
        if (platform::json::parseBounded(*text, old) && old.is_object())
            doc = std::move(old);
    }
    doc["PureMode"] = level;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
    return qm::writeFileAtomically(path_, doc.dump(2) + "\n");
}

std::optional<SettingsMessage> readSettingsMessage(std::string_view object)
{
    Json settings;
    if (!platform::json::parseBounded(object, settings) || !settings.is_object())
        return std::nullopt;
    SettingsMessage message;
    if (auto series = settings.find("SeriesName"); series != settings.end() && series->is_string())
        message.seriesName = series->get<std::string>();
    if (auto mode = settings.find("PureMode"); mode != settings.end() && mode->is_number())
        message.pureMode = static_cast<uint8_t>(integerValue(*mode));
    return message;
}

QueueRecord testPrinterRecord(const std::string &deviceName)
{
    return {deviceName, deviceName + "（状态监视器测试工具）", "ipp://127.0.0.1", "状态监视器测试工具"};
}

LookoutMonitor::LookoutMonitor(std::shared_ptr<QMApp> app, std::shared_ptr<UserDefaults> defaults,
    std::function<PrinterContext()> makeContext, platform::Secret testKey, platform::Secret testIV)
    : app_(std::move(app))
    , defaults_(std::move(defaults))
    , makeContext_(std::move(makeContext))
    , testKey_(std::move(testKey))
    , testIV_(std::move(testIV))
{
}

void LookoutMonitor::applicationDidFinishLaunching()
{
    if (auto level = defaults_->pureMode())
        app_->setPureMode(*level);
    app_->updateIgnore_statusArray();
}

void LookoutMonitor::lookoutNotification(const std::optional<std::string> &object)
{
    spdlog::info("状态监视器通知 Name: {}", "com.lookout.Setting");
    if (!object) {
        spdlog::warn("状态监视器通知未携带参数？暂时不支持。");
        return;
    }
    const auto settings = readSettingsMessage(*object);
    if (!settings) {
        spdlog::warn("状态监视器通知，参数解析失败 : {}", "not a JSON object");
        return;
    }
    if (settings->seriesName.empty() || settings->seriesName != app_->seriesToken()) {
        spdlog::warn("状态监视器通知，系列名匹配失败（项目过滤） notification_seriesName : {}， app_seriesName : {}",
            settings->seriesName, app_->seriesToken());
        return;
    }
    if (settings->pureMode) {
        const uint8_t level = *settings->pureMode;
        app_->setPureMode(level);
        if (!defaults_->setPureMode(level))
            spdlog::error("PureMode not saved in {}", defaults_->path());
        app_->updateIgnore_statusArray();
    }
    // Only the monitor's own setting: the defaults file may hold other things.
    spdlog::warn("状态监视器设置（NSUserDefaults）: PureMode = {}", app_->pureMode());
}

void LookoutMonitor::showStatus(const std::string &object)
{
    spdlog::info("⚠️测试工具发来消息！⚠️");
    if (auto plain = decryptTestMessage(object, testKey_, testIV_))
        showPlainStatus(*plain);
}

void LookoutMonitor::showPlainStatus(const std::string &plain)
{
    Json status;
    if (!platform::json::parseBounded(plain, status) || !status.is_object())
        return;
    auto name = status.find("device_name");
    if (name == status.end() || !name->is_string() || !qm::isSafe(name->get<std::string>()))
        return;
    std::shared_ptr<QMPrinter> printer;
    {
        std::lock_guard lock(mutex_);
        tmpPrinter_.reset();
        printer = QMPrinter::initWithPrinterInfo(testPrinterRecord(name->get<std::string>()), makeContext_());
        tmpPrinter_ = printer;
    }
    if (printer)
        printer->handleJSONData(qmc::Bytes(plain.begin(), plain.end()), true);
}

std::shared_ptr<QMPrinter> LookoutMonitor::tmpPrinter() const
{
    std::lock_guard lock(mutex_);
    return tmpPrinter_;
}

} // namespace lookout
