// Whether the CUPS scheduler answers: queues are only added once it does
// (it may still be reloading after the install script had it reload).
#include <cups/cups.h>

#include <algorithm>
#include <thread>

#include "installer/Manager/QMLog.h"
#include "installer/Manager/QMScript.h"
#include "platform/dispatch/dispatch.h"

namespace installer {

namespace {

// One IPP request to the scheduler; any IPP answer counts (no default
// printer is an answer too).
bool cupsAnswersNow(int connectMs)
{
    http_t *http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, connectMs, nullptr);
    if (!http)
        return false;
    ipp_t *response = cupsDoRequest(http, ippNewRequest(IPP_OP_CUPS_GET_DEFAULT), "/");
    const bool answered = response != nullptr || cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND;
    ippDelete(response);
    httpClose(http);
    return answered;
}

} // namespace

bool QMScript::cupsAnswers(std::chrono::milliseconds limit)
{
    const platform::dispatch::Budget budget(limit);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(budget.remaining()).count();
        if (cupsAnswersNow(static_cast<int>(std::clamp<int64_t>(left, 1, 2000))))
            return true;
        if (budget.expired())
            break;
        // The scheduler is starting: ask again shortly.
        std::this_thread::sleep_for(
            std::min(budget.remaining(), platform::dispatch::Duration(std::chrono::milliseconds(100))));
    }
    qmLog().error("CUPS does not answer at {} after {} ms", cupsServer(), limit.count());
    return false;
}

} // namespace installer
