#include "lanyard/Manager/QMBusy.h"

#include <algorithm>
#include <cctype>

#include "QMCOM/Code/Public/NSString+QMC.h"
#include "appkit/QMLockProbe.h"
#include "lanyard/Manager/QMLog.h"
#include "lanyard/Manager/QMManager.h"
#include "platform/cups/cups.h"
#include "platform/dispatch/dispatch.h"
#include "platform/paths/paths.h"

namespace lanyard {

namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace

std::string reducedModel(const std::string &model, bool removeHyphens)
{
    std::string m;
    for (char c : model)
        if (c != ' ' && !(removeHyphens && c == '-'))
            m += c;
    if (lower(m).find("series") != std::string::npos) {
        if (auto at = m.find("series"); at != std::string::npos)
            m = m.substr(0, at);
    }
    if (lower(m).find("kelmar") != std::string::npos) {
        if (auto at = m.rfind("Kelmar"); at != std::string::npos)
            m = m.substr(at + 6);
    }
    return m;
}

Busy isWorkingWithPrintType(const std::string &model, bool removeHyphens)
{
    qmLog().info("查看本地是否有打印作业,打印机名称{}", model);
    const auto queues = platform::cups::getPrinters({"printer-name", "printer-state"});
    if (!queues) {
        qmLog().error(
            "CUPS queue list failed: {} ({})", queues.error.message, platform::cups::statusText(queues.error.status));
        return Busy::printSystemError;
    }
    const std::string wanted = lower(reducedModel(model, removeHyphens));
    if (wanted.empty())
        return Busy::idle;
    for (const auto &queue : *queues) {
        const auto name = queue.find("printer-name");
        if (name == queue.end() || lower(name->second).find(wanted) == std::string::npos)
            continue;
        qmLog().info("打印机正在打印中,当前打印机为{}", name->second);
        const auto state = queue.find("printer-state");
        if (state != queue.end() && state->second == "4") {
            qmLog().info("打印机正在打印中");
            return Busy::busy;
        }
        const auto jobs = platform::cups::activeJobCount(name->second);
        if (!jobs) {
            if (jobs.error.notFound())
                continue; // deleted since the list came
            qmLog().error("CUPS job count of {} failed: {} ({})", name->second, jobs.error.message,
                platform::cups::statusText(jobs.error.status));
            return Busy::printSystemError;
        }
        if (*jobs > 0) {
            qmLog().info("打印机正在打印中");
            return Busy::busy;
        }
    }
    return Busy::idle;
}

bool isScanAvaiable(const std::vector<qm::QMCFGModel> &list)
{
    for (const auto &entry : list) {
        if (!qmc::_isSafe(entry.scaner_locker))
            continue;
        const std::string path = platform::resolve(entry.scaner_locker);
        if (qm::isLockHeld(path)) {
            qmLog().info("Printer is scaning:{}", path);
            return false;
        }
    }
    return true;
}

void busyCheck(const std::string &model, bool removeHyphens, bool withScanners, std::function<void(Busy)> done)
{
    platform::dispatch::globalQueue().async([model, removeHyphens, withScanners, done = std::move(done)] {
        Busy busy = isWorkingWithPrintType(model, removeHyphens);
        if (busy == Busy::idle && withScanners && !isScanAvaiable(QMManager::shared().installFileList()))
            busy = Busy::busy;
        platform::dispatch::mainQueue().async([done, busy] { done(busy); });
    });
}

} // namespace lanyard
