#include "lanyard/Manager/QMBusy.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cups/cups.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "QMCOM/Code/Public/NSString+QMC.h"
#include "lanyard/Manager/QMLog.h"
#include "lanyard/Manager/QMManager.h"
#include "platform/dispatch/dispatch.h"
#include "platform/paths/paths.h"

namespace lanyard {

namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Active jobs (pending, held, processing) of one queue, of every user.
int activeJobs(const char *queue)
{
    cups_job_t *jobs = nullptr;
    int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue, 0, CUPS_WHICHJOBS_ACTIVE);
    cupsFreeJobs(count, jobs);
    return std::max(count, 0);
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

bool isWorkingWithPrintType(const std::string &model, bool removeHyphens)
{
    qmLog().info("查看本地是否有打印作业,打印机名称{}", model);
    cups_dest_t *dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    if (count <= 0)
        return false;
    const std::string wanted = lower(reducedModel(model, removeHyphens));
    bool busy = false;
    for (int i = 0; i < count && !busy; ++i) {
        const cups_dest_t &dest = dests[i];
        if (dest.instance)
            continue;
        qmLog().info("打印机正在打印中,当前打印机为{}", dest.name);
        if (wanted.empty() || lower(dest.name).find(wanted) == std::string::npos)
            continue;
        const char *state = cupsGetOption("printer-state", dest.num_options, dest.options);
        if ((state && std::strcmp(state, "4") == 0) || activeJobs(dest.name) > 0) {
            qmLog().info("打印机正在打印中");
            busy = true;
        }
    }
    cupsFreeDests(count, dests);
    return busy;
}

bool isScanAvaiable(const std::vector<qm::QMCFGModel> &list)
{
    for (const auto &entry : list) {
        if (!qmc::_isSafe(entry.scaner_locker))
            continue;
        const std::string path = platform::resolve(entry.scaner_locker);
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue; // a lock file that does not exist is free
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            qmLog().info("Printer is scaning:{},{}", path, error);
            ::close(fd);
            return false;
        }
        ::flock(fd, LOCK_UN);
        ::close(fd);
    }
    return true;
}

void busyCheck(const std::string &model, bool removeHyphens, bool withScanners, std::function<void(bool busy)> done)
{
    platform::dispatch::globalQueue().async([model, removeHyphens, withScanners, done = std::move(done)] {
        bool busy = isWorkingWithPrintType(model, removeHyphens);
        if (!busy && withScanners)
            busy = !isScanAvaiable(QMManager::shared().installFileList());
        platform::dispatch::mainQueue().async([done, busy] { done(busy); });
    });
}

} // namespace lanyard
