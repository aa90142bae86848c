// One status message as the status window shows it.
#pragma once

#include <cstdint>
#include <string>

namespace lookout {

struct QMMessageModel
{
    std::string printerName;
    std::string printerIconPath; // ".png" is added by the window when it has no extension
    std::string buyButtonTitle; // a localisation key
    std::string buyURL; // empty: the shop address of the settings
    std::int64_t cyan = 0, magenta = 0, yellow = 0, black = 0; // percent; -1 = no such toner
    std::string errorTitle;
    std::string errorHelpMessage;
    std::string errorAnimatesPath; // ".gif" is added by the window when it has no extension

    // One line for the log.
    std::string description() const;
    bool operator==(const QMMessageModel &) const = default;
};

} // namespace lookout
