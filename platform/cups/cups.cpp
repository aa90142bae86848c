#include "platform/cups/cups.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace platform::cups {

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
    if (name == "printer-state" || name == "job-state")
        return tag == IPP_TAG_ENUM;
    if (name == "device-uri")
        return tag == IPP_TAG_URI;
    return tag == IPP_TAG_TEXT || tag == IPP_TAG_TEXTLANG;
}

// Sends the request to the default server (it is consumed) and returns the
// response, or the error of the request or of the response's status.
IppPtr send(ipp_t *request, const char *resource, Error &error)
{
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    IppPtr response(cupsDoRequest(CUPS_HTTP_DEFAULT, request, resource));
    ipp_status_t status = cupsLastError();
    if (response && status <= IPP_STATUS_OK_EVENTS_COMPLETE)
        status = ippGetStatusCode(response.get());
    if (!response && status <= IPP_STATUS_OK_EVENTS_COMPLETE)
        status = IPP_STATUS_ERROR_INTERNAL;
    if (status > IPP_STATUS_OK_EVENTS_COMPLETE) {
        const char *text = cupsLastErrorString();
        error = Error {static_cast<int>(status), text && *text ? text : ippErrorString(status)};
        return nullptr;
    }
    return response;
}

} // namespace

std::string queueUri(const std::string &queue)
{
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(
        HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", 0, "/printers/%s", queue.c_str());
    return uri;
}

Result<QueueList> getPrinters(const std::vector<std::string> &attributes)
{
    ipp_t *request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    std::vector<const char *> names;
    for (const auto &a : attributes)
        names.push_back(a.c_str());
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", static_cast<int>(names.size()),
        nullptr, names.data());
    Error error;
    IppPtr response = send(request, "/", error);
    if (!response) {
        // CUPS answers not-found when it has no queue at all.
        if (error.notFound())
            return {QueueList {}, {}};
        return Result<QueueList>::failure(std::move(error));
    }
    // Printer groups in the response's order; a group ends at a separator.
    QueueList queues;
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
    return {std::move(queues), {}};
}

Result<QueueList> queueList()
{
    static const std::vector<std::string> kAttributes {
        "device-uri", "printer-make-and-model", "printer-info", "printer-name"};
    auto queues = getPrinters(kAttributes);
    if (queues)
        for (auto &queue : *queues.value)
            for (const auto &name : kAttributes)
                queue.try_emplace(name, "");
    return queues;
}

Result<PrinterState> printerState(const std::string &queue)
{
    ipp_t *request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, queueUri(queue).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-state");
    Error error;
    IppPtr response = send(request, "/", error);
    if (!response)
        return Result<PrinterState>::failure(std::move(error));
    ipp_attribute_t *state = ippFindAttribute(response.get(), "printer-state", IPP_TAG_ENUM);
    const int value = state ? ippGetInteger(state, 0) : 0;
    if (value < IPP_PSTATE_IDLE || value > IPP_PSTATE_STOPPED)
        return Result<PrinterState>::failure({IPP_STATUS_ERROR_INTERNAL, "no valid printer-state for " + queue});
    return {static_cast<PrinterState>(value), {}};
}

Result<int> activeJobCount(const std::string &queue)
{
    // Get-Jobs of every user's jobs that have not ended. Get-Jobs of an
    // unknown queue answers not-found.
    ipp_t *request = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, queueUri(queue).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
    ippAddBoolean(request, IPP_TAG_OPERATION, "my-jobs", 0);
    static const char *const kAttributes[] = {"job-id", "job-state"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, kAttributes);
    Error error;
    IppPtr response = send(request, "/", error);
    if (!response)
        return Result<int>::failure(std::move(error));
    int count = 0;
    for (ipp_attribute_t *a = ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM); a;
         a = ippFindNextAttribute(response.get(), "job-state", IPP_TAG_ENUM)) {
        const int state = ippGetInteger(a, 0);
        if (state >= IPP_JSTATE_PENDING && state <= IPP_JSTATE_STOPPED)
            ++count;
    }
    return {count, {}};
}

Result<std::string> queuePpd(const std::string &queue)
{
    constexpr off_t kLargestPpd = 16 << 20;
    // libcups percent-encodes the resource path itself when it sends it.
    const std::string resource = "/printers/" + queue + ".ppd";
    // Received into memory that cannot grow much past the bound: the writes
    // (of at most 8 KiB each) stop in the slack above it, so a larger answer
    // shows by its length without filling the memory.
    const int fd = ::memfd_create("queue-ppd", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return Result<std::string>::failure({IPP_STATUS_ERROR_INTERNAL, "memfd_create failed"});
    if (::ftruncate(fd, kLargestPpd + 65536) != 0 || ::fcntl(fd, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK) != 0) {
        ::close(fd);
        return Result<std::string>::failure({IPP_STATUS_ERROR_INTERNAL, "memfd sealing failed"});
    }
    const http_status_t status = cupsGetFd(CUPS_HTTP_DEFAULT, resource.c_str(), fd);
    const off_t size = ::lseek(fd, 0, SEEK_CUR);
    std::string text;
    std::optional<Error> error;
    if (size > kLargestPpd) {
        error = Error {IPP_STATUS_ERROR_INTERNAL, "PPD of " + queue + " larger than 16 MiB"};
    } else if (status == HTTP_STATUS_NOT_FOUND) {
        // No PPD: an IPP Everywhere or raw queue (or the queue is gone).
    } else if (status != HTTP_STATUS_OK) {
        const ipp_status_t last = cupsLastError();
        const char *why = cupsLastErrorString();
        error = Error {last > IPP_STATUS_OK_EVENTS_COMPLETE ? static_cast<int>(last) : IPP_STATUS_ERROR_INTERNAL,
            std::string("PPD of ") + queue + ": " + (why && *why ? why : httpStatus(status))};
    } else {
        text.resize(static_cast<std::size_t>(size));
        if (::pread(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
            error = Error {IPP_STATUS_ERROR_INTERNAL, "PPD of " + queue + " could not be read"};
    }
    ::close(fd);
    if (error)
        return Result<std::string>::failure(std::move(*error));
    return {std::move(text), {}};
}

std::string statusText(int status) { return ippErrorString(static_cast<ipp_status_t>(status)); }

} // namespace platform::cups
