// The CUPS queue list over IPP (CUPS-Get-Printers, platform/cups), from the
// CUPS server of the environment (CUPS_SERVER, client.conf, the local socket).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "installer/Manager/QMCommonUtils.h"

namespace installer {

class IPP_private
{
public:
    // One record per queue with "device-uri", "printer-make-and-model",
    // "printer-info" and "printer-name" (empty text when not reported); an
    // empty list when CUPS has no queue; nullopt when CUPS cannot be asked
    // (`error`, when given, then says why).
    static std::optional<QueueList> getSystemPrinterList(std::string *error = nullptr);

    // One CUPS-Get-Printers request for these attributes. Each record holds
    // the attributes its queue reported with the expected value tag
    // ("printer-state" as decimal text). nullopt on failure; *notFound is set
    // when CUPS answered that no queue exists.
    static std::optional<QueueList> getPrinters(const std::vector<std::string> &attributes, bool *notFound = nullptr);
};

} // namespace installer
