// The CUPS server of the environment (CUPS_SERVER, client.conf, the local
// socket) asked over IPP through libcups: the queue list, a queue's state,
// the number of its active jobs and its PPD. Every call blocks on the server: callers on a
// UI thread run them on a worker. An error is always reported as an error,
// never as an empty list, an idle queue or no jobs.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::cups {

// One queue: attribute name to text.
using QueueRecord = std::map<std::string, std::string>;
using QueueList = std::vector<QueueRecord>;

struct Error
{
    // The IPP status of the failed request (ipp_status_t), e.g. 0x0406 when the
    // queue does not exist or 0x0503 when no server answered.
    int status = 0;
    std::string message;
    bool notFound() const { return status == 0x0406; }
};

// A value or the error that kept it.
template <class T> struct Result
{
    std::optional<T> value;
    Error error;

    explicit operator bool() const { return value.has_value(); }
    const T &operator*() const { return *value; }
    const T *operator->() const { return &*value; }
    static Result failure(Error e) { return Result {std::nullopt, std::move(e)}; }
};

// The printer URI of a queue on the default server:
// "ipp://localhost/printers/<queue>".
std::string queueUri(const std::string &queue);

// CUPS-Get-Printers for these attributes. Each record holds the attributes
// its queue reported with the expected value tag ("printer-name" a name,
// "printer-state" an enum given as decimal text, "device-uri" a URI, the
// rest texts). No queue at all is an empty list.
Result<QueueList> getPrinters(const std::vector<std::string> &attributes);

// "printer-name", "printer-info", "printer-make-and-model" and "device-uri" of
// every queue, each present (empty when the queue did not report it).
Result<QueueList> queueList();

// IPP printer-state of a queue.
enum class PrinterState {
    idle = 3,
    processing = 4,
    stopped = 5,
};
Result<PrinterState> printerState(const std::string &queue);

// Jobs of the queue, of all users, that have not ended: pending, held,
// processing (also processing-stopped). An unknown queue is an error.
Result<int> activeJobCount(const std::string &queue);

// The PPD of a queue as the server hands it out (HTTP GET of
// /printers/<queue>.ppd). A queue without a PPD (or no such queue) gives an
// empty text; a PPD over 16 MiB or a failed request is an error.
Result<std::string> queuePpd(const std::string &queue);

// The text of an IPP status, for logs ("client-error-not-found").
std::string statusText(int status);

} // namespace platform::cups
