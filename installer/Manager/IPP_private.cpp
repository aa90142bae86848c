#include "installer/Manager/IPP_private.h"

#include "installer/Manager/QMLog.h"

namespace installer {

std::optional<QueueList> IPP_private::getPrinters(const std::vector<std::string> &attributes, bool *notFound)
{
    if (notFound)
        *notFound = false;
    auto queues = platform::cups::getPrinters(attributes);
    if (!queues) {
        qmLog().error("CUPS-Get-Printers failed: {} ({:#06x})", queues.error.message, queues.error.status);
        return std::nullopt;
    }
    if (queues->empty()) {
        if (notFound)
            *notFound = true;
        return std::nullopt;
    }
    return *queues.value;
}

std::optional<QueueList> IPP_private::getSystemPrinterList(std::string *error)
{
    auto queues = platform::cups::queueList();
    if (!queues) {
        qmLog().error("CUPS-Get-Printers failed: {} ({:#06x})", queues.error.message, queues.error.status);
        if (error)
            *error = queues.error.message;
        return std::nullopt;
    }
    return *queues.value;
}

} // namespace installer
