// The status monitor's application-wide state: its folders, the status-ignore
// level, the ignore list and the list of status combinations. The two lists
// are replaced whole while printer replies read them on other threads; a
// reader holds the list it got for as long as it needs it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lookout {

using Json = nlohmann::json;
using IdList = std::vector<std::string>;

class QMApp
{
public:
    // modelDir: the module folder (model modules, series folders);
    // seriesToken: the series this monitor serves; cfgPath: product.cfg
    // (empty: the one in the module folder).
    QMApp(std::string modelDir, std::string seriesToken, std::string cfgPath = {});

    const std::string &modelDir() const { return modelDir_; }
    const std::string &seriesToken() const { return seriesToken_; }
    const std::string &cfgPath() const { return cfgPath_; }
    std::string appLanguage() const { return "zh-Hans"; }
    std::string seriesNamePath() const { return modelDir_ + "/" + seriesToken_; }

    uint8_t pureMode() const { return pureMode_; }
    void setPureMode(uint8_t level) { pureMode_ = level; }

    std::shared_ptr<const IdList> ignoreStatus() const;
    void setIgnoreStatus(IdList list);
    // The combinations' JSON (an array of rule objects), or null.
    std::shared_ptr<const Json> specialStatus() const;
    void setSpecialStatus(Json rules);

    // Rebuilds the ignore list for the current level from the series folder;
    // a missing series folder keeps the list as it is. Settings messages and
    // printer loads rebuild from different threads: rebuilds run one at a
    // time and each reads the level when its turn comes, so the last one
    // always builds the latest level and a slow rebuild for an older level
    // never replaces the list of a newer one.
    void updateIgnore_statusArray();

private:
    std::string modelDir_, seriesToken_, cfgPath_;
    std::atomic<uint8_t> pureMode_ {0};
    std::mutex rebuild_; // one rebuild at a time
    mutable std::mutex mutex_; // the two lists
    std::shared_ptr<const IdList> ignore_ = std::make_shared<IdList>();
    std::shared_ptr<const Json> special_ = std::make_shared<Json>();
};

// The ignore list of a level from {seriesFolder}/Other: 255 nothing; 0
// "ignore_status_level_0.cfg", else "ignore_status.cfg"; otherwise the files
// "ignore_status_level_N.cfg" of each set bit 1..64 (N = bit position + 1).
// nullopt when seriesFolder is not a folder.
std::optional<IdList> ignoreListForLevel(const std::string &seriesFolder, uint8_t level);

// The lines of a text split at "\n" (a final empty piece dropped, as the
// file's last line end makes none).
IdList splitLines(const std::string &text);

} // namespace lookout
