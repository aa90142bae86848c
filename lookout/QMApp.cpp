#include "lookout/QMApp.h"

#include "appkit/AtomicFile.h"

#include <spdlog/spdlog.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace lookout {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> readSmallFile(const fs::path &path) { return qm::readWholeFile(path, 4u << 20); }

} // namespace

IdList splitLines(const std::string &text)
{
    IdList lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        // Empty lines name no status id; a carriage return stays part of its line.
        if (end > start)
            lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::optional<IdList> ignoreListForLevel(const std::string &seriesFolder, uint8_t level)
{
    std::error_code ec;
    if (!fs::is_directory(seriesFolder, ec))
        return std::nullopt;
    const fs::path other = fs::path(seriesFolder) / "Other";
    IdList list;
    if (level == 255)
        return list;
    if (level == 0) {
        auto text = readSmallFile(other / "ignore_status_level_0.cfg");
        if (!fs::exists(other / "ignore_status_level_0.cfg", ec))
            text = readSmallFile(other / "ignore_status.cfg");
        return text ? splitLines(*text) : list;
    }
    for (unsigned bit = 0; bit < 7; ++bit) {
        if (!(level & (1u << bit)))
            continue;
        auto text = readSmallFile(other / ("ignore_status_level_" + std::to_string(bit + 1) + ".cfg"));
        if (text && !text->empty())
            for (auto &line : splitLines(*text))
                list.push_back(std::move(line));
    }
    return list;
}

QMApp::QMApp(std::string modelDir, std::string seriesToken, std::string cfgPath)
    : modelDir_(std::move(modelDir))
    , seriesToken_(std::move(seriesToken))
    , cfgPath_(cfgPath.empty() ? modelDir_ + "/product.cfg" : std::move(cfgPath))
{
}

std::shared_ptr<const IdList> QMApp::ignoreStatus() const
{
    std::lock_guard lock(mutex_);
    return ignore_;
}

void QMApp::setIgnoreStatus(IdList list)
{
    auto next = std::make_shared<const IdList>(std::move(list));
    std::lock_guard lock(mutex_);
    ignore_ = std::move(next);
}

std::shared_ptr<const Json> QMApp::specialStatus() const
{
    std::lock_guard lock(mutex_);
    return special_;
}

void QMApp::setSpecialStatus(Json rules)
{
    auto next = std::make_shared<const Json>(std::move(rules));
    std::lock_guard lock(mutex_);
    special_ = std::move(next);
}

void QMApp::updateIgnore_statusArray()
{
    std::lock_guard turn(rebuild_);
    const std::string folder = seriesNamePath();
    auto list = ignoreListForLevel(folder, pureMode());
    if (!list) {
        spdlog::warn("状态监视器资源文件路径错误：{}", folder);
        return;
    }
    for (const auto &id : *list)
        spdlog::info("状态监视器忽略：{}", id);
    setIgnoreStatus(std::move(*list));
}

} // namespace lookout
