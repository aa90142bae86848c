#include "installer/Manager/IPP_private.h"

#include <cups/cups.h>

#include <memory>

#include "installer/Manager/QMLog.h"

namespace installer {

namespace {

struct IppDeleter
{
    void operator()(ipp_t *ipp) const { ippDelete(ipp); }
};
using IppPtr = std::unique_ptr<ipp_t, IppDeleter>;

// The value tag each attribute must have to count.
bool hasExpectedTag(const std::string &name, ipp_tag_t tag)
{
    if (name == "printer-name")
        return tag == IPP_TAG_NAME || tag == IPP_TAG_NAMELANG;
    if (name == "printer-state")
        return tag == IPP_TAG_ENUM;
    if (name == "device-uri")
        return tag == IPP_TAG_URI;
    return tag == IPP_TAG_TEXT || tag == IPP_TAG_TEXTLANG;
}

} // namespace

std::optional<QueueList> IPP_private::getPrinters(const std::vector<std::string> &attributes, bool *notFound)
{
    if (notFound)
        *notFound = false;
    ipp_t *request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    std::vector<const char *> names;
    for (const auto &a : attributes)
        names.push_back(a.c_str());
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", static_cast<int>(names.size()),
        nullptr, names.data());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    IppPtr response(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"));

    const ipp_status_t last = cupsLastError();
    if (last == IPP_STATUS_ERROR_NOT_FOUND) {
        if (notFound)
            *notFound = true;
        return std::nullopt;
    }
    if (last > IPP_STATUS_OK_EVENTS_COMPLETE) {
        qmLog().error("CUPS-Get-Printers failed: {} ({:#06x})", cupsLastErrorString(), static_cast<int>(last));
        return std::nullopt;
    }
    QueueList queues;
    if (!response)
        return queues;
    if (ippGetStatusCode(response.get()) > IPP_STATUS_OK_EVENTS_COMPLETE) {
        qmLog().error("CUPS-Get-Printers answered {:#06x}", static_cast<int>(ippGetStatusCode(response.get())));
        return std::nullopt;
    }
    // Printer groups in the response's order; a group ends at a separator.
    QueueRecord current;
    bool inGroup = false;
    for (ipp_attribute_t *a = ippFirstAttribute(response.get()); a; a = ippNextAttribute(response.get())) {
        if (ippGetGroupTag(a) != IPP_TAG_PRINTER || !ippGetName(a)) {
            if (inGroup)
                queues.push_back(std::move(current));
            current.clear();
            inGroup = false;
            continue;
        }
        inGroup = true;
        const std::string name = ippGetName(a);
        if (!hasExpectedTag(name, ippGetValueTag(a)))
            continue;
        if (ippGetValueTag(a) == IPP_TAG_ENUM)
            current[name] = std::to_string(ippGetInteger(a, 0));
        else if (const char *text = ippGetString(a, 0, nullptr))
            current[name] = text;
    }
    if (inGroup)
        queues.push_back(std::move(current));
    return queues;
}

std::optional<QueueList> IPP_private::getSystemPrinterList()
{
    static const std::vector<std::string> kAttributes {"device-uri", "printer-make-and-model", "printer-info", "printer-name"};
    auto queues = getPrinters(kAttributes);
    if (!queues)
        return std::nullopt;
    for (auto &queue : *queues)
        for (const auto &name : kAttributes)
            queue.try_emplace(name, "");
    return queues;
}

} // namespace installer
