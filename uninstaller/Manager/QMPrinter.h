// One print queue of the uninstaller's list.
#pragma once

#include <string>

namespace uninstaller {

struct QMPrinter
{
    std::string printerType; // "printer-info": the description the list shows
    std::string hostName; // "printer-make-and-model"
    std::string ppdName; // "printer-name": the queue name every command uses
    bool operator==(const QMPrinter &) const = default;
};

} // namespace uninstaller
