// Adding printers' queues as an installation does: named against the queue
// list, then made in the one install run (the test's install.sh and
// privilege stand in for the installed ones). Each printer's outcome: made,
// or why not.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "installer/Manager/QMApp.h"

namespace installer::test {

inline std::vector<std::pair<bool, std::string>> addQueues(const QMPrinterList &printers)
{
    std::string listError;
    const auto plans = QMApp::shared().qm_planQueues(printers, listError);
    if (!plans)
        return std::vector<std::pair<bool, std::string>>(printers.size(), {false, listError});
    std::vector<queues::QueueRequest> requests;
    for (const auto &plan : *plans)
        if (plan.request)
            requests.push_back(*plan.request);
    std::vector<queues::QueueResult> results;
    std::string failure;
    QMApp::shared().qm_runInstallScript(
        requests, [&](bool ok, const ScriptError &error, const std::vector<queues::QueueResult> &made) {
            results = made;
            if (!ok)
                failure = error.message;
        });
    std::vector<std::pair<bool, std::string>> outcomes;
    auto result = results.begin();
    for (const auto &plan : *plans) {
        if (!plan.request) {
            outcomes.push_back({false, plan.error});
        } else {
            outcomes.push_back({result->made && failure.empty(), failure.empty() ? result->error : failure});
            ++result;
        }
    }
    return outcomes;
}

} // namespace installer::test
