// What the application delegate does besides the window: the start of the
// watch, the settings message and the test tool's message.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lookout/QMServer.h"
#include "platform/settings/settings.h"

namespace lookout {

// The monitor's user defaults: a small JSON file of the user's own
// ("$XDG_CONFIG_HOME/kelmar/lookout/defaults.json" in the program).
class UserDefaults
{
public:
    explicit UserDefaults(std::string path);
    std::optional<uint8_t> pureMode() const;
    // Writes the value out at once; false when the file cannot be written.
    bool setPureMode(uint8_t level);
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// A settings message's object: {"SeriesName": text, "PureMode": number}.
// Its text is tiny; longer objects are refused where they arrive.
inline constexpr std::size_t kMaxSettingsMessage = 64 * 1024;
struct SettingsMessage
{
    std::string seriesName; // "" when absent or not a text
    std::optional<uint8_t> pureMode; // a number, as an unsigned 8-bit value
};
// nullopt when the text is not a JSON object.
std::optional<SettingsMessage> readSettingsMessage(std::string_view object);

class LookoutMonitor
{
public:
    // makeContext: a printer's context for the pseudo-printer of test messages.
    LookoutMonitor(std::shared_ptr<QMApp> app, std::shared_ptr<UserDefaults> defaults,
        std::function<PrinterContext()> makeContext, platform::Secret testKey, platform::Secret testIV);

    // At launch: the stored level and the ignore list.
    void applicationDidFinishLaunching();
    // "com.lookout.Setting" with its object (nullopt: none).
    void lookoutNotification(const std::optional<std::string> &object);
    // "com.kelmar.monitor" with its object (Base64 of the cipher text).
    void showStatus(const std::string &object);
    // A test message's plain JSON: the status of a pseudo-printer.
    void showPlainStatus(const std::string &plain);

    std::shared_ptr<QMPrinter> tmpPrinter() const;

private:
    std::shared_ptr<QMApp> app_;
    std::shared_ptr<UserDefaults> defaults_;
    std::function<PrinterContext()> makeContext_;
    platform::Secret testKey_, testIV_;
    mutable std::mutex mutex_;
    std::shared_ptr<QMPrinter> tmpPrinter_;
};

// The record of the pseudo-printer of a test message for a model.
QueueRecord testPrinterRecord(const std::string &deviceName);

} // namespace lookout
